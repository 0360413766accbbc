// morvane net show and net set: the instrument's network record (three
// 32-bit addresses, a 16-bit value and a hardware address) and its LAN and
// WiFi switches.
#include <array>
#include <cstdio>
#include <iostream>
#include <optional>
#include <string_view>

#include "command.h"
#include "commands.h"
#include "common/number.h"
#include "errors.h"
#include "morvane.h"
#include "store_write.h"
#include "text_formats.h"

namespace morvane::tool {

namespace {

// The defaulted comparison covers all five fields, so the read-back check in runNetworkSet notices
// a difference in whichever one the instrument changed or dropped.
struct NetworkRecord {
    std::uint32_t address = 0, second = 0, third = 0;
    std::uint16_t value = 0;
    std::array<std::uint8_t, 6> hardware{};
    bool operator==(const NetworkRecord &) const = default;
};

constexpr const char *kFetchFailed = "reading the network record failed (dsoUSBModeGetIPAddr)";

std::optional<NetworkRecord> tryFetch(std::uint32_t device) {
    NetworkRecord r;
    if (!dsoUSBModeGetIPAddr(device, &r.address, &r.second, &r.third, &r.value, r.hardware.data()))
        return std::nullopt;
    return r;
}

NetworkRecord fetch(std::uint32_t device) {
    const std::optional<NetworkRecord> r = tryFetch(device);
    if (!r) throw ToolError(kFetchFailed);
    return *r;
}

std::string restoreCommand(const NetworkRecord &r) {
    return "morvane net set --address " + dotted(r.address) + " --second " + dotted(r.second) + " --third " +
           dotted(r.third) + " --value " + std::to_string(r.value) + " --hardware-address " +
           hardwareText(r.hardware);
}

// Which fields the instrument holds other than wanted, for the report.
std::string fieldsThatDiffer(const NetworkRecord &wanted, const NetworkRecord &held) {
    std::string fields;
    auto note = [&](bool differs, const char *name) {
        if (differs) fields += (fields.empty() ? "" : ", ") + std::string(name);
    };
    note(wanted.address != held.address, "address");
    note(wanted.second != held.second, "second address");
    note(wanted.third != held.third, "third address");
    note(wanted.value != held.value, "value");
    note(wanted.hardware != held.hardware, "hardware address");
    return "it differs in: " + fields;
}

void print(const NetworkRecord &r, std::ostream &out) {
    out << "address:          " << dotted(r.address) << '\n';
    out << "second address:   " << dotted(r.second) << '\n';
    out << "third address:    " << dotted(r.third) << '\n';
    out << "value:            " << r.value << '\n';
    out << "hardware address: " << hardwareText(r.hardware) << '\n';
}

}  // namespace

// Reads the record completely before printing, so a failed read leaves no partial listing. The LAN
// switch is not part of that record and comes from its own driver call on the same session.
int runNetworkShow(const GlobalOptions &global) {
    Session session(global, captureBench());
    const NetworkRecord record = fetch(session.device());
    print(record, std::cout);
    std::cout << "LAN:              " << (dsoGetLANEnable(session.device()) ? "enabled" : "disabled") << '\n';
    return 0;
}

int runNetworkSet(const GlobalOptions &global, const NetworkOptions &o) {
    const bool storesRecord = o.address || o.second || o.third || o.value || o.hardwareAddress;
    if (!storesRecord && !o.lan && !o.wifiPower && !o.wifiReset)
        throw UsageError(
            "net set: nothing to do; give --address, --second, --third, --value, --hardware-address, "
            "--lan, --wifi-power or --wifi-reset");
    std::optional<bool> lan;
    if (o.lan) {
        if (*o.lan != "on" && *o.lan != "off") throw UsageError("--lan: '" + *o.lan + "' is not on or off");
        lan = *o.lan == "on";
    }
    // Check every value before anything reaches the instrument.
    std::optional<std::uint32_t> address, second, third;
    if (o.address) address = parseDotted(*o.address, "--address");
    if (o.second) second = parseDotted(*o.second, "--second");
    if (o.third) third = parseDotted(*o.third, "--third");
    std::optional<std::uint16_t> value;
    if (o.value) {
        value = number::whole<std::uint16_t>(*o.value, 0, 0xFFFF, number::Base::DecimalOrHex);
        if (!value)
            throw UsageError("--value: '" + *o.value + "' is not a number 0..65535 (decimal or 0x hex)");
    }
    std::optional<std::array<std::uint8_t, 6>> hardware;
    if (o.hardwareAddress) hardware = parseHardwareAddress(*o.hardwareAddress);

    Session session(global, captureBench());
    const std::uint32_t device = session.device();
    if (storesRecord) {
        // What is not given stays as the instrument holds it.
        const std::optional<NetworkRecord> before = tryFetch(device);
        if (!before) nothingWritten("network record", kFetchFailed);
        NetworkRecord wanted = *before;
        if (address) wanted.address = *address;
        if (second) wanted.second = *second;
        if (third) wanted.third = *third;
        if (value) wanted.value = *value;
        if (hardware) wanted.hardware = *hardware;
        // The record has no file of its own: the command that puts it back is its backup.
        const std::string restore = restoreCommand(*before);
        std::cout << "the instrument held (restore it with: " << restore << "):\n";
        print(*before, std::cout);
        const StoreWrite write{"network record", "the record asked for", "above", restore,
                               dsoUSBModeSetIPAddr(device, wanted.address, wanted.second, wanted.third,
                                                   wanted.value, wanted.hardware.data())
                                   ? ""
                                   : "the instrument refused the write (dsoUSBModeSetIPAddr)"};
        settle<NetworkRecord>(write, wanted, *before, tryFetch(device), "dsoUSBModeGetIPAddr",
                              fieldsThatDiffer);
        std::cout << "the instrument now holds:\n";
        print(wanted, std::cout);
    }
    if (lan) {
        if (!dsoOpenLan(device, *lan ? 1 : 0)) throw ToolError("switching LAN failed (dsoOpenLan)");
        std::cout << "LAN: switched " << (*lan ? "on" : "off") << '\n';
    }
    if (o.wifiPower) {
        if (!dsoOpenWIFIPower(device)) throw ToolError("powering WiFi failed (dsoOpenWIFIPower)");
        std::cout << "WiFi: powered\n";
    }
    if (o.wifiReset) {
        if (!dsoResetWIFI(device)) throw ToolError("resetting WiFi failed (dsoResetWIFI)");
        std::cout << "WiFi: reset\n";
    }
    return 0;
}

Command networkCommand() {
    Command show{"show", "Show the network record and whether LAN is enabled",
                 [](CLI::App &) { return CommandRunner(runNetworkShow); }};
    Command set{"set", "Store network settings; what is not given is kept", [](CLI::App &command) {
                    auto network = std::make_shared<NetworkOptions>();
                    command.add_option("--address", network->address, "The address, such as 192.168.1.10");
                    command.add_option("--second", network->second, "The second address of the record");
                    command.add_option("--third", network->third, "The third address of the record");
                    command.add_option("--value", network->value, "The 16-bit value of the record");
                    command.add_option("--hardware-address", network->hardwareAddress,
                                       "The hardware address, such as 00:1A:2B:3C:4D:5E");
                    command.add_option("--lan", network->lan, "Switch LAN on or off");
                    command.add_flag("--wifi-power", network->wifiPower, "Power the WiFi module");
                    command.add_flag("--wifi-reset", network->wifiReset, "Reset the WiFi module");
                    return CommandRunner(
                        [network](const GlobalOptions &global) { return runNetworkSet(global, *network); });
                }};
    return {"net", "Show or set the network settings", {}, {show, set}};
}

}  // namespace morvane::tool
