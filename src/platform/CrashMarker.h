#pragma once
// A note left behind when the process dies of a fatal signal (SIGSEGV,
// SIGBUS, SIGILL, SIGFPE, SIGABRT): "Derodedo-<secs>-<pid>.crash", mode
// 0600, in the crash reports folder, holding the signal, the faulting
// address, the version, the build id and a backtrace. The handler runs on
// its own stack and only makes async-signal-safe calls; afterwards the
// signal is raised again with its default action, so the process still
// dies as it would have.

#include <filesystem>

namespace derodedo::crashmarker {

// $XDG_STATE_HOME/Derodedo/CrashReports.
std::filesystem::path folder();

// Installs the handlers (once; later calls do nothing). Creates the folder.
void install();

}  // namespace derodedo::crashmarker
