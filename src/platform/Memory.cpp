#include "platform/Memory.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <limits>
#include <sstream>
#include <vector>

namespace derodedo::Memory {

namespace fs = std::filesystem;

namespace {

// The value of a "Name:   1234 kB" line, in bytes.
std::optional<std::int64_t> kbField(const fs::path& file, const std::string& name) {
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
        if (line.compare(0, name.size(), name) != 0 || line.size() <= name.size() || line[name.size()] != ':') continue;
        std::istringstream fields(line.substr(name.size() + 1));
        long long kb = -1;
        fields >> kb;
        if (!fields || kb < 0 || kb > std::numeric_limits<std::int64_t>::max() / 1024) return std::nullopt;
        return static_cast<std::int64_t>(kb) * 1024;
    }
    return std::nullopt;
}

// A whole file holding one number; "max" and the huge numbers cgroup v1
// writes for "no limit" read as none.
std::optional<std::int64_t> numberFile(const fs::path& file) {
    std::ifstream in(file);
    std::string text;
    if (!std::getline(in, text)) return std::nullopt;
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    std::int64_t v = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc() || end != text.data() + text.size() || v <= 0) return std::nullopt;
    if (v >= (std::int64_t{1} << 60)) return std::nullopt;
    return v;
}

// A "name 1234" line of a cgroup's memory.stat, in bytes.
std::optional<std::int64_t> statField(const fs::path& file, const std::string& name) {
    std::ifstream in(file);
    std::string key;
    long long value = 0;
    while (in >> key >> value)
        if (key == name) return value < 0 ? std::nullopt : std::optional<std::int64_t>(value);
    return std::nullopt;
}

// The memory limit of the process's cgroup (the tightest of it and its
// parents) with the usage of the group that sets it, and the part of that
// usage the kernel takes back from the page cache before it runs short:
// a group that has read files lies close to its limit with little in use.
struct CgroupLimit {
    std::int64_t max = 0;
    std::optional<std::int64_t> current;
    std::int64_t reclaimable = 0;
};

std::optional<CgroupLimit> cgroupLimit(const Sources& from) {
    std::ifstream in(from.selfCgroup);
    std::string line;
    std::optional<CgroupLimit> best;
    auto consider = [&](const fs::path& dir, const char* maxName, const char* currentName, const char* cacheName) {
        fs::path d = dir;
        for (int depth = 0; depth < 64; ++depth) {
            if (auto m = numberFile(d / maxName); m && (!best || *m < best->max))
                best = CgroupLimit{*m, numberFile(d / currentName), statField(d / "memory.stat", cacheName).value_or(0)};
            if (d == d.parent_path() || d.lexically_normal() == from.cgroupRoot.lexically_normal()) break;
            fs::path up = d.parent_path();
            if (up.native().size() < from.cgroupRoot.native().size()) break;
            d = up;
        }
    };
    while (std::getline(in, line)) {
        // "hierarchy:controllers:path"
        auto a = line.find(':');
        auto b = a == std::string::npos ? a : line.find(':', a + 1);
        if (b == std::string::npos) continue;
        std::string controllers = line.substr(a + 1, b - a - 1);
        std::string rel = line.substr(b + 1);
        while (!rel.empty() && rel.front() == '/') rel.erase(rel.begin());
        if (rel.find("..") != std::string::npos) continue;
        if (line.compare(0, 2, "0:") == 0 && controllers.empty()) {
            consider(from.cgroupRoot / rel, "memory.max", "memory.current", "inactive_file");
        } else {
            std::istringstream list(controllers);
            std::string c;
            while (std::getline(list, c, ','))
                if (c == "memory")
                    consider(from.cgroupRoot / "memory" / rel, "memory.limit_in_bytes", "memory.usage_in_bytes",
                             "total_inactive_file");
        }
    }
    return best;
}

}  // namespace

std::int64_t physical(const Sources& from) {
    std::int64_t total = kbField(from.meminfo, "MemTotal").value_or(0);
    if (auto limit = cgroupLimit(from); limit && (total == 0 || limit->max < total)) total = limit->max;
    return total;
}

std::int64_t physical() { return physical(Sources{}); }

std::int64_t footprint(const Sources& from) { return kbField(from.smapsRollup, "Pss").value_or(0); }

std::int64_t footprint() { return footprint(Sources{}); }

std::optional<std::int64_t> available(const Sources& from) {
    std::optional<std::int64_t> avail = kbField(from.meminfo, "MemAvailable");
    if (auto limit = cgroupLimit(from); limit && limit->current) {
        const std::int64_t used = std::max<std::int64_t>(0, *limit->current - limit->reclaimable);
        const std::int64_t room = std::max<std::int64_t>(0, limit->max - used);
        if (!avail || room < *avail) avail = room;
    }
    return avail;
}

std::string mb(std::int64_t bytes) {
    char text[48];
    std::snprintf(text, sizeof text, "%.0f MB", static_cast<double>(bytes) / 1048576.0);
    return text;
}

// ---------------------------------------------------------------- pressure

PressureWatch::PressureWatch(Sources from, double pollSeconds) : from_(std::move(from)), pollSeconds_(pollSeconds) {}

PressureWatch::~PressureWatch() { stop(); }

std::optional<Pressure> PressureWatch::levelFor(std::int64_t available, std::int64_t total) {
    if (total <= 0 || available < 0) return std::nullopt;
    const double share = static_cast<double>(available) / static_cast<double>(total);
    if (share < 0.05) return Pressure::critical;
    if (share < 0.10) return Pressure::warning;
    return std::nullopt;
}

std::optional<Pressure> PressureWatch::levelNow(const Sources& from) {
    const auto avail = available(from);
    return avail ? levelFor(*avail, physical(from)) : std::nullopt;
}

namespace {

// A stall trigger on the pressure file; -1 where the kernel refuses it (no
// PSI, or triggers reserved for privileged processes).
int openTrigger(const fs::path& file, const char* trigger) {
    int fd = ::open(file.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return -1;
    // The kernel takes the trigger text with its terminating zero.
    if (::write(fd, trigger, std::strlen(trigger) + 1) < 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

int rankOf(std::optional<Pressure> level) {
    return level ? (*level == Pressure::critical ? 2 : 1) : 0;
}

}  // namespace

void PressureWatch::start(Handler handler) {
    if (thread_.joinable()) return;
    handler_ = std::move(handler);
    stopping_ = false;
    // Tasks stalled 0.2 s within 2 s on memory: time to look at once rather
    // than at the next poll. Two-second windows are what unprivileged
    // processes may ask for. A stall alone is no shortage: reclaiming clean
    // page cache or compacting for huge pages stalls a machine with most of
    // its memory free, so what is available decides the level.
    const int some = openTrigger(from_.pressure, "some 200000 2000000");
    usesTriggers_ = some >= 0;
    thread_ = std::thread([this, some] { run(some); });
}

void PressureWatch::stop() {
    stopping_ = true;
    if (thread_.joinable()) thread_.join();
}

void PressureWatch::lookNow() { lookAsked_ = true; }

void PressureWatch::look(std::optional<Pressure>& last) {
    const std::optional<Pressure> level = levelNow(from_);
    // Only a rise is news; staying short is not reported again.
    if (rankOf(level) > rankOf(last)) handler_(*level);
    last = level;
    looks_.fetch_add(1);
}

void PressureWatch::run(int triggerFd) {
    std::optional<Pressure> last;
    const auto slice = std::chrono::milliseconds(100);
    const auto period = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(pollSeconds_));
    auto nextLook = std::chrono::steady_clock::now();
    while (!stopping_) {
        if (lookAsked_.exchange(false) || std::chrono::steady_clock::now() >= nextLook) {
            look(last);
            nextLook = std::chrono::steady_clock::now() + period;
        }
        if (triggerFd < 0) {
            std::this_thread::sleep_for(slice);
            continue;
        }
        pollfd fd{triggerFd, POLLPRI, 0};
        const int n = ::poll(&fd, 1, static_cast<int>(slice.count()));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 || (fd.revents & (POLLERR | POLLNVAL))) {
            // The triggers went away: the poll alone serves.
            ::close(triggerFd);
            triggerFd = -1;
            usesTriggers_ = false;
        } else if (n > 0 && (fd.revents & POLLPRI)) {
            lookAsked_ = true;
        }
    }
    if (triggerFd >= 0) ::close(triggerFd);
}

}  // namespace derodedo::Memory
