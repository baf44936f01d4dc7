// Exact copies of unchanged images.
//
// The full copy is the bytes, the permission bits and the user extended
// attributes; a file system that refuses the attributes gets the bytes
// alone. The copy goes to a hidden temporary name beside the destination and
// is moved into place without replacing anything, so the destination either
// holds a complete copy or does not exist.

#include "app/state/AppState.h"
#include "platform/AtomicFile.h"
#include "platform/DebugLog.h"
#include "platform/GuardedDelete.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <vector>

namespace derodedo {

namespace {

// Owns one descriptor and closes it when it goes out of scope, so the early error returns in
// copyFile leak nothing. Copying is deleted because two owners would close the same number twice,
// and the second close could hit a file opened in between.
class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

bool destinationFull(int e) { return e == ENOSPC || e == EFBIG || e == EDQUOT; }

// Copies the bytes; 0 or errno. A destination that fills up ends the copy
// early without an error: the size check then tells the user it may be
// full, which says more than the write error would.
int copyBytes(int in, int out) {
    bool plain = false;
    std::vector<char> buf;
    while (true) {
        ssize_t n;
        if (!plain) {
            n = ::copy_file_range(in, nullptr, out, nullptr, 1 << 30, 0);
            // These errors mean the kernel copy cannot serve this pair of files, not that the copy
            // failed. With null offsets copy_file_range moves both descriptors' own positions, so
            // the read and write loop carries on from wherever it stopped instead of starting
            // again.
            if (n < 0 && (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP)) {
                plain = true;
                continue;
            }
        } else {
            if (buf.empty()) buf.resize(1 << 20);
            n = ::read(in, buf.data(), buf.size());
            if (n > 0) {
                std::size_t done = 0;
                // A write may take fewer bytes than it was given. If 1,000,000 of 1,048,576 bytes
                // go out, the next turn writes the remaining 48,576 before anything more is read.
                while (done < static_cast<std::size_t>(n)) {
                    const ssize_t w = ::write(out, buf.data() + done, static_cast<std::size_t>(n) - done);
                    if (w < 0) {
                        if (errno == EINTR) continue;
                        return destinationFull(errno) ? 0 : errno;
                    }
                    done += static_cast<std::size_t>(w);
                }
            }
        }
        if (n == 0) return 0;
        if (n < 0) {
            if (errno == EINTR) continue;
            return destinationFull(errno) ? 0 : errno;
        }
    }
}

// Each list or value is asked for its size first and then fetched. One that grows in between no
// longer fits and comes back as an error, which sends copyVerbatim to its data-only attempt. A
// source whose file system has no attributes counts as having nothing to copy.
int copyUserAttributes(int in, int out) {
    const ssize_t len = ::flistxattr(in, nullptr, 0);
    if (len < 0) return errno == ENOTSUP ? 0 : errno;
    if (len == 0) return 0;
    std::vector<char> names(static_cast<std::size_t>(len));
    const ssize_t got = ::flistxattr(in, names.data(), names.size());
    if (got < 0) return errno;
    // The list is names laid end to end, each closed by a zero byte. For "user.a" followed by
    // another name, the first step moves i from 0 to 7: six characters and the terminator.
    for (std::size_t i = 0; i < static_cast<std::size_t>(got);) {
        const std::string name(names.data() + i);
        i += name.size() + 1;
        if (name.rfind("user.", 0) != 0) continue;
        const ssize_t vlen = ::fgetxattr(in, name.c_str(), nullptr, 0);
        if (vlen < 0) return errno;
        std::vector<char> value(static_cast<std::size_t>(vlen));
        const ssize_t vgot = ::fgetxattr(in, name.c_str(), value.data(), value.size());
        if (vgot < 0) return errno;
        if (::fsetxattr(out, name.c_str(), value.data(), static_cast<std::size_t>(vgot), 0) != 0) return errno;
    }
    return 0;
}

// 0 or errno. `full` adds the permission bits and the user attributes.
int copyFile(const std::filesystem::path& src, const std::filesystem::path& tmp, bool full) {
    Fd in(::open(src.c_str(), O_RDONLY | O_CLOEXEC));
    if (in.get() < 0) return errno;
    struct stat st {};
    if (::fstat(in.get(), &st) != 0) return errno;
    // O_EXCL makes a leftover file under the temporary name an error, so copyVerbatim has to
    // remove the first attempt before it tries again. Mode 0600 keeps the half-written file
    // private to its owner.
    Fd out(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (out.get() < 0) return errno;
    if (int e = copyBytes(in.get(), out.get())) return e;
    if (full) {
        if (::fchmod(out.get(), st.st_mode & 07777) != 0) return errno;
        if (int e = copyUserAttributes(in.get(), out.get())) return e;
    }
    if (::fsync(out.get()) != 0 && !destinationFull(errno)) return errno;
    return 0;
}

// Empty when the file cannot be examined; the size comparison in copyVerbatim then does not take
// place.
std::optional<std::int64_t> fileSize(const std::filesystem::path& p) {
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0) return std::nullopt;
    return static_cast<std::int64_t>(st.st_size);
}

// Never replaces dst: an existing destination is an error.
int moveNoReplace(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    // Only a kernel or file system without the no-replace flag goes on to the link. An existing
    // destination leaves here as EEXIST, and link refuses one as well, so both ways keep the
    // promise. After the link both names lead to the same file, and removing the temporary one
    // completes the move.
    if (errno != EINVAL && errno != ENOSYS) return errno;
    if (::link(from.c_str(), to.c_str()) != 0) return errno;
    guarded::removeFileByName(from);
    return 0;
}

}  // namespace

// True only when the export would apply nothing and the file type stays the same. Any new edit or
// export setting that changes pixels needs its own test here, or the export would hand out the
// file without it.
bool VerbatimCopyFacet::canCopyVerbatim(const ImageDoc& doc) const {
    const auto& s = self();
    if (doc.holdsRepair() || doc.pendingReheal) return false;
    if (!doc.adjust.isIdentity()) return false;
    if (doc.cropPixels()) return false;
    // The user's turn counts only when exports apply it. The wrap makes full circles harmless:
    // -360 and 720 give 0, while -90 gives 270 and rules the copy out.
    if (s.exportRotated.get() && ((doc.rotation.get() % 360) + 360) % 360 != 0) return false;
    // Compared with exactly zero, stricter than the export's own threshold: an angle of 0.0005
    // rules out the copy although writeUserFile would not rotate by it.
    if (doc.straighten.get() != 0) return false;
    if (s.exportPrintSize->mode != PrintSize::Mode::keep) return false;
    auto lower = [](std::string t) {
        for (auto& c : t) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return t;
    };
    std::string ext = doc.url.extension().string();
    if (!ext.empty() && ext.front() == '.') ext.erase(0, 1);
    ext = lower(ext);
    const std::string out = lower(s.exportFormat->ext(doc.url));
    // Both sides must come from the same pair of spellings: a jpeg source with jpg output may be
    // copied, a jpg source with tif output may not.
    auto both = [&](const char* a, const char* b) { return (ext == a || ext == b) && (out == a || out == b); };
    return ext == out || both("jpg", "jpeg") || both("tif", "tiff");
}

std::optional<std::string> VerbatimCopyFacet::copyVerbatim(const std::filesystem::path& src,
                                                           const std::filesystem::path& dst) {
    const std::filesystem::path tmp = atomicfile::temporaryBeside(dst);
    const std::string name = src.filename().string();
    if (int e = copyFile(src, tmp, true)) {
        guarded::removeFileByName(tmp);
        const std::string reason = "errno " + std::to_string(e);
        if (int e2 = copyFile(src, tmp, false)) {
            guarded::removeFileByName(tmp);
            dlog("exportcopy: " + name + "—full copy failed (" + reason + "); data-only copy failed too (errno " +
                 std::to_string(e2) + " " + std::strerror(e2) + ")");
            // The user is told the first attempt's error; the second one goes to the log only.
            return "could not be copied—" + std::string(std::strerror(e));
        }
        dlog("exportcopy: " + name + "—full copy refused (" + reason + "); copied the bytes alone");
    }
    const auto srcSize = fileSize(src), tmpSize = fileSize(tmp);
    if (srcSize && tmpSize && *srcSize != *tmpSize) {
        guarded::removeFileByName(tmp);
        return "copied short (" + std::to_string(*tmpSize) + " of " + std::to_string(*srcSize) +
               " bytes)—the destination may be full";
    }
    if (int e = moveNoReplace(tmp, dst)) {
        guarded::removeFileByName(tmp);
        return "could not be copied—" + std::string(std::strerror(e));
    }
    return std::nullopt;
}

}  // namespace derodedo
