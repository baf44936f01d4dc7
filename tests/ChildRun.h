#pragma once
// The test binary run again as a child that does one disabled test's work
// and reports on a pipe, line by line, what it finished; the parent reads
// the lines as they come, decides from them when to kill it with SIGKILL,
// and after the kill takes the lines still in the pipe (their work
// finished before the kill).

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <map>
#include <optional>
#include <poll.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace derodedo::testing {

class ChildRun {
public:
    // The pipe's write end in the child, named by this variable.
    static constexpr const char* fdVariable = "DERODEDO_CHILD_FD";

    // Starts `test` (a disabled test's full name) in a child with `env` set.
    ChildRun(const std::string& test, const std::map<std::string, std::string>& env) {
        char self[4096] = {};
        const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
        int fds[2];
        if (n <= 0 || ::pipe(fds) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(fds[0]);
            ::setenv(fdVariable, std::to_string(fds[1]).c_str(), 1);
            for (const auto& [k, v] : env) ::setenv(k.c_str(), v.c_str(), 1);
            const std::string filter = "--gtest_filter=" + test;
            ::execl(self, self, filter.c_str(), "--gtest_also_run_disabled_tests", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(fds[1]);
        if (pid_ < 0) {
            ::close(fds[0]);
            return;
        }
        fd_ = fds[0];
    }
    ~ChildRun() {
        kill();
        if (fd_ >= 0) ::close(fd_);
    }
    ChildRun(const ChildRun&) = delete;
    ChildRun& operator=(const ChildRun&) = delete;

    bool started() const { return fd_ >= 0; }

    // Reads lines, giving each to `line`, until `line` answers true (the
    // moment to kill), the child ends, or `seconds` pass. True when the
    // child is still running.
    bool readUntil(const std::function<bool(const std::string&)>& line, double seconds) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (std::chrono::steady_clock::now() < until) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 5) <= 0) continue;
            char buf[4096];
            const ssize_t got = ::read(fd_, buf, sizeof buf);
            if (got <= 0) return false;
            pending_.append(buf, static_cast<std::size_t>(got));
            for (std::size_t nl; (nl = pending_.find('\n')) != std::string::npos;) {
                const std::string l = pending_.substr(0, nl);
                pending_.erase(0, nl + 1);
                if (line(l)) return true;
            }
        }
        return true;
    }
    // Kills the child and waits for it; then the lines left in the pipe.
    void kill(const std::function<void(const std::string&)>& line = {}) {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            int status = 0;
            ::waitpid(pid_, &status, 0);
            pid_ = -1;
        }
        if (!line || fd_ < 0) return;
        for (;;) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 0) <= 0) break;
            char buf[4096];
            const ssize_t got = ::read(fd_, buf, sizeof buf);
            if (got <= 0) break;
            pending_.append(buf, static_cast<std::size_t>(got));
        }
        for (std::size_t nl; (nl = pending_.find('\n')) != std::string::npos;) {
            line(pending_.substr(0, nl));
            pending_.erase(0, nl + 1);
        }
    }

    // In the child: the pipe, if this process is one.
    static std::optional<int> reportFD() {
        const char* v = std::getenv(fdVariable);
        if (!v) return std::nullopt;
        return std::atoi(v);
    }
    // In the child: one whole line at once, so lines from several threads
    // never mix.
    static void report(int fd, const std::string& line) {
        const std::string l = line + "\n";
        [[maybe_unused]] auto n = ::write(fd, l.data(), l.size());
    }

private:
    pid_t pid_ = -1;
    int fd_ = -1;
    std::string pending_;
};

}  // namespace derodedo::testing
