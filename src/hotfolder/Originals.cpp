// The careful handling of originals: moves that never replace a file, the
// move aside inside In, removal to the user's trash (deleting only where the
// volume has none), and the read-back that must pass before an original
// goes.

#include "hotfolder/HotFolderEngine.h"

#include "platform/DebugLog.h"
#include "platform/Paths.h"
#include "platform/graphics/ImageFile.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/stat.h>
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

std::string percentEncoded(const std::string& path) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : path) {
        if (std::isalnum(c) || c == '/' || c == '-' || c == '_' || c == '.' || c == '~')
            out += static_cast<char>(c);
        else
            out += {'%', hex[c >> 4], hex[c & 15]};
    }
    return out;
}

dev_t deviceOf(const fs::path& p) {
    struct stat st;
    return ::stat(p.c_str(), &st) == 0 ? st.st_dev : static_cast<dev_t>(-1);
}

// The mount point holding `p`: the highest ancestor on the same device.
fs::path topDirectory(const fs::path& p) {
    const dev_t dev = deviceOf(p);
    fs::path top = fs::path(resolved(p)).parent_path();
    while (top.has_parent_path() && top != top.root_path() && deviceOf(top.parent_path()) == dev) top = top.parent_path();
    return top;
}

bool ensureFolder(const fs::path& p, mode_t mode) {
    std::error_code ec;
    fs::create_directories(p, ec);
    ::chmod(p.c_str(), mode);
    return fs::is_directory(p, ec);
}

// Moves the file into one trash folder (files/ and info/ below `trash`).
bool trashInto(const fs::path& url, const fs::path& trash, const std::string& infoPath) {
    const fs::path files = trash / "files", info = trash / "info";
    if (!ensureFolder(files, 0700) || !ensureFolder(info, 0700)) return false;
    if (deviceOf(files) != deviceOf(url)) return false;
    char date[32];
    const std::time_t t = std::time(nullptr);
    std::tm tm{};
    ::localtime_r(&t, &tm);
    std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &tm);
    const std::string stem = url.stem().string(), ext = url.extension().string();
    for (int n = 0; n < 1000; ++n) {
        const std::string name = n == 0 ? url.filename().string() : stem + "." + std::to_string(n) + ext;
        const fs::path infoFile = info / (name + ".trashinfo");
        // The info file is made first and exclusively: it reserves the name.
        const int fd = ::open(infoFile.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            return false;
        }
        const std::string text = "[Trash Info]\nPath=" + percentEncoded(infoPath) + "\nDeletionDate=" + date + "\n";
        const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
        ::close(fd);
        std::string error;
        if (written && HotFolderEngine::moveNoReplace(url, files / name, &error)) return true;
        ::unlink(infoFile.c_str());
        if (!written || error != "exists") return false;
    }
    return false;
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
    if (::unlink(from.c_str()) != 0) {
        const int e = errno;
        ::unlink(to.c_str());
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

std::vector<HotFolderEngine::Path> HotFolderEngine::volumeTrashes(const Path& top) {
    std::vector<Path> out;
    const std::string uid = std::to_string(::getuid());
    // The shared trash an administrator made for a volume whose top folder
    // users may not write: a real folder with the sticky bit.
    struct stat st;
    if (::lstat((top / ".Trash").c_str(), &st) == 0 && S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX))
        out.push_back(top / ".Trash" / uid);
    out.push_back(top / (".Trash-" + uid));
    return out;
}

std::function<bool(const HotFolderEngine::Path&, std::string*)> HotFolderEngine::trashOverride;

bool HotFolderEngine::moveToTrash(const Path& url, std::string* why) {
    if (trashOverride) return trashOverride(url, why);
    const fs::path absolute = fs::absolute(url);
    // The home trash when the file lies on its volume; else the volume's own.
    const fs::path home = paths::dataHome() / "Trash";
    std::error_code ec;
    fs::create_directories(home, ec);
    if (deviceOf(home) == deviceOf(absolute) && trashInto(absolute, home, absolute.string())) return true;
    const fs::path top = topDirectory(absolute);
    const std::string relative = absolute.lexically_relative(top).string();
    for (const auto& trash : volumeTrashes(top))
        if (trashInto(absolute, trash, relative)) return true;
    if (why)
        *why = deviceOf(home) == deviceOf(absolute)
                   ? "it could not be moved to the Trash"
                   : "its disk has no Trash you may use (\u201c" + top.string() + "\u201d holds none and cannot be written)";
    return false;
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
