// The calibration table and the hardware information block against the
// simulated stores: what travels, what comes back, and that a transfer that
// did not complete leaves the host's memory as it was.
#include <algorithm>
#include <array>
#include <numeric>

#include "morvane.h"
#include "sim_test.h"

namespace morvane::testing {
namespace {

using sim::BusSpeed;
using sim::FaultPlan;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// Filler for host buffers. A word or byte that still holds it afterwards was not written by the
// call.
constexpr std::uint16_t kSentinelWord = 0x5A5A;
constexpr std::uint8_t kSentinelByte = 0x77;

// How a transfer can fail to complete.
enum class Failure { Absent, DriverRefuses, BreaksOffHalfWay };

// Supplies the suffix of each parameterized test's name, so the strings must be unique and made of
// characters allowed in an identifier.
std::string name(Failure f) {
    switch (f) {
        case Failure::Absent:
            return "Absent";
        case Failure::DriverRefuses:
            return "DriverRefuses";
        case Failure::BreaksOffHalfWay:
            return "BreaksOffHalfWay";
    }
    // Reached just for a value outside the enumerators; it gives the function a result on that
    // path too.
    return "";
}

class StoreTest : public SimTest {
  protected:
    // An instrument at 0 unless the failure is its absence.
    sim::Instrument *arrange(Failure failure) {
        // The null result stands for absence, so a caller that wants to prepare the instrument
        // further has to test the pointer first.
        if (failure == Failure::Absent) return nullptr;
        sim::Instrument &instrument = bench.add(0);
        if (failure == Failure::DriverRefuses)
            bench.setFaults(FaultPlan{.failIoControlAt = 0, .failIoControlCode = sim::kIoctlVendorRequest});
        // A break at 4 comes before the end of both reads used with it, 16 bytes for eight
        // calibration words and 68 for the information block.
        if (failure == Failure::BreaksOffHalfWay) instrument.maintenance.breakReadsAfter = 4;
        return &instrument;
    }

    // The one vendor request of a store transfer, with its value field.
    const sim::TranscriptEntry onlyRequest() const {
        // Opens and closes are filtered out and the vendor requests kept. The transcript must hold
        // a single transfer, so tests that make two call clear() in between.
        std::vector<sim::TranscriptEntry> requests;
        for (const auto &e : transcript())
            if (e.isVendor()) requests.push_back(e);
        // EXPECT and not ASSERT, because ASSERT can be used just in functions returning void.
        // Execution therefore goes on after a mismatch, and the next line must cope with an empty
        // list.
        EXPECT_EQ(requests.size(), 1u);
        return requests.empty() ? sim::TranscriptEntry{} : requests.front();
    }
};

// --- calibration table ---

TEST_F(StoreTest, CalibrationWriteSendsWordsLowByteFirstWithoutPortMode) {
    bench.add(0);
    // Each word has two different bytes, so the order is visible: 0x1234 travels as 34 12 and
    // 0x00FF as FF 00.
    const std::uint16_t table[3] = {0x1234, 0xABCD, 0x00FF};
    EXPECT_EQ(dsoKXWriteCalibrationData(0, table, 3), 1);
    EXPECT_THAT(wire(), ElementsAreArray({"open 0", "vendor A2 out 34 12 CD AB FF 00", "close"}));
    EXPECT_EQ(onlyRequest().request.value, 0x1900);
    EXPECT_EQ(bench.at(0).maintenance.calibration[0], 0x1234);
    EXPECT_EQ(bench.at(0).maintenance.calibration[1], 0xABCD);
    EXPECT_EQ(bench.at(0).maintenance.calibration[2], 0x00FF);
}

TEST_F(StoreTest, CalibrationRoundTripsTheWholeStore) {
    bench.add(0);
    // 4096 words is the largest count accepted, and makes a transfer of 8192 bytes.
    std::vector<std::uint16_t> written(4096);
    // Runs from 0x8001 to 0x9000 without repeating, so a shifted or misplaced word is noticed. The
    // filler 0x5A5A lies outside that range, so a word that was never filled is noticed too.
    std::iota(written.begin(), written.end(), std::uint16_t{0x8001});
    EXPECT_EQ(dsoKXWriteCalibrationData(0, written.data(), 4096), 1);
    clear();
    std::vector<std::uint16_t> read(4096, kSentinelWord);
    EXPECT_EQ(dsoKXReadCalibrationData(0, read.data(), 4096), 1);
    EXPECT_EQ(read, written);
    EXPECT_THAT(wire(), ElementsAreArray({"open 0", "vendor A2 in 8192", "close"}));
    // Reading and writing share request A2 and this value field; the direction alone tells them
    // apart.
    EXPECT_EQ(onlyRequest().request.value, 0x1900);
}

TEST_F(StoreTest, CalibrationCountUsesOnlyItsLowSixteenBits) {
    bench.add(0).maintenance.calibration[0] = 0x0102;
    bench.at(0).maintenance.calibration[1] = 0x0304;
    std::uint16_t read[3] = {kSentinelWord, kSentinelWord, kSentinelWord};
    // 0x10002 is cut to its low 16 bits, giving 2 words or 4 bytes. The third word must keep its
    // filler.
    EXPECT_EQ(dsoKXReadCalibrationData(0, read, 0x10002), 1);
    EXPECT_THAT(read, ElementsAre(0x0102, 0x0304, kSentinelWord));
    EXPECT_EQ(wire()[1], "vendor A2 in 4");
}

// A count of zero is a success, not an error: the request is still issued, with no data. For the
// write, 0x10000 also reduces to zero in its low 16 bits.
TEST_F(StoreTest, CalibrationCountOfZeroStillIssuesAnEmptyRequest) {
    bench.add(0);
    std::uint16_t word = kSentinelWord;
    EXPECT_EQ(dsoKXReadCalibrationData(0, &word, 0), 1);
    EXPECT_EQ(dsoKXWriteCalibrationData(0, &word, 0x10000), 1);
    EXPECT_THAT(wire(),
                ElementsAreArray({"open 0", "vendor A2 in 0", "close", "open 0", "vendor A2 out ", "close"}));
    EXPECT_EQ(word, kSentinelWord);
}

TEST_F(StoreTest, CalibrationCountsAboveTheStoreAreRefusedWithNothingSent) {
    bench.add(0);
    std::vector<std::uint16_t> table(4097, kSentinelWord);
    // One above the limit, the largest 16-bit count, and 0x11001, whose low half is 0x1001 or
    // 4097. The last shows that the limit applies to the count after it has been cut to 16 bits.
    for (std::uint32_t count : {4097u, 0xFFFFu, 0x11001u}) {
        EXPECT_EQ(dsoKXReadCalibrationData(0, table.data(), count), 0) << count;
        EXPECT_EQ(dsoKXWriteCalibrationData(0, table.data(), count), 0) << count;
    }
    EXPECT_TRUE(wire().empty());
    // The reads were refused too, so no word of the table may have changed.
    EXPECT_TRUE(std::all_of(table.begin(), table.end(), [](std::uint16_t w) { return w == kSentinelWord; }));
}

TEST_F(StoreTest, CalibrationWithoutATableIsRefused) {
    bench.add(0);
    EXPECT_EQ(dsoKXReadCalibrationData(0, nullptr, 4), 0);
    EXPECT_EQ(dsoKXWriteCalibrationData(0, nullptr, 4), 0);
    // An empty wire shows that the missing table is noticed before the instrument is opened.
    EXPECT_TRUE(wire().empty());
}

// Adds the kind of failure as a parameter to StoreTest, so each test below runs once for each
// Failure and gets its setup from arrange().
class StoreFailureTest : public StoreTest, public ::testing::WithParamInterface<Failure> {};

TEST_P(StoreFailureTest, FailedCalibrationReadReportsZeroAndLeavesTheTable) {
    arrange(GetParam());
    std::array<std::uint16_t, 8> table;
    // The array is uninitialized until this fill, and the later comparison depends on it.
    table.fill(kSentinelWord);
    EXPECT_EQ(dsoKXReadCalibrationData(0, table.data(), 8), 0);
    EXPECT_TRUE(std::all_of(table.begin(), table.end(), [](std::uint16_t w) { return w == kSentinelWord; }));
}

// Same rule as for the calibration table: the block is handed over whole or not at all, even when
// its first bytes had already arrived.
TEST_P(StoreFailureTest, FailedInformationBlockReadReportsZeroAndLeavesTheBlock) {
    arrange(GetParam());
    std::array<std::uint8_t, 68> block;
    block.fill(kSentinelByte);
    EXPECT_EQ(dsoGetHardInfo(0, block.data()), 0u);
    EXPECT_TRUE(std::all_of(block.begin(), block.end(), [](std::uint8_t b) { return b == kSentinelByte; }));
}

TEST_P(StoreFailureTest, SerialNumberThatCouldNotBeFetchedIsNotReported) {
    sim::Instrument *instrument = arrange(GetParam());
    // A valid serial is stored so that the zero result can come just from the failed transfer. An
    // erased store would also give 0 and would prove nothing here.
    if (instrument) sim::presetSerial(instrument->maintenance, "SN123456");
    std::uint8_t serial[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    EXPECT_EQ(dsoGetDeviceSN(0, serial), 0u);
    EXPECT_THAT(serial, ElementsAreArray({1, 2, 3, 4, 5, 6, 7, 8}));
}

INSTANTIATE_TEST_SUITE_P(Failures, StoreFailureTest,
                         ::testing::Values(Failure::Absent, Failure::DriverRefuses,
                                           Failure::BreaksOffHalfWay),
                         [](const auto &info) { return name(info.param); });

TEST_F(StoreTest, RefusedWritesReportZero) {
    bench.add(0);
    const std::uint16_t table[2] = {1, 2};
    std::array<std::uint8_t, 68> block{};
    bench.setFaults(FaultPlan{.failIoControlAt = 0, .failIoControlCode = sim::kIoctlVendorRequest});
    EXPECT_EQ(dsoKXWriteCalibrationData(0, table, 2), 0);
    // Armed again so that the information block's own first vendor request is the one refused.
    bench.setFaults(FaultPlan{.failIoControlAt = 0, .failIoControlCode = sim::kIoctlVendorRequest});
    EXPECT_EQ(dsoSetHardInfo(0, block.data()), 0u);
    // Nothing was added at index 1, so these two calls fail for lack of an instrument, whatever
    // the fault plan says.
    EXPECT_EQ(dsoKXWriteCalibrationData(1, table, 2), 0);  // absent
    EXPECT_EQ(dsoSetHardInfo(1, block.data()), 0u);
}

// --- hardware information block and serial number ---

TEST_F(StoreTest, InformationBlockRoundTripsThroughTheStore) {
    bench.add(0);
    std::array<std::uint8_t, 68> written;
    // Gives 0x10 to 0x53, each byte different and none equal to the filler 0x77, so misplaced and
    // unwritten bytes both show.
    for (std::size_t i = 0; i < written.size(); ++i) written[i] = static_cast<std::uint8_t>(0x10 + i);
    EXPECT_EQ(dsoSetHardInfo(0, written.data()), 1u);
    const auto store = wire();
    EXPECT_THAT(
        store, ElementsAre("open 0", "vendor E0 out " + hex(Bytes(written.begin(), written.end())), "close"));
    EXPECT_EQ(onlyRequest().request.value, 0x1800);

    // onlyRequest() expects a single vendor request, so the write has to leave the transcript
    // before the read is checked.
    clear();
    std::array<std::uint8_t, 68> read;
    read.fill(kSentinelByte);
    EXPECT_EQ(dsoGetHardInfo(0, read.data()), 1u);
    EXPECT_EQ(read, written);
    // The block is written with E0 but read with E3, unlike the calibration table, which uses one
    // request code for both directions. The value field is 0x1800 either way.
    EXPECT_THAT(wire(), ElementsAreArray({"open 0", "vendor E3 in 68", "close"}));
    EXPECT_EQ(onlyRequest().request.value, 0x1800);
}

// An instrument whose store was never filled holds 0xFF throughout. Reading that block succeeds
// with 1, while asking for the serial number gives 0 and leaves the host's buffer alone.
TEST_F(StoreTest, ErasedStoreReadsBackAsErasedAndHasNoSerialNumber) {
    bench.add(0);
    // Starts as zeros, so the 0xFF bytes found afterwards must have come from the instrument.
    std::array<std::uint8_t, 68> block{};
    EXPECT_EQ(dsoGetHardInfo(0, block.data()), 1u);
    EXPECT_TRUE(std::all_of(block.begin(), block.end(), [](std::uint8_t b) { return b == 0xFF; }));

    clear();
    std::uint8_t serial[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    EXPECT_EQ(dsoGetDeviceSN(0, serial), 0u);
    EXPECT_THAT(serial, ElementsAreArray({1, 2, 3, 4, 5, 6, 7, 8}));
    // The block is fetched in full even so; that there is no serial number is decided afterwards,
    // from the bytes received.
    EXPECT_THAT(wire(), ElementsAreArray({"open 0", "vendor E3 in 68", "close"}));
}

struct SerialCase {
    const char *label;
    std::array<std::uint8_t, 8> stored;  // block bytes 34..41
    // Byte 0 of the block decides whether the store counts as erased: 0xFF means it does, and the
    // serial bytes are then ignored.
    std::uint8_t byte0;
    std::uint32_t result;
    std::array<std::uint8_t, 8> host;  // the host's buffer afterwards, from "abcdefgh"
};

class SerialNumberTest : public SimTest, public ::testing::WithParamInterface<SerialCase> {};

// Serial bytes are judged one at a time. A stored 0xFF means that position was never written, and
// the host's byte there is kept; any other value, zero included, is copied.
TEST_P(SerialNumberTest, WrittenPositionsReachTheHostUnwrittenOnesKeepItsBytes) {
    const SerialCase &c = GetParam();
    auto &block = bench.add(0).maintenance.hardInfo;
    // Zeros in the rest of the block ensure that byte 0 and the eight serial bytes are what
    // distinguish the cases.
    block.fill(0x00);
    block[0] = c.byte0;
    std::copy(c.stored.begin(), c.stored.end(), block.begin() + 34);
    std::array<std::uint8_t, 8> host = {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h'};
    EXPECT_EQ(dsoGetDeviceSN(0, host.data()), c.result);
    EXPECT_EQ(host, c.host);
}

// In SomeUnwritten, K FF 0 FF FF 2 1 FF laid over abcdefgh gives Kb0de21h. NoneWritten still
// returns 1 although nothing is copied, because byte 0 is not 0xFF. ErasedBlockDespiteSerialBytes
// has a full serial but 0xFF in byte 0, and returns 0.
INSTANTIATE_TEST_SUITE_P(
    Rules, SerialNumberTest,
    ::testing::Values(SerialCase{"AllWritten",
                                 {'K', 'X', '0', '0', '4', '2', '1', '7'},
                                 0x00,
                                 1,
                                 {'K', 'X', '0', '0', '4', '2', '1', '7'}},
                      SerialCase{"SomeUnwritten",
                                 {'K', 0xFF, '0', 0xFF, 0xFF, '2', '1', 0xFF},
                                 0x5A,
                                 1,
                                 {'K', 'b', '0', 'd', 'e', '2', '1', 'h'}},
                      SerialCase{
                          "ZeroBytesAreWritten", {0, 0, 0, 0, 0, 0, 0, 0}, 0x00, 1, {0, 0, 0, 0, 0, 0, 0, 0}},
                      SerialCase{"NoneWritten",
                                 {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
                                 0x00,
                                 1,
                                 {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h'}},
                      SerialCase{"ErasedBlockDespiteSerialBytes",
                                 {'K', 'X', '0', '0', '4', '2', '1', '7'},
                                 0xFF,
                                 0,
                                 {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h'}}),
    [](const auto &info) { return std::string(info.param.label); });

TEST_F(StoreTest, PresetSerialIsWhatTheHostReads) {
    sim::Instrument &instrument = bench.add(0);
    EXPECT_TRUE(instrument.setOption("serial", "KX42"));
    // Nine characters do not fit the eight positions. The refusal must leave the KX42 set before
    // in place, as the read below confirms.
    EXPECT_FALSE(instrument.setOption("serial", "123456789"));
    std::uint8_t serial[8] = {'.', '.', '.', '.', '.', '.', '.', '.'};
    EXPECT_EQ(dsoGetDeviceSN(0, serial), 1u);
    // The last four dots survive because a shorter serial leaves the remaining positions
    // unwritten. The string is built from a range since the call adds no terminator.
    EXPECT_EQ(std::string(serial, serial + 8), "KX42....");
}

// A missing buffer is refused before the instrument is opened, for the serial number as well,
// although that call fetches the block internally.
TEST_F(StoreTest, InformationBlockCallsWithoutABufferAreRefused) {
    bench.add(0);
    EXPECT_EQ(dsoSetHardInfo(0, nullptr), 0u);
    EXPECT_EQ(dsoGetHardInfo(0, nullptr), 0u);
    EXPECT_EQ(dsoGetDeviceSN(0, nullptr), 0u);
    EXPECT_TRUE(wire().empty());
}

// --- version numbers ---

struct VersionCase {
    BusSpeed speed;
    std::uint32_t packet;
    int reads;
};

class VersionTest : public SimTest, public ::testing::WithParamInterface<VersionCase> {
  protected:
    // The transcript expected of one version query: the command packet, the probe, then the answer
    // read under an open of its own. Just the opcode differs between the two queries; the reads
    // depend on the bus speed.
    std::vector<std::string> queryWire(std::uint8_t opcode) const {
        const VersionCase &c = GetParam();
        return concat(commandSteps(0, {opcode, 0x00}), probeSteps(0), std::vector<std::string>{"open 0"},
                      std::vector<std::string>(c.reads, "read " + std::to_string(c.packet)),
                      std::vector<std::string>{"close"});
    }
};

TEST_P(VersionTest, HardwareVersionIsBytesTwoAndThreeOfTheFirstPacket) {
    sim::Instrument &instrument = bench.add(0, GetParam().speed);
    // ASSERT stops the test if the option is not accepted, since comparing the version would then
    // mean nothing.
    ASSERT_TRUE(instrument.setOption("hardware-version", "0xA1B2"));
    // Bytes 0 and 1 of the answer are not part of the version.
    instrument.bulkInFilter = [](std::uint8_t *buffer, std::uint32_t, std::uint32_t &, bool &) {
        buffer[0] = 0xEE;
        buffer[1] = 0xDD;
    };
    EXPECT_EQ(dsoGetHardVersion(0), 0xA1B2u);
    EXPECT_THAT(wire(), ElementsAreArray(queryWire(0x09)));
}

TEST_P(VersionTest, FpgaVersionIsBytesZeroAndOneOfTheFirstPacket) {
    // The two bytes differ, so exchanging them would give 0x0403 and fail.
    ASSERT_TRUE(bench.add(0, GetParam().speed).setOption("fpga-version", "0x0304"));
    EXPECT_EQ(dsoGetFPGAVersion(0), 0x0304);
    EXPECT_THAT(wire(), ElementsAreArray(queryWire(0x2B)));
}

TEST_P(VersionTest, OnlyTheFirstPacketIsDecoded) {
    sim::Instrument &instrument = bench.add(0, GetParam().speed);
    instrument.maintenance.fpgaVersion = 0x0102;
    int reads = 0;
    // Spoils bytes 0 and 1 of each packet after the first. At high speed there is just one packet
    // and nothing is changed; at full speed seven of the eight are altered.
    instrument.bulkInFilter = [&reads](std::uint8_t *buffer, std::uint32_t, std::uint32_t &, bool &) {
        if (reads++ > 0) buffer[0] = buffer[1] = 0x99;
    };
    EXPECT_EQ(dsoGetFPGAVersion(0), 0x0102);
    // All packets must still be read although one is decoded, so the rest of the answer is not
    // left waiting in the instrument.
    EXPECT_EQ(reads, GetParam().reads);
}

INSTANTIATE_TEST_SUITE_P(BothSpeeds, VersionTest,
                         ::testing::Values(VersionCase{BusSpeed::High, 512, 1},
                                           VersionCase{BusSpeed::Full, 64, 8}),
                         [](const auto &info) {
                             return info.param.speed == BusSpeed::High ? "High" : "Full";
                         });

TEST_F(StoreTest, VersionQueriesGiveZeroWhenNoAnswerArrives) {
    // Both versions are set to 7, so a zero result cannot be a version the instrument really
    // reported.
    bench.add(0).maintenance.hardwareVersion = 7;
    bench.at(0).maintenance.fpgaVersion = 7;
    bench.setFaults(FaultPlan{.failIoControlAt = 0, .failIoControlCode = sim::kIoctlBulkRead});
    EXPECT_EQ(dsoGetHardVersion(0), 0u);
    // Armed anew so that the FPGA query's own first bulk read is refused.
    bench.setFaults(FaultPlan{.failIoControlAt = 0, .failIoControlCode = sim::kIoctlBulkRead});
    EXPECT_EQ(dsoGetFPGAVersion(0), 0);
    EXPECT_EQ(dsoGetHardVersion(1), 0u);  // absent
    EXPECT_EQ(dsoGetFPGAVersion(1), 0);
}

}  // namespace
}  // namespace morvane::testing
