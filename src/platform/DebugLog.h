#pragma once
// The process-wide diagnostic log: one line per call, "HH:mm:ss message".
// Logging never disturbs the caller: every failure is swallowed.

#include <functional>
#include <string>

namespace derodedo {

// Appends one line; any thread; never throws.
void dlog(const std::string& message);

// The log file's path (fixed at first use).
const std::string& dlogPath();

// True when the process runs under the test host (the environment holds
// DERODEDO_TEST_HOST): then nothing is logged.
bool dlogUnderTest();

// Steps a usage counter by name; set once at start-up and called only on the
// main thread. Unset means the event is dropped.
extern std::function<void(const std::string&)> usageHook;

}  // namespace derodedo
