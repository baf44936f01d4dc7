#pragma once
// How long detecting and repairing take on this machine: the newest 40
// samples of each, in seconds per megapixel, kept in the settings store
// ("timings.detect", "timings.repair"). Main thread.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace derodedo {

class UserDefaults;

namespace Timings {

enum class Kind { detect, repair };
// "detect", "repair".
std::string rawValue(Kind kind);
// "timings." + the raw value.
std::string key(Kind kind);
inline constexpr std::size_t keep = 40;

// Adds seconds / (pixels / 1,000,000); nothing unless pixels ≥ 1 and the
// seconds are finite and above 0. A stored list that is not all numbers
// starts afresh.
void record(UserDefaults& defaults, Kind kind, double seconds, std::int64_t pixels);
// Oldest first; empty when missing or not all numbers.
std::vector<double> samples(const UserDefaults& defaults, Kind kind);
std::optional<double> median(const UserDefaults& defaults, Kind kind);
// Removes both lists, detect first.
void reset(UserDefaults& defaults);

}  // namespace Timings
}  // namespace derodedo
