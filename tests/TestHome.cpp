// Every test process makes a HOME and XDG folders of its own before anything
// else runs, with the test-host switch set, and removes them on the way out.
// ctest's environment list for discovered tests reaches a test only up to
// its first entry (HOME), and a test binary started by hand has none of it:
// either way a test would otherwise read and write the developer's real
// settings, store and debug log. A test process started by another (the
// binary run again as a child) keeps the folder its parent handed down.

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

#include "Scratch.h"

namespace {

namespace t = derodedo::testing;

struct OwnHome {
    OwnHome() {
        try {
            if (t::scratchHandedDown()) return;
            home = t::makeScratchFolder("derodedo-test-home-").string();
        } catch (const std::exception& e) {
            std::fprintf(stderr, "no scratch folder for the test's own HOME: %s\n", e.what());
            std::abort();
        }
        owner = ::getpid();
        for (const char* sub : {"config", "data", "state", "cache", "run"}) ::mkdir((home + "/" + sub).c_str(), 0700);
        ::setenv("HOME", home.c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (home + "/config").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (home + "/data").c_str(), 1);
        ::setenv("XDG_STATE_HOME", (home + "/state").c_str(), 1);
        ::setenv("XDG_CACHE_HOME", (home + "/cache").c_str(), 1);
        ::setenv("XDG_RUNTIME_DIR", (home + "/run").c_str(), 1);
        ::setenv("DERODEDO_TEST_HOST", "1", 1);
        t::handDownScratch(home);
    }
    ~OwnHome() {
        // A forked child leaving must not take the parent's folder with it.
        if (home.empty() || ::getpid() != owner) return;
        t::scratchRemoveAll(home);
    }
    std::string home;
    pid_t owner = 0;
} ownHome;

}  // namespace
