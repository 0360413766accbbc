/*
 * find_instruments - the smallest host: list the instruments that answer and
 * test the connection to each.  With --sim it runs against the simulated
 * bench (instruments at DeviceIndex 0 and 3) instead of real instruments.
 */
#include <stdio.h>
#include <string.h>

#include "morvane.h"
#include "morvane_sim.h"

int main(int argc, char **argv) {
    int simulated = argc > 1 && strcmp(argv[1], "--sim") == 0;
    if (simulated && !morvaneSimInstall("0,3:full")) {
        fprintf(stderr, "find_instruments: cannot install the simulated bench\n");
        return 1;
    }
    uint16_t table[32];
    uint16_t found = dsoKXSearchDevice(table);
    printf("%u instrument(s) found%s\n", (unsigned)found, simulated ? " on the simulated bench" : "");
    for (unsigned i = 0; i < 32; ++i) {
        if (table[i] != 0) continue;
        printf("  DeviceIndex %u: connection %s\n", i, dsoKXDeviceConnect(i) ? "ok" : "failed");
    }
    if (simulated) morvaneSimRemove();
    return found > 0 ? 0 : 2;
}
