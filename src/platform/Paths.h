#pragma once
// Where the application keeps its own files. Each folder follows the XDG
// base-directory rules and is read from the environment on every call, so
// tests can point HOME and XDG_* at a scratch folder.

#include <filesystem>
#include <string>
#include <vector>

namespace derodedo::paths {

// $HOME when it is an absolute path, else the user's home in the password
// database: a relative HOME would put every folder of ours below whatever
// folder the program was started from.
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
// $XDG_RUNTIME_DIR, or empty when the session names no runtime folder (a
// relative path names none, as for the other XDG folders).
std::filesystem::path runtimeHome();
// runtimeHome()/Derodedo, or empty: room of last resort for a record the
// other folders' disks refuse.
std::filesystem::path appRuntime();

// $TMPDIR when it is an absolute path, else /tmp: where a private temporary
// file goes that no folder of ours should hold.
std::filesystem::path temporary();

// The folders the environment names but that are not used, a relative HOME
// or XDG folder, each as one line saying what is used instead ("HOME is
// \"x\", not an absolute path: ignored, using /home/ana"); empty when every
// one counts. The command line and the window say them at their start.
std::vector<std::string> ignoredFolders();

// Creates the folder and its parents with mode 0700 where new; false on failure.
bool ensureDirectory(const std::filesystem::path& dir);

// Whether this process is the Derodedo application itself rather than a tool
// or a test; the application's main() says so before anything else runs.
void markRunningAsApplication();
bool runningAsApplication();

}  // namespace derodedo::paths
