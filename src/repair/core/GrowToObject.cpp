// A mark that covers only part of a compact object (a speck of dust the
// detector's blob or the user's brush missed the edge of, or a ring round a
// blot whose core it left out) grows over the rest of that object, so that
// the fill does not leave a trimmed remnant of the same speck beside it.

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
// The soft edge a core grown past three quarters of its contrast takes round
// it, in pixels.
constexpr int kRim = 2;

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

// One mark and the box it may grow in: its pixels, and the pixels it
// encloses, on a plane over that box.
struct Object {
    Box box, limit;
    int extent = 0;
    int lw = 0, lh = 0;
    std::vector<std::uint8_t> enclosed;  // over the limit box: unmarked pixels the mark rings

    bool inLimit(int x, int y) const { return x >= limit.x0 && x <= limit.x1 && y >= limit.y0 && y <= limit.y1; }
    std::size_t local(int p, int width) const {
        return static_cast<std::size_t>(p / width - limit.y0) * lw + (p % width - limit.x0);
    }
};

// The film around a mark: the pixels of its box grown by `pad` that are
// neither marked nor enclosed by it.
std::optional<Film> filmAround(const Mask& mask, const Bytes& rgba, int width, int height, const Object& o, int pad,
                               std::vector<double>& scratch) {
    scratch.clear();
    const Box& box = o.box;
    for (int y = std::max(0, box.y0 - pad); y <= std::min(height - 1, box.y1 + pad); ++y)
        for (int x = std::max(0, box.x0 - pad); x <= std::min(width - 1, box.x1 + pad); ++x) {
            const int p = y * width + x;
            if (mask[static_cast<std::size_t>(p)]) continue;
            if (o.inLimit(x, y) && o.enclosed[o.local(p, width)]) continue;
            scratch.push_back(lumaAt(rgba, static_cast<std::size_t>(p)));
        }
    if (scratch.size() < 24) return std::nullopt;
    Film f;
    f.level = upperMedian(scratch);
    for (auto& v : scratch) v = std::fabs(v - f.level);
    f.spread = 1.4826 * upperMedian(scratch);
    return f;
}

// The unmarked pixels the mark encloses, as pieces (image indices): the
// holes of a ring, the dots a blob left out.
std::vector<std::vector<int>> enclosedPieces(const Mask& mask, const std::vector<int>& comp, int width, Object& o) {
    // The mark alone on a plane one pixel wider than its box, so that
    // whatever lies outside the mark reaches the plane's border.
    const int bx0 = o.box.x0 - 1, by0 = o.box.y0 - 1;
    const int bw = o.box.x1 - o.box.x0 + 3, bh = o.box.y1 - o.box.y0 + 3;
    std::vector<std::uint8_t> plane(static_cast<std::size_t>(bw) * bh, 0);
    for (int p : comp) plane[static_cast<std::size_t>(p / width - by0) * bw + (p % width - bx0)] = 1;
    const std::vector<std::uint8_t> ring = plane;
    if (LintRoller::fillHoles(plane, bw, bh) == 0) return {};
    std::vector<std::uint8_t> holes(plane.size(), 0);
    for (std::size_t k = 0; k < plane.size(); ++k) holes[k] = plane[k] && !ring[k];
    std::vector<std::vector<int>> pieces;
    for (const auto& piece : LintRoller::components(std::span<const std::uint8_t>(holes), bw, bh)) {
        std::vector<int> image;
        for (int k : piece) {
            const int p = (by0 + k / bw) * width + bx0 + k % bw;
            if (mask[static_cast<std::size_t>(p)]) continue;  // another mark inside this one
            image.push_back(p);
            o.enclosed[o.local(p, width)] = 1;
        }
        if (!image.empty()) pieces.push_back(std::move(image));
    }
    return pieces;
}

// What one mark becomes: the enclosed pixels that belong to its object and
// the pixels it grows over.
struct Growth {
    std::vector<int> filled, grown;
};

// The object's measure against the film: which way it departs, how far,
// and the grain of the film.
struct Reading {
    int sign = -1;
    double level = 0, contrast = 0, noise = 1;
    bool past(const Bytes& rgba, int p, double bar) const {
        return sign * (lumaAt(rgba, static_cast<std::size_t>(p)) - level) > bar;
    }
};

// The unmarked pixels past `bar` that the seeds reach through pixels past
// it, inside the object's box; none when the flood runs into picture (out of
// the box, or beyond `room` pixels). `taken` holds the object so far.
std::optional<std::vector<int>> floodPast(const Mask& mask, const Bytes& rgba, int width, int height, const Object& o,
                                          std::vector<std::uint8_t> taken, std::vector<int> stack,
                                          const Reading& r, double bar, std::size_t room) {
    std::vector<int> grown;
    while (!stack.empty()) {
        const int p = stack.back();
        stack.pop_back();
        const int x = p % width, y = p / width;
        const int next[4][2] = {{x - 1, y}, {x + 1, y}, {x, y - 1}, {x, y + 1}};
        for (const auto& [nx, ny] : next) {
            if (nx < 0 || ny < 0 || nx >= width || ny >= height) continue;
            const int q = ny * width + nx;
            if (!o.inLimit(nx, ny)) {
                if (r.past(rgba, q, bar)) return std::nullopt;
                continue;
            }
            std::uint8_t& t = taken[o.local(q, width)];
            if (t || mask[static_cast<std::size_t>(q)] || !r.past(rgba, q, bar)) continue;
            t = 1;
            grown.push_back(q);
            stack.push_back(q);
            if (grown.size() > room) return std::nullopt;
        }
    }
    return grown;
}

// The object's soft edge round the core it grew: unmarked pixels within
// kRim of the core past the lower bar.
void addRim(const Mask& mask, const Bytes& rgba, int width, const Object& o, std::vector<std::uint8_t>& taken,
            const Reading& r, double bar, std::vector<int>& grown) {
    std::vector<std::uint8_t> core(taken.size(), 0);
    for (int p : grown) core[o.local(p, width)] = 1;
    std::vector<int> rim;
    for (int y = o.limit.y0; y <= o.limit.y1; ++y)
        for (int x = o.limit.x0; x <= o.limit.x1; ++x) {
            const int p = y * width + x;
            if (taken[o.local(p, width)] || mask[static_cast<std::size_t>(p)] || !r.past(rgba, p, bar)) continue;
            bool near = false;
            for (int dy = -kRim; dy <= kRim && !near; ++dy)
                for (int dx = -kRim; dx <= kRim && !near; ++dx)
                    near = dx * dx + dy * dy <= kRim * kRim && o.inLimit(x + dx, y + dy) &&
                           core[o.local((y + dy) * width + x + dx, width)];
            if (near) rim.push_back(p);
        }
    for (int p : rim) taken[o.local(p, width)] = 1;
    grown.insert(grown.end(), rim.begin(), rim.end());
}

Growth growOne(const Mask& mask, const Bytes& rgba, int width, int height, const std::vector<int>& comp,
               std::vector<double>& scratch) {
    Growth out;
    Object o;
    o.box = Box{comp[0] % width, comp[0] / width, comp[0] % width, comp[0] / width, 0};
    for (int p : comp) {
        o.box.x0 = std::min(o.box.x0, p % width), o.box.x1 = std::max(o.box.x1, p % width);
        o.box.y0 = std::min(o.box.y0, p / width), o.box.y1 = std::max(o.box.y1, p / width);
    }
    o.extent = std::max(o.box.x1 - o.box.x0, o.box.y1 - o.box.y0) + 1;
    if (o.extent > kMaxExtent) return out;
    const int reach = 2 * o.extent + 8;
    o.limit = Box{std::max(0, o.box.x0 - reach), std::max(0, o.box.y0 - reach), std::min(width - 1, o.box.x1 + reach),
                  std::min(height - 1, o.box.y1 + reach), 0};
    o.lw = o.limit.x1 - o.limit.x0 + 1;
    o.lh = o.limit.y1 - o.limit.y0 + 1;
    o.enclosed.assign(static_cast<std::size_t>(o.lw) * o.lh, 0);
    const auto pieces = enclosedPieces(mask, comp, width, o);
    const auto film = filmAround(mask, rgba, width, height, o, std::max(8, o.extent), scratch);
    if (!film) return out;

    // The object's core: the darkest (or brightest) tenth of the mark and
    // what it encloses, against the film.
    scratch.clear();
    for (int p : comp) scratch.push_back(lumaAt(rgba, static_cast<std::size_t>(p)));
    for (const auto& piece : pieces)
        for (int p : piece) scratch.push_back(lumaAt(rgba, static_cast<std::size_t>(p)));
    const Departure d = departure(scratch, film->level);
    const Reading r{d.sign, film->level, d.contrast, std::max(film->spread, 1.0)};
    // Only an object that stands clear of the grain is grown, and only
    // over pixels past half its contrast: the object's own edge.
    if (r.contrast < std::max(20.0, 6 * r.noise)) return out;
    const double bar = std::max(r.contrast / 2, 3 * r.noise);
    const std::size_t allowance = std::max(kGrowFactor * comp.size(), kMinGrowAllowance);

    // What the mark encloses joins when it reads as the object (a ring's
    // dark core), not as film the mark happens to ring (a hair's loop).
    std::vector<std::uint8_t> taken(o.enclosed.size(), 0);
    for (int p : comp) taken[o.local(p, width)] = 1;
    for (const auto& piece : pieces) {
        std::size_t standing = 0;
        for (int p : piece) standing += r.past(rgba, p, bar);
        if (2 * standing < piece.size()) continue;
        for (int p : piece) taken[o.local(p, width)] = 1;
        out.filled.insert(out.filled.end(), piece.begin(), piece.end());
    }
    if (out.filled.size() > allowance || comp.size() + out.filled.size() > kMaxObject) out.filled.clear();

    const std::size_t room =
        std::min(allowance - std::min(allowance, out.filled.size()), kMaxObject - comp.size() - out.filled.size());
    auto seeds = [&](double at) {
        std::vector<int> stack(out.filled.begin(), out.filled.end());
        for (int p : comp)
            if (r.past(rgba, p, at)) stack.push_back(p);
        return stack;
    };
    if (auto grown = floodPast(mask, rgba, width, height, o, taken, seeds(bar), r, bar, room)) {
        out.grown = std::move(*grown);
    } else {
        // Past half its contrast the object runs on into picture (a blot on
        // a dark stem): its core is what stands past three quarters of it,
        // with the soft edge round that core.
        const double high = std::max(3 * r.contrast / 4, 3 * r.noise);
        if (auto core = floodPast(mask, rgba, width, height, o, taken, seeds(high), r, high, room)) {
            for (int p : *core) taken[o.local(p, width)] = 1;
            out.grown = std::move(*core);
            addRim(mask, rgba, width, o, taken, r, bar, out.grown);
        }
    }
    std::vector<int> object(comp.begin(), comp.end());
    object.insert(object.end(), out.filled.begin(), out.filled.end());
    object.insert(object.end(), out.grown.begin(), out.grown.end());
    if (object.size() > kMaxObject || LintRoller::componentElongation(object, width) > kMaxElongation) return {};
    return out;
}

}  // namespace

Departure departure(std::vector<double>& levels, double ground, double tail) {
    if (levels.empty()) return {};
    std::sort(levels.begin(), levels.end());
    const auto k = static_cast<std::size_t>(static_cast<double>(levels.size()) * std::clamp(tail, 0.0, 0.5));
    const double dark = levels[k], bright = levels[levels.size() - 1 - k];
    Departure d;
    d.sign = ground - dark >= bright - ground ? -1 : 1;
    d.contrast = d.sign > 0 ? bright - ground : ground - dark;
    return d;
}

int growToObjects(Mask& mask, const Bytes& rgba, int width, int height) {
    if (width < 1 || height < 1 || mask.size() < static_cast<std::size_t>(width) * height ||
        rgba.size() < static_cast<std::size_t>(width) * height * 4)
        return 0;
    const auto comps = LintRoller::components(std::span<const std::uint8_t>(mask), width, height);
    std::vector<double> scratch;
    int added = 0, enclosed = 0, marks = 0;
    for (const auto& comp : comps) {
        if (comp.size() > kMaxMark) continue;
        const Growth g = growOne(mask, rgba, width, height, comp, scratch);
        if (g.filled.empty() && g.grown.empty()) continue;
        for (int q : g.filled) mask[static_cast<std::size_t>(q)] = 1;
        for (int q : g.grown) mask[static_cast<std::size_t>(q)] = 1;
        enclosed += static_cast<int>(g.filled.size());
        added += static_cast<int>(g.filled.size() + g.grown.size());
        ++marks;
    }
    if (added > 0)
        dlog("refinegrow: " + std::to_string(marks) + " mark(s) grown over the rest of their speck, +" +
             std::to_string(added) + " px" + (enclosed > 0 ? " (" + std::to_string(enclosed) + " they enclosed)" : ""));
    return added;
}

}  // namespace derodedo::Inpainter
