#include "instrument.h"

#include <algorithm>
#include <cstring>

#include "bench.h"
#include "catalogue.h"

namespace morvane::sim {

const Handlers &handlers() {
    // Built once, on first use, and shared by every instrument. Entries that no family fills stay
    // null, which the callers test for.
    static const Handlers table = [] {
        Handlers h;
        registerTransportHandlers(h);
        registerAcquisitionHandlers(h);
        registerCaptureHandlers(h);
        registerMaintenanceHandlers(h);
        registerGeneratorHandlers(h);
        return h;
    }();
    return table;
}

Instrument::Instrument(Bench &bench, std::uint16_t index, BusSpeed speed)
    : bench_(bench), index_(index), speed_(speed) {}

std::uint64_t Instrument::nowMs() const {
    return bench_.clockMs();
}

void Instrument::answer(const std::uint8_t *bytes, std::size_t count) {
    answer_.fill(0);
    std::memcpy(answer_.data(), bytes, std::min(count, answer_.size()));
    // The whole 512-byte buffer is offered whatever count was, so a 2-byte answer still reads as
    // eight 64-byte packets at full speed.
    answerRemaining_ = static_cast<std::uint32_t>(answer_.size());
    answerOffset_ = 0;
    source_ = nullptr;
}

void Instrument::stream(BulkInSource source) {
    answerRemaining_ = 0;
    source_ = std::move(source);
}

void Instrument::protocolError(std::string what) {
    protocolErrors_.push_back(std::move(what));
}

bool Instrument::onBulkWrite(const std::uint8_t *bytes, std::uint32_t length) {
    // A new command ends whatever the last one left to read.
    answerRemaining_ = 0;
    source_ = nullptr;
    if (!bytes || length == 0) {
        protocolError("empty command packet");
        return false;
    }
    const std::uint8_t opcode = bytes[0];
    const CommandInfo &info = commandInfo(opcode);
    if (info.length == 0) {
        protocolError("unknown opcode " + std::to_string(opcode));
        return false;
    }
    if (length != info.length) {
        protocolError(std::string(info.name) + ": " + std::to_string(length) + " bytes, expected " +
                      std::to_string(info.length));
        return false;
    }
    // Opcode 13 is the one command whose byte 1 must be 0x0F; the others carry 0 there.
    const std::uint8_t marker = opcode == 13 ? 0x0F : 0x00;
    if (length > 1 && bytes[1] != marker) {
        protocolError(std::string(info.name) + ": byte 1 is " + std::to_string(bytes[1]));
        return false;
    }
    // A known opcode without a handler is accepted and has no effect. Errors a handler records do
    // not change the result either.
    if (CommandHandler handler = handlers().commands[opcode]) handler(*this, bytes, length);
    return true;
}

bool Instrument::onBulkRead(std::uint8_t *buffer, std::uint32_t length, std::uint32_t &delivered) {
    delivered = 0;
    if (!buffer || length == 0) return false;
    // The instrument sends packets of its bus speed; a read takes one.
    const std::uint32_t count = std::min(length, packetSize());
    if (source_) {
        if (!source_(buffer, count)) return false;
        delivered = count;
        return true;
    }
    if (answerRemaining_ == 0) return false;  // nothing to send: the read times out
    // A short read leaves the rest for the next one: after 10 bytes of 512, the following read
    // starts at offset 10.
    const std::uint32_t n = std::min(count, answerRemaining_);
    std::memcpy(buffer, answer_.data() + answerOffset_, n);
    answerOffset_ += n;
    answerRemaining_ -= n;
    delivered = n;
    return true;
}

bool Instrument::onVendorRequest(const VendorRecord &record, std::uint8_t *data, std::uint32_t length) {
    // In USB terms, type 2 is a vendor request and recipient 0 is the device itself.
    if (record.type != 2 || record.recipient != 0 || record.reservedBits != 0 || record.index != 0) {
        protocolError(std::string(vendorRequestName(record.request)) + ": malformed request record");
        return false;
    }
    VendorHandler handler = handlers().vendor[record.request];
    if (!handler) {
        protocolError("unknown vendor request " + std::to_string(record.request));
        return false;
    }
    return handler(*this, record, data, length);
}

bool Instrument::setOption(const std::string &key, const std::string &value) {
    return applyOption(key, value) == OptionResult::Taken;
}

OptionResult Instrument::applyOption(const std::string &key, const std::string &value) {
    for (auto family :
         {applyAcquisitionOption, applyCaptureOption, applyMaintenanceOption, applyGeneratorOption}) {
        const OptionResult result = family(*this, key, value);
        if (result != OptionResult::UnknownKey) return result;
    }
    return OptionResult::UnknownKey;
}

}  // namespace morvane::sim
