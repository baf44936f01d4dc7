#pragma once
// What the benches of a long roll share: the clock, the resident size, the
// runs' log on request, and the generated full-size scan they open.

#include "platform/DebugLog.h"

#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace derodedo::rollscans {

inline constexpr int W = 6000, H = 4000;

inline double seconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

inline long residentMB() {
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * (::sysconf(_SC_PAGESIZE) / 1024) / 1024;
}

// DERODEDO_BENCH_LOG=1 prints the runs' log lines, timed from this call.
inline std::optional<debuglog::CaptureSink> benchLog() {
    const char* knob = std::getenv("DERODEDO_BENCH_LOG");
    if (!knob || !*knob || std::string(knob) == "0") return std::nullopt;
    const double start = seconds();
    return std::optional<debuglog::CaptureSink>(std::in_place, [start](const std::string& line) {
        std::fprintf(stderr, "%8.1f %s\n", seconds() - start, line.c_str());
    });
}

// A grainy grey 16-bit RGBX scan about `base` (8-bit levels) with a few
// hundred dark specks and a hair; the same seed draws the same scan.
inline std::vector<std::uint16_t> grainyScan(unsigned seed, int base) {
    std::mt19937 rng(seed);
    const std::size_t n = static_cast<std::size_t>(W) * H * 4;
    std::vector<std::uint16_t> px(n);
    for (std::size_t i = 0; i < n; i += 4) {
        const auto v = static_cast<std::uint16_t>((base + (rng() & 15)) * 257 + (rng() & 255));
        px[i] = px[i + 1] = px[i + 2] = v;
        px[i + 3] = 65535;
    }
    auto dark = [&](int x, int y) {
        for (int c = 0; c < 3; ++c) px[(static_cast<std::size_t>(y) * W + x) * 4 + c] = 30 * 257;
    };
    for (int k = 0; k < 300; ++k) {
        const int cx = 10 + static_cast<int>(rng() % (W - 20)), cy = 10 + static_cast<int>(rng() % (H - 20));
        for (int y = cy - 2; y <= cy + 2; ++y)
            for (int x = cx - 2; x <= cx + 2; ++x) dark(x, y);
    }
    const int hx = 500 + static_cast<int>(rng() % 4000), hy = 500 + static_cast<int>(rng() % 2500);
    for (int t = 0; t < 400; ++t) dark(hx + t, hy + t / 3);
    return px;
}

}  // namespace derodedo::rollscans
