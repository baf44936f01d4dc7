// A mark that covers only part of a compact object (a speck of dust the
// detector's blob or the user's brush missed the edge of) grows over the
// rest of that object, so that the fill does not leave a trimmed remnant of
// the same speck beside it.

#include "heal/LintRoller.h"
#include "platform/DebugLog.h"
#include "repair/core/MaskOps.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

namespace derodedo::Inpainter {
namespace {

// Marks larger than this, or longer across, are picture-sized and not
// grown: specks are small.
constexpr std::size_t kMaxMark = 3000;
constexpr int kMaxExtent = 120;
// The object may add at most this many times the mark's own size, and its
// whole stays within kMaxObject; a growth that wants more has run into
// picture (a dark region, an edge) rather than a speck, and is dropped.
constexpr std::size_t kGrowFactor = 4, kMinGrowAllowance = 200, kMaxObject = 4000;
// A compact object: its principal spreads within this ratio. Lines and
// fibres are left to the line tools.
constexpr double kMaxElongation = 4.0;

double lumaAt(const Bytes& rgba, std::size_t p) {
    return (static_cast<double>(rgba[p * 4]) + rgba[p * 4 + 1] + rgba[p * 4 + 2]) / 3.0;
}

double upperMedian(std::vector<double>& v) {
    std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2), v.end());
    return v[v.size() / 2];
}

struct Film {
    double level = 0, spread = 0;
};

// The film around a mark: the unmarked pixels of its box grown by `pad`.
std::optional<Film> filmAround(const Mask& mask, const Bytes& rgba, int width, int height, const Box& box, int pad,
                               std::vector<double>& scratch) {
    scratch.clear();
    for (int y = std::max(0, box.y0 - pad); y <= std::min(height - 1, box.y1 + pad); ++y)
        for (int x = std::max(0, box.x0 - pad); x <= std::min(width - 1, box.x1 + pad); ++x) {
            const std::size_t p = static_cast<std::size_t>(y) * width + x;
            if (!mask[p]) scratch.push_back(lumaAt(rgba, p));
        }
    if (scratch.size() < 24) return std::nullopt;
    Film f;
    f.level = upperMedian(scratch);
    for (auto& v : scratch) v = std::fabs(v - f.level);
    f.spread = 1.4826 * upperMedian(scratch);
    return f;
}

}  // namespace

int growToObjects(Mask& mask, const Bytes& rgba, int width, int height) {
    if (width < 1 || height < 1 || mask.size() < static_cast<std::size_t>(width) * height ||
        rgba.size() < static_cast<std::size_t>(width) * height * 4)
        return 0;
    const auto comps = LintRoller::components(std::span<const std::uint8_t>(mask), width, height);
    std::vector<double> scratch;
    std::vector<int> grown, stack;
    std::vector<std::uint8_t> taken;
    int added = 0, marks = 0;
    for (const auto& comp : comps) {
        if (comp.size() > kMaxMark) continue;
        Box box{comp[0] % width, comp[0] / width, comp[0] % width, comp[0] / width, 0};
        for (int p : comp) {
            box.x0 = std::min(box.x0, p % width), box.x1 = std::max(box.x1, p % width);
            box.y0 = std::min(box.y0, p / width), box.y1 = std::max(box.y1, p / width);
        }
        const int extent = std::max(box.x1 - box.x0, box.y1 - box.y0) + 1;
        if (extent > kMaxExtent) continue;
        const auto film = filmAround(mask, rgba, width, height, box, std::max(8, extent), scratch);
        if (!film) continue;
        // The mark's core: its darkest (or brightest) tenth against the film.
        scratch.clear();
        for (int p : comp) scratch.push_back(lumaAt(rgba, static_cast<std::size_t>(p)));
        std::sort(scratch.begin(), scratch.end());
        const double dark = scratch[scratch.size() / 10], bright = scratch[scratch.size() - 1 - scratch.size() / 10];
        const int sign = film->level - dark >= bright - film->level ? -1 : 1;
        const double contrast = sign > 0 ? bright - film->level : film->level - dark;
        // Only an object that stands clear of the grain is grown, and only
        // over pixels past half its contrast: the object's own edge.
        const double noise = std::max(film->spread, 1.0);
        if (contrast < std::max(20.0, 6 * noise)) continue;
        const double bar = std::max(contrast / 2, 3 * noise);
        const auto stands = [&](std::size_t p) { return sign * (lumaAt(rgba, p) - film->level) > bar; };

        const std::size_t allowance = std::max(kGrowFactor * comp.size(), kMinGrowAllowance);
        const int reach = 2 * extent + 8;
        const Box limit{std::max(0, box.x0 - reach), std::max(0, box.y0 - reach), std::min(width - 1, box.x1 + reach),
                        std::min(height - 1, box.y1 + reach), 0};
        const int lw = limit.x1 - limit.x0 + 1, lh = limit.y1 - limit.y0 + 1;
        taken.assign(static_cast<std::size_t>(lw) * lh, 0);
        const auto local = [&](int p) {
            return static_cast<std::size_t>(p / width - limit.y0) * lw + (p % width - limit.x0);
        };
        grown.clear();
        stack.clear();
        for (int p : comp) {
            taken[local(p)] = 1;
            if (stands(static_cast<std::size_t>(p))) stack.push_back(p);
        }
        bool picture = false;
        while (!stack.empty() && !picture) {
            const int p = stack.back();
            stack.pop_back();
            const int x = p % width, y = p / width;
            const int next[4][2] = {{x - 1, y}, {x + 1, y}, {x, y - 1}, {x, y + 1}};
            for (const auto& [nx, ny] : next) {
                if (nx < 0 || ny < 0 || nx >= width || ny >= height) continue;
                const int q = ny * width + nx;
                if (nx < limit.x0 || nx > limit.x1 || ny < limit.y0 || ny > limit.y1) {
                    if (stands(static_cast<std::size_t>(q))) picture = true;
                    continue;
                }
                std::uint8_t& t = taken[local(q)];
                if (t || mask[static_cast<std::size_t>(q)] || !stands(static_cast<std::size_t>(q))) continue;
                t = 1;
                grown.push_back(q);
                stack.push_back(q);
                if (grown.size() > allowance || comp.size() + grown.size() > kMaxObject) picture = true;
            }
        }
        if (picture || grown.empty()) continue;
        std::vector<int> object(comp.begin(), comp.end());
        object.insert(object.end(), grown.begin(), grown.end());
        if (LintRoller::componentElongation(object, width) > kMaxElongation) continue;
        for (int q : grown) mask[static_cast<std::size_t>(q)] = 1;
        added += static_cast<int>(grown.size());
        ++marks;
    }
    if (added > 0)
        dlog("refinegrow: " + std::to_string(marks) + " mark(s) grown over the rest of their speck, +" +
             std::to_string(added) + " px");
    return added;
}

}  // namespace derodedo::Inpainter
