// A hostile instrument behind every export: answers shorter than asked, all
// ones, random, reads that fail after scribbling over the buffer, and an
// instrument that disappears between a command and the reads of its answer.
// Nothing may crash, be left open or be written outside the host's memory;
// where reads fail the result must still tell the truth.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <random>

#include "common/vendor_record.h"
#include "disturbed_call.h"
#include "export_table.h"
#include "morvane.h"
#include "morvane_driver.h"
#include "operations.h"
#include "sim_test.h"

namespace morvane::reliability {
namespace {

using sim::BusSpeed;

enum class Hostility {
    HalfAnswers,           // every read delivers half of what the instrument sent, and succeeds
    EmptyAnswers,          // every read succeeds and delivers nothing
    AllOnes,               // every byte read is 0xFF
    RandomAnswers,         // every byte read is random
    GarbageThenFailure,    // every read scribbles over its buffer and fails
    VanishesAfterCommand,  // the instrument is unplugged once a question has been sent
};

const char *nameOf(Hostility h) {
    switch (h) {
        case Hostility::HalfAnswers:
            return "HalfAnswers";
        case Hostility::EmptyAnswers:
            return "EmptyAnswers";
        case Hostility::AllOnes:
            return "AllOnes";
        case Hostility::RandomAnswers:
            return "RandomAnswers";
        case Hostility::GarbageThenFailure:
            return "GarbageThenFailure";
        case Hostility::VanishesAfterCommand:
            return "VanishesAfterCommand";
    }
    return "?";
}

// Opcodes of the commands an answer follows.
bool asksAQuestion(std::uint8_t opcode) {
    switch (opcode) {
        case 5:
        case 6:
        case 9:
        case 10:
        case 21:
        case 23:
        case 39:
        case 43:
            return true;
        default:
            return false;
    }
}

bool isRead(std::uint32_t code, const void *inBuffer, std::uint32_t inSize) {
    if (code == MORVANE_IOCTL_BULK_READ) return true;
    return code == MORVANE_IOCTL_VENDOR_REQUEST && inBuffer && inSize >= 1 &&
           static_cast<const std::uint8_t *>(inBuffer)[0] == 1;
}

// A driver between the library and the bench that spoils what the bench answers.
class HostileDriver {
  public:
    HostileDriver(sim::Bench &bench, Hostility mode, std::uint32_t seed)
        : bench_(bench), inner_(bench.driver()), mode_(mode), random_(seed) {}

    void install() {
        const MorvaneDriver table{this, open, ioControl, close, sleep};
        morvaneSetDriver(&table);
    }

    // Only some of the status requests fail, and leave byte 0 written.
    static void failStatusRequests(HostileDriver &driver) { driver.statusOnly_ = true; }

  private:
    static std::uintptr_t open(void *c, const char *path) {
        auto *self = static_cast<HostileDriver *>(c);
        return self->inner_.open(self->inner_.context, path);
    }
    static void close(void *c, std::uintptr_t handle) {
        auto *self = static_cast<HostileDriver *>(c);
        self->inner_.close(self->inner_.context, handle);
    }
    static void sleep(void *c, std::uint32_t ms) {
        auto *self = static_cast<HostileDriver *>(c);
        self->inner_.sleep(self->inner_.context, ms);
    }
    static int ioControl(void *c, std::uintptr_t handle, std::uint32_t code, void *in, std::uint32_t inSize,
                         void *out, std::uint32_t outSize, std::uint32_t *returned) {
        return static_cast<HostileDriver *>(c)->spoil(handle, code, in, inSize, out, outSize, returned);
    }

    int forward(std::uintptr_t handle, std::uint32_t code, void *in, std::uint32_t inSize, void *out,
                std::uint32_t outSize, std::uint32_t *returned) {
        return inner_.ioControl(inner_.context, handle, code, in, inSize, out, outSize, returned);
    }

    void scribble(void *out, std::uint32_t size) {
        auto *bytes = static_cast<std::uint8_t *>(out);
        for (std::uint32_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(random_());
    }

    int spoil(std::uintptr_t handle, std::uint32_t code, void *in, std::uint32_t inSize, void *out,
              std::uint32_t outSize, std::uint32_t *returned) {
        if (statusOnly_) {
            const auto record = readVendorRecord(in, inSize);
            if (code != MORVANE_IOCTL_VENDOR_REQUEST || !record || record->request != 0xB2)
                return forward(handle, code, in, inSize, out, outSize, returned);
            std::memset(out, 0x01, outSize);
            return 0;
        }
        if (!isRead(code, in, inSize) || !out || outSize == 0) {
            const int ok = forward(handle, code, in, inSize, out, outSize, returned);
            const auto *packet = static_cast<const std::uint8_t *>(out);
            if (mode_ == Hostility::VanishesAfterCommand && ok && code == MORVANE_IOCTL_BULK_WRITE &&
                packet && outSize >= 1 && asksAQuestion(packet[0]))
                bench_.remove(kDevice);
            return ok;
        }
        switch (mode_) {
            case Hostility::HalfAnswers:
            case Hostility::EmptyAnswers: {
                std::vector<std::uint8_t> arrived(outSize);
                std::uint32_t got = 0;
                const int ok = forward(handle, code, in, inSize, arrived.data(), outSize, &got);
                const std::uint32_t kept = mode_ == Hostility::HalfAnswers ? std::min(got, outSize) / 2 : 0;
                if (ok) std::memcpy(out, arrived.data(), kept);
                if (returned) *returned = ok ? kept : 0;
                return ok;
            }
            case Hostility::AllOnes: {
                const int ok = forward(handle, code, in, inSize, out, outSize, returned);
                if (ok) std::memset(out, 0xFF, outSize);
                return ok;
            }
            case Hostility::RandomAnswers: {
                const int ok = forward(handle, code, in, inSize, out, outSize, returned);
                if (ok) scribble(out, outSize);
                return ok;
            }
            case Hostility::GarbageThenFailure:
                forward(handle, code, in, inSize, out, outSize, returned);
                scribble(out, outSize);
                if (returned) *returned = 0;
                return 0;
            case Hostility::VanishesAfterCommand:
                break;
        }
        return forward(handle, code, in, inSize, out, outSize, returned);
    }

    sim::Bench &bench_;
    MorvaneDriver inner_;
    Hostility mode_;
    std::mt19937 random_;
    bool statusOnly_ = false;
};

// Where the undisturbed call first sends a question, and so where a
// vanishing instrument leaves it; operations.size() when it asks none.
std::size_t firstQuestion(const sim::Transcript &clean, const std::vector<Operation> &operations) {
    for (std::size_t i = 0; i < operations.size(); ++i) {
        const auto &e = clean[operations[i].entry];
        if (e.isBulkWrite() && !e.data.empty() && asksAQuestion(e.data[0])) return i;
    }
    return operations.size();
}

bool readsSomethingEssential(const sim::Transcript &clean, const std::vector<Operation> &operations) {
    for (const Operation &op : operations) {
        const auto &e = clean[op.entry];
        if (op.essential && (e.isBulkRead() || (e.isVendor() && e.request.direction == 1))) return true;
    }
    return false;
}

struct HostileCase {
    std::size_t exportCase;
    Hostility hostility;
};

std::ostream &operator<<(std::ostream &out, const HostileCase &c) {
    return out << nameOf(c.hostility) << ' ' << exportCases()[c.exportCase].name;
}

class Hostile : public ::testing::TestWithParam<HostileCase> {
  protected:
    void TearDown() override { morvaneSetDriver(nullptr); }

    // The undisturbed run of a case, once per case and bus speed.
    const Outcome &undisturbed(const ExportCase &c, BusSpeed speed) {
        static std::map<std::pair<std::string, BusSpeed>, Outcome> runs;
        auto key = std::make_pair(c.name, speed);
        auto it = runs.find(key);
        if (it == runs.end()) {
            bench.install();
            it = runs.emplace(key, runCase(bench, c, speed, {})).first;
        }
        return it->second;
    }

    sim::Bench bench;
};

constexpr unsigned kRandomSeeds = 3;

bool readsAnything(const sim::Transcript &t) {
    return std::any_of(t.begin(), t.end(), [](const sim::TranscriptEntry &e) {
        return e.isBulkRead() || (e.isVendor() && e.request.direction == 1);
    });
}

TEST_P(Hostile, NothingBreaksAndResultsTellTheTruth) {
    const ExportCase &c = exportCases()[GetParam().exportCase];
    const Hostility hostility = GetParam().hostility;
    for (BusSpeed speed : {BusSpeed::High, BusSpeed::Full}) {
        const Outcome &clean = undisturbed(c, speed);
        ASSERT_TRUE(clean.complaints.empty()) << clean.complaints.front();
        const std::vector<Operation> operations = operationsOf(clean.transcript);
        const std::size_t question = firstQuestion(clean.transcript, operations);
        // A call that reads nothing (the flash write) has no answer to spoil, one that asks nothing
        // no question to vanish after.
        if (!readsAnything(clean.transcript)) return;
        if (hostility == Hostility::VanishesAfterCommand && question == operations.size()) return;

        const unsigned seeds = hostility == Hostility::RandomAnswers ? kRandomSeeds : 1;
        for (unsigned seed = 1; seed <= seeds; ++seed) {
            HostileDriver driver(bench, hostility, seed);
            driver.install();
            const Outcome run = runCase(bench, c, speed, {});
            std::vector<std::string> complaints;
            if (hostility == Hostility::GarbageThenFailure) {
                complaints = judge(c, clean, run, readsSomethingEssential(clean.transcript, operations));
            } else if (hostility == Hostility::VanishesAfterCommand) {
                complaints = judge(c, clean, run, essentialFrom(operations, question + 1));
            } else {
                // Any answer may come back; the call must still stay inside what it was given.
                complaints = run.complaints;
                for (const auto &error : run.instrumentErrors)
                    complaints.push_back("protocol error: " + error);
                if (run.result > c.widest)
                    complaints.push_back("result " + std::to_string(run.result) + " out of range");
                for (const auto &region : run.memory.regions())
                    if (region.promise == Promise::Input && region.bytes() != region.initial)
                        complaints.push_back("the host's " + region.name + " was changed");
            }
            std::string all;
            for (const auto &complaint : complaints) all += "\n  " + complaint;
            EXPECT_TRUE(complaints.empty())
                << c.name << (speed == BusSpeed::High ? " at high speed" : " at full speed") << ", seed "
                << seed << ":" << all << "\nwhat the instrument saw:\n"
                << sim::describe(run.transcript);
        }
        const bool readsAnswers = std::any_of(clean.transcript.begin(), clean.transcript.end(),
                                              [](const sim::TranscriptEntry &e) { return e.isBulkRead(); });
        if (!readsAnswers) break;
    }
}

std::vector<HostileCase> everyCaseAndHostility() {
    std::vector<HostileCase> all;
    for (Hostility h :
         {Hostility::HalfAnswers, Hostility::EmptyAnswers, Hostility::AllOnes, Hostility::RandomAnswers,
          Hostility::GarbageThenFailure, Hostility::VanishesAfterCommand})
        for (std::size_t i = 0; i < exportCases().size(); ++i) all.push_back({i, h});
    return all;
}

INSTANTIATE_TEST_SUITE_P(EveryExport, Hostile, ::testing::ValuesIn(everyCaseAndHostility()),
                         [](const ::testing::TestParamInfo<HostileCase> &info) {
                             return std::string(nameOf(info.param.hostility)) + "_" +
                                    caseLabel(exportCases()[info.param.exportCase]);
                         });

// A status request that fails is no sign of a high-speed bus, whatever the
// driver left in its buffer: the answer is read in full-speed packets.
TEST(HostileStatus, FailedStatusRequestMeansFullSpeed) {
    sim::Bench bench;
    bench.add(kDevice, BusSpeed::Full).capture.stateByte = 0x03;
    HostileDriver driver(bench, Hostility::HalfAnswers, 0);
    HostileDriver::failStatusRequests(driver);
    driver.install();
    EXPECT_EQ(dsoKXGetState(kDevice), 3u);
    std::vector<std::string> reads;
    for (const auto &step : morvane::testing::steps(bench.transcript()))
        if (step.rfind("read", 0) == 0) reads.push_back(step);
    EXPECT_THAT(reads, ::testing::ElementsAreArray(std::vector<std::string>(8, "read 64")));
    morvaneSetDriver(nullptr);
}

}  // namespace
}  // namespace morvane::reliability
