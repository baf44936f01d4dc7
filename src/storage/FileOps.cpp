/*
 * Wraps the POSIX file calls the store uses, reporting failure through return values. New content
 * goes to a temporary name, is synced and then takes the destination's name, so readers see the
 * old file or the complete new one. Failures of writeNew(), writeAtomically() and move() leave
 * their text in a per-thread slot, which SessionStore reads back through lastWriteFailure(). A
 * fault hook in writeNew() lets tests make chosen paths fail.
 */
#include "storage/FileOps.h"

#include "platform/LargeMemory.h"

#include "platform/AtomicFile.h"
#include "platform/GuardedDelete.h"
#include "storage/SessionStore.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <limits>
#include <memory>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace derodedo::storefs {

std::string errorText(int err) { return std::strerror(err); }

namespace {
// One slot per thread: a failure on a writer thread is not visible from another, so it must be
// asked for on the thread that wrote.
thread_local std::string lastFailure_;

// Set by a test's main thread while the store's writers read it.
std::atomic<std::shared_ptr<const SessionStore::WriteFault>> fault;

// The local shared pointer keeps the hook alive during the call even if another thread replaces it
// meanwhile. 0 means no fault; other values are treated as an errno.
int injectedFault(const fs::path& p) {
    const auto f = fault.load();
    return f && *f ? (*f)(p) : 0;
}
}  // namespace

std::string failure(int err) {
    lastFailure_ = errorText(err);
    return lastFailure_;
}
void noteFailure(const std::string& why) { lastFailure_ = why; }
std::string lastFailure() { return lastFailure_; }

namespace {
// A large read buffer asks for huge pages before it is touched: one page fault
// per 4 KB can cost more than reading the file.
void reserveLarge(std::vector<std::uint8_t>& v, std::size_t bytes) {
    // reserve() allocates without touching the pages, while the resize() that follows in readAll()
    // fills them with zeros. The advice has to fall between the two.
    v.reserve(bytes);
    memory::adviseHugePages(v.data(), bytes);
}

// The thread's slot is filled even when the caller passes no `error`.
void setError(std::string* error, int err) {
    const std::string text = failure(err);
    if (error) *error = text;
}
}  // namespace

// Follows symbolic links. Size is set for regular files only, so a directory has a date but no
// size, and an inode number too large for a signed 64-bit value is left unset.
std::optional<Attributes> attributes(const fs::path& p) {
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0) return std::nullopt;
    Attributes a;
    if (S_ISREG(st.st_mode)) a.size = static_cast<std::int64_t>(st.st_size);
    a.modified = StoreDate::fromTimespec(st.st_mtim);
    if (static_cast<std::uint64_t>(st.st_ino) <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        a.inode = static_cast<std::int64_t>(st.st_ino);
    return a;
}

bool exists(const fs::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0;
}

std::optional<std::vector<std::uint8_t>> readAll(const fs::path& p) {
    int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    struct stat st {};
    // Checked on the open descriptor, so type and size belong to the very file being read, even if
    // the path is replaced meanwhile.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return std::nullopt;
    }
    std::vector<std::uint8_t> out;
    reserveLarge(out, static_cast<std::size_t>(st.st_size));
    out.resize(static_cast<std::size_t>(st.st_size));
    std::size_t got = 0;
    for (;;) {
        // Room is needed even at the expected end, because a read of zero bytes also returns 0. A
        // 100-byte file fills the buffer, which grows to 65636; the next read returns 0 and the
        // final resize cuts it back to 100.
        if (got == out.size()) out.resize(out.size() + 65536);  // the file grew meanwhile
        ssize_t n = ::read(fd, out.data() + got, out.size() - got);
        if (n < 0) {
            if (errno == EINTR) continue;
            ::close(fd);
            return std::nullopt;
        }
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    ::close(fd);
    out.resize(got);
    return out;
}

bool writeNew(const fs::path& p, std::span<const std::uint8_t> bytes, std::string* error) {
    if (const int e = injectedFault(p)) {
        setError(error, e);
        return false;
    }
    // O_EXCL makes an existing file an error instead of overwriting it.
    int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) {
        setError(error, errno);
        return false;
    }
    const std::uint8_t* q = bytes.data();
    std::size_t left = bytes.size();
    int err = 0;
    while (left > 0) {
        // A write may take fewer bytes than asked, so pointer and remainder move on by what was
        // accepted.
        ssize_t n = ::write(fd, q, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            err = errno;
            break;
        }
        q += n;
        left -= static_cast<std::size_t>(n);
    }
    // Synced before the caller renames it, so the final name does not come to stand for data still
    // unwritten. The first error is kept; a later one from close() does not replace it.
    if (err == 0 && ::fsync(fd) != 0) err = errno;
    if (::close(fd) != 0 && err == 0) err = errno;
    if (err != 0) {
        // An incomplete file is not left behind. The error sits in `err`, so the removal cannot
        // disturb it.
        guarded::removeFileByName(p);
        setError(error, err);
        return false;
    }
    return true;
}

fs::path temporaryFor(const fs::path& dest) { return atomicfile::temporaryBeside(dest); }

bool writeAtomically(const fs::path& dest, std::span<const std::uint8_t> bytes, std::string* error) {
    fs::path tmp = temporaryFor(dest);
    if (!writeNew(tmp, bytes, error)) return false;
    if (!atomicfile::commit(tmp, dest)) {
        setError(error, errno);
        return false;
    }
    return true;
}

bool writeAtomically(const fs::path& dest, const std::string& text, std::string* error) {
    return writeAtomically(dest, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), error);
}

// Replaces an existing target in one step. There is no fallback to copying, so a move between file
// systems fails and the source stays.
bool move(const fs::path& from, const fs::path& to, std::string* error) {
    if (::rename(from.c_str(), to.c_str()) == 0) return true;
    setError(error, errno);
    return false;
}

bool copyAtomically(const fs::path& from, const fs::path& to) {
    fs::path tmp = temporaryFor(to);
    // A link costs no copying but shares its data with the source: it preserves the old bytes only
    // as long as the source is replaced and not rewritten in place. Where linking fails, the bytes
    // are copied.
    if (::link(from.c_str(), tmp.c_str()) != 0) {
        auto bytes = readAll(from);
        if (!bytes || !writeNew(tmp, *bytes)) return false;
    }
    if (::rename(tmp.c_str(), to.c_str()) != 0) {
        guarded::removeFileByName(tmp);
        return false;
    }
    return true;
}

bool remove(const fs::path& p) { return guarded::removeStoreFile(p); }

// Full paths in the order the directory yields them, unsorted and with hidden names included. None
// means the directory could not be opened, unlike an empty list.
std::optional<std::vector<fs::path>> list(const fs::path& dir) {
    DIR* d = ::opendir(dir.c_str());
    if (!d) return std::nullopt;
    std::vector<fs::path> out;
    while (dirent* e = ::readdir(d)) {
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
        out.push_back(dir / e->d_name);
    }
    ::closedir(d);
    return out;
}

}  // namespace derodedo::storefs

namespace derodedo::SessionStore {

std::string lastWriteFailure() { return storefs::lastFailure(); }
void clearWriteFailure() { storefs::noteFailure({}); }

void setWriteFault(WriteFault f) {
    // An empty function is stored as a null pointer, which switches the faults off.
    storefs::fault.store(f ? std::make_shared<const WriteFault>(std::move(f)) : nullptr);
}

}  // namespace derodedo::SessionStore
