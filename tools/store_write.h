// How writing one of the instrument's stores (calibration table, flash image,
// network record) ends, told so the user knows which of these holds:
// nothing was written (the backup could not be made), the instrument holds
// the new contents, it still holds the old ones, or it holds neither or
// nobody knows (and then where the backup is and how to put it back).
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "errors.h"

namespace morvane::tool {

struct StoreWrite {
    std::string store;    // "calibration table"
    std::string wanted;   // what was to be written, as the user knows it: "table.csv"
    std::string saved;    // where the previous contents went: "in table.csv.backup"
    std::string restore;  // the command that puts them back
    std::string written;  // "" when the write was accepted, else what went wrong
};

// Before anything is written: the backup failed, so nothing was sent.
[[noreturn]] void nothingWritten(const std::string &store, const std::string &why);

// The ending once the write was sent and the store read back (nullopt when
// the read back failed; readBackCall names what failed).  Returns normally only when the instrument holds
// what was wanted; otherwise throws ToolError saying what it holds.
template <typename Contents>
void settle(const StoreWrite &w, const Contents &wanted, const Contents &before,
            const std::optional<Contents> &after, const std::string &readBackCall,
            const std::function<std::string(const Contents &, const Contents &)> &differences);

// The non-template part of settle: one message per ending.
enum class Holding { Previous, Neither, Unknown };
[[noreturn]] void failedWrite(const StoreWrite &w, Holding holding, const std::string &detail);

template <typename Contents>
void settle(const StoreWrite &w, const Contents &wanted, const Contents &before,
            const std::optional<Contents> &after, const std::string &readBackCall,
            const std::function<std::string(const Contents &, const Contents &)> &differences) {
    if (!after) failedWrite(w, Holding::Unknown, readBackCall);
    if (*after == wanted) return;
    if (*after == before) failedWrite(w, Holding::Previous, differences(wanted, *after));
    failedWrite(w, Holding::Neither, differences(wanted, *after));
}

}  // namespace morvane::tool
