/*
 * Answers the library's driver calls from memory, with no waiting. Bulk writes are parsed as
 * commands that choose what the following bulk reads return: ring samples, a prepared answer or
 * zeros. That choice stays in force until another command changes it. Vendor requests are answered
 * within their own call. Sample reads and most vendor reads advance one shared ring position, so
 * what a read delivers depends on the calls before it.
 */
#include "zero_latency_driver.h"

#include <algorithm>
#include <cstring>

#include "transport/protocol.h"

namespace morvane::bench {

namespace {

// The one handle open() gives out; no call here looks at the handle it is passed.
constexpr std::uintptr_t kHandle = 1;

}  // namespace

ZeroLatencyInstrument::ZeroLatencyInstrument() : ring_(kRingBytes) {
    // A fixed pseudo-random pattern: every byte value occurs, nothing repeats
    // within a packet, and a decoder cannot get away with a constant.
    std::uint32_t state = 0x2545F491u;
    // A xorshift generator, which never leaves zero once there, so the seed must be non-zero. As
    // the seed is fixed, each instance has the same ring and the values of codeAt() repeat from
    // run to run.
    for (auto &code : ring_) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        code = static_cast<std::uint8_t>(state >> 24);
    }
}

// An instrument used only through driver() never replaced the process's driver, so it leaves that
// alone.
ZeroLatencyInstrument::~ZeroLatencyInstrument() {
    if (installed_) morvaneSetDriver(nullptr);
}

// The table points at this object, which must outlive every use of it.
MorvaneDriver ZeroLatencyInstrument::driver() {
    return driverTableOf(*this);
}

void ZeroLatencyInstrument::install() {
    const MorvaneDriver table = driver();
    morvaneSetDriver(&table);
    installed_ = true;
}

// The ring holds 16384 groups of four lanes, so group 16384 reads the same codes as group 0. The
// mask stands in for a modulo and needs kRingBytes to be a power of two.
std::uint8_t ZeroLatencyInstrument::codeAt(std::uint64_t group, unsigned lane) const {
    return ring_[(group * 4 + lane) & (kRingBytes - 1)];
}

std::uintptr_t ZeroLatencyInstrument::open(const char *) {
    return kHandle;
}

void ZeroLatencyInstrument::close(std::uintptr_t) {}

void ZeroLatencyInstrument::sleep(std::uint32_t) {}

// outBuffer holds the payload in both directions: a bulk write's command is read from it, a bulk
// read fills it. Success reports the whole outSize, since short answers are padded; a failure
// returns 0 and leaves bytesReturned untouched.
int ZeroLatencyInstrument::ioControl(std::uintptr_t, std::uint32_t code, void *inBuffer, std::uint32_t inSize,
                                     void *outBuffer, std::uint32_t outSize, std::uint32_t *bytesReturned) {
    auto *data = static_cast<std::uint8_t *>(outBuffer);
    switch (code) {
        case kIoctlBulkWrite:
            ++bulkWrites_;
            command(data, outSize);
            break;
        case kIoctlBulkRead:
            ++bulkReads_;
            bytesRead_ += outSize;
            respond(data, outSize);
            break;
        case kIoctlVendorRequest: {
            // Counted before the record is parsed, so a request that then fails is in the count as
            // well.
            ++vendorRequests_;
            const auto record = readVendorRecord(inBuffer, inSize);
            if (!record) return 0;
            vendor(*record, data, outSize);
            break;
        }
        default:
            return 0;
    }
    if (bytesReturned) *bytesReturned = outSize;
    return 1;
}

void ZeroLatencyInstrument::command(const std::uint8_t *packet, std::uint32_t length) {
    if (length == 0) return;
    const std::uint8_t op = packet[0];
    switch (op) {
        case opcode::kReadSamples:
            // The ring position stays where it is: without a new read start, samples go on from
            // where the last copy ended.
            pending_ = Pending::Samples;
            return;
        case opcode::kSetReadStart:
            if (length >= 6) {
                std::uint32_t sent = 0;
                std::memcpy(&sent, packet + 2, 4);  // address - 1, little-endian
                // Four codes to a group, wrapped to the ring: address 100 arrives as 99 and gives
                // position 400, address 16385 gives 65540, which wraps to 4. A packet under 6
                // bytes leaves the position alone.
                ringPosition_ = (std::size_t{sent + 1u} * 4) & (kRingBytes - 1);
            }
            return;
        case opcode::kGetState:
        case opcode::kGetHardVersion:
        case opcode::kGetCounter:
        case opcode::kGetSwitchState:
        case opcode::kGetTriggerAddress:
        case opcode::kGetLanEnable:
        case opcode::kGetFpgaVersion:
            prepareAnswer(op);
            return;
        default:
            return;  // settings are taken and forgotten
    }
}

// Clearing the buffer and the offset drops any unread rest of an earlier answer, and bytes not set
// below read as 0.
void ZeroLatencyInstrument::prepareAnswer(std::uint8_t op) {
    answer_.fill(0);
    answerOffset_ = 0;
    pending_ = Pending::Answer;
    switch (op) {
        case opcode::kGetState:
            answer_[0] = 0x1D;  // capture complete, memory initialised
            break;
        case opcode::kGetHardVersion:
            answer_[2] = 0x02;
            answer_[3] = 0x01;
            break;
        case opcode::kGetCounter:
            answer_[0] = 0x40;
            answer_[1] = 0x42;
            answer_[2] = 0x0F;
            break;
        case opcode::kGetSwitchState:
            answer_[0] = static_cast<std::uint8_t>(switchState_);
            answer_[1] = static_cast<std::uint8_t>(switchState_ >> 8);
            break;
        case opcode::kGetTriggerAddress:
            // Low byte first: the default 100000 is 0x0186A0 and goes out as A0 86 01.
            answer_[0] = static_cast<std::uint8_t>(triggerAddress_);
            answer_[1] = static_cast<std::uint8_t>(triggerAddress_ >> 8);
            answer_[2] = static_cast<std::uint8_t>(triggerAddress_ >> 16);
            break;
        case opcode::kGetLanEnable:
            answer_[1] = 1;
            break;
        case opcode::kGetFpgaVersion:
            answer_[0] = 0x34;
            answer_[1] = 0x12;
            break;
        default:
            break;
    }
}

void ZeroLatencyInstrument::respond(std::uint8_t *buffer, std::uint32_t length) {
    switch (pending_) {
        case Pending::Samples:
            copySamples(buffer, length);
            return;
        case Pending::Answer: {
            // An answer may be read in pieces: 64-byte reads use up its 512 bytes in eight calls.
            // After that n is 0 and reads return only zeros.
            const std::uint32_t left = static_cast<std::uint32_t>(answer_.size()) - answerOffset_;
            const std::uint32_t n = std::min(left, length);
            std::memcpy(buffer, answer_.data() + answerOffset_, n);
            std::memset(buffer + n, 0, length - n);
            answerOffset_ += n;
            return;
        }
        case Pending::Nothing:
            std::memset(buffer, 0, length);
            return;
    }
}

void ZeroLatencyInstrument::copySamples(std::uint8_t *buffer, std::uint32_t length) {
    while (length > 0) {
        // Copies up to the ring's end, then wraps: 512 bytes from position 65280 are 256 from
        // there and 256 from the start. The position stays below kRingBytes, so n is at least 1
        // and the loop ends.
        const std::size_t n = std::min<std::size_t>(length, kRingBytes - ringPosition_);
        std::memcpy(buffer, ring_.data() + ringPosition_, n);
        ringPosition_ = (ringPosition_ + n) & (kRingBytes - 1);
        buffer += n;
        length -= static_cast<std::uint32_t>(n);
    }
}

void ZeroLatencyInstrument::vendor(const VendorRecord &record, std::uint8_t *data, std::uint32_t length) {
    if (!record.toHost() || !data) return;  // stores and switches are taken as they come
    if (record.request == request::kStatus) {
        std::memset(data, 0, length);
        if (length > 0) data[0] = highSpeed_ ? 1 : 0;
        return;
    }
    // Calibration, information block, network record and flash blocks: a
    // steady pattern from the ring.
    copySamples(data, length);
}

// Reads whole packets only, each over the last: 1000 bytes in packets of 512 make one read.
// packetSize must not be 0, or the loop would never advance. The reads show in the counters, and
// samples stay selected afterwards.
void ZeroLatencyInstrument::readBlockDirectly(std::uint8_t *packet, std::uint32_t packetSize,
                                              std::uint64_t bytes) {
    std::uint32_t pipe = 1;
    pending_ = Pending::Samples;
    for (std::uint64_t done = 0; done + packetSize <= bytes; done += packetSize)
        ioControl(kHandle, kIoctlBulkRead, &pipe, sizeof pipe, packet, packetSize, nullptr);
}

}  // namespace morvane::bench
