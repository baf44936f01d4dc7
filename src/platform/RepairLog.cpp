/*
 * Builds one timestamped line for each slow phase and hands it to an append helper. The switch and
 * the time floor sit in phaseLog alone, so appendRepairLog writes whatever it is given.
 */
#include "platform/RepairLog.h"

#include "platform/AppendFile.h"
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
    // The folder is never created; a failure loses the line.
    appendToFile(repairLogPath(), text);
}

void phaseLog(const std::string& name, Clock::time_point start) {
    const bool enabled = UserDefaults::standard().boolean("devDirectMode") || std::getenv("DERODEDO_TRACE") != nullptr;
    if (!enabled) return;
    const double ms = std::chrono::duration<double>(Clock::now() - start).count() * 1000.0;
    // Compared before rounding: 49.9 ms is dropped, although "%.0f" would print it as 50.
    if (ms < 50.0) return;
    // The stamp is the end of the phase; subtract the logged milliseconds to get its start.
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
