#pragma once
// Where the application keeps its own files. Each folder follows the XDG
// base-directory rules and is read from the environment on every call, so
// tests can point HOME and XDG_* at a scratch folder.

#include <filesystem>

namespace derodedo::paths {

std::filesystem::path home();
std::filesystem::path dataHome();    // $XDG_DATA_HOME or ~/.local/share
std::filesystem::path configHome();  // $XDG_CONFIG_HOME or ~/.config
std::filesystem::path stateHome();   // $XDG_STATE_HOME or ~/.local/state
std::filesystem::path cacheHome();   // $XDG_CACHE_HOME or ~/.cache

std::filesystem::path appSupport();  // dataHome()/Derodedo: the session store
std::filesystem::path appConfig();   // configHome()/Derodedo: settings
std::filesystem::path appState();    // stateHome()/Derodedo: the debug log
std::filesystem::path logs();        // appState()/Logs: the repair log and other logs
std::filesystem::path caches();      // cacheHome()/Derodedo
// $XDG_RUNTIME_DIR/Derodedo, or empty when the session names no runtime
// folder: room of last resort for a record the other folders' disks refuse.
std::filesystem::path appRuntime();

// $TMPDIR when it is an absolute path, else /tmp: where a private temporary
// file goes that no folder of ours should hold.
std::filesystem::path temporary();

// Creates the folder and its parents with mode 0700 where new; false on failure.
bool ensureDirectory(const std::filesystem::path& dir);

// Whether this process is the Derodedo application itself rather than a tool
// or a test; the application's main() says so before anything else runs.
void markRunningAsApplication();
bool runningAsApplication();

}  // namespace derodedo::paths
