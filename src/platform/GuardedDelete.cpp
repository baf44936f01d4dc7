/*
 * Deletes files and folders only below a root the caller names, working from open directory
 * descriptors rather than whole paths. Root and path are first compared as text and the remainder
 * cut into steps; the steps are then opened one by one without following links, and the last name
 * is unlinked relative to the folder reached. The path functions near the end do this through a
 * Folder that lives for one call. Refusals and failed system calls alike come back as false or an
 * empty optional.
 */
#include "platform/GuardedDelete.h"

#include "platform/Paths.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <utility>

namespace derodedo::guarded {

namespace fs = std::filesystem;

namespace {

// O_NOFOLLOW is left out because the root itself may be reached through a link; the opens below it
// add the flag.
constexpr int folderFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;

// Deeper than anything we make: a tree beyond it is not ours to empty.
constexpr int deepestTree = 64;

// The name must denote an entry directly in the open folder: a slash would let the *at calls walk
// elsewhere, and an embedded NUL would cut the name short as a C string.
bool plainName(std::string_view name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
           name.find('\0') == std::string_view::npos;
}

std::optional<struct stat> statAt(int fd, const char* name) {
    struct stat st {};
    if (::fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
    return st;
}

// The names in the folder open as `fd`, but "." and "..".
std::vector<std::string> namesIn(int fd) {
    std::vector<std::string> names;
    // closedir also closes the descriptor it was built on, so a duplicate is handed over and fd
    // stays open for the unlinks that follow.
    const int listing = ::dup(fd);
    if (listing < 0) return names;
    DIR* dir = ::fdopendir(listing);
    if (!dir) {
        ::close(listing);
        return names;
    }
    while (const dirent* e = ::readdir(dir))
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.emplace_back(e->d_name);
    ::closedir(dir);
    return names;
}

// Empties the folder open as `fd`, on its own device only: a mount inside it
// is someone else's.
bool emptyTree(int fd, dev_t device, int depth) {
    // removeTree starts at 1, so a folder at depth 64 is still emptied; one at 65 is left, and its
    // parents then report false.
    if (depth > deepestTree) return false;
    const std::vector<std::string> names = namesIn(fd);
    bool emptied = true;
    for (const std::string& name : names) {
        const auto st = statAt(fd, name.c_str());
        // Not counted as a failure: if the entry is in fact still there, removing the enclosing
        // folder fails because it isn't empty.
        if (!st) continue;
        if (!S_ISDIR(st->st_mode)) {
            // The unlink stands before the flag so that it still runs after an earlier failure.
            emptied = ::unlinkat(fd, name.c_str(), 0) == 0 && emptied;
            continue;
        }
        const int sub = st->st_dev == device ? ::openat(fd, name.c_str(), folderFlags | O_NOFOLLOW) : -1;
        if (sub < 0) {
            emptied = false;
            continue;
        }
        const bool inner = emptyTree(sub, device, depth + 1);
        ::close(sub);
        emptied = inner && ::unlinkat(fd, name.c_str(), AT_REMOVEDIR) == 0 && emptied;
    }
    return emptied;
}

// The folder holding the entry `path` names, and that entry's name.
std::optional<std::pair<Folder, std::string>> parentOf(const fs::path& root, const fs::path& path) {
    // With root /a/b and path /a/b/c/d this opens /a/b/c and returns the name d. A path equal to
    // the root leaves no steps and is refused, so the root itself is never the entry.
    auto steps = stepsBelow(root, path);
    if (!steps || steps->empty()) return std::nullopt;
    std::string name = std::move(steps->back());
    steps->pop_back();
    fs::path folder = root;
    for (const auto& s : *steps) folder /= s;
    auto opened = Folder::open(root, folder);
    if (!opened) return std::nullopt;
    return std::pair<Folder, std::string>(std::move(*opened), std::move(name));
}

}  // namespace

// Compares whole components, not characters: below /a/b, the path /a/b/c/d gives c and d, /a/b
// gives an empty list, and /a/bc gives nullopt. Nothing on disk is consulted.
std::optional<std::vector<std::string>> stepsBelow(const fs::path& root, const fs::path& path) {
    // Only absolute paths: a relative one means whatever folder the process
    // stands in when it asks.
    if (root.empty() || path.empty() || !root.is_absolute() || !path.is_absolute()) return std::nullopt;
    std::vector<std::string> rootParts, pathParts;
    for (const auto& part : root.lexically_normal())
        if (!part.empty() && part != "." && part != root.root_path()) rootParts.push_back(part.string());
    // The file system's root holds everything: no authority starts there.
    if (rootParts.empty()) return std::nullopt;
    for (const auto& part : path) {
        // Refused rather than folded away: after a link, the kernel's idea of the parent can
        // differ from the textual one.
        if (part == "..") return std::nullopt;
        if (!part.empty() && part != "." && part != path.root_path()) pathParts.push_back(part.string());
    }
    if (pathParts.size() < rootParts.size()) return std::nullopt;
    for (std::size_t k = 0; k < rootParts.size(); ++k)
        if (pathParts[k] != rootParts[k]) return std::nullopt;
    return std::vector<std::string>(pathParts.begin() + static_cast<std::ptrdiff_t>(rootParts.size()), pathParts.end());
}

std::optional<Folder> Folder::open(const fs::path& root, const fs::path& path) {
    const auto steps = stepsBelow(root, path);
    if (!steps) return std::nullopt;
    int fd = ::open(root.c_str(), folderFlags);
    for (const std::string& step : *steps) {
        if (fd < 0) break;
        // Opened relative to the folder already held, so a link at this step fails the walk. The
        // previous descriptor is closed either way, and a failure leaves -1 for the loop to stop
        // on.
        const int next = ::openat(fd, step.c_str(), folderFlags | O_NOFOLLOW);
        ::close(fd);
        fd = next;
    }
    if (fd < 0) return std::nullopt;
    return Folder(fd);
}

// The source is left with -1, which the destructor skips, so each descriptor has one owner and is
// closed once.
Folder::Folder(Folder&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

Folder& Folder::operator=(Folder&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

Folder::~Folder() {
    if (fd_ >= 0) ::close(fd_);
}

std::vector<std::string> Folder::names() const { return namesIn(fd_); }

std::vector<Entry> Folder::entries() const {
    std::vector<Entry> out;
    // An entry that vanished since the listing is left out.
    for (std::string& name : names())
        if (auto st = statAt(fd_, name.c_str())) out.push_back({std::move(name), *st});
    return out;
}

std::optional<Entry> Folder::entry(std::string_view name) const {
    if (!plainName(name)) return std::nullopt;
    const std::string n(name);
    const auto st = statAt(fd_, n.c_str());
    if (!st) return std::nullopt;
    return Entry{n, *st};
}

bool Folder::removeFile(std::string_view name) const {
    const auto e = entry(name);
    return e && e->isFile() && ::unlinkat(fd_, e->name.c_str(), 0) == 0;
}

bool Folder::removeEntry(std::string_view name) const {
    const auto e = entry(name);
    // Wider than removeFile: only folders are refused, and a link is removed itself, not its
    // target.
    return e && !e->isFolder() && ::unlinkat(fd_, e->name.c_str(), 0) == 0;
}

bool Folder::removeEmptyFolder(std::string_view name) const {
    const auto e = entry(name);
    // AT_REMOVEDIR fails on a folder that still holds something, so emptiness needs no separate
    // check.
    return e && e->isFolder() && ::unlinkat(fd_, e->name.c_str(), AT_REMOVEDIR) == 0;
}

bool Folder::removeTree(std::string_view name) const {
    const auto e = entry(name);
    if (!e || !e->isFolder()) return false;
    const int sub = ::openat(fd_, e->name.c_str(), folderFlags | O_NOFOLLOW);
    if (sub < 0) return false;
    // The device of the tree's top is the one its subfolders must share. Removal isn't undone: on
    // false, part of the tree may already be gone.
    const bool emptied = emptyTree(sub, e->status.st_dev, 1);
    ::close(sub);
    return emptied && ::unlinkat(fd_, e->name.c_str(), AT_REMOVEDIR) == 0;
}

bool removeFile(const fs::path& root, const fs::path& path) {
    const auto at = parentOf(root, path);
    return at && at->first.removeFile(at->second);
}

bool removeEmptyFolder(const fs::path& root, const fs::path& path) {
    const auto at = parentOf(root, path);
    return at && at->first.removeEmptyFolder(at->second);
}

bool removeTree(const fs::path& root, const fs::path& path) {
    const auto at = parentOf(root, path);
    return at && at->first.removeTree(at->second);
}

bool removeFileByName(const fs::path& path) {
    // A temporary made beside a relative destination (the command line's
    // OUTPUT) lies in the folder the process stands in now, as it did when
    // it was made.
    std::error_code error;
    const fs::path absolute = path.empty() ? fs::path() : fs::absolute(path, error);
    if (error || absolute.empty()) return false;
    // The file's own folder serves as the root, so links leading to that folder are followed. A
    // file directly under / is refused, since stepsBelow accepts no such root.
    return removeFile(absolute.parent_path(), absolute);
}

// A path outside the support folder, or the folder itself, gives false with nothing removed.
bool removeStoreFile(const fs::path& path) { return removeFile(paths::appSupport(), path); }
bool removeStoreTree(const fs::path& path) { return removeTree(paths::appSupport(), path); }

}  // namespace derodedo::guarded
