#pragma once
// Every end of the application writes a line to the debug log, so that a
// window that vanished says why the next time it is looked into: its exit
// status on a normal end, "exit()" from anywhere else, the exception that
// reached std::terminate, or the signal that ended it. The deadly signals
// that nothing else answers (SIGHUP's terminal gone, SIGQUIT, SIGXCPU, …)
// are logged and then take their default action, so the process still ends
// as it would have; SIGPIPE is ignored, so a peer that goes away fails one
// write rather than ending the program. Only SIGKILL goes unrecorded.

#include <string>

namespace derodedo::exitlog {

// Once, early in main. Prepares everything a signal handler needs (the
// log's path, the clock's offset, the signal names) and installs the
// handlers. Later calls do nothing.
void install();

// The normal end: "exit: status N" and what is said with it. The exit()
// line is not written after this.
void ended(int status, const std::string& how = {});

// Async-signal-safe: appends "HH:MM:SS exit: signal N (NAME) <what>" to
// the log. For the fatal signals' own handler (CrashMarker).
void signalLine(int sig, const char* what);

}  // namespace derodedo::exitlog
