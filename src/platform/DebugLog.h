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
// DERODEDO_TEST_HOST): then nothing is written to the file.
bool dlogUnderTest();

namespace debuglog {

// While one exists, every dlog message (without its time stamp) is also
// handed to `sink`, on the logging thread, even under the test host; the
// file is written as before (never under the test host). Any number may be
// installed at once, on any threads; once the destructor returns the sink is
// not called again. A sink must not log.
class CaptureSink {
public:
    explicit CaptureSink(std::function<void(const std::string&)> sink);
    ~CaptureSink();
    CaptureSink(const CaptureSink&) = delete;
    CaptureSink& operator=(const CaptureSink&) = delete;

private:
    std::function<void(const std::string&)> sink_;
};

}  // namespace debuglog

// Steps a usage counter by name; set once at start-up and called only on the
// main thread. Unset means the event is dropped.
extern std::function<void(const std::string&)> usageHook;

}  // namespace derodedo
