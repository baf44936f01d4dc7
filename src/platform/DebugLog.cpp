#include "platform/DebugLog.h"

#include "platform/AppendFile.h"
#include "platform/GuardedDelete.h"
#include "platform/Paths.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace derodedo {
namespace fs = std::filesystem;

std::function<void(const std::string&)> usageHook;

namespace {

constexpr std::int64_t kLinesBetweenChecks = 20000;
constexpr off_t kRotateAbove = 20'000'000;

struct LogFile {
    std::string path;
    // The log in our own state folder. One named by DERODEDO_LOG is a file
    // the user chose, beside files of the user's: it is only appended to,
    // never moved aside over its ".1" sibling.
    bool rotates = false;
};

LogFile chooseFile() {
    if (const char* v = std::getenv("DERODEDO_LOG"); v && *v) {
        // A link the user named is the user's choice of file: it is taken
        // for its target now, and never followed when the log is written.
        std::error_code ec;
        fs::path p = fs::weakly_canonical(fs::absolute(fs::path(v), ec), ec);
        return {ec ? std::string(v) : p.string(), false};
    }
    // Not a shared folder like /tmp, where another user could plant the file
    // first: the user's own state folder.
    fs::path dir = paths::appState();
    paths::ensureDirectory(dir);
    return {(dir / (paths::runningAsApplication() ? "derodedo.log" : "derodedo-cli.log")).string(), true};
}

const LogFile& logFile() {
    static const LogFile file = chooseFile();
    return file;
}

struct LogState {
    std::mutex lock;
    std::int64_t linesToCheck = 0;
};

LogState& state() {
    static LogState s;
    return s;
}

// The installed capture sinks. The count lets dlog skip the lock while none
// is installed, which is always so outside tests.
struct Sinks {
    std::mutex lock;
    std::vector<const std::function<void(const std::string&)>*> list;
    std::atomic<int> count{0};
};

Sinks& sinks() {
    static Sinks* s = new Sinks;  // never destroyed: threads may log while the process exits
    return *s;
}

void capture(const std::string& message) {
    Sinks& s = sinks();
    if (s.count.load(std::memory_order_acquire) == 0) return;
    std::lock_guard guard(s.lock);
    for (const auto* sink : s.list) {
        try {
            (*sink)(message);
        } catch (...) {
        }
    }
}

}  // namespace

bool dlogUnderTest() {
    static const bool underTest = std::getenv("DERODEDO_TEST_HOST") != nullptr;
    return underTest;
}

const std::string& dlogPath() { return logFile().path; }

namespace debuglog {

CaptureSink::CaptureSink(std::function<void(const std::string&)> sink) : sink_(std::move(sink)) {
    Sinks& s = sinks();
    std::lock_guard guard(s.lock);
    s.list.push_back(&sink_);
    s.count.fetch_add(1, std::memory_order_release);
}

CaptureSink::~CaptureSink() {
    Sinks& s = sinks();
    std::lock_guard guard(s.lock);
    s.list.erase(std::find(s.list.begin(), s.list.end(), &sink_));
    s.count.fetch_sub(1, std::memory_order_release);
}

}  // namespace debuglog

void dlog(const std::string& message) {
    capture(message);
    if (dlogUnderTest()) return;
    const std::string& path = dlogPath();
    LogState& s = state();
    std::lock_guard guard(s.lock);

    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char clock[16];
    std::strftime(clock, sizeof clock, "%H:%M:%S", &local);
    std::string line;
    line.reserve(message.size() + 10);
    line.append(clock).append(" ").append(message).append("\n");

    if (logFile().rotates && --s.linesToCheck <= 0) {
        s.linesToCheck = kLinesBetweenChecks;
        struct stat st {};
        if (::stat(path.c_str(), &st) == 0 && st.st_size > kRotateAbove) {
            std::string older = path + ".1";
            guarded::removeFileByName(older);
            ::rename(path.c_str(), older.c_str());
        }
    }

    // By its name only: a link planted under it is not followed.
    appendToFile(path, line, 0600);
}

}  // namespace derodedo
