#include "platform/ExitLog.h"

#include "platform/DebugLog.h"

#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <typeinfo>

namespace derodedo::exitlog {

namespace {

// Everything a handler reads is prepared before any signal can come.
char gLogPath[4096];
bool gLogToFile = false;
long gOffset = 0;  // seconds east of UTC when installed
char gNames[65][16];
std::atomic<bool> gInstalled{false};
std::atomic<bool> gEnded{false};

// Deadly by default, raised by no bug of ours, and answered by no one else:
// logged, then let end the process as they would have. SIGTERM and SIGINT
// (and SIGHUP, in the window) are quit requests of the shell's; the fatal
// ones (SIGSEGV, SIGABRT, …) are the crash marker's; SIGPROF is the stall
// watch's.
constexpr int kDeadly[] = {SIGHUP, SIGQUIT, SIGTRAP, SIGUSR1, SIGUSR2, SIGALRM, SIGXCPU, SIGXFSZ, SIGVTALRM, SIGSYS,
                           SIGSTKFLT, SIGPWR};

struct Line {
    char buf[256];
    std::size_t n = 0;
    void add(const char* s) {
        while (*s && n + 1 < sizeof buf) buf[n++] = *s++;
    }
    void two(long v) {
        add(v < 10 ? "0" : "");
        number(static_cast<unsigned long>(v));
    }
    void number(unsigned long v) {
        char digits[24];
        int k = 0;
        do {
            digits[k++] = static_cast<char>('0' + v % 10);
            v /= 10;
        } while (v && k < 24);
        while (k > 0 && n + 1 < sizeof buf) buf[n++] = digits[--k];
    }
};

void appendToLog(const Line& line) {
    if (!gLogToFile) return;
    const int fd = ::open(gLogPath, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return;
    std::size_t off = 0;
    while (off < line.n) {
        const ssize_t w = ::write(fd, line.buf + off, line.n - off);
        if (w <= 0) break;
        off += static_cast<std::size_t>(w);
    }
    ::close(fd);
}

void onDeadly(int sig) {
    signalLine(sig, "ended the program");
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    ::sigemptyset(&dfl.sa_mask);
    ::sigaction(sig, &dfl, nullptr);
    ::raise(sig);
}

void onExit() {
    if (gEnded.load()) return;
    dlog("exit: the program ended through exit(), outside the quit");
}

std::terminate_handler gPreviousTerminate = nullptr;

void onTerminate() {
    std::string what = "an unknown exception";
    if (const std::exception_ptr e = std::current_exception()) {
        try {
            std::rethrow_exception(e);
        } catch (const std::exception& ex) {
            what = std::string("the exception \u201c") + ex.what() + "\u201d";
        } catch (...) {
        }
    } else {
        what = "std::terminate without an exception";
    }
    dlog("exit: ended by " + what + " that nothing caught; a crash note follows");
    gEnded = true;
    if (gPreviousTerminate) gPreviousTerminate();
    std::abort();
}

}  // namespace

void signalLine(int sig, const char* what) {
    Line line;
    const long now = static_cast<long>(::time(nullptr)) + gOffset;
    const long day = ((now % 86400) + 86400) % 86400;
    line.two(day / 3600);
    line.add(":");
    line.two(day / 60 % 60);
    line.add(":");
    line.two(day % 60);
    line.add(" exit: signal ");
    line.number(static_cast<unsigned long>(sig > 0 ? sig : 0));
    if (sig > 0 && sig < 65 && gNames[sig][0]) {
        line.add(" (SIG");
        line.add(gNames[sig]);
        line.add(")");
    }
    line.add(" ");
    line.add(what);
    line.add("\n");
    appendToLog(line);
}

void install() {
    if (gInstalled.exchange(true)) return;
    if (!dlogUnderTest()) {
        const std::string& path = dlogPath();
        const std::size_t n = std::min(sizeof gLogPath - 1, path.size());
        std::memcpy(gLogPath, path.data(), n);
        gLogPath[n] = '\0';
        gLogToFile = n > 0;
    }
    const time_t now = ::time(nullptr);
    struct tm local {};
    if (::localtime_r(&now, &local)) gOffset = local.tm_gmtoff;
    for (int sig = 1; sig < 65; ++sig) {
        const char* name = ::sigabbrev_np(sig);
        if (!name) continue;
        std::strncpy(gNames[sig], name, sizeof gNames[sig] - 1);
    }
    // A peer that went away (a hand-off's socket, a closed pipe) fails the
    // one write; by default it would end the program without a word.
    ::signal(SIGPIPE, SIG_IGN);
    struct sigaction sa {};
    sa.sa_handler = onDeadly;
    ::sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESETHAND;
    for (int sig : kDeadly) {
        struct sigaction old {};
        // A signal someone already answers (or ignores) is left to them.
        if (::sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_DFL) ::sigaction(sig, &sa, nullptr);
    }
    gPreviousTerminate = std::set_terminate(onTerminate);
    // Logged before the exit() line is registered, so that the log's own
    // state outlives that line at exit.
    dlog("launch: pid " + std::to_string(::getpid()));
    std::atexit(onExit);
}

void ended(int status, const std::string& how) {
    gEnded = true;
    dlog("exit: status " + std::to_string(status) + (how.empty() ? std::string() : ", " + how));
}

}  // namespace derodedo::exitlog
