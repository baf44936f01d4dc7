#include "platform/AtomicFile.h"

#include "platform/DebugLog.h"

#include <cerrno>
#include <cstdio>
#include <algorithm>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <random>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>

namespace derodedo::atomicfile {
namespace fs = std::filesystem;

std::string newUUID() {
    static thread_local std::mt19937_64 rng{std::random_device{}()};
    std::uint64_t a = rng(), b = rng();
    a = (a & 0xFFFFFFFFFFFF0FFFULL) | 0x0000000000004000ULL;  // version 4
    b = (b & 0x3FFFFFFFFFFFFFFFULL) | 0x8000000000000000ULL;  // RFC 4122 variant
    char s[37];
    std::snprintf(s, sizeof s, "%08X-%04X-%04X-%04X-%012llX", unsigned(a >> 32), unsigned((a >> 16) & 0xFFFF),
                  unsigned(a & 0xFFFF), unsigned(b >> 48), static_cast<unsigned long long>(b & 0xFFFFFFFFFFFFULL));
    return s;
}

namespace {

// The longest file name the common Linux file systems take. The temporary's
// own marks (a dot, ".tmp-" and the UUID) would push a long name beyond it
// and fail a write whose finished name fits: its copy of the name is cut.
constexpr std::size_t nameMax = 255;
constexpr std::size_t temporaryMarks = 1 + 5 + 36;

std::string fittingName(std::string name) {
    if (name.size() + temporaryMarks <= nameMax) return name;
    std::size_t cut = nameMax - temporaryMarks;
    // Never inside a UTF-8 sequence.
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
    name.resize(cut);
    return name;
}

}  // namespace

fs::path temporaryBeside(const fs::path& dest) {
    sweepStaleTemporaries(dest.parent_path());
    return dest.parent_path() / ("." + fittingName(dest.filename().string()) + ".tmp-" + newUUID());
}

bool isTemporaryName(std::string_view name) {
    constexpr std::string_view mark = ".tmp-";
    constexpr std::size_t uuidLength = 36;
    if (name.size() < 2 + mark.size() + uuidLength || name.front() != '.') return false;
    const auto uuid = name.substr(name.size() - uuidLength);
    if (name.substr(name.size() - uuidLength - mark.size(), mark.size()) != mark) return false;
    for (std::size_t i = 0; i < uuidLength; ++i) {
        const char c = uuid[i];
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return false;
    }
    return true;
}

std::size_t removeStaleTemporaries(const fs::path& folder, std::chrono::seconds minAge) {
    DIR* listing = ::opendir(folder.empty() ? "." : folder.c_str());
    if (!listing) return 0;
    const int dirfd = ::dirfd(listing);
    const uid_t me = ::geteuid();
    const std::time_t now = std::time(nullptr);
    std::size_t removed = 0;
    while (const dirent* entry = ::readdir(listing)) {
        if (!isTemporaryName(entry->d_name)) continue;
        struct stat st {};
        if (::fstatat(dirfd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (!S_ISREG(st.st_mode) || st.st_uid != me) continue;
        // A rename's chmod touches only the status time, so both count.
        const std::time_t touched = std::max(st.st_mtim.tv_sec, st.st_ctim.tv_sec);
        // No age asked: every one goes, whatever the clocks say (a file's
        // time can run a second ahead of time() taken before it).
        if (minAge.count() > 0 && now - touched < minAge.count()) continue;
        if (::unlinkat(dirfd, entry->d_name, 0) == 0) ++removed;
    }
    ::closedir(listing);
    if (removed > 0) {
        // A bare file name's folder is the working folder: named, not blank.
        std::error_code ec;
        const fs::path shown = folder.empty() ? fs::current_path(ec) : folder;
        dlog("temporaries: removed " + std::to_string(removed) + " left by ended writes in " + shown.string());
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

bool commit(const fs::path& tmp, const fs::path& dest, unsigned mode) {
    struct stat st {};
    unsigned perms = mode;
    if (::stat(dest.c_str(), &st) == 0) perms = st.st_mode & 07777;
    bool ok = syncFile(tmp) && ::chmod(tmp.c_str(), perms) == 0 && ::rename(tmp.c_str(), dest.c_str()) == 0;
    if (!ok) {
        ::unlink(tmp.c_str());
        return false;
    }
    syncDirectory(dest.parent_path());
    return true;
}

bool commitNoReplaceKeeping(const fs::path& tmp, const fs::path& dest, unsigned mode) {
    if (!syncFile(tmp) || ::chmod(tmp.c_str(), mode) != 0) return false;
    if (::renameat2(AT_FDCWD, tmp.c_str(), AT_FDCWD, dest.c_str(), RENAME_NOREPLACE) != 0) {
        // File systems without the flag: a hard link refuses an existing name too.
        if (errno != EINVAL && errno != ENOSYS) return false;
        if (::link(tmp.c_str(), dest.c_str()) != 0) return false;
        ::unlink(tmp.c_str());
    }
    syncDirectory(dest.parent_path());
    return true;
}

bool commitNoReplace(const fs::path& tmp, const fs::path& dest, unsigned mode) {
    if (commitNoReplaceKeeping(tmp, dest, mode)) return true;
    ::unlink(tmp.c_str());
    return false;
}

bool write(const fs::path& dest, std::span<const std::uint8_t> bytes, unsigned mode) {
    fs::path tmp = temporaryBeside(dest);
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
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
        ::unlink(tmp.c_str());
        return false;
    }
    return commit(tmp, dest, mode);
}

bool write(const fs::path& dest, const std::string& text, unsigned mode) {
    return write(dest, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), mode);
}

}  // namespace derodedo::atomicfile
