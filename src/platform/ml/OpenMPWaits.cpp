#include "platform/ml/OpenMPWaits.h"

#include <cstdlib>
#include <initializer_list>
#include <unistd.h>

namespace derodedo::ml {

bool openMPWaitsUnchosen() {
    for (const char* name : {"OMP_WAIT_POLICY", "GOMP_SPINCOUNT"})
        if (const char* v = std::getenv(name); v && *v) return false;
    return true;
}

void settleOpenMPWaits(char** argv) {
    if (!argv || !argv[0] || !openMPWaitsUnchosen()) return;
    if (::setenv("GOMP_SPINCOUNT", shortSpinCount, 1) != 0) return;
    ::execv("/proc/self/exe", argv);
    // Still here: the restart failed. The variable stays set, so a child
    // process started later gets the short waits.
}

}  // namespace derodedo::ml
