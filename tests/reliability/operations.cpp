/*
 * Turns a transcript into an ordered list of opens and I/O controls, marking which of them the
 * call cannot do without. A first pass learns what each handle carried, because an open comes
 * before the requests that decide whether it matters. The second pass numbers opens and I/O
 * controls separately and judges them. essentialFrom then looks at the tail of that list, so its
 * index counts operations, not transcript entries.
 */
#include "operations.h"

#include <map>
#include <set>

namespace morvane::reliability {

namespace {

constexpr int kSwitchStateQuery = 21;
constexpr int kReadSamples = 5;

bool portModeOrStatus(const sim::TranscriptEntry &e) {
    return e.isVendor() &&
           (e.request.request == 0xB2 || e.request.request == 0xB3 || e.request.request == 0xB4);
}

}  // namespace

std::vector<Operation> operationsOf(const sim::Transcript &transcript) {
    // What each handle carried: an open matters when its handle carries
    // anything besides port mode and status requests (or nothing at all, as
    // when the open is the whole question).
    std::map<std::uintptr_t, bool> handleMatters;
    for (const auto &e : transcript) {
        if (e.isOpen() && e.handle) handleMatters.emplace(e.handle, false);
        if (e.kind == sim::TranscriptEntry::Kind::IoControl && !portModeOrStatus(e))
            handleMatters[e.handle] = true;
    }
    std::set<std::uintptr_t> carriesIoControls;
    for (const auto &e : transcript)
        if (e.kind == sim::TranscriptEntry::Kind::IoControl) carriesIoControls.insert(e.handle);

    std::vector<Operation> operations;
    long opens = 0, ioControls = 0;
    // Reads are judged by the latest bulk write on whichever handle, so this carries over between
    // entries; -1 stands for no command yet.
    int lastCommand = -1;
    std::set<std::uintptr_t> readFrom;
    for (std::size_t i = 0; i < transcript.size(); ++i) {
        const auto &e = transcript[i];
        Operation op;
        op.entry = i;
        op.what = describe(e);
        if (e.isOpen()) {
            op.isOpen = true;
            op.position = opens++;
            op.essential = !carriesIoControls.count(e.handle) || handleMatters[e.handle];
        } else if (e.kind == sim::TranscriptEntry::Kind::IoControl) {
            op.position = ioControls++;
            if (e.isBulkWrite()) {
                lastCommand = e.opcode();
                op.essential = lastCommand != kSwitchStateQuery;
            } else if (e.isBulkRead()) {
                // Runs before the opcode is tested, so a sample read also uses up its handle's
                // first read. After opcode 5 a second read is still essential; after opcode 21
                // even the first is not.
                const bool first = readFrom.insert(e.handle).second;
                op.essential = lastCommand == kReadSamples || (lastCommand != kSwitchStateQuery && first);
            } else {
                op.essential = !portModeOrStatus(e);
            }
        } else {
            continue;
        }
        operations.push_back(std::move(op));
    }
    return operations;
}

bool essentialFrom(const std::vector<Operation> &operations, std::size_t from) {
    for (std::size_t i = from; i < operations.size(); ++i)
        if (operations[i].essential) return true;
    return false;
}

}  // namespace morvane::reliability
