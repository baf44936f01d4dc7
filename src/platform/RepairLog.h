#pragma once
// The repair log: phases of 50 ms or more, one line each, in the user's log
// folder. Off in normal use and silent on failure. It sits on the ground floor
// because the document and the engines both time their phases into it.

#include <chrono>
#include <filesystem>
#include <string>

namespace derodedo::RepairLog {

using Clock = std::chrono::steady_clock;

// The repair log file.
std::filesystem::path repairLogPath();

// Appends "<ISO 8601 UTC>  <name>  <ms> ms" when the log is enabled (user
// default "devDirectMode", or DERODEDO_TRACE in the environment) and the phase
// took 50 ms or more. One append per line; safe from any thread.
void phaseLog(const std::string& name, Clock::time_point start);
// A start one second in the past: the phase always passes the 50 ms floor.
inline Clock::time_point oneSecondAgo() { return Clock::now() - std::chrono::seconds(1); }
// Appends one text line to the repair log unconditionally (the trace line).
void appendRepairLog(const std::string& text);

}  // namespace derodedo::RepairLog
