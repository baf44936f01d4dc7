/*
 * Carries signals over to the event loop: the handler writes the signal's number as one byte into
 * a socket pair, and a notifier on the other end reads it and calls the quit function. The
 * descriptors are file-level because a signal handler is given no object to work with.
 */
#include "app/shell/QuitSignals.h"

#include "platform/DebugLog.h"

#include <QSocketNotifier>

#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace derodedo::shell {

namespace {

int pipeFds[2] = {-1, -1};

void onSignal(int sig) {
    // write() may change errno, which the interrupted code may be about to read.
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(sig);
    [[maybe_unused]] ssize_t n = ::write(pipeFds[0], &byte, 1);
    errno = saved;
}

}  // namespace

QuitSignals::QuitSignals(std::function<void(int)> quit, QObject* parent) : QObject(parent), quit_(std::move(quit)) {
    // Non-blocking on both ends: a full buffer cannot stall the handler, and the read loop below
    // stops once the bytes run out.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, pipeFds) != 0) {
        dlog("quit: no signal pipe; SIGTERM ends the process at once");
        return;
    }
    notifier_ = new QSocketNotifier(pipeFds[1], QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, [this] {
        unsigned char byte = 0;
        while (::read(pipeFds[1], &byte, 1) == 1) {
            dlog("quit: signal " + std::to_string(byte) + " received");
            if (quit_) quit_(byte);
        }
    });
    struct sigaction sa {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &sa, nullptr);
    ::sigaction(SIGINT, &sa, nullptr);
    // The terminal the window was started from went away: the window stays
    // its own and quits as asked, its work written, rather than vanish.
    ::sigaction(SIGHUP, &sa, nullptr);
}

QuitSignals::~QuitSignals() {
    // The default actions come back first, so that no handler writes to a descriptor closed below.
    std::signal(SIGTERM, SIG_DFL);
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGHUP, SIG_DFL);
    delete notifier_;
    notifier_ = nullptr;
    for (int& fd : pipeFds) {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
}

}  // namespace derodedo::shell
