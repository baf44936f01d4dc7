/*
 * Works out each folder from the environment, falling back to a default when a variable is unset,
 * empty or relative. The application's folders are built on the XDG ones, and most of those
 * defaults on home(), so a change of HOME moves every folder whose own variable gives no absolute
 * path. Nothing is created until ensureDirectory is called.
 */
#include "platform/Paths.h"

#include <atomic>
#include <cstdlib>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace derodedo::paths {
namespace fs = std::filesystem;
namespace {

fs::path fromEnv(const char* name, const fs::path& fallback) {
    const char* v = std::getenv(name);
    // XDG: a relative path in these variables is invalid and must be ignored.
    if (v && *v && v[0] == '/') return fs::path(v);
    return fallback;
}

std::atomic<bool> asApplication{false};

}  // namespace

fs::path home() {
    const char* h = std::getenv("HOME");
    if (h && h[0] == '/') return fs::path(h);
    // getpwuid returns null when the user has no entry, as can happen in a container; the root
    // folder is then the last resort.
    if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir && pw->pw_dir[0] == '/') return fs::path(pw->pw_dir);
    return fs::path("/");
}

fs::path dataHome() { return fromEnv("XDG_DATA_HOME", home() / ".local" / "share"); }
fs::path configHome() { return fromEnv("XDG_CONFIG_HOME", home() / ".config"); }
fs::path stateHome() { return fromEnv("XDG_STATE_HOME", home() / ".local" / "state"); }
fs::path cacheHome() { return fromEnv("XDG_CACHE_HOME", home() / ".cache"); }

fs::path appSupport() { return dataHome() / "Derodedo"; }
fs::path appConfig() { return configHome() / "Derodedo"; }
fs::path appState() { return stateHome() / "Derodedo"; }
fs::path logs() { return appState() / "Logs"; }
fs::path caches() { return cacheHome() / "Derodedo"; }

fs::path runtimeHome() { return fromEnv("XDG_RUNTIME_DIR", fs::path()); }

fs::path appRuntime() {
    const fs::path runtime = runtimeHome();
    // Appending to an empty path would give the relative path "Derodedo", below the current
    // folder, so empty is passed on.
    return runtime.empty() ? runtime : runtime / "Derodedo";
}

std::vector<std::string> ignoredFolders() {
    struct Named {
        const char* variable;
        fs::path (*instead)();
    };
    // Each variable is paired with the function that resolves it, so the line reports the folder
    // really in use.
    static const Named named[] = {{"HOME", home},
                                  {"XDG_DATA_HOME", dataHome},
                                  {"XDG_CONFIG_HOME", configHome},
                                  {"XDG_STATE_HOME", stateHome},
                                  {"XDG_CACHE_HOME", cacheHome},
                                  {"XDG_RUNTIME_DIR", runtimeHome},
                                  {"TMPDIR", temporary}};
    std::vector<std::string> lines;
    for (const Named& n : named) {
        const char* v = std::getenv(n.variable);
        // Unset and empty variables simply mean the default and are not reported.
        if (!v || !*v || v[0] == '/') continue;
        const fs::path used = n.instead();
        lines.push_back(std::string(n.variable) + " is \"" + v + "\", not an absolute path: ignored" +
                        (used.empty() ? std::string() : ", using " + used.string()));
    }
    return lines;
}

fs::path temporary() { return fromEnv("TMPDIR", fs::path("/tmp")); }

bool ensureDirectory(const fs::path& dir) {
    std::error_code ec;
    if (fs::is_directory(dir, ec)) return true;
    // Ends the recursion: the root is its own parent, and a bare relative name has none, so
    // neither is created here.
    if (!dir.has_parent_path() || dir.parent_path() == dir) return false;
    if (!ensureDirectory(dir.parent_path())) return false;
    // Only new folders get mode 0700; one that already exists keeps its permissions.
    if (::mkdir(dir.c_str(), 0700) == 0) return true;
    return fs::is_directory(dir, ec);  // lost a race with another creator
}

void markRunningAsApplication() { asApplication.store(true); }
bool runningAsApplication() { return asApplication.load(); }

}  // namespace derodedo::paths
