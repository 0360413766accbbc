// morvane_sim_server: a simulated bench for the Wine test driver, for trying
// a Windows host by hand under Wine (the tests run their own in-process).
//
//   morvane_sim_server [--port N] [--bench 0,3:full]
//
// Prints the port it listens on; then, whenever a line arrives on standard
// input and when it closes, the operations the bench saw since.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

#include "bench.h"
#include "sim_server.h"

int main(int argc, char **argv) {
    unsigned long port = 0;
    std::string description = "0";
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--port") && i + 1 < argc) {
            port = std::strtoul(argv[++i], nullptr, 10);
        } else if (!std::strcmp(argv[i], "--bench") && i + 1 < argc) {
            description = argv[++i];
        } else {
            std::fprintf(stderr, "usage: %s [--port N] [--bench 0,3:full]\n", argv[0]);
            return 2;
        }
    }
    morvane::sim::Bench bench;
    if (port > 65535 || !morvane::sim::addInstruments(bench, description)) {
        std::fprintf(stderr, "%s: bad port or bench\n", argv[0]);
        return 2;
    }
    morvane::sim::LinkServer server;
    if (!server.start(static_cast<std::uint16_t>(port))) {
        std::perror("listen");
        return 1;
    }
    std::printf("listening on 127.0.0.1:%u\n", static_cast<unsigned>(server.port()));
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
