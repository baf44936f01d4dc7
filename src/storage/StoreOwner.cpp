/*
 * Gives the store one owner at a time through an exclusive flock on owner.lock. A null result
 * means the lock is held elsewhere; other failures still yield an owner, but without a lock.
 */
#include "platform/DebugLog.h"
#include "storage/FileOps.h"
#include "storage/SessionStore.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace derodedo::SessionStore {

// Closing the descriptor releases the lock; -1 marks an owner without a file.
Ownership::~Ownership() {
    if (fd_ >= 0) ::close(fd_);
}

std::unique_ptr<Ownership> claimOwnership() {
    const fs::path file = directory() / "owner.lock";
    const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        dlog("store: cannot open " + file.string() + " (" + storefs::errorText(errno) + ")—owned unlocked");
        return std::unique_ptr<Ownership>(new Ownership(-1));
    }
    bool locked = true;
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR) continue;
        // Saved at once, since later calls may change errno.
        const int error = errno;
        if (error == EWOULDBLOCK) {
            ::close(fd);
            return nullptr;
        }
        dlog("store: no lock on " + file.string() + " (" + storefs::errorText(error) + ")—owned unlocked");
        locked = false;
        break;
    }
    std::unique_ptr<Ownership> owner(new Ownership(fd));
    // Runs only after the claim is settled, and is told whether the lock was really obtained.
    removeLeftoverTemporaries(locked);
    return owner;
}

}  // namespace derodedo::SessionStore
