/*
 * A Windows host built only from an unpacked zip: its headers and import
 * libraries.  It installs the simulated bench, then reaches the same export
 * once through the import library and once as a late-binding host does, by
 * its plain name through GetProcAddress (on 32-bit a __stdcall export whose
 * decorated name would not be found).
 */
#include <stdio.h>
#include <windows.h>

#include "morvane.h"
#include "morvane_sim.h"

typedef uint16_t(MORVANE_CALL *SearchDevice)(uint16_t *deviceTable);

int main(void) {
    if (!morvaneSimInstall("0,3:full")) {
        fprintf(stderr, "windows host: cannot install the simulated bench\n");
        return 1;
    }
    uint16_t linked[32];
    uint16_t found = dsoKXSearchDevice(linked);

    HMODULE dll = GetModuleHandleA("morvane.dll");
    SearchDevice search = dll ? (SearchDevice)(void (*)(void))GetProcAddress(dll, "dsoKXSearchDevice") : NULL;
    uint16_t byName[32];
    uint16_t foundByName = search ? search(byName) : 0;
    morvaneSimRemove();

    int ok = found == 2 && linked[0] == 0 && linked[3] == 0 && foundByName == 2 && byName[3] == 0;
    printf("windows host: %u instrument(s) found, %u by plain name, %s\n", (unsigned)found,
           (unsigned)foundByName, ok ? "as expected" : "NOT as expected");
    return ok ? 0 : 1;
}
