#pragma once
// The small reports sent to the maker besides corrections, each sealed and
// dropped as one PUT: the training signals of repairs, the crash notes with
// their context, and the launch ping. The callers decide (on the main
// thread) whether a report may go; these functions do the sending, block,
// and run off the main thread.

#include "contribute/Drop.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace derodedo {
class UserDefaults;
}

namespace derodedo::Signals {

// "signals.jsonl" in the application's data folder.
std::filesystem::path file();
// One line, members in order, closed by a line feed.
std::string line(float threshold, bool hadEdits, double uncertainFrac, std::int64_t secondsSince1970);
// Appends a line stamped now.
void record(float threshold, bool hadEdits, double uncertainFrac);
// Sends the whole file; on a 2xx answer removes only what was sent, so a
// line recorded meanwhile stays. The answer's status, or none when nothing
// was sent (no file, empty, nothing sealed, no target, no answer).
std::optional<long> upload(const Drop::Context& context);

}  // namespace derodedo::Signals

namespace derodedo::CrashReports {

// Where the crash notes are (the crash marker's folder).
std::filesystem::path folder();
// The notes not yet sent ("Derodedo…" + ".crash", not in `sent`), in code
// point order, at most the ten greatest.
std::vector<std::string> candidates(const std::filesystem::path& folder, const std::vector<std::string>& sent);
struct ContextFacts {
    std::string email, app, os, machine, hw, frame = "none", tool = "none";
};
// The context note, pretty JSON, with the redacted last 120 non-empty lines
// of the log at `log`.
std::string context(const ContextFacts& facts, const std::filesystem::path& log);
// Sends the context, then each report in order; `sent` is called with the
// name of each report the drop accepted.
void send(const Drop::Context& context, const std::string& contextJSON, const std::filesystem::path& folder,
          const std::vector<std::string>& reports, const std::function<void(const std::string&)>& sent);

}  // namespace derodedo::CrashReports

namespace derodedo::LaunchPing {

inline constexpr int schema = 4;

// This launch's two flags.
struct Flags {
    bool attemptedThisLaunch = false;
    bool inFlight = false;
};

struct Prepared {
    Drop::Context context;
    std::string url;
    nlohmann::json payload;  // sorted keys
};

struct Facts {
    std::string token, host, machineID, contact, model, hw;
};

// The gate and the preparation, on the main thread: logs why nothing goes,
// or sets the flags and gives the ping to send. A ping without a target
// clears `inFlight` again but still counts as this launch's attempt.
std::optional<Prepared> prepare(Flags& flags, UserDefaults& defaults, bool retry, const Facts& facts);
// Looks up the address, seals, sends and logs; stores the schema when the
// drop accepts it. The caller clears `inFlight` on the main thread after.
void send(Prepared ping, UserDefaults& defaults);

}  // namespace derodedo::LaunchPing
