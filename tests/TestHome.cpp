// Under ctest every test gets HOME and the XDG folders of its own (see
// derodedo_test). A test binary started by hand has none of that and would
// read and write the developer's real settings, store and debug log, so it
// makes the same arrangement for itself before anything else runs, and
// removes it on the way out (test discovery starts every binary by hand).

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

namespace {

struct OwnHome {
    OwnHome() {
        if (std::getenv("DERODEDO_TEST_SCRATCH")) return;
        char tmpl[] = "/tmp/derodedo-test-home-XXXXXX";
        if (!::mkdtemp(tmpl)) {
            std::perror("no scratch folder for the test's own HOME");
            std::abort();
        }
        home = tmpl;
        owner = ::getpid();
        for (const char* sub : {"config", "data", "state", "cache"}) ::mkdir((home + "/" + sub).c_str(), 0700);
        ::setenv("HOME", home.c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (home + "/config").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (home + "/data").c_str(), 1);
        ::setenv("XDG_STATE_HOME", (home + "/state").c_str(), 1);
        ::setenv("XDG_CACHE_HOME", (home + "/cache").c_str(), 1);
        ::setenv("DERODEDO_TEST_HOST", "1", 1);
        ::setenv("DERODEDO_TEST_SCRATCH", home.c_str(), 1);
    }
    ~OwnHome() {
        // A forked child leaving must not take the parent's folder with it.
        if (home.empty() || ::getpid() != owner) return;
        std::error_code ec;
        std::filesystem::remove_all(home, ec);
    }
    std::string home;
    pid_t owner = 0;
} ownHome;

}  // namespace
