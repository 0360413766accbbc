/*
 * A host program that knows Morvane only from its installed headers and
 * libraries: it installs the simulated bench with instruments at DeviceIndex
 * 0 and 3, then finds them and tests the connection to each.
 */
#include <stdio.h>

#include "morvane.h"
#include "morvane_sim.h"

int main(void) {
    if (!morvaneSimInstall("0,3:full")) {
        fprintf(stderr, "consumer: cannot install the simulated bench\n");
        return 1;
    }
    uint16_t table[32];
    uint16_t found = dsoKXSearchDevice(table);
    int ok = found == 2 && table[0] == 0 && table[3] == 0 && table[1] == 0xFFFF;
    ok = ok && dsoKXDeviceConnect(3) == 1 && dsoKXDeviceConnect(65539) == 1 && dsoKXDeviceConnect(1) == 0;
    morvaneSimRemove();
    printf("consumer: %u instrument(s) found, %s\n", (unsigned)found, ok ? "as expected" : "NOT as expected");
    return ok ? 0 : 1;
}
