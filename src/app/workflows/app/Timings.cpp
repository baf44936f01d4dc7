/*
 * Keeps a rolling list of speeds for each kind as a JSON array in the settings store. Recording
 * reads the list back through samples, appends and writes it whole, so no copy lives between
 * calls. The median sorts its own copy, leaving the stored order by age intact.
 */
#include "app/workflows/app/Timings.h"

#include "platform/UserDefaults.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>

namespace derodedo::Timings {

std::string rawValue(Kind kind) { return kind == Kind::detect ? "detect" : "repair"; }

std::string key(Kind kind) { return "timings." + rawValue(kind); }

std::vector<double> samples(const UserDefaults& defaults, Kind kind) {
    const auto stored = defaults.jsonValue(key(kind));
    if (!stored || !stored->is_array()) return {};
    std::vector<double> out;
    out.reserve(stored->size());
    for (const auto& v : *stored) {
        if (!v.is_number()) return {};
        out.push_back(v.get<double>());
    }
    return out;
}

void record(UserDefaults& defaults, Kind kind, double seconds, std::int64_t pixels) {
    if (pixels < 1 || !std::isfinite(seconds) || !(seconds > 0)) return;
    std::vector<double> list = samples(defaults, kind);
    // For example, 3 seconds on 24,000,000 pixels is stored as 0.125.
    list.push_back(seconds / (static_cast<double>(pixels) / 1'000'000.0));
    if (list.size() > keep) list.erase(list.begin(), list.end() - static_cast<std::ptrdiff_t>(keep));
    defaults.setJSON(key(kind), nlohmann::json(list));
}

std::optional<double> median(const UserDefaults& defaults, Kind kind) {
    std::vector<double> list = samples(defaults, kind);
    if (list.empty()) return std::nullopt;
    std::sort(list.begin(), list.end());
    const std::size_t mid = list.size() / 2;
    // An even count averages the middle two: 1, 2, 4, 8 gives 3. The empty list has already
    // returned.
    return list.size() % 2 ? list[mid] : (list[mid - 1] + list[mid]) / 2;
}

void reset(UserDefaults& defaults) {
    defaults.remove(key(Kind::detect));
    defaults.remove(key(Kind::repair));
}

}  // namespace derodedo::Timings
