/*
 * One thread sleeps in poll on two descriptors, inotify for changes and an eventfd for the end. It
 * turns events into a map from watch number to folder and a record of writes per file, both
 * guarded by lock_, which callers on other threads take too. The activity callback runs after the
 * lock is released, so it may ask writtenSinceClose without a deadlock.
 */
#include "hotfolder/FolderWatch.h"

#include "hotfolder/HotFolderEngine.h"
#include "platform/DebugLog.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

namespace derodedo {

namespace fs = std::filesystem;

namespace {

// IN_ONLYDIR makes the watch fail if the path has turned into something other than a folder.
constexpr std::uint32_t mask = IN_CREATE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM | IN_DELETE |
                               IN_ATTRIB | IN_ONLYDIR;

// Keeps the per-file record small: only the latest files matter.
constexpr std::size_t mostFiles = 20000;

}  // namespace

FolderWatch::FolderWatch(fs::path input, fs::path output, std::function<void()> activity)
    : input_(std::move(input)), output_(std::move(output)), activity_(std::move(activity)) {
    fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    stopFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (fd_ < 0 || stopFd_ < 0) {
        if (fd_ >= 0) ::close(fd_);
        // Without both descriptors no thread starts, and -1 is what running() reports. An eventfd
        // that did open is left to the destructor.
        fd_ = -1;
        return;
    }
    // The first walk of the tree happens on the watch thread too: a deep In
    // must not hold up the caller.
    thread_ = std::thread([this] {
        {
            std::lock_guard guard(lock_);
            addTree(input_);
        }
        run();
    });
}

// The order is signal, join, close: closing first could let the system reuse a number the thread
// is still polling.
FolderWatch::~FolderWatch() {
    if (stopFd_ >= 0) {
        std::uint64_t one = 1;
        [[maybe_unused]] auto n = ::write(stopFd_, &one, sizeof one);
    }
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) ::close(fd_);
    if (stopFd_ >= 0) ::close(stopFd_);
}

// Affects folders entered from now on; watches already placed stay.
void FolderWatch::setWatched(std::optional<std::vector<std::string>> watched) {
    std::lock_guard guard(lock_);
    watched_ = std::move(watched);
}

std::optional<bool> FolderWatch::writtenSinceClose(const fs::path& file) const {
    std::lock_guard guard(lock_);
    auto it = written_.find(file.lexically_normal().string());
    if (it == written_.end()) return std::nullopt;
    return it->second;
}

// Call with lock_ held, as it reads watched_. The input folder passes before the name tests, so a
// dot in its own name does not shut it out. The output folder is compared by identity, so another
// spelling of its path is caught too.
bool FolderWatch::enters(const fs::path& dir) const {
    const std::string name = dir.filename().string();
    if (dir == input_) return true;
    if (name.empty() || name[0] == '.' || HotFolderEngine::isOwnFolderName(name)) return false;
    std::error_code ec;
    if (fs::equivalent(dir, output_, ec)) return false;
    if (watched_) {
        std::string rel = dir.lexically_relative(input_).string();
        if (HotFolderEngine::reach(rel, watched_) == HotFolderEngine::Reach::outside) return false;
    }
    return true;
}

void FolderWatch::add(const fs::path& dir) {
    const int wd = ::inotify_add_watch(fd_, dir.c_str(), mask);
    if (wd >= 0) {
        // Watching a folder again returns its old number, so this line also gives a folder renamed
        // within the tree its new path.
        dirs_[wd] = dir;
    } else if (errno == ENOSPC && !limitLogged_) {
        limitLogged_ = true;
        dlog("hotfolder: the system's limit of watched folders is reached; new scans are found by the regular look");
    }
}

// Call with lock_ held. The watch is placed before the listing, so a sub-folder made meanwhile
// shows up in one or the other. Links are not followed, which keeps a loop of links from recursing
// without end.
void FolderWatch::addTree(const fs::path& dir) {
    if (!enters(dir)) return;
    add(dir);
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        if (it->is_directory(ec) && !it->is_symlink(ec)) addTree(it->path());
    }
}

void FolderWatch::run() {
    // Room for 16 events with the longest names; a buffer too small for the next event would make
    // read fail.
    alignas(inotify_event) char buf[16 * (sizeof(inotify_event) + NAME_MAX + 1)];
    pollfd fds[2] = {{fd_, POLLIN, 0}, {stopFd_, POLLIN, 0}};
    for (;;) {
        const int r = ::poll(fds, 2, -1);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0 || (fds[1].revents & POLLIN)) return;
        bool any = false;
        // Reads until the non-blocking descriptor is empty, so a burst leads to one activity call.
        for (;;) {
            const ssize_t n = ::read(fd_, buf, sizeof buf);
            if (n <= 0) break;
            std::lock_guard guard(lock_);
            for (char* p = buf; p < buf + n;) {
                auto* e = reinterpret_cast<inotify_event*>(p);
                // Events vary in length with their names. The step comes before the tests because
                // the continues below rely on it.
                p += sizeof(inotify_event) + e->len;
                any = true;
                // Overflow names no folder, but any is already set, so activity is still called.
                if (e->mask & IN_Q_OVERFLOW) continue;
                // The kernel has dropped this watch, as it does when the folder is deleted, so its
                // number is forgotten.
                if (e->mask & IN_IGNORED) {
                    dirs_.erase(e->wd);
                    continue;
                }
                auto d = dirs_.find(e->wd);
                if (d == dirs_.end() || e->len == 0) continue;
                const fs::path path = d->second / e->name;
                if (e->mask & IN_ISDIR) {
                    // Files may have arrived before the watch did; the activity call covers them,
                    // as no record is made here.
                    if (e->mask & (IN_CREATE | IN_MOVED_TO)) addTree(path);
                    continue;
                }
                const std::string key = path.lexically_normal().string();
                if (e->mask & IN_MODIFY) {
                    // Clearing forgets older files, for which writtenSinceClose then answers none.
                    if (written_.size() >= mostFiles) written_.clear();
                    written_[key] = true;
                } else if (e->mask & IN_CLOSE_WRITE) {
                    written_[key] = false;
                } else if (e->mask & (IN_DELETE | IN_MOVED_FROM)) {
                    written_.erase(key);
                }
            }
        }
        if (any && activity_) activity_();
    }
}

}  // namespace derodedo
