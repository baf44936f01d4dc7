#include "platform/RepairLog.h"

#include "platform/Paths.h"
#include "platform/UserDefaults.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <unistd.h>

namespace derodedo::RepairLog {
namespace fs = std::filesystem;

fs::path repairLogPath() { return paths::logs() / "derodedo-repair.log"; }

void appendRepairLog(const std::string& text) {
    // One O_APPEND write per line: concurrent writers never interleave within
    // a line. The folder is never created; a failure loses the line.
    const int fd = ::open(repairLogPath().c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return;
    const char* p = text.data();
    std::size_t left = text.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, left);
        if (n <= 0) break;
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    ::close(fd);
}

void phaseLog(const std::string& name, Clock::time_point start) {
    const bool enabled = UserDefaults::standard().boolean("devDirectMode") || std::getenv("DERODEDO_TRACE") != nullptr;
    if (!enabled) return;
    const double ms = std::chrono::duration<double>(Clock::now() - start).count() * 1000.0;
    if (ms < 50.0) return;
    std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ", &utc);
    char msText[64];
    std::snprintf(msText, sizeof msText, "%.0f", ms);
    appendRepairLog(std::string(stamp) + "  " + name + "  " + msText + " ms\n");
}

}  // namespace derodedo::RepairLog
