// One simulated instrument: what it holds, and how it answers what arrives on
// its pipes and as vendor requests.  Each family of commands keeps its state
// in its own record (acquisition_model.h, capture.h, maintenance.h, generator_model.h)
// and registers its own small handlers.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "acquisition_model.h"
#include "capture.h"
#include "generator_model.h"
#include "maintenance.h"
#include "options.h"
#include "transcript.h"

namespace morvane::sim {

class Bench;

enum class BusSpeed { High, Full };

struct TransportState {
    std::uint8_t lastPortModeRequest = 0;  // 0xB3 or 0xB4, 0 before any
    std::array<std::uint8_t, 10> lastPortModeData{};
    std::uint8_t portMode = 0;  // the data byte m last given
    unsigned portModeRequests = 0;
};

class Instrument;

// A command packet that has passed the catalogue's length and byte-1 checks.
using CommandHandler = void (*)(Instrument &, const std::uint8_t *packet, std::uint32_t length);
// A vendor request: fill data (direction 1) or take it (direction 0); false fails the request.
using VendorHandler = bool (*)(Instrument &, const VendorRecord &, std::uint8_t *data, std::uint32_t length);

struct Handlers {
    std::array<CommandHandler, 256> commands{};
    std::array<VendorHandler, 256> vendor{};
};
const Handlers &handlers();

// Each family fills in its own entries.
void registerTransportHandlers(Handlers &);
void registerAcquisitionHandlers(Handlers &);
void registerCaptureHandlers(Handlers &);
void registerMaintenanceHandlers(Handlers &);
void registerGeneratorHandlers(Handlers &);

// Each family takes the options it knows ("key", "value"), refuses a bad
// value of one of them, and says UnknownKey for any other key.
OptionResult applyAcquisitionOption(Instrument &, const std::string &key, const std::string &value);
OptionResult applyCaptureOption(Instrument &, const std::string &key, const std::string &value);
OptionResult applyMaintenanceOption(Instrument &, const std::string &key, const std::string &value);
OptionResult applyGeneratorOption(Instrument &, const std::string &key, const std::string &value);

class Instrument {
  public:
    Instrument(Bench &bench, std::uint16_t index, BusSpeed speed);

    std::uint16_t index() const { return index_; }
    BusSpeed speed() const { return speed_; }
    std::uint32_t packetSize() const { return speed_ == BusSpeed::High ? 512u : 64u; }
    Bench &bench() { return bench_; }
    // The bench's virtual clock, in milliseconds.
    std::uint64_t nowMs() const;

    // Pipe 1 answers the last query with these bytes (up to 512, the rest 0),
    // in packets of the bus speed, until the next command arrives.
    void answer(const std::uint8_t *bytes, std::size_t count);
    // Pipe 1 delivers from this source until the next command: it fills
    // count bytes and returns false when it has nothing to give.
    using BulkInSource = std::function<bool(std::uint8_t *destination, std::uint32_t count)>;
    void stream(BulkInSource source);

    // What arrives from the host.
    bool onBulkWrite(const std::uint8_t *bytes, std::uint32_t length);
    bool onBulkRead(std::uint8_t *buffer, std::uint32_t length, std::uint32_t &delivered);
    bool onVendorRequest(const VendorRecord &record, std::uint8_t *data, std::uint32_t length);

    // A test's view of what went wrong on the wire.
    void protocolError(std::string what);
    const std::vector<std::string> &protocolErrors() const { return protocolErrors_; }

    bool setOption(const std::string &key, const std::string &value);
    OptionResult applyOption(const std::string &key, const std::string &value);

    // Called on every bulk read after the instrument filled it, so a test can
    // make the instrument hostile (short, garbled or failing answers).
    std::function<void(std::uint8_t *buffer, std::uint32_t length, std::uint32_t &delivered, bool &ok)>
        bulkInFilter;

    // The handle the request being handled arrived on (handles are never
    // reused), so a family can tell a transfer that starts on a new handle.
    std::uintptr_t currentHandle = 0;

    TransportState transport;
    AcquisitionState acquisition;
    CaptureState capture;
    MaintenanceState maintenance;
    GeneratorState generator;

  private:
    Bench &bench_;
    std::uint16_t index_;
    BusSpeed speed_;
    std::array<std::uint8_t, 512> answer_{};
    std::uint32_t answerRemaining_ = 0;
    std::uint32_t answerOffset_ = 0;
    BulkInSource source_;
    std::vector<std::string> protocolErrors_;
};

}  // namespace morvane::sim
