// Whether pixels that stand out as a defect does belong to a compact speck
// or to picture that runs on past them (a blade, a stem, a lip's edge, the
// line of a mouth), and the core of a speck that touches such picture.

#include "heal/LintRoller.h"

#include <algorithm>
#include <cmath>

namespace derodedo::LintRoller {
namespace {

// The fractions of the defect's contrast a group of seeds is tried at: past
// half its contrast first (its own edge), then ever closer to its darkest
// (or brightest), where picture it touches no longer reaches.
constexpr float kLadder[] = {0.5f, 0.625f, 0.75f, 0.875f, 0.95f};
// A core found above the first rung must be a plateau with a steep edge, as
// dirt is: one rung higher it keeps this share of itself. The top of a
// smooth rise in the picture (the glow beside a blade, a shadow's darkest
// fold) shrinks faster.
constexpr double kPlateau = 0.7;

// How many of the object's pixels are past `bar` and reached from its seeds
// past it.
std::size_t keptPast(const Departures& d, std::span<const int> seeds, float bar) {
    std::vector<int> high;
    for (int p : seeds)
        if (d.plane[static_cast<std::size_t>(p)] > bar) high.push_back(p);
    if (high.empty()) return 0;
    const auto object = compactObject(d, high, bar);
    return object ? object->size() : 0;
}

}  // namespace

std::optional<std::vector<int>> compactObject(const Departures& d, std::span<const int> seeds, float bar) {
    const int w = d.width, h = d.height;
    const std::size_t n = static_cast<std::size_t>(std::max(w, 0)) * static_cast<std::size_t>(std::max(h, 0));
    if (seeds.empty() || d.plane.size() < n) return std::nullopt;
    const std::size_t cap =
        std::min(std::max(d.growFactor * seeds.size(), d.minAllowance + seeds.size()), std::max(d.maxObject, seeds.size()));
    std::vector<std::uint8_t> seen(n, 0);
    std::vector<int> object;
    object.reserve(seeds.size() * 2);
    for (int p : seeds)
        if (p >= 0 && static_cast<std::size_t>(p) < n && !seen[static_cast<std::size_t>(p)]) {
            seen[static_cast<std::size_t>(p)] = 1;
            object.push_back(p);
        }
    for (std::size_t head = 0; head < object.size(); ++head) {
        const int p = object[head], x = p % w, y = p / w;
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx) {
                if ((dx == 0 && dy == 0) || (!d.eightConnected && dx != 0 && dy != 0)) continue;
                const int X = x + dx, Y = y + dy;
                if (X < 0 || Y < 0 || X >= w || Y >= h) continue;
                const std::size_t q = static_cast<std::size_t>(Y) * w + X;
                if (seen[q] || !(d.plane[q] > bar)) continue;
                seen[q] = 1;
                object.push_back(static_cast<int>(q));
                if (object.size() > cap) return std::nullopt;
            }
    }
    if (componentElongation(object, w) > d.maxElongation) return std::nullopt;
    int x0 = w, x1 = 0, y0 = h, y1 = 0;
    for (int p : object) x0 = std::min(x0, p % w), x1 = std::max(x1, p % w), y0 = std::min(y0, p / w), y1 = std::max(y1, p / w);
    if (std::max(x1 - x0, y1 - y0) + 1 > d.maxSpread * std::sqrt(static_cast<double>(object.size()))) return std::nullopt;
    return object;
}

std::vector<std::vector<int>> compactObjects(const Departures& d, std::span<const int> seeds, float contrast,
                                             float floorBar) {
    const int w = d.width, h = d.height;
    const std::size_t n = static_cast<std::size_t>(std::max(w, 0)) * static_cast<std::size_t>(std::max(h, 0));
    std::vector<std::vector<int>> objects;
    if (n == 0 || d.plane.size() < n || !(contrast > 0)) return objects;
    // Seeds not yet placed in an object, and the pixels objects hold.
    std::vector<int> open;
    for (int p : seeds)
        if (p >= 0 && static_cast<std::size_t>(p) < n) open.push_back(p);
    std::vector<std::uint8_t> taken(n, 0), group(n, 0);
    for (std::size_t rung = 0; rung + 1 < std::size(kLadder); ++rung) {
        const float bar = std::max(kLadder[rung] * contrast, floorBar);
        std::fill(group.begin(), group.end(), 0);
        for (int p : open)
            if (!taken[static_cast<std::size_t>(p)] && d.plane[static_cast<std::size_t>(p)] > bar)
                group[static_cast<std::size_t>(p)] = 1;
        for (const auto& seedGroup : components(std::span<const std::uint8_t>(group.data(), n), w, h)) {
            auto object = compactObject(d, seedGroup, bar);
            if (!object) continue;
            if (rung > 0) {
                const float higher = std::max(kLadder[rung + 1] * contrast, floorBar);
                if (static_cast<double>(keptPast(d, seedGroup, higher)) < kPlateau * static_cast<double>(object->size()))
                    continue;
            }
            for (int q : *object) taken[static_cast<std::size_t>(q)] = 1;
            objects.push_back(std::move(*object));
        }
        std::erase_if(open, [&](int p) { return taken[static_cast<std::size_t>(p)] != 0; });
        if (open.empty()) break;
    }
    return objects;
}

}  // namespace derodedo::LintRoller
