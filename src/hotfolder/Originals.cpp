// The careful handling of originals: moves that never replace a file, the
// move aside inside In, removal to the desktop's trash (never deleted where
// the volume has none), and the read-back that must pass before an original
// goes.

#include "hotfolder/HotFolderEngine.h"

#include "platform/DebugLog.h"
#include "platform/GuardedDelete.h"
#include "platform/graphics/ImageFile.h"
#include "platform/trash/Trash.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

namespace derodedo {

namespace fs = std::filesystem;

namespace {

std::string resolved(const fs::path& p) {
    std::error_code ec;
    auto r = fs::weakly_canonical(p, ec);
    return (ec ? p.lexically_normal() : r).string();
}

std::vector<std::string> components(const std::string& path) {
    std::vector<std::string> out;
    for (const auto& c : fs::path(path))
        if (c != "/" && !c.empty()) out.push_back(c.string());
    return out;
}

}  // namespace

bool HotFolderEngine::moveNoReplace(const Path& from, const Path& to, std::string* error) {
    auto fail = [&](int e) {
        if (error) *error = e == EEXIST ? "exists" : std::strerror(e);
        return false;
    };
#ifdef SYS_renameat2
    if (::syscall(SYS_renameat2, AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
    if (errno != EINVAL && errno != ENOSYS) return fail(errno);
#endif
    // A file system without the no-replace rename: a hard link cannot
    // replace anything either.
    if (::link(from.c_str(), to.c_str()) != 0) return fail(errno);
    if (!guarded::removeFileByName(from)) {
        const int e = errno;
        guarded::removeFileByName(to);
        return fail(e);
    }
    return true;
}

std::optional<HotFolderEngine::Path> HotFolderEngine::archive(const Path& url, const Path& input,
                                                              const std::string& subdir) {
    const auto root = components(resolved(input));
    const auto folder = components(fs::path(resolved(url)).parent_path().string());
    Path dir = input / subdir;
    for (std::size_t i = root.size(); i < folder.size(); ++i) dir /= folder[i];
    std::error_code ec;
    fs::create_directories(dir, ec);
    Path dest = dir / url.filename();
    if (fs::exists(dest, ec))
        dest = dir / (url.stem().string() + "-" + std::to_string(static_cast<long long>(std::time(nullptr))) +
                      url.extension().string());
    std::string error;
    if (moveNoReplace(url, dest, &error)) return dest;
    dlog("archive move failed: " + url.string() + " → " + dest.string() + ": " + error);
    return std::nullopt;
}

std::function<bool(const HotFolderEngine::Path&, std::string*)> HotFolderEngine::trashOverride;

bool HotFolderEngine::moveToTrash(const Path& url, std::string* why) {
    if (trashOverride) return trashOverride(url, why);
    return trash::moveToTrash(url, why);
}

bool HotFolderEngine::removeOriginal(const Path& url, std::string* why) {
    // Only ever to a Trash: an original is never deleted for good, also
    // where its disk has no Trash we may use; then it stays in In.
    std::string reason;
    if (moveToTrash(url, &reason)) return true;
    if (why) *why = reason;
    return false;
}

bool HotFolderEngine::readsBack(const Path& url, int width, int height) {
    // The whole file is decoded: a header alone reads back from a file cut
    // short, and this check decides whether the original may go.
    auto image = gfx::decodeImageFile(url);
    if (!image) return false;
    const auto w = static_cast<int>(image->width()), h = static_cast<int>(image->height());
    return (w == width && h == height) || (w == height && h == width);
}

}  // namespace derodedo
