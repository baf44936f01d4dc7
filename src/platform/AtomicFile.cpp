#include "platform/AtomicFile.h"

#include "platform/DebugLog.h"
#include "platform/GuardedDelete.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <algorithm>
#include <ctime>
#include <fcntl.h>
#include <mutex>
#include <optional>
#include <sstream>
#include <random>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>

namespace derodedo::atomicfile {
namespace fs = std::filesystem;

namespace {

// ---- Who wrote a temporary, and whether that process still runs

constexpr std::string_view temporaryMark = ".tmp-";
constexpr std::size_t uuidLength = 36;
// The world of a process that could not read its boot and namespace: a
// writer recorded under it is never judged by its pid.
constexpr std::string_view unknownWorld = "00000000";

struct Writer {
    std::string world;
    long pid = 0;
    unsigned long long start = 0;
};

std::optional<std::string> readSmall(const char* path) {
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    char buf[1024];
    const ssize_t n = ::read(fd, buf, sizeof buf);
    const int e = errno;
    ::close(fd);
    errno = e;
    if (n < 0) return std::nullopt;
    return std::string(buf, static_cast<std::size_t>(n));
}

// A process's state letter and start time (clock ticks since boot) from
// its "stat" file; none when there is no such process or it cannot be read
// (errno says which).
struct ProcessStat {
    char state = '?';
    unsigned long long start = 0;
};
std::optional<ProcessStat> processStat(long pid) {
    const std::string path = "/proc/" + std::to_string(pid) + "/stat";
    auto text = readSmall(path.c_str());
    if (!text) return std::nullopt;
    // The command name may hold blanks and parentheses: the fields follow
    // the last ")".
    const auto close = text->rfind(')');
    if (close == std::string::npos) return std::nullopt;
    std::istringstream fields(text->substr(close + 1));
    ProcessStat st;
    std::string field;
    if (!(fields >> st.state)) return std::nullopt;
    // The start time is field 22; the state was field 3.
    for (int k = 4; k < 22; ++k)
        if (!(fields >> field)) return std::nullopt;
    if (!(fields >> st.start)) return std::nullopt;
    return st;
}

// This boot of this machine as this process's PID namespace sees it, as 8
// hex digits: pids mean something only within one.
std::string worldNow() {
    auto boot = readSmall("/proc/sys/kernel/random/boot_id");
    struct stat ns {};
    if (!boot || boot->empty() || ::stat("/proc/self/ns/pid", &ns) != 0) return std::string(unknownWorld);
    std::uint32_t h = 2166136261u;  // FNV-1a
    auto mix = [&h](std::string_view bytes) {
        for (unsigned char c : bytes) {
            h ^= c;
            h *= 16777619u;
        }
    };
    mix(*boot);
    mix(std::to_string(ns.st_dev) + ":" + std::to_string(ns.st_ino));
    char out[9];
    std::snprintf(out, sizeof out, "%08x", h);
    return out == unknownWorld ? "00000001" : out;
}

// This process as a temporary's name records it. Worked out again in a
// child of a fork, which has a pid of its own.
std::string ownWriter() {
    struct Own {
        std::mutex mutex;
        pid_t madeFor = 0;
        std::string text;
    };
    // Never destroyed: writers still run while statics go at exit.
    static auto* own = new Own;
    std::lock_guard lock(own->mutex);
    const pid_t me = ::getpid();
    if (own->madeFor != me) {
        const auto st = processStat(me);
        // Without its own start time a writer could not be told from a
        // later process with its pid: it is recorded as of no known world.
        own->text = (st ? worldNow() : std::string(unknownWorld)) + "." + std::to_string(me) + "." +
                    std::to_string(st ? st->start : 0);
        own->madeFor = me;
    }
    return own->text;
}

std::string ownWorld() {
    const std::string w = ownWriter();
    return w.substr(0, w.find('.'));
}

bool isUUID(std::string_view s) {
    if (s.size() != uuidLength) return false;
    for (std::size_t i = 0; i < uuidLength; ++i) {
        const char c = s[i];
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return false;
    }
    return true;
}

std::optional<unsigned long long> digits(std::string_view s) {
    if (s.empty() || s.size() > 19) return std::nullopt;
    unsigned long long v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + static_cast<unsigned long long>(c - '0');
    }
    return v;
}

// "<world>.<pid>.<start>" as ownWriter() writes it.
std::optional<Writer> parseWriter(std::string_view s) {
    const auto a = s.find('.');
    const auto b = a == std::string_view::npos ? a : s.find('.', a + 1);
    if (b == std::string_view::npos || a != 8) return std::nullopt;
    for (char c : s.substr(0, 8))
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return std::nullopt;
    const auto pid = digits(s.substr(a + 1, b - a - 1));
    const auto start = digits(s.substr(b + 1));
    if (!pid || !start || *pid == 0 || *pid > 0x7FFFFFFF) return std::nullopt;
    return Writer{std::string(s.substr(0, 8)), static_cast<long>(*pid), *start};
}

// The second half of a temporary's UUID checks the rest of its name: the
// name's text and the first half, mixed by a fixed hash. Another program's
// file, or a user's own named like one of ours, passes it only by chance (one
// in 2^62), so a sweep takes only what this program named. The first half is
// random, as a version-4 UUID's is.
std::uint64_t nameCheck(std::string_view prefix, std::uint64_t first) {
    std::uint64_t h = 0x44E2'6F64'6564'6F54ULL;  // FNV-1a from a basis of our own
    auto mix = [&h](unsigned char c) {
        h ^= c;
        h *= 0x0000'0100'0000'01B3ULL;
    };
    for (unsigned char c : prefix) mix(c);
    for (int k = 0; k < 8; ++k) mix(static_cast<unsigned char>(first >> (8 * k)));
    // splitmix64's finalizer: every bit of the input reaches every bit kept.
    h = (h ^ (h >> 30)) * 0xBF58476D1CE4E5B9ULL;
    h = (h ^ (h >> 27)) * 0x94D049BB133111EBULL;
    return h ^ (h >> 31);
}

std::string uuidText(std::uint64_t a, std::uint64_t b) {
    char s[37];
    std::snprintf(s, sizeof s, "%08X-%04X-%04X-%04X-%012llX", unsigned(a >> 32), unsigned((a >> 16) & 0xFFFF),
                  unsigned(a & 0xFFFF), unsigned(b >> 48), static_cast<unsigned long long>(b & 0xFFFFFFFFFFFFULL));
    return s;
}

std::uint64_t withVersion(std::uint64_t a) { return (a & 0xFFFFFFFFFFFF0FFFULL) | 0x0000000000004000ULL; }
std::uint64_t withVariant(std::uint64_t b) { return (b & 0x3FFFFFFFFFFFFFFFULL) | 0x8000000000000000ULL; }

std::uint64_t randomBits() {
    static thread_local std::mt19937_64 rng{std::random_device{}()};
    return rng();
}

std::string checkedUUID(std::string_view prefix) {
    const std::uint64_t a = withVersion(randomBits());
    return uuidText(a, withVariant(nameCheck(prefix, a)));
}

// The two halves of a UUID as isUUID() accepts it.
std::pair<std::uint64_t, std::uint64_t> uuidHalves(std::string_view uuid) {
    std::uint64_t v[2] = {0, 0};
    int half = 0, count = 0;
    for (char c : uuid) {
        if (c == '-') continue;
        v[half] = (v[half] << 4) | static_cast<std::uint64_t>(c <= '9' ? c - '0' : c - 'A' + 10);
        if (++count == 16) half = 1;
    }
    return {v[0], v[1]};
}

// What a temporary's name says.
struct NamedTemporary {
    // None for the older names, which record no writer.
    std::optional<Writer> writer;
    std::string writerText;
    // The UUID carries the check of the name: this program named it.
    bool checked = false;
};

// None when `name` is not a temporary's name at all.
std::optional<NamedTemporary> parseTemporary(std::string_view name) {
    if (name.size() < 2 + temporaryMark.size() + uuidLength || name.front() != '.') return std::nullopt;
    const std::string_view uuid = name.substr(name.size() - uuidLength);
    if (!isUUID(uuid)) return std::nullopt;
    const std::string_view rest = name.substr(0, name.size() - uuidLength);
    if (rest.ends_with(temporaryMark)) return NamedTemporary{};
    // "." + name + ".tmp-" + writer + "-"
    if (!rest.ends_with('-')) return std::nullopt;
    const auto mark = rest.rfind(temporaryMark);
    if (mark == std::string_view::npos || mark < 2) return std::nullopt;
    const std::string_view writerText =
        rest.substr(mark + temporaryMark.size(), rest.size() - 1 - mark - temporaryMark.size());
    const auto writer = parseWriter(writerText);
    if (!writer) return std::nullopt;
    const auto [a, b] = uuidHalves(uuid);
    return NamedTemporary{*writer, std::string(writerText), withVariant(nameCheck(rest, a)) == b};
}

enum class WriterState { gone, runs, unknown };

// Gone only when the writer surely no longer runs: it is of this world and
// no process has its pid, or the one that has it started at another time,
// or it is a zombie. Running only when that very process is alive. Anything
// that cannot be told is unknown.
WriterState writerState(const Writer& w) {
    if (w.world == unknownWorld || w.world != ownWorld()) return WriterState::unknown;
    const auto st = processStat(w.pid);
    if (!st) {
        if (errno == ENOENT) return WriterState::gone;
        return ::kill(static_cast<pid_t>(w.pid), 0) != 0 && errno == ESRCH ? WriterState::gone : WriterState::unknown;
    }
    if (st->start != w.start || st->state == 'Z' || st->state == 'X') return WriterState::gone;
    return WriterState::runs;
}

// The longest file name the common Linux file systems take. The temporary's
// own marks (a dot, ".tmp-", the writer and the UUID) would push a long
// name beyond it and fail a write whose finished name fits: its copy of the
// name is cut.
constexpr std::size_t nameMax = 255;

std::string fittingName(std::string name, std::size_t marks) {
    if (name.size() + marks <= nameMax) return name;
    std::size_t cut = nameMax - marks;
    // Never inside a UTF-8 sequence.
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
    name.resize(cut);
    return name;
}

}  // namespace

std::string newUUID() { return uuidText(withVersion(randomBits()), withVariant(randomBits())); }

std::string temporaryName(const std::string& fileName, std::string_view writer) {
    const std::size_t marks = 1 + temporaryMark.size() + writer.size() + 1 + uuidLength;
    const std::string prefix =
        "." + fittingName(fileName, marks) + std::string(temporaryMark) + std::string(writer) + "-";
    return prefix + checkedUUID(prefix);
}

fs::path temporaryBeside(const fs::path& dest) {
    sweepStaleTemporaries(dest.parent_path());
    return dest.parent_path() / temporaryName(dest.filename().string(), ownWriter());
}

fs::path stagingFor(const fs::path& dest) {
    // Only a temporary this very process named is its own to fill: a
    // destination that merely looks like one (a user's file, another
    // writer's) is written whole beside it and renamed, as any other.
    const auto named = parseTemporary(dest.filename().string());
    if (named && named->checked && named->writerText == ownWriter()) return dest;
    return temporaryBeside(dest);
}

bool isTemporaryName(std::string_view name) { return parseTemporary(name).has_value(); }

std::string thisWriter() { return ownWriter(); }

std::size_t removeStaleTemporaries(const fs::path& folder, const SweepOptions& options) {
    // A bare file name's folder is the one the process stands in, named in
    // full: the guarded way takes no relative folder.
    std::error_code error;
    const fs::path at = fs::absolute(folder.empty() ? fs::path(".") : folder, error);
    if (error) return 0;
    const auto listing = guarded::Folder::open(at, at);
    if (!listing) return 0;
    const uid_t me = ::geteuid();
    const std::time_t now = std::time(nullptr);
    const auto minAge = options.minAge.count();
    std::size_t removed = 0;
    for (const std::string& name : listing->names()) {
        const auto temporary = parseTemporary(name);
        if (!temporary) continue;
        // Elsewhere a name that only looks like ours is the user's file.
        if (!temporary->checked && !options.ownFolder) continue;
        const auto entry = listing->entry(name);
        if (!entry || !entry->isFile() || entry->status.st_uid != me) continue;
        const struct stat& st = entry->status;
        const bool ended = !temporary->writerText.empty() && options.endedWriters.contains(temporary->writerText) &&
                           temporary->writerText != ownWriter();
        const WriterState writer = ended              ? WriterState::gone
                                   : temporary->writer ? writerState(*temporary->writer)
                                                       : WriterState::unknown;
        // A writer that still runs may be filling it, whatever its age.
        if (writer == WriterState::runs) continue;
        // A writer that is gone finishes nothing: its temporary goes at once.
        // A rename's chmod touches only the status time, so both count.
        const std::time_t touched = std::max(st.st_mtim.tv_sec, st.st_ctim.tv_sec);
        // No age asked: every one goes, whatever the clocks say (a file's
        // time can run a second ahead of time() taken before it).
        if (writer != WriterState::gone && minAge > 0 && now - touched < minAge) continue;
        if (listing->removeFile(name)) ++removed;
    }
    if (removed > 0) {
        dlog("temporaries: removed " + std::to_string(removed) + " left by ended writes in " + at.string());
    }
    return removed;
}

void sweepStaleTemporaries(const fs::path& folder) {
    // Never destroyed: writers still run while statics go at exit (the
    // settings' last write among them).
    static auto* mutex = new std::mutex;
    static auto* swept = new std::unordered_map<std::string, std::chrono::steady_clock::time_point>;
    const auto now = std::chrono::steady_clock::now();
    {
        std::lock_guard lock(*mutex);
        auto [at, fresh] = swept->try_emplace(folder.string(), now);
        if (!fresh && now - at->second < staleTemporaryAge) return;
        at->second = now;
    }
    removeStaleTemporaries(folder);
}

namespace {
bool syncFile(const fs::path& p) {
    int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}
void syncDirectory(const fs::path& dir) {
    int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);  // best effort: the rename itself is already atomic
    ::close(fd);
}
}  // namespace

namespace {
// A write staged in its own destination (stagingFor) has no name to take.
bool sameName(const fs::path& tmp, const fs::path& dest) { return tmp.lexically_normal() == dest.lexically_normal(); }
}  // namespace

bool commit(const fs::path& tmp, const fs::path& dest, unsigned mode) {
    if (sameName(tmp, dest)) {
        if (syncFile(tmp)) return true;
        guarded::removeFileByName(tmp);
        return false;
    }
    struct stat st {};
    unsigned perms = mode;
    if (::stat(dest.c_str(), &st) == 0) perms = st.st_mode & 07777;
    bool ok = syncFile(tmp) && ::chmod(tmp.c_str(), perms) == 0 && ::rename(tmp.c_str(), dest.c_str()) == 0;
    if (!ok) {
        guarded::removeFileByName(tmp);
        return false;
    }
    syncDirectory(dest.parent_path());
    return true;
}

bool commitNoReplaceKeeping(const fs::path& tmp, const fs::path& dest, unsigned mode) {
    if (sameName(tmp, dest)) return syncFile(tmp);
    if (!syncFile(tmp) || ::chmod(tmp.c_str(), mode) != 0) return false;
    if (::renameat2(AT_FDCWD, tmp.c_str(), AT_FDCWD, dest.c_str(), RENAME_NOREPLACE) != 0) {
        // File systems without the flag: a hard link refuses an existing name too.
        if (errno != EINVAL && errno != ENOSYS) return false;
        if (::link(tmp.c_str(), dest.c_str()) != 0) return false;
        guarded::removeFileByName(tmp);
    }
    syncDirectory(dest.parent_path());
    return true;
}

bool commitNoReplace(const fs::path& tmp, const fs::path& dest, unsigned mode) {
    if (commitNoReplaceKeeping(tmp, dest, mode)) return true;
    guarded::removeFileByName(tmp);
    return false;
}

bool write(const fs::path& dest, std::span<const std::uint8_t> bytes, unsigned mode) {
    const fs::path tmp = stagingFor(dest);
    // A temporary written in place may exist already (its writer named it).
    const int fresh = tmp == dest ? O_TRUNC : O_EXCL;
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | fresh | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    const std::uint8_t* p = bytes.data();
    std::size_t left = bytes.size();
    bool ok = true;
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            ok = false;
            break;
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    if (::close(fd) != 0) ok = false;
    if (!ok) {
        guarded::removeFileByName(tmp);
        return false;
    }
    return commit(tmp, dest, mode);
}

bool write(const fs::path& dest, const std::string& text, unsigned mode) {
    return write(dest, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), mode);
}

}  // namespace derodedo::atomicfile
