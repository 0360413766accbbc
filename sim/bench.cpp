#include "bench.h"

#include <cstring>
#include <limits>
#include <stdexcept>

#include "common/number.h"

namespace morvane::sim {

int parseDevicePath(const char *path) {
    static const char prefix[] = "\\\\.\\r7150-";
    if (!path || std::strncmp(path, prefix, sizeof prefix - 1) != 0) return -1;
    const char *digits = path + sizeof prefix - 1;
    if (*digits == '\0' || (digits[0] == '0' && digits[1] != '\0')) return -1;
    long value = 0;
    for (const char *p = digits; *p; ++p) {
        if (*p < '0' || *p > '9') return -1;
        value = value * 10 + (*p - '0');
        if (value > 65535) return -1;
    }
    return static_cast<int>(value);
}

Bench::Bench() = default;

Bench::~Bench() {
    uninstall();
}

Instrument &Bench::add(std::uint16_t deviceIndex, BusSpeed speed) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    auto &slot = instruments_[deviceIndex];
    slot = std::make_unique<Instrument>(*this, deviceIndex, speed);
    return *slot;
}

Instrument *Bench::find(std::uint16_t deviceIndex) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    auto it = instruments_.find(deviceIndex);
    return it == instruments_.end() ? nullptr : it->second.get();
}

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
    return MorvaneDriver{this, openThunk, ioControlThunk, closeThunk, sleepThunk};
}

void Bench::install() {
    MorvaneDriver table = driver();
    morvaneSetDriver(&table);
    installed_ = true;
}

void Bench::uninstall() {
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
    recordReadData_ = record;
}

std::size_t Bench::openHandleCount() const {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return handles_.size();
}

std::vector<std::string> Bench::protocolErrors() const {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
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

OptionResult Bench::setFaultOption(const std::string &key, const std::string &value) {
    if (key != "fail-request" && key != "unplug-at-request") return OptionResult::UnknownKey;
    const auto at = value.find('@');
    if (at == std::string::npos) return OptionResult::BadValue;
    const auto request = number::whole<std::uint8_t>(std::string_view(value).substr(0, at), 1, 0xFF,
                                                     number::Base::DecimalOrHex);
    const auto position =
        number::whole<long>(std::string_view(value).substr(at + 1), 0, std::numeric_limits<long>::max());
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

std::uintptr_t Bench::openThunk(void *context, const char *path) {
    return static_cast<Bench *>(context)->open(path);
}

int Bench::ioControlThunk(void *context, std::uintptr_t handle, std::uint32_t code, void *inBuffer,
                          std::uint32_t inSize, void *outBuffer, std::uint32_t outSize,
                          std::uint32_t *bytesReturned) {
    return static_cast<Bench *>(context)->ioControl(handle, code, inBuffer, inSize, outBuffer, outSize,
                                                    bytesReturned);
}

void Bench::closeThunk(void *context, std::uintptr_t handle) {
    static_cast<Bench *>(context)->close(handle);
}

void Bench::sleepThunk(void *context, std::uint32_t milliseconds) {
    static_cast<Bench *>(context)->sleep(milliseconds);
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

int Bench::ioControl(std::uintptr_t handle, std::uint32_t code, void *inBuffer, std::uint32_t inSize,
                     void *outBuffer, std::uint32_t outSize, std::uint32_t *bytesReturned) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    ++operations_;
    const bool wellFormedRequest = code == kIoctlVendorRequest && inBuffer && inSize == 10;
    const bool counted =
        (faults_.failIoControlCode == 0 || faults_.failIoControlCode == code) &&
        (faults_.vendorRequest == 0 ||
         (wellFormedRequest && static_cast<const std::uint8_t *>(inBuffer)[4] == faults_.vendorRequest));
    const long position = counted ? ioControls_++ : -2;
    if (counted && position == faults_.unplugAtIoControl) pulled_ = true;
    const bool injected = (counted && position == faults_.failIoControlAt) || unplugged();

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
    auto *out = static_cast<std::uint8_t *>(outBuffer);
    std::uint32_t delivered = 0;

    auto handleIt = handles_.find(handle);
    Instrument *instrument = nullptr;
    if (handleIt != handles_.end()) {
        entry.device = handleIt->second;
        auto it = instruments_.find(handleIt->second);
        if (it != instruments_.end()) instrument = it->second.get();
    } else {
        benchErrors_.push_back("I/O control on a handle that is not open");
    }

    // What the host sent is recorded whether or not the transfer is made to fail.
    VendorRecord record;
    if (wellFormedRequest) {
        const auto *r = static_cast<const std::uint8_t *>(inBuffer);
        record.direction = r[0];
        record.type = r[1];
        record.recipient = r[2];
        record.reservedBits = r[3];
        record.request = r[4];
        record.value = static_cast<std::uint16_t>(r[6] | (r[7] << 8));
        record.index = static_cast<std::uint16_t>(r[8] | (r[9] << 8));
        entry.request = record;
    }
    if ((code == kIoctlBulkWrite || code == kIoctlBulkRead) && entry.inRecord.size() == 4)
        entry.pipe = entry.inRecord[0] | (entry.inRecord[1] << 8) | (entry.inRecord[2] << 16) |
                     (static_cast<std::uint32_t>(entry.inRecord[3]) << 24);
    const bool outgoing = code == kIoctlBulkWrite || (wellFormedRequest && record.direction == 0);
    if (outgoing && out && outSize) entry.data.assign(out, out + outSize);

    bool ok = false;
    if (instrument) instrument->currentHandle = handle;
    if (instrument && !injected) {
        if (code == kIoctlBulkWrite) {
            if (inSize != 4 || entry.pipe != 0) {
                instrument->protocolError("bulk write not on pipe 0");
            } else {
                ok = instrument->onBulkWrite(out, outSize);
                delivered = ok ? outSize : 0;
            }
        } else if (code == kIoctlBulkRead) {
            if (inSize != 4 || entry.pipe != 1) {
                instrument->protocolError("bulk read not on pipe 1");
            } else {
                ok = instrument->onBulkRead(out, outSize, delivered);
                if (instrument->bulkInFilter) instrument->bulkInFilter(out, outSize, delivered, ok);
                if (ok && recordReadData_ && out) entry.data.assign(out, out + std::min(delivered, outSize));
            }
        } else if (code == kIoctlVendorRequest) {
            if (!wellFormedRequest) {
                instrument->protocolError("vendor request record is not 10 bytes");
            } else {
                ok = instrument->onVendorRequest(record, out, outSize);
                delivered = ok ? outSize : 0;
                if (record.direction == 1 && ok && out && outSize) entry.data.assign(out, out + outSize);
            }
        } else {
            instrument->protocolError("unknown I/O control code " + std::to_string(code));
        }
    }
    entry.ok = ok;
    if (bytesReturned) *bytesReturned = ok ? delivered : 0;
    keep(std::move(entry));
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
