// morvane_sim_server: a simulated bench for the Wine test driver, for trying
// a Windows host by hand under Wine (the tests run their own in-process).
//
//   morvane_sim_server [--port N] [--bench 0,3:full]
//
// Prints the port it listens on and the link's key (the driver's service key
// needs both: Key0..Key3 and Port as REG_DWORD values); then, whenever a line
// arrives on standard input and when it closes, the operations the bench saw
// since.
#include <cstdio>
#include <cstring>
#include <iostream>
#include <optional>
#include <string>

#include "bench.h"
#include "common/number.h"
#include "sim_server.h"

int main(int argc, char **argv) {
    std::optional<std::uint16_t> port = 0;
    std::string description = "0";
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--port") && i + 1 < argc) {
            port = morvane::number::whole<std::uint16_t>(argv[++i], 0, 0xFFFF);
        } else if (!std::strcmp(argv[i], "--bench") && i + 1 < argc) {
            description = argv[++i];
        } else {
            std::fprintf(stderr, "usage: %s [--port N] [--bench 0,3:full]\n", argv[0]);
            return 2;
        }
    }
    morvane::sim::Bench bench;
    if (!port || !morvane::sim::addInstruments(bench, description)) {
        std::fprintf(stderr, "%s: bad port or bench\n", argv[0]);
        return 2;
    }
    morvane::sim::LinkServer server;
    if (!server.start(*port)) {
        std::perror("listen");
        return 1;
    }
    std::printf("listening on 127.0.0.1:%u\n", static_cast<unsigned>(server.port()));
    for (std::size_t i = 0; i < server.key().size(); ++i)
        std::printf("Key%zu = %u\n", i, static_cast<unsigned>(server.key()[i]));
    std::fflush(stdout);
    if (!server.serve(&bench)) std::fprintf(stderr, "no driver has taken the instruments yet\n");

    // Print what happened whenever a line (or the end) arrives on stdin.
    std::size_t shown = 0;
    auto show = [&] {
        const auto transcript = bench.transcript();
        for (; shown < transcript.size(); ++shown)
            std::cout << morvane::sim::describe(transcript[shown]) << "\n";
        std::cout.flush();
    };
    std::string line;
    while (std::getline(std::cin, line)) show();
    server.serve(nullptr);
    server.stop();
    show();
    return 0;
}
