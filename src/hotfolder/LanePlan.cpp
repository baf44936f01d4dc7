// The one rule that sizes the batch runs (hot folder, Detect All, Repair
// All) and the memory estimate their budgets admit images by.

#include "hotfolder/HotFolderEngine.h"

#include "imaging/ScanImage.h"
#include "platform/Memory.h"
#include "platform/WholeNumber.h"
#include "platform/ml/ModelRuntime.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <set>
#include <string>
#include <unistd.h>
#include <utility>

namespace derodedo {

namespace {

constexpr std::int64_t GiB = 1024LL * 1024 * 1024;
constexpr std::int64_t memoryCappedBelow = 96 * GiB;
// A lane repairing a 24-megapixel 16-bit scan was measured at 1.4 to 2 GB
// above the rest of the process (bench/batch_bench lanes); twice that, so
// that larger scans do not leave the machine short before the runs' budgets
// hold them back.
constexpr std::int64_t memoryPerLane = 4 * GiB;
constexpr std::int64_t coresPerLane = 4;
constexpr std::int64_t coresForTop = 24;
constexpr std::int64_t mostLanes = 6;
constexpr std::int64_t unknownPixels = 50'000'000;

// "0-3,8,10-11" → the listed numbers.
std::set<int> cpuList(const std::string& text) {
    std::set<int> out;
    std::size_t i = 0;
    while (i < text.size()) {
        std::size_t j = text.find(',', i);
        if (j == std::string::npos) j = text.size();
        const std::string part = text.substr(i, j - i);
        const auto dash = part.find('-');
        try {
            if (dash == std::string::npos) {
                if (!part.empty()) out.insert(std::stoi(part));
            } else {
                const int a = std::stoi(part.substr(0, dash)), b = std::stoi(part.substr(dash + 1));
                for (int c = a; c <= b && c - a < 4096; ++c) out.insert(c);
            }
        } catch (...) {
            return {};
        }
        i = j + 1;
    }
    return out;
}

std::string firstLine(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

}  // namespace

std::int64_t HotFolderEngine::performanceCores() {
    // A hybrid processor lists its performance cores apart; count physical
    // cores among them (threads of one core share its core id).
    const auto listed = cpuList(firstLine("/sys/devices/cpu_core/cpus"));
    if (!listed.empty()) {
        std::set<std::pair<std::string, std::string>> cores;
        for (int c : listed) {
            const std::string base = "/sys/devices/system/cpu/cpu" + std::to_string(c) + "/topology/";
            cores.insert({firstLine(base + "physical_package_id"), firstLine(base + "core_id")});
        }
        if (!cores.empty()) return static_cast<std::int64_t>(cores.size());
    }
    // Otherwise every core is a performance core. Half the processors
    // stands for them only where each core runs two threads: a machine
    // whose cores run one (most virtual machines) would work on half of them.
    if (const int physical = ml::kernelCoreCount(); physical > 0) return physical;
    const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 ? online / 2 : 0;
}

std::int64_t HotFolderEngine::laneCount(std::int64_t memory, std::int64_t performanceCores, const char* knob) {
    if (auto n = wholeNumber(knob)) return std::clamp<std::int64_t>(*n, 1, mostLanes);
    std::int64_t lanes = performanceCores / coresPerLane;
    if (memory < memoryCappedBelow) {
        lanes = std::min(lanes, memory / memoryPerLane);
    } else if (performanceCores >= coresForTop) {
        return mostLanes;
    }
    return std::clamp<std::int64_t>(lanes, 1, mostLanes);
}

std::int64_t HotFolderEngine::laneCount() {
    const char* knob = std::getenv("DERODEDO_HOT_LANES");
    if (wholeNumber(knob)) return laneCount(0, 0, knob);
    return laneCount(Memory::physical(), performanceCores(), nullptr);
}

std::int64_t HotFolderEngine::estimatedBytes(const std::filesystem::path& url) {
    std::int64_t pixels = unknownPixels;
    if (auto props = ScanImage::sourceProperties(url); props && props->pixelWidth > 0 && props->pixelHeight > 0) {
        // A header claiming absurd dimensions saturates rather than wraps:
        // the image still runs, alone, when nothing else is in flight.
        constexpr auto most = static_cast<std::size_t>(std::numeric_limits<std::int64_t>::max() / 220);
        const std::size_t w = props->pixelWidth, h = props->pixelHeight;
        pixels = h != 0 && w > most / h ? static_cast<std::int64_t>(most) : static_cast<std::int64_t>(w * h);
    }
    return pixels * (ScanImage::isRaw(url) ? 220 : 110);
}

}  // namespace derodedo
