/*
 * Looks up the function table through one atomic pointer, where null selects the imported
 * functions.
 */
#include "postproc.h"

#include <atomic>

namespace morvane::postproc {

namespace {
const Library imported{dsoSFChooseData, dsoSFProcessALTData, dsoSFInsert};
std::atomic<const Library *> replacement{nullptr};
}  // namespace

const Library &library() {
    const Library *replaced = replacement.load(std::memory_order_acquire);
    return replaced ? *replaced : imported;
}

void replaceForTesting(const Library *library) {
    // Only the pointer is kept, so the table must outlive its use; release pairs with the acquire
    // in library().
    replacement.store(library, std::memory_order_release);
}

}  // namespace morvane::postproc
