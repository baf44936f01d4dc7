#pragma once
// Local counts of what the user does (launches, detections, repairs, heals,
// tools, tone groups, exports, hot-folder work, a few performance events),
// kept in "usage.json" in the application's data folder and shown live in
// Settings, and their weekly share, which the user must turn on. Counting
// never changes what a feature does and never shows an error.
//
// Main thread only. Features call bump() and tally(); code below the state
// (the stall watch, the hot folder) counts through usageHook, which
// install() fills once per launch.

#include "platform/Published.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace derodedo {

class UserDefaults;
namespace net {
class Http;
}

struct UsageShareVia {
    UserDefaults* defaults = nullptr;
    std::shared_ptr<const net::Http> http;
};

class Usage final : public ObservableObject {
public:
    using Counters = std::map<std::string, std::int64_t>;

    // The one store, made (and its file read) on first use.
    static Usage& shared();
    // Counter name to count; an absent name reads as 0. Names beginning
    // "meta." are bookkeeping ("meta.firstDay": the day of the first launch).
    Published<Counters> counters;

    // Points usageHook at bump(name, 1).
    static void install();
    static void bump(const std::string& name, std::int64_t by = 1);
    // bump(prefix + "." + value).
    static void tally(const std::string& prefix, const std::string& value);
    // Writes counts still waiting for their save (the quit path).
    static void saveNow();
    // While held (the terms of use not yet accepted) counts are kept in
    // memory only; released, those waiting are saved.
    static void holdSaves(bool held);

    // "usage.json" in the application's data folder.
    static std::filesystem::path file();
    // Whole days since 1970-01-01 UTC.
    static std::int64_t dayNumber(std::int64_t secondsSince1970);
    // Seconds after a burst's first change that its save runs.
    static constexpr double saveDelay = 5.0;

    // ---- The weekly share.
    static constexpr const char* shareKey = "shareUsage";
    static constexpr const char* lastSharedKey = "usageLastShared";
    static constexpr double shareInterval = 7 * 86400.0;
    static bool shareEnabled(const UserDefaults& defaults);
    // Seconds since 1970 of the last accepted share; none when never.
    static std::optional<double> lastShared(const UserDefaults& defaults);

    // What the payload says about this installation besides its counts.
    struct Facts {
        std::string app;                // the project version
        std::string os;                 // major.minor
        std::int64_t memoryBytes = 0;   // physical memory
        std::int64_t now = 0;           // seconds since 1970
    };
    static Facts systemFacts();
    // "VERSION_ID" of os-release text as major.minor ("12" gives "12.0"),
    // else the kernel release's first two numbers.
    static std::string osVersion();
    static std::string osVersionFrom(const std::string& osRelease, const std::string& kernelRelease);

    // The nine members of the payload from the current counts.
    static nlohmann::json sharePayload(const std::string& machineID, const std::string& modelVersion);
    static nlohmann::json sharePayload(const std::string& machineID, const std::string& modelVersion,
                                       const Facts& facts);

    // The settings store and client a share uses; unset: the application's.
    using Via = UsageShareVia;
    // Sends the payload when sharing is on, the token is set and (unless
    // forced) a week has passed since the last accepted share. Returns at
    // once; `done` runs exactly once on the main thread, with true when the
    // drop accepted the numbers.
    static void maybeShare(const std::string& machineID, const std::string& modelVersion, const std::string& host,
                           const std::string& token, bool force, std::function<void(bool)> done = {},
                           Via via = {});

    // Tests: the next shared() reads the file again, as the next launch would.
    static void forgetShared();

    Usage();

private:
    void scheduleSave();
    void save();
    bool saveScheduled_ = false;
    static inline bool held_ = false;
    static inline bool waitingForRelease_ = false;
};

}  // namespace derodedo
