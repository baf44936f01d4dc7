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
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace derodedo::Inpainter {
namespace {

// Marks larger than this, or longer across, are picture-sized and not
// grown: specks are small.
constexpr std::size_t kMaxMark = 3000;
constexpr int kMaxExtent = 120;
// The object may add at most this many times the mark's own size, or
// kMinGrowAllowance pixels (a small mark on the rim of a blot of several
// hundred), and its whole stays within kMaxObject; a growth that wants more
// has run into picture (a dark region, an edge) rather than a speck, and is
// dropped.
constexpr std::size_t kGrowFactor = 6, kMinGrowAllowance = 700, kMaxObject = 4000;
// Over busy picture, where the box round the mark holds more than the
// mark's size of pixels as dark (or bright) as the object's edge that the
// growth did not reach (other leaves of a plant, branches, a patterned
// cloth), what passes the object's bar is as likely picture as more of the
// speck: the object may then add at most kBusyGrowFactor times the mark.
constexpr std::size_t kBusyGrowFactor = 3;
// Up to this size a compact object grows whatever lies round it: a speck of
// a dozen pixels across can take no more picture than that, and its seed is
// often a sliver of it (the tour's sample kept three quarters of a 9 px
// speck by a cup's dark rim dark when it could not grow there).
constexpr std::size_t kBusyFreeObject = 120;
// Dust and dirt darken or lighten what lies beneath them without colouring
// it: between the object's core and the film its pixels keep to the mix of
// the two colours, within this many levels of each colour difference (R - G,
// B - G). Picture the object sits against (a green leaf beside a grey speck)
// leaves that line, and the object stops there.
constexpr double kHueTolerance = 16.0;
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

// The two colour differences of a pixel, R - G and B - G.
std::pair<double, double> tintAt(const Bytes& rgba, std::size_t p) {
    const double g = rgba[p * 4 + 1];
    return {rgba[p * 4] - g, rgba[p * 4 + 2] - g};
}

// The colour of a set of pixels: the median of each colour difference.
struct Tint {
    double rg = 0, bg = 0;
};
Tint tintOf(const Bytes& rgba, std::span<const int> pixels, std::vector<double>& scratch) {
    Tint t;
    scratch.clear();
    for (int p : pixels) scratch.push_back(tintAt(rgba, static_cast<std::size_t>(p)).first);
    t.rg = upperMedian(scratch);
    scratch.clear();
    for (int p : pixels) scratch.push_back(tintAt(rgba, static_cast<std::size_t>(p)).second);
    t.bg = upperMedian(scratch);
    return t;
}

// The film round a mark: its level and the spread of its grain, read from
// one pixel against the next so that the tonal steps of the picture round
// it (a cloud's edge against the sky) do not pass for grain.
struct Film {
    double level = 0, grain = 1;
    // The robust spread of its levels: its grain on plain film, far more
    // over picture (two tones of an edge, a texture).
    double spread = 0;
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

// The levels of the film round a mark: the pixels of its box grown by `pad`
// that are neither marked nor enclosed by it, and the steps between such
// pixels side by side. Empty when there are too few.
void filmLevels(const Mask& mask, const Bytes& rgba, int width, int height, const Object& o, int pad,
                std::vector<double>& levels, std::vector<std::pair<double, double>>& pairs) {
    levels.clear();
    pairs.clear();
    const Box& box = o.box;
    auto film = [&](int x, int y) {
        const int p = y * width + x;
        return !mask[static_cast<std::size_t>(p)] && !(o.inLimit(x, y) && o.enclosed[o.local(p, width)]);
    };
    const int x1 = std::min(width - 1, box.x1 + pad);
    for (int y = std::max(0, box.y0 - pad); y <= std::min(height - 1, box.y1 + pad); ++y)
        for (int x = std::max(0, box.x0 - pad); x <= x1; ++x) {
            if (!film(x, y)) continue;
            const double v = lumaAt(rgba, static_cast<std::size_t>(y * width + x));
            levels.push_back(v);
            if (x < x1 && film(x + 1, y)) pairs.emplace_back(v, lumaAt(rgba, static_cast<std::size_t>(y * width + x + 1)));
        }
    if (levels.size() < 24) levels.clear();
}

// The film's measure once the object's side is known. The box round a mark
// on a blot's rim or in its middle holds much of the blot's unmarked rest:
// what stands out past half the object's first contrast is left out, so
// that the blot does not pass for film.
std::optional<Film> filmOf(std::vector<double> levels, const std::vector<std::pair<double, double>>& pairs, int sign,
                           double firstLevel, double firstContrast, std::vector<double>& scratch) {
    const auto object = [&](double v) { return sign * (v - firstLevel) > firstContrast / 2; };
    std::erase_if(levels, object);
    if (levels.size() < 24) return std::nullopt;
    Film f;
    f.level = upperMedian(levels);
    scratch.clear();
    for (double v : levels) scratch.push_back(std::fabs(v - f.level));
    f.spread = 1.4826 * upperMedian(scratch);
    scratch.clear();
    for (const auto& [a, b] : pairs)
        if (!object(a) && !object(b)) scratch.push_back(std::fabs(a - b));
    // The difference of two grains spreads √2 times one.
    if (scratch.size() >= 24) f.grain = std::max(1.4826 * upperMedian(scratch) / std::sqrt(2.0), 1.0);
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
    // The colours of the object's core and of the film, and the core's
    // level; without a core to read, colour is not judged.
    bool tinted = false;
    Tint core, film;
    double coreLevel = 0;
    // Past the bar, and of the colour the object has at that level.
    bool past(const Bytes& rgba, int p, double bar) const {
        const double l = lumaAt(rgba, static_cast<std::size_t>(p));
        return sign * (l - level) > bar && ofTheObject(rgba, p, l);
    }
    bool ofTheObject(const Bytes& rgba, int p, double l) const {
        if (!tinted || level == coreLevel) return true;
        const double t = std::clamp((l - coreLevel) / (level - coreLevel), 0.0, 1.0);
        const auto [rg, bg] = tintAt(rgba, static_cast<std::size_t>(p));
        return std::fabs(rg - (core.rg + t * (film.rg - core.rg))) <= kHueTolerance &&
               std::fabs(bg - (core.bg + t * (film.bg - core.bg))) <= kHueTolerance;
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

// Where a flood past `bar` runs into picture: the departures from the film
// of the pixels it reaches within kEdgeBand px of the edge of the box it may
// grow in, which lies farther from the mark than a speck's rest does (the
// band of a sky it lies across, the stem it sits on). Empty when the flood
// stays inside.
constexpr int kEdgeBand = 2;
std::vector<double> pictureBeyond(const Mask& mask, const Bytes& rgba, int width, const Object& o,
                                  std::vector<std::uint8_t> taken, std::vector<int> stack, const Reading& r,
                                  double bar) {
    std::vector<double> out;
    while (!stack.empty()) {
        const int p = stack.back();
        stack.pop_back();
        const int x = p % width, y = p / width;
        const int next[4][2] = {{x - 1, y}, {x + 1, y}, {x, y - 1}, {x, y + 1}};
        for (const auto& [nx, ny] : next) {
            if (!o.inLimit(nx, ny)) continue;
            const int q = ny * width + nx;
            std::uint8_t& t = taken[o.local(q, width)];
            if (t || mask[static_cast<std::size_t>(q)] || !r.past(rgba, q, bar)) continue;
            t = 1;
            stack.push_back(q);
            if (nx - o.limit.x0 < kEdgeBand || o.limit.x1 - nx < kEdgeBand || ny - o.limit.y0 < kEdgeBand ||
                o.limit.y1 - ny < kEdgeBand)
                out.push_back(r.sign * (lumaAt(rgba, static_cast<std::size_t>(q)) - r.level));
        }
    }
    return out;
}

// The bar of an object's core among picture as dark (or bright) as half its
// contrast that the object runs on into: three quarters of its contrast, and
// past that picture's typical departure by three of its spreads or half the
// way on to the object's own, whichever is more (without 8 pixels of it,
// three quarters). A blot's core is darker than the cloud it lies on; the
// darker patches of the cloud are not its core.
constexpr std::size_t kPictureSample = 8;
double coreBar(const Reading& r, std::vector<double> picture, std::vector<double>& scratch) {
    const double high = 3 * r.contrast / 4;
    if (picture.size() < kPictureSample) return high;
    const double typical = upperMedian(picture);
    scratch.clear();
    for (double v : picture) scratch.push_back(std::fabs(v - typical));
    const double spread = 1.4826 * upperMedian(scratch);
    return std::max(high, typical + std::max(3 * spread, (r.contrast - typical) / 2));
}

// The object's soft edge round a core: unmarked pixels within kRim of the
// core past the lower bar, added to `grown`.
void addRim(const Mask& mask, const Bytes& rgba, int width, const Object& o, std::vector<std::uint8_t>& taken,
            const Reading& r, double bar, std::span<const int> of, std::vector<int>& grown) {
    std::vector<std::uint8_t> core(taken.size(), 0);
    for (int p : of) core[o.local(p, width)] = 1;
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

// The object's soft edge over picture: unmarked pixels within kRim of the
// object that stand past `bar` from the film right round each of them (the
// median of the film within kLocal px that is neither marked nor of the
// object), not from the film's one level: the soft edge of a blot on the
// bright side of an edge stands out from the bright film beside it, the
// dark band on the other side from nothing. A soft edge left unmarked reads
// as film to the fills after, and tilts the edge they carry through.
constexpr int kLocal = 3;
void addLocalRim(const Mask& mask, const Bytes& rgba, int width, const Object& o, std::vector<std::uint8_t>& taken,
                 const Reading& r, double bar, std::span<const int> of, std::vector<int>& grown,
                 std::vector<double>& scratch) {
    std::vector<std::uint8_t> object(taken.size(), 0);
    for (int p : of) object[o.local(p, width)] = 1;
    auto film = [&](int x, int y) {
        const int q = y * width + x;
        return !mask[static_cast<std::size_t>(q)] && !taken[o.local(q, width)] && !object[o.local(q, width)];
    };
    std::vector<int> rim;
    for (int y = o.limit.y0; y <= o.limit.y1; ++y)
        for (int x = o.limit.x0; x <= o.limit.x1; ++x) {
            if (!film(x, y)) continue;
            bool near = false;
            for (int dy = -kRim; dy <= kRim && !near; ++dy)
                for (int dx = -kRim; dx <= kRim && !near; ++dx)
                    near = dx * dx + dy * dy <= kRim * kRim && o.inLimit(x + dx, y + dy) &&
                           object[o.local((y + dy) * width + x + dx, width)];
            if (!near) continue;
            scratch.clear();
            for (int v = std::max(o.limit.y0, y - kLocal); v <= std::min(o.limit.y1, y + kLocal); ++v)
                for (int u = std::max(o.limit.x0, x - kLocal); u <= std::min(o.limit.x1, x + kLocal); ++u)
                    if (film(u, v)) scratch.push_back(lumaAt(rgba, static_cast<std::size_t>(v * width + u)));
            if (scratch.size() < 8) continue;
            const double local = upperMedian(scratch);
            const int p = y * width + x;
            const double l = lumaAt(rgba, static_cast<std::size_t>(p));
            if (r.sign * (l - local) > bar && r.ofTheObject(rgba, p, l)) rim.push_back(p);
        }
    for (int p : rim) taken[o.local(p, width)] = 1;
    grown.insert(grown.end(), rim.begin(), rim.end());
}

// Whether what a mark grew runs on from it as a line (the dark line of a
// mouth, a stem the speck sits on): long and thin, and reaching farther
// from the mark than the mark is across. A thin rim the mark left round a
// speck is long too, but stays beside it.
bool runsOn(const std::vector<int>& grown, const std::vector<std::uint8_t>& object, int width, const Object& o) {
    if (grown.empty() || LintRoller::componentElongation(grown, width) <= kMaxElongation) return false;
    std::vector<int> depth(object.size(), -1);
    std::vector<int> queue;
    for (int p : grown) depth[o.local(p, width)] = 0;
    auto neighbours = [&](int p, auto&& f) {
        const int x = p % width, y = p / width;
        const int next[4][2] = {{x - 1, y}, {x + 1, y}, {x, y - 1}, {x, y + 1}};
        for (const auto& [nx, ny] : next)
            if (o.inLimit(nx, ny)) f(ny * width + nx);
    };
    for (int p : grown) {
        bool beside = false;
        neighbours(p, [&](int q) { beside = beside || (object[o.local(q, width)] && depth[o.local(q, width)] < 0); });
        if (beside) depth[o.local(p, width)] = 1, queue.push_back(p);
    }
    int deepest = queue.empty() ? 0 : 1;
    for (std::size_t head = 0; head < queue.size(); ++head) {
        const int p = queue[head], d = depth[o.local(p, width)];
        deepest = std::max(deepest, d);
        neighbours(p, [&](int q) {
            int& dq = depth[o.local(q, width)];
            if (dq == 0) dq = d + 1, queue.push_back(q);
        });
    }
    return deepest > std::max(8, o.extent);
}

// A blot's thinner parts. On plain film what the object touches past half
// its contrast but short of its level is either more of the blot (a grey
// spur of a sprawling blot that the mark stopped short of) or picture the
// speck lies against (a pupil, a grey leaf). Picture is a shape of its own,
// about as large as the speck or larger, with its own edge all round; a
// thin part of a blot is a small share of it and stays close by (a blot
// sprawls in many such). A piece is taken when it is at most 1/kThinShare
// of the blot (not of the mark) and reaches no farther from it than a third
// of the blot's extent; one that runs to the edge of the box is picture.
constexpr std::size_t kThinShare = 8;

// Whether pixel q of the box is unmarked, past `bar`, and neither of the
// object (`taken`) nor of a piece looked at already (`seen`).
bool open(const Mask& mask, const Bytes& rgba, int width, const Object& o, const std::vector<std::uint8_t>& taken,
          const std::vector<std::uint8_t>& seen, const Reading& r, double bar, int q) {
    const std::size_t k = o.local(q, width);
    return !seen[k] && !taken[k] && !mask[static_cast<std::size_t>(q)] && r.past(rgba, q, bar);
}

// The unmarked pixels past `bar` joined to `start` (4-connected, outside
// `taken`), in `piece`, all marked in `seen`; whether it touches the edge of
// the object's box.
bool pieceFrom(const Mask& mask, const Bytes& rgba, int width, const Object& o, const std::vector<std::uint8_t>& taken,
               std::vector<std::uint8_t>& seen, const Reading& r, double bar, int start, std::vector<int>& piece) {
    piece.assign(1, start);
    seen[o.local(start, width)] = 1;
    bool atTheEdge = false;
    for (std::size_t head = 0; head < piece.size(); ++head) {
        const int p = piece[head], x = p % width, y = p / width;
        atTheEdge = atTheEdge || x == o.limit.x0 || x == o.limit.x1 || y == o.limit.y0 || y == o.limit.y1;
        const int next[4][2] = {{x - 1, y}, {x + 1, y}, {x, y - 1}, {x, y + 1}};
        for (const auto& [nx, ny] : next) {
            if (!o.inLimit(nx, ny)) continue;
            const int q = ny * width + nx;
            if (!open(mask, rgba, width, o, taken, seen, r, bar, q)) continue;
            seen[o.local(q, width)] = 1;
            piece.push_back(q);
        }
    }
    return atTheEdge;
}

// How many 4-steps a piece reaches out from the object (`taken`): 1 for a
// piece that only lines it. `queue` is scratch; `seen` holds 1 on the
// piece's pixels and is left at 2 there.
int reachOf(int width, const Object& o, const std::vector<std::uint8_t>& taken, std::vector<std::uint8_t>& seen,
            std::span<const int> piece, std::vector<int>& queue) {
    queue.clear();
    auto beside = [&](int p, auto&& f) {
        const int x = p % width, y = p / width;
        const int next[4][2] = {{x - 1, y}, {x + 1, y}, {x, y - 1}, {x, y + 1}};
        for (const auto& [nx, ny] : next)
            if (o.inLimit(nx, ny)) f(o.local(ny * width + nx, width), ny * width + nx);
    };
    for (int p : piece) {
        bool touches = false;
        beside(p, [&](std::size_t k, int) { touches = touches || taken[k]; });
        if (touches) queue.push_back(p), seen[o.local(p, width)] = 2;
    }
    int reach = 1;
    for (std::size_t head = 0, ring = queue.size(); head < queue.size(); ++head) {
        if (head == ring) ++reach, ring = queue.size();
        beside(queue[head], [&](std::size_t k, int q) {
            if (seen[k] == 1 && !taken[k]) seen[k] = 2, queue.push_back(q);
        });
    }
    return reach;
}

// The blot's own size and extent: the object's pixels past its level
// (`core`). A mark may be far larger than the blot (a brush's wide stroke
// over a speck) and what lies beside it no part of the blot for being
// small against the mark.
struct Core {
    std::size_t size = 0;
    int extent = 0;
};
Core coreOf(const Bytes& rgba, int width, std::span<const int> object, const Reading& r, double core) {
    Core c;
    int x0 = 0, y0 = 0, x1 = -1, y1 = -1;
    for (int p : object) {
        if (!r.past(rgba, p, core)) continue;
        const int x = p % width, y = p / width;
        if (c.size++ == 0) x0 = x1 = x, y0 = y1 = y;
        x0 = std::min(x0, x), x1 = std::max(x1, x), y0 = std::min(y0, y), y1 = std::max(y1, y);
    }
    c.extent = c.size ? std::max(x1 - x0, y1 - y0) + 1 : 0;
    return c;
}

// The thin parts joined to `object`, past `bar`, each judged against the
// blot it holds (what stands past `core`), at most `room` pixels in all;
// marked in `taken`.
std::vector<int> thinParts(const Mask& mask, const Bytes& rgba, int width, const Object& o,
                           std::vector<std::uint8_t>& taken, std::span<const int> object, const Reading& r,
                           double bar, double core, std::size_t room) {
    std::vector<int> out, piece, queue;
    const Core blot = coreOf(rgba, width, object, r, core);
    const std::size_t most = blot.size / kThinShare;
    const int farthest = std::max(1, blot.extent / 3);
    if (most == 0 || room == 0) return out;
    std::vector<std::uint8_t> seen(taken.size(), 0);
    for (int p : object) {
        const int x = p % width, y = p / width;
        const int next[4][2] = {{x - 1, y}, {x + 1, y}, {x, y - 1}, {x, y + 1}};
        for (const auto& [nx, ny] : next) {
            if (!o.inLimit(nx, ny)) continue;
            const int q = ny * width + nx;
            if (!open(mask, rgba, width, o, taken, seen, r, bar, q)) continue;
            if (pieceFrom(mask, rgba, width, o, taken, seen, r, bar, q, piece)) continue;
            if (piece.size() > most || out.size() + piece.size() > room) continue;
            if (reachOf(width, o, taken, seen, piece, queue) > farthest) continue;
            out.insert(out.end(), piece.begin(), piece.end());
        }
    }
    for (int p : out) taken[o.local(p, width)] = 1;
    return out;
}

// Crumbs of the same dirt round it. A blot of a few hundred pixels sheds
// small specks as dark as its edge within a few pixels of it, apart from it
// or touching it at a corner, that no mark reached and that the fill left
// as black dots beside it. Only a blot sheds them (its core of
// kCrumbingBlot px or more: a mark on a blade of grass has no crumbs, only
// more blades). A piece past `bar` is taken when it lies within kCrumbGap
// px of the object, holds at most 1/kThinShare of the blot, stays inside
// the box, is not a stroke and stands past `bar` from the film right round
// it, not only from the film's one level: a dark gap between grass blades
// stands out from the grass's mean, not from the blades beside it; a pupil
// or a leaf is a shape as large as the speck.
constexpr int kCrumbGap = 5;
constexpr int kCrumbRing = 3;
constexpr std::size_t kCrumbingBlot = 120;
std::vector<int> crumbs(const Mask& mask, const Bytes& rgba, int width, const Object& o,
                        std::vector<std::uint8_t>& taken, std::span<const int> object, const Reading& r, double bar,
                        double core, std::vector<double>& scratch) {
    std::vector<int> out, piece;
    const std::size_t blot = coreOf(rgba, width, object, r, core).size;
    if (blot < kCrumbingBlot) return out;
    const std::size_t most = blot / kThinShare;
    // Steps (8-connected) from the object, up to the gap; 0 beyond it.
    std::vector<std::uint8_t> steps(taken.size(), 0);
    std::vector<int> front, next;
    for (int p : object) taken[o.local(p, width)] = 1, front.push_back(p);
    for (int step = 1; step <= kCrumbGap && !front.empty(); ++step) {
        next.clear();
        for (int p : front)
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx) {
                    const int x = p % width + dx, y = p / width + dy;
                    if (!o.inLimit(x, y)) continue;
                    const std::size_t k = o.local(y * width + x, width);
                    if (taken[k] || steps[k]) continue;
                    steps[k] = static_cast<std::uint8_t>(step);
                    next.push_back(y * width + x);
                }
        front.swap(next);
    }
    std::vector<std::uint8_t> seen(taken.size(), 0);
    auto standsOut = [&](const std::vector<int>& crumb) {
        int x0 = o.limit.x1, x1 = o.limit.x0, y0 = o.limit.y1, y1 = o.limit.y0;
        double peak = 0;
        for (int p : crumb) {
            x0 = std::min(x0, p % width), x1 = std::max(x1, p % width);
            y0 = std::min(y0, p / width), y1 = std::max(y1, p / width);
            peak = std::max(peak, r.sign * (lumaAt(rgba, static_cast<std::size_t>(p)) - r.level));
        }
        scratch.clear();
        for (int y = std::max(o.limit.y0, y0 - kCrumbRing); y <= std::min(o.limit.y1, y1 + kCrumbRing); ++y)
            for (int x = std::max(o.limit.x0, x0 - kCrumbRing); x <= std::min(o.limit.x1, x1 + kCrumbRing); ++x) {
                const int p = y * width + x;
                const std::size_t k = o.local(p, width);
                if (!seen[k] && !taken[k] && !mask[static_cast<std::size_t>(p)])
                    scratch.push_back(r.sign * (lumaAt(rgba, static_cast<std::size_t>(p)) - r.level));
            }
        return scratch.size() >= 8 && peak - upperMedian(scratch) > bar;
    };
    for (int y = o.limit.y0; y <= o.limit.y1; ++y)
        for (int x = o.limit.x0; x <= o.limit.x1; ++x) {
            const int p = y * width + x;
            if (!steps[o.local(p, width)] || !open(mask, rgba, width, o, taken, seen, r, bar, p)) continue;
            if (pieceFrom(mask, rgba, width, o, taken, seen, r, bar, p, piece) || piece.size() > most) continue;
            if (piece.size() >= 4 && LintRoller::componentElongation(piece, width) > kMaxElongation) continue;
            if (standsOut(piece)) out.insert(out.end(), piece.begin(), piece.end());
        }
    for (int p : out) taken[o.local(p, width)] = 1;
    return out;
}

// The film just round an object (2 to 5 px off it, neither marked nor part
// of it): its level, and as `grain` how far its texture reaches on the
// object's side (its 98th percentile there) where it has the object's
// colour: picture of another colour beside it (a leaf by a grey speck) could
// not pass for more of it. None with too few pixels.
std::optional<Film> ringOf(const Mask& mask, const Bytes& rgba, int width, const Object& o,
                           const std::vector<int>& object, const Reading& r) {
    const int sign = r.sign;
    std::vector<std::uint8_t> in(static_cast<std::size_t>(o.lw) * o.lh, 0);
    int x0 = o.limit.x1, x1 = o.limit.x0, y0 = o.limit.y1, y1 = o.limit.y0;
    for (int p : object) {
        in[o.local(p, width)] = 1;
        x0 = std::min(x0, p % width), x1 = std::max(x1, p % width), y0 = std::min(y0, p / width), y1 = std::max(y1, p / width);
    }
    std::vector<double> levels, alike;
    for (int y = std::max(o.limit.y0, y0 - 5); y <= std::min(o.limit.y1, y1 + 5); ++y)
        for (int x = std::max(o.limit.x0, x0 - 5); x <= std::min(o.limit.x1, x1 + 5); ++x) {
            const int p = y * width + x;
            if (in[o.local(p, width)] || mask[static_cast<std::size_t>(p)]) continue;
            int d2 = 100;
            for (int dy = -5; dy <= 5; ++dy)
                for (int dx = -5; dx <= 5; ++dx)
                    if (o.inLimit(x + dx, y + dy) && in[o.local((y + dy) * width + x + dx, width)])
                        d2 = std::min(d2, dx * dx + dy * dy);
            if (d2 < 4 || d2 > 25) continue;
            const double l = lumaAt(rgba, static_cast<std::size_t>(p));
            levels.push_back(l);
            if (r.ofTheObject(rgba, p, l)) alike.push_back(l);
        }
    if (levels.size() < 24) return std::nullopt;
    Film f;
    f.level = upperMedian(levels);
    if (alike.empty()) return f;
    levels = std::move(alike);
    for (double& v : levels) v = std::max(0.0, sign * (v - f.level));
    const auto tail = levels.begin() + static_cast<std::ptrdiff_t>(levels.size() * 49 / 50);
    std::nth_element(levels.begin(), tail, levels.end());
    f.grain = *tail;
    return f;
}

// The unmarked pixels of the object's box past `bar` that are neither the
// object so far (`taken`) nor what it grew: picture round it as dark (or
// bright) as its edge.
std::size_t picturePast(const Mask& mask, const Bytes& rgba, const Object& o, const std::vector<std::uint8_t>& taken,
                        const std::vector<int>& grown, const Reading& r, double bar, int width) {
    std::vector<std::uint8_t> object = taken;
    for (int p : grown) object[o.local(p, width)] = 1;
    std::size_t n = 0;
    for (int y = o.limit.y0; y <= o.limit.y1; ++y)
        for (int x = o.limit.x0; x <= o.limit.x1; ++x) {
            const int p = y * width + x;
            n += !mask[static_cast<std::size_t>(p)] && !object[o.local(p, width)] && r.past(rgba, p, bar);
        }
    return n;
}

// The colour of the object's core (what of the mark and its holes stands
// past three quarters of its contrast) and of the film round the mark.
void readColours(const Mask& mask, const Bytes& rgba, int width, int height, const Object& o,
                 const std::vector<int>& comp, const std::vector<std::vector<int>>& pieces, Reading& r,
                 std::vector<double>& scratch) {
    std::vector<int> core;
    const double high = 3 * r.contrast / 4;
    auto take = [&](int p) {
        if (r.sign * (lumaAt(rgba, static_cast<std::size_t>(p)) - r.level) > high) core.push_back(p);
    };
    for (int p : comp) take(p);
    for (const auto& piece : pieces)
        for (int p : piece) take(p);
    const int pad = std::max(8, o.extent);
    std::vector<int> film;
    for (int y = std::max(0, o.box.y0 - pad); y <= std::min(height - 1, o.box.y1 + pad); ++y)
        for (int x = std::max(0, o.box.x0 - pad); x <= std::min(width - 1, o.box.x1 + pad); ++x) {
            const int p = y * width + x;
            if (mask[static_cast<std::size_t>(p)] || (o.inLimit(x, y) && o.enclosed[o.local(p, width)])) continue;
            if (r.sign * (lumaAt(rgba, static_cast<std::size_t>(p)) - r.level) > r.contrast / 2) continue;
            film.push_back(p);
        }
    if (core.size() < 3 || film.size() < 24) return;
    r.core = tintOf(rgba, core, scratch);
    r.film = tintOf(rgba, film, scratch);
    scratch.clear();
    for (int p : core) scratch.push_back(lumaAt(rgba, static_cast<std::size_t>(p)));
    r.coreLevel = upperMedian(scratch);
    r.tinted = true;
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
    std::vector<double> levels;
    std::vector<std::pair<double, double>> pairs;
    filmLevels(mask, rgba, width, height, o, std::max(8, o.extent), levels, pairs);
    if (levels.empty()) return out;

    // The object's core: the darkest (or brightest) tenth of the mark and
    // what it encloses, against the film.
    std::vector<double> own;
    for (int p : comp) own.push_back(lumaAt(rgba, static_cast<std::size_t>(p)));
    for (const auto& piece : pieces)
        for (int p : piece) own.push_back(lumaAt(rgba, static_cast<std::size_t>(p)));
    scratch = levels;
    const double firstLevel = upperMedian(scratch);
    const Departure first = departure(own, firstLevel);
    const auto film = filmOf(std::move(levels), pairs, first.sign, firstLevel, first.contrast, scratch);
    if (!film) return out;
    const Departure d = departure(own, film->level);
    Reading r{d.sign, film->level, d.contrast, film->grain};
    // Only an object that stands clear of the grain is grown; past half its
    // contrast lies the object's own edge.
    if (r.contrast < std::max(20.0, 4 * r.noise)) return out;
    const double floor = 3 * r.noise;
    const double bar = std::max(r.contrast / 2, floor);
    readColours(mask, rgba, width, height, o, comp, pieces, r, scratch);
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
    // Dirt is about as dark (or bright) all over and falls off to the film
    // within a pixel or two: the object is what the mark reaches at the
    // object's own level, with that soft edge. Picture it touches that
    // stands out less (the pupil beside a blot on an iris, a dark stem under
    // a speck, a leaf as dark as the speck's edge) lies past half its
    // contrast too, but short of its level, and stays picture. The flood
    // starts from all of the mark past half the contrast, not from its core
    // alone: a blot of dark lobes joined by grey seams, marked to a seam,
    // has its next lobe beside the mark's grey edge only.
    const double level = std::max(plateauDeparture(own, r.level, d, r.noise), bar);
    // The object with what it grew; what it grew is dropped when the
    // object's level stands no clearer of the film just round it than that
    // film's own texture reaches (a patch of dark leaves taken for more of
    // a speck).
    auto objectWith = [&](const std::vector<int>& grown) {
        std::vector<int> object(comp.begin(), comp.end());
        object.insert(object.end(), out.filled.begin(), out.filled.end());
        object.insert(object.end(), grown.begin(), grown.end());
        return object;
    };
    std::optional<Film> ring;
    auto standsClear = [&](const std::vector<int>& grown) {
        if (grown.empty()) return true;
        ring = ringOf(mask, rgba, width, o, objectWith(grown), r);
        return !ring || r.sign * (r.level - ring->level) + level >= std::max(20.0, ring->grain);
    };
    // Over picture (film whose levels spread past an eighth of the object's
    // contrast: the two tones of an edge, a texture) what stands half as
    // far as the object does is as likely picture as its edge: the dark
    // band of a storm sky the blot lies across, darker in places than half
    // the blot's contrast with the bright band below, was taken whole and
    // filled as a pale patch over both bands. There the object grows only
    // by its core, with its soft edge right round what the mark holds.
    const bool overPicture = film->spread > r.contrast / 8;
    std::optional<std::vector<int>> grown;
    if (!overPicture) grown = floodPast(mask, rgba, width, height, o, taken, seeds(bar), r, level, room);
    if (grown && !runsOn(*grown, taken, width, o) && standsClear(*grown)) {
        out.grown = std::move(*grown);
        for (int p : out.grown) taken[o.local(p, width)] = 1;
        // Its soft edge past an eighth of its contrast (and clear of the
        // grain and of the film's texture just round it), which a fill
        // would otherwise read as film and spread back in as a dark ring.
        // Round what it took: the mark reaches its own edge already.
        if (!out.filled.empty() || !out.grown.empty()) {
            const double edge = std::max({r.contrast / 8, floor, ring ? 1.5 * ring->grain : 0.0});
            std::vector<int> took(out.filled.begin(), out.filled.end());
            took.insert(took.end(), out.grown.begin(), out.grown.end());
            addRim(mask, rgba, width, o, taken, r, edge, took, out.grown);
        }
    } else {
        // Past half its contrast the object runs on into picture (a blot on
        // a dark stem, or beside the line of a mouth): its core is what
        // stands past three quarters of it and clear of that picture, with
        // the soft edge round that core (over picture, round the mark as
        // well).
        const std::vector<double> picture = pictureBeyond(mask, rgba, width, o, taken, seeds(bar), r, bar);
        const double high = std::max({coreBar(r, picture, scratch), floor, level});
        // A core past the picture it runs on into stands clear of it by
        // that bar, however far the picture's texture reaches round it.
        const bool pictureRead = picture.size() >= kPictureSample;
        if (auto core = floodPast(mask, rgba, width, height, o, taken, seeds(high), r, high, room);
            core && !runsOn(*core, taken, width, o) && (pictureRead || standsClear(*core))) {
            for (int p : *core) taken[o.local(p, width)] = 1;
            out.grown = std::move(*core);
            const std::vector<int> grownCore = out.grown;
            addRim(mask, rgba, width, o, taken, r, bar, grownCore, out.grown);
        }
        if (overPicture)
            addLocalRim(mask, rgba, width, o, taken, r, std::max(r.contrast / 8, floor), objectWith(out.grown),
                        out.grown, scratch);
    }
    // On plain film its thin parts join too, with their soft edge: grey
    // spurs the mark stopped short of, short of its level.
    if (!overPicture) {
        const std::vector<int> thin = thinParts(mask, rgba, width, o, taken, objectWith(out.grown), r, bar, level,
                                                room - std::min(room, out.grown.size()));
        if (!thin.empty()) {
            out.grown.insert(out.grown.end(), thin.begin(), thin.end());
            addRim(mask, rgba, width, o, taken, r, std::max(r.contrast / 8, floor), thin, out.grown);
        }
    }
    if (const std::vector<int> shed = crumbs(mask, rgba, width, o, taken, objectWith(out.grown), r, bar, level, scratch);
        !shed.empty()) {
        out.grown.insert(out.grown.end(), shed.begin(), shed.end());
        addRim(mask, rgba, width, o, taken, r, std::max(r.contrast / 8, floor), shed, out.grown);
    }
    const std::vector<int> object = objectWith(out.grown);
    if (object.size() > kMaxObject || LintRoller::componentElongation(object, width) > kMaxElongation) return {};
    if (object.size() > std::max((kBusyGrowFactor + 1) * comp.size(), kBusyFreeObject) &&
        picturePast(mask, rgba, o, taken, out.grown, r, bar, width) > comp.size())
        return {};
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

double plateauDeparture(std::span<const double> levels, double ground, const Departure& d, double fallbackSpread) {
    std::vector<double> core;
    for (double v : levels)
        if (d.sign * (v - ground) > 3 * d.contrast / 4) core.push_back(v);
    double spread = fallbackSpread;
    if (core.size() >= 9) {
        const double middle = upperMedian(core);
        for (double& v : core) v = std::fabs(v - middle);
        spread = 1.4826 * upperMedian(core);
    }
    return d.contrast - std::max(3 * spread, d.contrast / 8);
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
