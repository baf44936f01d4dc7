#pragma once
// The one way the tests, the benches and their helpers delete anything.
//
// A folder is made by mkdtemp under the scratch root and recorded with its
// device and inode; a delete is done only inside such a folder (or of the
// folder itself), and refused otherwise: an empty or relative path, the
// root, a path with a parent step, a symlink, anything that resolves
// outside every recorded folder, or a recorded folder that has since been
// replaced by another. A refusal throws, so it fails the test loudly (a
// refusal in a destructor or an exit handler ends the program) instead of
// deleting: the tests run as root on CI, where one wrong path can take
// anything.
//
// A test process hands its folder down to the test processes it starts
// (the same binary run again as a child) through the environment, path and
// identity together; the child may delete inside it but not the folder
// itself, which stays its parent's.

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace derodedo::testing {

// A delete the helper would not do, or a scratch root it would not use.
struct ScratchRefusal : std::logic_error {
    using std::logic_error::logic_error;
};

namespace scratch_detail {
namespace fs = std::filesystem;

inline constexpr const char* rootVariable = "DERODEDO_TEST_SCRATCH";
inline constexpr const char* identityVariable = "DERODEDO_TEST_SCRATCH_ID";

[[noreturn]] inline void refuse(const fs::path& path, const std::string& why) {
    throw ScratchRefusal("refusing to delete \"" + path.string() + "\": " + why);
}

inline std::string identityOf(const struct stat& st) {
    return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
}

// A real folder (not a symlink to one) and its identity.
inline bool realFolder(const fs::path& path, struct stat& st) {
    return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Where a path really is: its folder resolved, its own name kept (the
// name itself is never followed).
inline fs::path located(const fs::path& path) {
    if (path.empty()) refuse(path, "the path is empty");
    if (!path.is_absolute()) refuse(path, "the path is relative");
    for (const fs::path& part : path)
        if (part == "..") refuse(path, "the path steps up to a parent");
    fs::path lexical = path.lexically_normal();
    if (lexical.filename().empty()) lexical = lexical.parent_path();
    if (lexical == lexical.root_path()) refuse(path, "it is the root folder");
    return fs::weakly_canonical(lexical.parent_path()) / lexical.filename();
}

inline bool within(const fs::path& path, const fs::path& folder) {
    auto p = path.begin();
    for (auto f = folder.begin(); f != folder.end(); ++f, ++p)
        if (p == path.end() || *p != *f) return false;
    return true;
}

}  // namespace scratch_detail

// The folders deletes may be done in, as they were when recorded.
class ScratchFolders {
public:
    // The folder scratch folders are made in: DERODEDO_TEST_SCRATCH when
    // set, else /tmp; an absolute, existing folder other than the root.
    static std::filesystem::path root() {
        const char* set = std::getenv(scratch_detail::rootVariable);
        return checkedRoot(set && *set ? std::filesystem::path(set) : std::filesystem::path("/tmp"));
    }

    // `root`, when it is an absolute, existing folder other than the root.
    static std::filesystem::path checkedRoot(const std::filesystem::path& root) {
        namespace fs = std::filesystem;
        if (!root.is_absolute()) throw ScratchRefusal("the scratch root \"" + root.string() + "\" is relative");
        std::error_code ec;
        const fs::path canonical = fs::canonical(root, ec);
        if (ec || !fs::is_directory(canonical))
            throw ScratchRefusal("the scratch root \"" + root.string() + "\" is not a folder");
        if (canonical == canonical.root_path()) throw ScratchRefusal("the scratch root is the root folder");
        return canonical;
    }

    // Makes a fresh folder under the scratch root (or `in`, another volume
    // a test needs), named `prefix` and six random characters, and records
    // it. Throws when it cannot: there is no other folder to fall back to.
    std::filesystem::path make(const std::string& prefix, const std::filesystem::path& in = {}) {
        if (prefix.find('/') != std::string::npos) throw ScratchRefusal("a scratch prefix names no folder: " + prefix);
        std::string pattern = ((in.empty() ? root() : checkedRoot(in)) / (prefix + "XXXXXX")).string();
        if (!::mkdtemp(pattern.data()))
            throw std::runtime_error("cannot make a scratch folder \"" + pattern + "\": " + std::strerror(errno));
        struct stat st {};
        if (!scratch_detail::realFolder(pattern, st))
            throw std::runtime_error("the scratch folder \"" + pattern + "\" went away");
        std::lock_guard hold(lock_);
        folders_.push_back({pattern, st.st_dev, st.st_ino, true});
        return pattern;
    }

    // Takes the folder a parent test process handed down, when the
    // environment names one whose identity is the one recorded beside it.
    void adoptHandedDown() {
        const char* path = std::getenv(scratch_detail::rootVariable);
        const char* identity = std::getenv(scratch_detail::identityVariable);
        if (!path || !identity || path[0] != '/') return;
        struct stat st {};
        if (!scratch_detail::realFolder(path, st) || scratch_detail::identityOf(st) != identity) return;
        std::error_code ec;
        const std::filesystem::path canonical = std::filesystem::canonical(path, ec);
        if (ec || canonical == canonical.root_path()) return;
        std::lock_guard hold(lock_);
        folders_.push_back({canonical, st.st_dev, st.st_ino, false});
    }

    bool handedDown() {
        std::lock_guard hold(lock_);
        for (const Folder& f : folders_)
            if (!f.own) return true;
        return false;
    }

    // A file or an empty folder, as std::filesystem::remove: false when
    // there was nothing there.
    bool remove(const std::filesystem::path& path) {
        std::lock_guard hold(lock_);
        const auto [real, status] = target(path);
        return std::filesystem::exists(status) && std::filesystem::remove(real);
    }

    // A file or a folder with all it holds (symlinks in it are removed,
    // never followed).
    std::uintmax_t removeAll(const std::filesystem::path& path) {
        std::lock_guard hold(lock_);
        const auto [real, status] = target(path);
        return std::filesystem::exists(status) ? std::filesystem::remove_all(real) : std::uintmax_t{0};
    }

private:
    struct Folder {
        std::filesystem::path path;  // canonical
        dev_t device = 0;
        ino_t inode = 0;
        bool own = false;  // made here: the folder itself may go too
    };

    // Refuses unless a recorded folder, still the one recorded, holds `real`.
    void checkHeld(const std::filesystem::path& asked, const std::filesystem::path& real) const {
        for (const Folder& f : folders_) {
            if (!scratch_detail::within(real, f.path)) continue;
            if (real == f.path && !f.own) scratch_detail::refuse(asked, "the folder is a parent test process's");
            struct stat st {};
            const bool present = ::lstat(f.path.c_str(), &st) == 0;
            if (present && (!S_ISDIR(st.st_mode) || st.st_dev != f.device || st.st_ino != f.inode))
                scratch_detail::refuse(asked, "\"" + f.path.string() + "\" is no longer the folder this test made");
            return;
        }
        scratch_detail::refuse(asked, "it is outside every folder this test made");
    }

    // Where `path` really is and what is there, once it is known to be
    // deletable.
    std::pair<std::filesystem::path, std::filesystem::file_status> target(const std::filesystem::path& path) const {
        const std::filesystem::path real = scratch_detail::located(path);
        checkHeld(path, real);
        const std::filesystem::file_status status = std::filesystem::symlink_status(real);
        if (std::filesystem::is_symlink(status)) scratch_detail::refuse(path, "it is a symlink");
        return {real, status};
    }

    std::mutex lock_;
    std::vector<Folder> folders_;
};

// This process's folders. Never destroyed: exit handlers and static
// destructors delete through it.
inline ScratchFolders& scratchFolders() {
    static ScratchFolders* folders = [] {
        auto* made = new ScratchFolders;
        made->adoptHandedDown();
        return made;
    }();
    return *folders;
}

inline std::filesystem::path makeScratchFolder(const std::string& prefix = "t-", const std::filesystem::path& in = {}) {
    return scratchFolders().make(prefix, in);
}
inline bool scratchRemove(const std::filesystem::path& path) { return scratchFolders().remove(path); }
inline std::uintmax_t scratchRemoveAll(const std::filesystem::path& path) { return scratchFolders().removeAll(path); }
// True when this process was handed a scratch folder by its parent.
inline bool scratchHandedDown() { return scratchFolders().handedDown(); }

// Hands `folder` (one this process made) down to the test processes it
// starts from now on: they make their scratch folders in it and may delete
// inside it.
inline void handDownScratch(const std::filesystem::path& folder) {
    struct stat st {};
    if (!scratch_detail::realFolder(folder, st)) throw ScratchRefusal("cannot hand down \"" + folder.string() + "\"");
    ::setenv(scratch_detail::rootVariable, folder.c_str(), 1);
    ::setenv(scratch_detail::identityVariable, scratch_detail::identityOf(st).c_str(), 1);
}

}  // namespace derodedo::testing
