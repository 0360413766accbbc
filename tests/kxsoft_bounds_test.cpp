// Memory bounds of the three post-processing functions.  Every input array
// sits flush against an inaccessible page (at its end, or at its start) and is
// read-only, and every output array is flush against one too: a read past
// the counts, a write past them or a write into an input faults at once.
// The guarded runs must also deliver exactly what plain arrays get.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "KXSoftDll.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace {

// Says which end of the array touches a guard page. One array can be tight at one end only, so the
// tests run both ways.
enum class Flush { End, Start };

// Holds a copy of an array in its own pages, with an inaccessible page before and after them, so
// that a stray access stops the test at the offending instruction.
class GuardedArray {
  public:
    GuardedArray(const std::vector<uint16_t> &contents, Flush flush) : count_(contents.size()) {
        const size_t bytes = count_ * sizeof(uint16_t);
        page_ = pageSize();
        // The extra page keeps at least one data page even for an empty array. With 4096-byte
        // pages, 10240 samples are 20480 bytes, exactly five pages, and get six; the guards make
        // it eight in total.
        dataPages_ = bytes / page_ + 1;
        total_ = (dataPages_ + 2) * page_;
        base_ = static_cast<char *>(allocate(total_));
        // Protection works on whole pages, so the guards are the first and the last page of the
        // block, and the data pages between them stay writable.
        protect(base_, page_, Access::None);
        protect(base_ + (dataPages_ + 1) * page_, page_, Access::None);
        char *first = base_ + page_;
        data_ =
            reinterpret_cast<uint16_t *>(flush == Flush::Start ? first : first + dataPages_ * page_ - bytes);
        // An empty vector may hand out a null pointer, which memcpy must not be given even for
        // zero bytes.
        if (bytes) std::memcpy(data_, contents.data(), bytes);
    }
    ~GuardedArray() { release(base_, total_); }
    // The object owns its pages; a copy would release the same block a second time.
    GuardedArray(const GuardedArray &) = delete;
    GuardedArray &operator=(const GuardedArray &) = delete;

    uint16_t *data() { return data_; }
    std::vector<uint16_t> contents() const { return {data_, data_ + count_}; }
    // Covers the data pages whole, slack included. Call it after construction, which still has to
    // copy the contents in; nothing here makes the pages writable again.
    void makeReadOnly() { protect(base_ + page_, dataPages_ * page_, Access::Read); }

  private:
    enum class Access { None, Read };
#if defined(_WIN32)
    static size_t pageSize() {
        SYSTEM_INFO info;
        GetSystemInfo(&info);
        return info.dwPageSize;
    }
    static void *allocate(size_t bytes) {
        return VirtualAlloc(nullptr, bytes, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
    }
    static void protect(void *at, size_t bytes, Access access) {
        // VirtualProtect fails without a place to store the previous protection, even though
        // nobody reads it here.
        DWORD old;
        VirtualProtect(at, bytes, access == Access::None ? PAGE_NOACCESS : PAGE_READONLY, &old);
    }
    static void release(void *at, size_t) {
        // With MEM_RELEASE the size has to be 0 and the whole reservation goes, which is why the
        // byte count is ignored here while munmap needs it.
        VirtualFree(at, 0, MEM_RELEASE);
    }
#else
    static size_t pageSize() {
        return static_cast<size_t>(sysconf(_SC_PAGESIZE));
    }
    static void *allocate(size_t bytes) {
        return mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    }
    static void protect(void *at, size_t bytes, Access access) {
        mprotect(at, bytes, access == Access::None ? PROT_NONE : PROT_READ);
    }
    static void release(void *at, size_t bytes) {
        munmap(at, bytes);
    }
#endif

    size_t count_, page_ = 0, dataPages_ = 0, total_ = 0;
    char *base_ = nullptr;
    uint16_t *data_ = nullptr;
};

// A linear congruential generator: the same seed gives the same samples, so a failure repeats. The
// top eight bits are kept, so values run from 0 to 255; the low bits of such a generator repeat
// after short cycles.
std::vector<uint16_t> noise(size_t count, uint32_t seed) {
    std::vector<uint16_t> v(count);
    for (uint16_t &x : v) {
        seed = seed * 1664525u + 1013904223u;
        x = static_cast<uint16_t>(seed >> 24);
    }
    return v;
}

constexpr Flush kFlushes[] = {Flush::End, Flush::Start};

TEST(Bounds, ChooseDataStaysWithinBothCounts) {
    struct Counts {
        uint32_t source, destination;
    } cases[] = {{128, 32}, {20672, 5168}, {5, 4}, {3, 7}, {32, 32}, {129, 1}, {1, 1}, {2, 3}, {127, 33}};
    // Besides 4 to 1 reductions such as 128 to 32, the counts include ratios that do not divide
    // evenly and destinations longer than the source, such as 3 to 7, where reading one source
    // sample per output would run off the end.
    for (const Counts &c : cases) {
        const std::vector<uint16_t> input = noise(c.source, c.source * 31 + c.destination);
        std::vector<uint16_t> plainSource = input, expected(c.destination);
        // The run on plain arrays supplies the expected samples. It works on a copy, so even a
        // write into the source could not alter the input used for the guarded runs.
        dsoSFChooseData(plainSource.data(), c.source, 8, expected.data(), c.destination);
        for (Flush in : kFlushes) {
            for (Flush out : kFlushes) {
                // Source and destination take each pairing of ends, four runs per case. Both
                // destinations start as zeros, so elements the function leaves alone compare
                // equal.
                GuardedArray source(input, in), destination(std::vector<uint16_t>(c.destination), out);
                source.makeReadOnly();
                EXPECT_EQ(dsoSFChooseData(source.data(), c.source, 8, destination.data(), c.destination), 1);
                EXPECT_EQ(destination.contents(), expected) << c.source << "->" << c.destination;
            }
        }
    }
}

TEST(Bounds, MergeReadsOnlyLengthSamplesOfEachLaneForAnyTriggerPosition) {
    // Covers the smallest records, odd lengths and 10240 samples, which fill 4096-byte pages
    // exactly.
    for (uint32_t length : {1u, 2u, 3u, 7u, 64u, 65u, 1001u, 10240u}) {
        const std::vector<uint16_t> lower = noise(length, length), higher = noise(length, length + 1);
        // Positions up to 100 are joined by 101 and 0xFFFF: a split point worked out from them
        // without a limit would land beyond the record.
        for (uint16_t triggerPosition : {0, 1, 50, 99, 100, 101, 0xFFFF}) {
            std::vector<uint16_t> plainLower = lower, plainHigher = higher, expected(length);
            dsoSFProcessALTData(expected.data(), plainLower.data(), plainHigher.data(), length,
                                triggerPosition, 0);
            // All three arrays share one end per run, so overruns show in the End pass and
            // underruns in the Start pass.
            for (Flush flush : kFlushes) {
                GuardedArray lowerLane(lower, flush), higherLane(higher, flush);
                GuardedArray destination(std::vector<uint16_t>(length), flush);
                lowerLane.makeReadOnly();
                higherLane.makeReadOnly();
                EXPECT_EQ(dsoSFProcessALTData(destination.data(), lowerLane.data(), higherLane.data(), length,
                                              triggerPosition, 0),
                          1);
                EXPECT_EQ(destination.contents(), expected)
                    << "length " << length << " p " << triggerPosition;
            }
        }
    }
}

// The readout gives the record room behind it; the interpolation does not
// need it, so here the source holds exactly the record.
TEST(Bounds, InsertReadsOnlyTheRecordAndWritesOnlyRecordLength) {
    for (uint32_t length : {1u, 2u, 3u, 17u, 1000u}) {
        const std::vector<uint16_t> input = noise(length, 7 * length);
        for (uint16_t timebase : {0, 5, 9, 10}) {
            for (uint16_t triggerPosition : {0, 50, 100, 0xFFFF}) {
                for (uint32_t interpolation : {0u, 1u}) {
                    // Value-initialised afresh for each combination, so fields not set below are
                    // zero and nothing carries over from the previous one.
                    AcquisitionControl control{};
                    control.timebase = timebase;
                    control.triggerPosition = triggerPosition;
                    control.recordLength = length;
                    std::vector<uint16_t> plain = input, expected(length);
                    dsoSFInsert(plain.data(), expected.data(), &control, interpolation, 0, nullptr);
                    for (Flush flush : kFlushes) {
                        // A single sample is the hardest case for interpolation: any look at a
                        // right-hand neighbour touches the guard page in the End pass.
                        GuardedArray source(input, flush), destination(std::vector<uint16_t>(length), flush);
                        source.makeReadOnly();
                        EXPECT_EQ(dsoSFInsert(source.data(), destination.data(), &control, interpolation, 0,
                                              nullptr),
                                  1);
                        EXPECT_EQ(destination.contents(), expected)
                            << "length " << length << " timebase " << timebase << " p " << triggerPosition;
                    }
                }
            }
        }
    }
}

}  // namespace
