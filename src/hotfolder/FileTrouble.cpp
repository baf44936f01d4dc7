/*
 * Turns a failed open or save into a short clause by going down a ladder of checks, where the
 * first that applies gives the answer. The order matters, since later checks rely on earlier ones
 * having passed. whyUnopenable starts with beforeOpening and then looks at the content.
 * savingFailure joins the clause from whyUnwritable to the file name with a dash, and reasonOf
 * cuts at that same dash.
 */
#include "hotfolder/FileTrouble.h"

#include "hotfolder/FileCompleteness.h"
#include "hotfolder/HotFolderEngine.h"

#include "imaging/ScanImage.h"
#include "platform/Memory.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

namespace derodedo::FileTrouble {

namespace fs = std::filesystem;

namespace {

std::string quoted(const fs::path& p) { return "\u201c" + shownName(p) + "\u201d"; }

// Makes the system's wording fit after a dash: "Is a directory" becomes "is a directory". Only A
// to Z change.
std::string lowerFirst(std::string s) {
    if (!s.empty() && s[0] >= 'A' && s[0] <= 'Z') s[0] = static_cast<char>(s[0] - 'A' + 'a');
    return s;
}

std::string systemWords(int error) {
    switch (error) {
        case EACCES:
        case EPERM: return "you may not read it";
        case ENOENT: return "there is no such file";
        case ENOTDIR: return "a part of its path is not a folder";
        case ENAMETOOLONG: return "its name is too long";
        case ELOOP: return "its path has a loop of links";
        default: return lowerFirst(std::strerror(error));
    }
}

// The first bytes of a TIFF (DNG, BigTIFF too), JPEG or PNG file.
bool hasImageSignature(int fd) {
    // Four bytes are enough for the signatures tested, so a shorter file is refused and the zeroed
    // rest is not looked at.
    std::array<unsigned char, 8> head{};
    const ssize_t n = ::pread(fd, head.data(), head.size(), 0);
    if (n < 4) return false;
    const auto& h = head;
    const bool tiff = (h[0] == 'I' && h[1] == 'I' && (h[2] == 42 || h[2] == 43) && h[3] == 0) ||
                      (h[0] == 'M' && h[1] == 'M' && h[2] == 0 && (h[3] == 42 || h[3] == 43));
    const bool jpeg = h[0] == 0xFF && h[1] == 0xD8 && h[2] == 0xFF;
    const bool png = h[0] == 0x89 && h[1] == 'P' && h[2] == 'N' && h[3] == 'G';
    return tiff || jpeg || png;
}

// A read error counts as no content, just as end of file does.
bool hasContent(int fd) {
    char byte = 0;
    return ::pread(fd, &byte, 1, 0) == 1;
}

// Closes its descriptor on every way out of a function; -1 means there is none. It must not be
// copied, as both copies would close the same number.
struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

}  // namespace

std::string shownName(const fs::path& path) {
    // Climbs past trailing slashes: "/a/b/" becomes "/a/b" and shows "b". The root is its own
    // parent, which ends the loop, and is then shown as "/".
    fs::path p = path;
    while (!p.has_filename() && p.has_parent_path() && p.parent_path() != p) p = p.parent_path();
    std::string name = p.filename().string();
    if (name.empty() || name == "." || name == "..") name = path.string();
    return name.empty() ? "(no name)" : name;
}

std::optional<std::string> beforeOpening(const fs::path& path) {
    if (path.empty()) return "no file was named";
    struct stat st {};
    // Looking before opening keeps devices and FIFOs from being opened at all in the usual case.
    if (::stat(path.c_str(), &st) != 0) return systemWords(errno);
    if (S_ISDIR(st.st_mode)) return "it is a folder";
    if (!S_ISREG(st.st_mode)) return "it is not a regular file";
    // Non-blocking, so a file that became a FIFO since the look above does
    // not hang this open either.
    Fd f{::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)};
    if (f.fd < 0) return systemWords(errno);
    // Asks the open descriptor, not the path, so a file swapped in since the first look is caught
    // and the size below belongs to what was opened.
    if (::fstat(f.fd, &st) != 0 || !S_ISREG(st.st_mode)) return "it is not a regular file";
    // A size of 0 is not always the truth: the system's own files
    // (/proc, /sys) have content their size does not tell.
    if (st.st_size == 0 && !hasContent(f.fd)) return "it is empty";
    const auto props = ScanImage::sourceProperties(path);
    const std::int64_t memory = Memory::physical();
    // The size test needs known dimensions and a known memory size; where either is missing the
    // file passes.
    if (props && props->pixelWidth > 0 && props->pixelHeight > 0 && memory > 0 &&
        HotFolderEngine::estimatedBytes(path) > memory)
        return "it is too large to repair on this computer";
    return std::nullopt;
}

std::string whyUnopenable(const fs::path& path) {
    if (auto why = beforeOpening(path)) return *why;
    // Opened afresh, as beforeOpening has closed its own descriptor; the file may have gone in
    // between.
    Fd f{::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)};
    if (f.fd < 0) return systemWords(errno);
    if (!hasImageSignature(f.fd)) return "it is not a TIFF, JPEG, PNG or DNG image";
    // Only incomplete counts: unknown goes on to the next test. This test goes by extension and
    // leaves a name such as "a.dng" unjudged, hence the container test for raw files below.
    if (FileCompleteness::check(path) == FileCompleteness::Verdict::incomplete) return "it is cut short";
    if (ScanImage::isRaw(path) && FileCompleteness::checkContainer(path) == FileCompleteness::Verdict::incomplete)
        return "it is cut short";
    return unreadablePicture;
}

std::string whyUnwritable(const fs::path& dest, std::uint64_t bytes) {
    // A bare "a.tif" has no parent path and is written to the current folder.
    const fs::path folder = dest.has_parent_path() ? dest.parent_path() : fs::path(".");
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0)
        return errno == ENOENT ? "the folder " + quoted(folder) + " does not exist" : systemWords(errno);
    if (!S_ISDIR(st.st_mode)) return quoted(folder) + " is not a folder";
    // Zero or less means no limit or no answer, and the test is skipped. The length is counted in
    // bytes, so accented letters in UTF-8 weigh more than one.
    const long nameMax = ::pathconf(folder.c_str(), _PC_NAME_MAX);
    if (nameMax > 0 && dest.filename().string().size() > static_cast<std::size_t>(nameMax))
        return "its name is too long";
    // A missing dest is the normal case and says nothing. The name's own length was tested above,
    // so ENAMETOOLONG here points to the whole path.
    if (::stat(dest.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return "it is a folder";
    } else if (errno == ENAMETOOLONG) {
        return "its path is too long";
    }
    struct statvfs vfs {};
    const bool known = ::statvfs(folder.c_str(), &vfs) == 0;
    if (known && (vfs.f_flag & ST_RDONLY)) return "its disk is read-only";
    // A folder of the kernel's (/proc, /sys) has no blocks at all: a write
    // there fails for that, not for a full disk.
    if (known && vfs.f_blocks == 0) return "the folder " + quoted(folder) + " is on no disk";
    if (::access(folder.c_str(), W_OK) != 0)
        return errno == EROFS ? "its disk is read-only" : "you may not write in the folder " + quoted(folder);
    // Blocks open to ordinary users times their size: 1000 of 4096 bytes leave 4096000. The cast
    // keeps the product in 64 bits.
    if (known && static_cast<std::uint64_t>(vfs.f_bavail) * vfs.f_frsize < bytes) return "its disk is full";
    return "it could not be written there";
}

namespace {
// Shared by writer and reader of the message. It takes several bytes in UTF-8, so positions after
// it are found with its size, not by adding one.
const std::string dash = "\u2014";
}

// An empty message, the bare one with the name and the bare one without it get a reason, as in
// "Couldn't save a.tif", the dash, "its disk is full".
std::string savingFailure(const std::string& message, const fs::path& dest, std::uint64_t bytes) {
    const std::string bare = "Couldn't save " + dest.filename().string();
    if (!message.empty() && message != bare && message != "Couldn't save ") return message;
    return "Couldn't save " + shownName(dest) + dash + whyUnwritable(dest, bytes);
}

std::optional<std::string> reasonOf(const std::string& message) {
    const auto at = message.find(dash);
    // A dash with nothing after it gives none, not an empty reason.
    if (at == std::string::npos || at + dash.size() >= message.size()) return std::nullopt;
    return message.substr(at + dash.size());
}

}  // namespace derodedo::FileTrouble
