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

// The memory limit of the process's cgroup (the tightest of it and its
// parents) with the usage of the group that sets it.
struct CgroupLimit {
    std::int64_t max = 0;
    std::optional<std::int64_t> current;
};

std::optional<CgroupLimit> cgroupLimit(const Sources& from) {
    std::ifstream in(from.selfCgroup);
    std::string line;
    std::optional<CgroupLimit> best;
    auto consider = [&](const fs::path& dir, const char* maxName, const char* currentName) {
        fs::path d = dir;
        for (int depth = 0; depth < 64; ++depth) {
            if (auto m = numberFile(d / maxName); m && (!best || *m < best->max))
                best = CgroupLimit{*m, numberFile(d / currentName)};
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
            consider(from.cgroupRoot / rel, "memory.max", "memory.current");
        } else {
            std::istringstream list(controllers);
            std::string c;
            while (std::getline(list, c, ','))
                if (c == "memory") consider(from.cgroupRoot / "memory" / rel, "memory.limit_in_bytes", "memory.usage_in_bytes");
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
        std::int64_t room = std::max<std::int64_t>(0, limit->max - *limit->current);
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

}  // namespace

void PressureWatch::start(Handler handler) {
    if (thread_.joinable()) return;
    handler_ = std::move(handler);
    stopping_ = false;
    // Some tasks stalled 0.2 s within 2 s: the machine is short; all tasks
    // stalled as long: it is in trouble. Two-second windows are what
    // unprivileged processes may ask for.
    int some = openTrigger(from_.pressure, "some 200000 2000000");
    int full = some >= 0 ? openTrigger(from_.pressure, "full 200000 2000000") : -1;
    if (some >= 0) {
        usesTriggers_ = true;
        thread_ = std::thread([this, some, full] { runTriggers(some, full); });
    } else {
        usesTriggers_ = false;
        thread_ = std::thread([this] { runPoll(); });
    }
}

void PressureWatch::stop() {
    stopping_ = true;
    if (thread_.joinable()) thread_.join();
}

void PressureWatch::runTriggers(int someFd, int fullFd) {
    bool failed = false;
    while (!stopping_) {
        pollfd fds[2] = {{someFd, POLLPRI, 0}, {fullFd, POLLPRI, 0}};
        const int n = ::poll(fds, fullFd >= 0 ? 2 : 1, 250);
        if (n < 0) {
            if (errno == EINTR) continue;
            failed = true;
            break;
        }
        if (n == 0) continue;
        if ((fds[0].revents | fds[1].revents) & (POLLERR | POLLNVAL)) {
            failed = true;
            break;
        }
        if (fullFd >= 0 && (fds[1].revents & POLLPRI))
            handler_(Pressure::critical);
        else if (fds[0].revents & POLLPRI)
            handler_(Pressure::warning);
    }
    ::close(someFd);
    if (fullFd >= 0) ::close(fullFd);
    if (failed && !stopping_) {
        usesTriggers_ = false;
        runPoll();
    }
}

void PressureWatch::runPoll() {
    std::optional<Pressure> last;
    const auto slice = std::chrono::milliseconds(100);
    while (!stopping_) {
        const std::int64_t total = physical(from_);
        const auto avail = available(from_);
        std::optional<Pressure> level = avail ? levelFor(*avail, total) : std::nullopt;
        // Only a rise is news; staying short is not reported again.
        const int rank = level ? (*level == Pressure::critical ? 2 : 1) : 0;
        const int lastRank = last ? (*last == Pressure::critical ? 2 : 1) : 0;
        if (rank > lastRank) handler_(*level);
        last = level;
        const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(pollSeconds_);
        while (!stopping_ && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(slice);
    }
}

}  // namespace derodedo::Memory
