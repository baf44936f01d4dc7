/*
 * Writes a small crash note when a fatal signal arrives, then lets that signal end the process.
 * install() fills fixed buffers with the folder, version and build beforehand, so onFatal() need
 * not build those strings at crash time. The handler formats its text through Line, on the stack,
 * and writes it straight to a descriptor.
 */
#include "platform/CrashMarker.h"

#include "platform/BuildInfo.h"
#include "platform/ExitLog.h"
#include "platform/Paths.h"

#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <string>

namespace derodedo::crashmarker {
namespace {

// Everything the handler needs is prepared before any signal can come.
char gFolder[4096];
char gVersion[256];
char gBuild[256];
// After a stack overflow the normal stack has no room for a handler, so it runs on this one.
alignas(16) char gAltStack[64 * 1024];
std::atomic<bool> gInstalled{false};
constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};

// Appends text to a fixed buffer, never past its end.
struct Line {
    char buf[512];
    std::size_t n = 0;
    void add(const char* s) {
        while (*s && n + 1 < sizeof buf) buf[n++] = *s++;
    }
    // Digits come out lowest first and are copied backwards: 26 in base 16 yields "a", then "1",
    // and is added as "1a". The do loop lets zero print as "0".
    void addNumber(unsigned long long v, int base = 10) {
        char digits[32];
        int k = 0;
        do {
            const int d = static_cast<int>(v % base);
            digits[k++] = static_cast<char>(d < 10 ? '0' + d : 'a' + d - 10);
            v /= base;
        } while (v && k < 32);
        while (k > 0 && n + 1 < sizeof buf) buf[n++] = digits[--k];
    }
    void write(int fd) const {
        std::size_t off = 0;
        while (off < n) {
            const ssize_t w = ::write(fd, buf + off, n - off);
            if (w <= 0) return;
            off += static_cast<std::size_t>(w);
        }
    }
};

void onFatal(int sig, siginfo_t* info, void*) {
    exitlog::signalLine(sig, "ended the program; a crash note is in the CrashReports folder");
    Line path;
    path.add(gFolder);
    path.add("/Derodedo-");
    path.addNumber(static_cast<unsigned long long>(::time(nullptr)));
    path.add("-");
    path.addNumber(static_cast<unsigned long long>(::getpid()));
    path.add(".crash");
    // add() stops one short of the buffer's end, so this index is in range even for a cut path.
    path.buf[path.n] = '\0';
    const int fd = ::open(path.buf, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd >= 0) {
        Line text;
        text.add("signal ");
        text.addNumber(static_cast<unsigned long long>(sig));
        text.add("\naddress 0x");
        text.addNumber(reinterpret_cast<unsigned long long>(info ? info->si_addr : nullptr), 16);
        text.add("\nversion ");
        text.add(gVersion);
        text.add("\nbuild ");
        text.add(gBuild);
        text.add("\nbacktrace:\n");
        text.write(fd);
        void* frames[64];
        const int count = ::backtrace(frames, 64);
        ::backtrace_symbols_fd(frames, count, fd);
        ::close(fd);
    }
    // The default action, once more, for the same signal.
    struct sigaction dfl {};
    // The signal stays blocked while its handler runs, so the one raised below is pending until
    // the handler returns and then takes the default action.
    dfl.sa_handler = SIG_DFL;
    ::sigemptyset(&dfl.sa_mask);
    ::sigaction(sig, &dfl, nullptr);
    ::raise(sig);
}

// Cuts text that does not fit. The size must be at least 1, or size - 1 wraps around.
void copyInto(char* dst, std::size_t size, const std::string& s) {
    const std::size_t n = std::min(size - 1, s.size());
    std::memcpy(dst, s.data(), n);
    dst[n] = '\0';
}

}  // namespace

std::filesystem::path folder() { return paths::appState() / "CrashReports"; }

void install() {
    if (gInstalled.exchange(true)) return;
    const auto dir = folder();
    paths::ensureDirectory(dir);
    copyInto(gFolder, sizeof gFolder, dir.string());
    copyInto(gVersion, sizeof gVersion, std::string(buildinfo::projectVersion()));
    copyInto(gBuild, sizeof gBuild, std::string(buildinfo::buildID()));
    // The first backtrace loads the unwinder; it must not happen in the handler.
    void* warm[2];
    ::backtrace(warm, 2);
    // An alternate stack belongs to the calling thread alone; other threads run the handler on
    // their own stack.
    stack_t ss{};
    ss.ss_sp = gAltStack;
    ss.ss_size = sizeof gAltStack;
    ::sigaltstack(&ss, nullptr);
    struct sigaction sa {};
    sa.sa_sigaction = onFatal;
    sa.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESETHAND;
    ::sigemptyset(&sa.sa_mask);
    // Handlers go in last, once the buffers they read are filled.
    for (int s : kSignals) ::sigaction(s, &sa, nullptr);
}

}  // namespace derodedo::crashmarker
