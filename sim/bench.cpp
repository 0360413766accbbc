#include "bench.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <sstream>
#include <stdexcept>

#include "common/device_path.h"
#include "common/number.h"

namespace morvane::sim {

int parseDevicePath(const char *path) {
    const auto index = readDevicePath(path);
    return index ? *index : -1;
}

bool addInstruments(Bench &bench, const std::string &description) {
    if (description.empty()) {
        bench.add(0);
        return true;
    }
    std::istringstream items(description);
    std::string item;
    while (std::getline(items, item, ',')) {
        const auto colon = item.find(':');
        const std::string number = item.substr(0, colon);
        const std::string speed = colon == std::string::npos ? "high" : item.substr(colon + 1);
        const auto index = number::whole<std::uint16_t>(number, 0, 0xFFFF);
        if (!index || (speed != "high" && speed != "full")) return false;
        bench.add(*index, speed == "full" ? BusSpeed::Full : BusSpeed::High);
    }
    return true;
}

Bench::Bench() = default;

Bench::~Bench() {
    // The installed table points at this object, so it has to be withdrawn before the members go
    // away.
    uninstall();
}

Instrument &Bench::add(std::uint16_t deviceIndex, BusSpeed speed) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    auto &slot = instruments_[deviceIndex];
    // An instrument already at this index is destroyed, which ends references to it. Handles store
    // the index, so those open on the old instrument reach the new one.
    slot = std::make_unique<Instrument>(*this, deviceIndex, speed);
    return *slot;
}

Instrument *Bench::find(std::uint16_t deviceIndex) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    auto it = instruments_.find(deviceIndex);
    return it == instruments_.end() ? nullptr : it->second.get();
}

// Throws where find() returns null. The lock is released before the caller uses the reference,
// which lasts until that index is removed or added again.
Instrument &Bench::at(std::uint16_t deviceIndex) {
    Instrument *instrument = find(deviceIndex);
    if (!instrument) throw std::out_of_range("no simulated instrument at that index");
    return *instrument;
}

void Bench::remove(std::uint16_t deviceIndex) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    // Handles already open on it stay open but reach nothing.
    instruments_.erase(deviceIndex);
}

MorvaneDriver Bench::driver() {
    return driverTableOf(*this);
}

void Bench::install() {
    MorvaneDriver table = driver();
    morvaneSetDriver(&table);
    installed_ = true;
}

void Bench::uninstall() {
    // A bench that is not installed leaves the driver setting alone, so destroying it cannot
    // withdraw a table set by someone else.
    if (!installed_) return;
    morvaneSetDriver(nullptr);
    installed_ = false;
}

namespace {
// What an entry holds, for the transcript's bound.
std::size_t entryBytes(const TranscriptEntry &entry) {
    return sizeof entry + entry.path.size() + entry.inRecord.size() + entry.data.size();
}
}  // namespace

void Bench::setTranscriptLimit(std::size_t entries, std::size_t bytes) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    transcriptEntryLimit_ = entries;
    transcriptByteLimit_ = bytes;
}

std::uint64_t Bench::transcriptDropped() const {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return transcriptDropped_;
}

void Bench::keep(TranscriptEntry &&entry) {
    transcriptBytes_ += entryBytes(entry);
    transcript_.push_back(std::move(entry));
    while (transcript_.size() > 1 &&
           (transcript_.size() > transcriptEntryLimit_ || transcriptBytes_ > transcriptByteLimit_)) {
        transcriptBytes_ -= entryBytes(transcript_.front());
        transcript_.pop_front();
        ++transcriptDropped_;
    }
}

Transcript Bench::transcript() const {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return Transcript(transcript_.begin(), transcript_.end());
}

void Bench::clearTranscript() {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    transcript_.clear();
    transcriptBytes_ = 0;
}

void Bench::recordReadData(bool record) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    // Governs bulk reads alone; data from successful vendor reads is recorded either way.
    recordReadData_ = record;
}

std::size_t Bench::openHandleCount() const {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return handles_.size();
}

std::vector<std::string> Bench::protocolErrors() const {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    // Grouped by origin rather than by time: the bench's own errors first, then each instrument's,
    // prefixed with its device name. Errors held by an instrument disappear with it when it is
    // removed.
    std::vector<std::string> all = benchErrors_;
    for (const auto &[index, instrument] : instruments_)
        for (const auto &error : instrument->protocolErrors())
            all.push_back("r7150-" + std::to_string(index) + ": " + error);
    return all;
}

std::uint64_t Bench::clockMs() const {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return clock_;
}

void Bench::advanceClock(std::uint64_t milliseconds) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    clock_ += milliseconds;
}

void Bench::setFaults(const FaultPlan &plan) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    faults_ = plan;
    operations_ = 0;
    opens_ = 0;
    ioControls_ = 0;
    pulled_ = false;
}

// 2^40, or what a long holds where it has 32 bits (Windows).
constexpr long kMostFaultPosition =
    static_cast<long>(std::min<long long>(1LL << 40, std::numeric_limits<long>::max()));

OptionResult Bench::setFaultOption(const std::string &key, const std::string &value) {
    if (key != "fail-request" && key != "unplug-at-request") return OptionResult::UnknownKey;
    const auto at = value.find('@');
    if (at == std::string::npos) return OptionResult::BadValue;
    const auto request = number::whole<std::uint8_t>(std::string_view(value).substr(0, at), 1, 0xFF,
                                                     number::Base::DecimalOrHex);
    const auto position = number::whole<long>(std::string_view(value).substr(at + 1), 0, kMostFaultPosition);
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    // One plan counts one request code.
    const bool otherCode = faults_.vendorRequest != 0 && request && faults_.vendorRequest != *request &&
                           (faults_.failIoControlAt >= 0 || faults_.unplugAtIoControl >= 0);
    if (!request || !position || otherCode) return OptionResult::BadValue;
    FaultPlan plan = faults_;
    plan.failIoControlCode = kIoctlVendorRequest;
    plan.vendorRequest = *request;
    (key == "fail-request" ? plan.failIoControlAt : plan.unplugAtIoControl) = *position;
    setFaults(plan);
    return OptionResult::Taken;
}

bool Bench::unplugged() const {
    return pulled_ || (faults_.unplugAfter >= 0 && static_cast<long>(operations_) > faults_.unplugAfter);
}

std::uintptr_t Bench::open(const char *path) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    ++operations_;
    const long position = opens_++;
    TranscriptEntry entry;
    entry.kind = TranscriptEntry::Kind::Open;
    entry.thread = std::this_thread::get_id();
    entry.path = path ? path : "";
    const int index = parseDevicePath(path);
    entry.device = index;
    const bool refused = position == faults_.refuseOpenAt || unplugged();
    if (index >= 0 && !refused && instruments_.count(static_cast<std::uint16_t>(index))) {
        entry.handle = nextHandle_++;
        entry.ok = true;
        handles_[entry.handle] = static_cast<std::uint16_t>(index);
    }
    const std::uintptr_t handle = entry.handle;
    keep(std::move(entry));
    return handle;
}

bool Bench::faultStrikes(std::uint32_t code, const std::optional<VendorRecord> &record) {
    const bool counted = (faults_.failIoControlCode == 0 || faults_.failIoControlCode == code) &&
                         (faults_.vendorRequest == 0 || (record && record->request == faults_.vendorRequest));
    const long position = counted ? ioControls_++ : -2;
    if (counted && position == faults_.unplugAtIoControl) pulled_ = true;
    return (counted && position == faults_.failIoControlAt) || unplugged();
}

TranscriptEntry Bench::sentEntry(std::uintptr_t handle, std::uint32_t code, const void *inBuffer,
                                 std::uint32_t inSize, const std::uint8_t *out, std::uint32_t outSize,
                                 const std::optional<VendorRecord> &record) const {
    TranscriptEntry entry;
    entry.kind = TranscriptEntry::Kind::IoControl;
    entry.thread = std::this_thread::get_id();
    entry.handle = handle;
    entry.code = code;
    entry.size = outSize;
    if (inBuffer && inSize) {
        const auto *in = static_cast<const std::uint8_t *>(inBuffer);
        entry.inRecord.assign(in, in + inSize);
    }
    if (record) entry.request = *record;
    if ((code == kIoctlBulkWrite || code == kIoctlBulkRead) && entry.inRecord.size() == 4)
        entry.pipe = entry.inRecord[0] | (entry.inRecord[1] << 8) | (entry.inRecord[2] << 16) |
                     (static_cast<std::uint32_t>(entry.inRecord[3]) << 24);
    const bool outgoing = code == kIoctlBulkWrite || (record && record->direction == 0);
    if (outgoing && out && outSize) entry.data.assign(out, out + outSize);
    return entry;
}

Instrument *Bench::instrumentOf(std::uintptr_t handle, TranscriptEntry &entry) {
    auto handleIt = handles_.find(handle);
    if (handleIt == handles_.end()) {
        benchErrors_.push_back("I/O control on a handle that is not open");
        return nullptr;
    }
    entry.device = handleIt->second;
    auto it = instruments_.find(handleIt->second);
    return it != instruments_.end() ? it->second.get() : nullptr;
}

bool Bench::dispatch(Instrument &instrument, std::uint32_t code, std::uint32_t inSize,
                     const std::optional<VendorRecord> &record, std::uint8_t *out, std::uint32_t outSize,
                     TranscriptEntry &entry, std::uint32_t &delivered) {
    bool ok = false;
    if (code == kIoctlBulkWrite) {
        if (inSize != 4 || entry.pipe != 0) {
            instrument.protocolError("bulk write not on pipe 0");
        } else {
            ok = instrument.onBulkWrite(out, outSize);
            delivered = ok ? outSize : 0;
        }
    } else if (code == kIoctlBulkRead) {
        if (inSize != 4 || entry.pipe != 1) {
            instrument.protocolError("bulk read not on pipe 1");
        } else {
            ok = instrument.onBulkRead(out, outSize, delivered);
            if (instrument.bulkInFilter) instrument.bulkInFilter(out, outSize, delivered, ok);
            if (ok && recordReadData_ && out) entry.data.assign(out, out + std::min(delivered, outSize));
        }
    } else if (code == kIoctlVendorRequest) {
        if (!record) {
            instrument.protocolError("vendor request record is not 10 bytes");
        } else {
            ok = instrument.onVendorRequest(*record, out, outSize);
            delivered = ok ? outSize : 0;
            if (record->direction == 1 && ok && out && outSize) entry.data.assign(out, out + outSize);
        }
    } else {
        instrument.protocolError("unknown I/O control code " + std::to_string(code));
    }
    return ok;
}

int Bench::ioControl(std::uintptr_t handle, std::uint32_t code, void *inBuffer, std::uint32_t inSize,
                     void *outBuffer, std::uint32_t outSize, std::uint32_t *bytesReturned) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    ++operations_;
    // Only a record of exactly 10 bytes is a well-formed request.
    std::optional<VendorRecord> record;
    if (code == kIoctlVendorRequest && inSize == kVendorRecordBytes)
        record = readVendorRecord(inBuffer, inSize);
    const bool injected = faultStrikes(code, record);

    auto *out = static_cast<std::uint8_t *>(outBuffer);
    // What the host sent is recorded whether or not the transfer is made to fail.
    TranscriptEntry entry = sentEntry(handle, code, inBuffer, inSize, out, outSize, record);
    Instrument *instrument = instrumentOf(handle, entry);
    std::uint32_t delivered = 0;
    bool ok = false;
    if (instrument) instrument->currentHandle = handle;
    if (instrument && !injected)
        ok = dispatch(*instrument, code, inSize, record, out, outSize, entry, delivered);
    entry.ok = ok;
    if (bytesReturned) *bytesReturned = ok ? delivered : 0;
    transcript_.push_back(std::move(entry));
    return ok ? 1 : 0;
}

void Bench::close(std::uintptr_t handle) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    TranscriptEntry entry;
    entry.kind = TranscriptEntry::Kind::Close;
    entry.thread = std::this_thread::get_id();
    entry.handle = handle;
    auto it = handles_.find(handle);
    if (it == handles_.end()) {
        benchErrors_.push_back("close of a handle that is not open");
    } else {
        entry.device = it->second;
        entry.ok = true;
        handles_.erase(it);
    }
    keep(std::move(entry));
}

void Bench::sleep(std::uint32_t milliseconds) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    TranscriptEntry entry;
    entry.kind = TranscriptEntry::Kind::Pause;
    entry.thread = std::this_thread::get_id();
    entry.milliseconds = milliseconds;
    entry.ok = true;
    clock_ += milliseconds;
    keep(std::move(entry));
}

}  // namespace morvane::sim
