/*
 * Words the failures of a store write as ToolError messages, and neither function returns.
 * nothingWritten serves the stage before sending; failedWrite is called by settle once the read
 * back is missing or differs from what was wanted.
 */
#include "store_write.h"

namespace morvane::tool {

void nothingWritten(const std::string &store, const std::string &why) {
    throw ToolError("nothing was written: " + why + ", so the " + store +
                    " the instrument holds could not be saved first");
}

void failedWrite(const StoreWrite &w, Holding holding, const std::string &detail) {
    const std::string how = w.written.empty() ? "the write was accepted" : w.written;
    const std::string previous =
        "; the previous " + w.store + " is saved " + w.saved + ": restore it with " + w.restore;
    // Only Previous leaves out the restore hint, as the old contents are still in place. Unknown
    // breaks out to the throw below.
    switch (holding) {
        case Holding::Previous:
            throw ToolError("the instrument still holds its previous " + w.store + ", NOT " + w.wanted +
                            ": " + how + " (" + detail + "); nothing changed");
        case Holding::Neither:
            throw ToolError("the instrument holds neither " + w.wanted + " nor its previous " + w.store +
                            ": " + how + " (" + detail + ")" + previous);
        case Holding::Unknown:
            break;
    }
    throw ToolError("what " + w.store + " the instrument holds is unknown: " + how +
                    ", then reading it back failed (" + detail + ")" + previous);
}

}  // namespace morvane::tool
