#include "storage/StoreDate.h"

#include <chrono>
#include <cmath>
#include <cstdio>

namespace derodedo {

StoreDate StoreDate::now() {
    timespec ts{};
    ::clock_gettime(CLOCK_REALTIME, &ts);
    return fromTimespec(ts);
}

StoreDate StoreDate::fromTimespec(const timespec& ts) {
    // Whole seconds are moved to the reference date first, so the fraction
    // keeps its nanoseconds as well as a double allows.
    return {static_cast<double>(static_cast<long long>(ts.tv_sec) - 978307200LL) + static_cast<double>(ts.tv_nsec) * 1e-9};
}

std::string StoreDate::description() const {
    const double unix = std::floor(unixSeconds());
    if (!std::isfinite(unix)) return "nil";
    time_t t = static_cast<time_t>(unix);
    tm parts{};
    if (!::gmtime_r(&t, &parts)) return "nil";
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d +0000", parts.tm_year + 1900, parts.tm_mon + 1,
                  parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec);
    return buf;
}

}  // namespace derodedo
