#pragma once
// The one way the application deletes anything. A delete names a root, the
// folder its authority starts from (the store, the models folder, the state
// folder, or the folder a user chose and we write into), and a path below it.
// The root is taken as it stands: the user may keep it anywhere, through a
// link. Below it only real folders count: every step is opened with
// O_NOFOLLOW, and the entry is removed by name in the folder so opened
// (unlinkat), so a link anywhere on the way, or one swapped in after a look,
// leads nowhere. A path that is not below the root by plain names (empty,
// relative, a "." or ".." step, the root itself, another folder) deletes
// nothing, and neither does any path under a relative root or the file
// system's own root: a path read from a file is checked before anything goes.
//
// Nothing throws; false (or none) when nothing was removed, a missing entry
// included.

#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace derodedo::guarded {

// One entry of a folder, as lstat sees it: a link is a link.
struct Entry {
    std::string name;
    struct stat status {};
    bool isFile() const { return S_ISREG(status.st_mode); }
    bool isFolder() const { return S_ISDIR(status.st_mode); }
};

// A real folder at or below a root, held open: its entries are listed and
// removed by name, so what goes is what was looked at.
class Folder {
public:
    // `path` is `root` itself or lies below it; none when a step is a link,
    // not a folder, or missing.
    static std::optional<Folder> open(const std::filesystem::path& root, const std::filesystem::path& path);
    Folder(Folder&& other) noexcept;
    Folder& operator=(Folder&& other) noexcept;
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;
    ~Folder();

    // Every entry but "." and "..", unsorted; names() without their status.
    std::vector<Entry> entries() const;
    std::vector<std::string> names() const;
    std::optional<Entry> entry(std::string_view name) const;

    // `name` is one plain name (no "/", not "." or ".."). A regular file
    // only: a link, a folder or anything else stays.
    bool removeFile(std::string_view name) const;
    // Anything but a folder: a link goes itself, never what it leads to.
    bool removeEntry(std::string_view name) const;
    // An empty real folder only.
    bool removeEmptyFolder(std::string_view name) const;
    // A real folder and all it holds; links in it are removed, never
    // followed. True when the folder is gone.
    bool removeTree(std::string_view name) const;

    int descriptor() const { return fd_; }

private:
    explicit Folder(int fd) : fd_(fd) {}
    int fd_ = -1;
};

// The same for one path below `root`.
bool removeFile(const std::filesystem::path& root, const std::filesystem::path& path);
bool removeEmptyFolder(const std::filesystem::path& root, const std::filesystem::path& path);
bool removeTree(const std::filesystem::path& root, const std::filesystem::path& path);

// The regular file `path`, by its name in its own folder, that folder taken
// as it stands: a temporary the caller made beside a destination, the old
// name of a file moved by a link, a file of ours in a folder the user chose.
bool removeFileByName(const std::filesystem::path& path);

// The store (paths::appSupport()) as the root: every file and folder the
// application keeps there (sessions, per-image files, models, corrections,
// the host renders, the batch repairs).
bool removeStoreFile(const std::filesystem::path& path);
bool removeStoreTree(const std::filesystem::path& path);

// The steps of `path` below `root`, or none when it is not below it by
// plain names.
std::optional<std::vector<std::string>> stepsBelow(const std::filesystem::path& root, const std::filesystem::path& path);

}  // namespace derodedo::guarded
