// Finding the lines of the picture where they meet a wide mark and pairing
// the two ends of each line through it.

#include "repair/matching/RidgeEnds.h"

#include "platform/IndicesWhere.h"

#include <optional>
#include <span>

namespace derodedo::Inpainter::ridge {

// How far the film at p stands out, bright for polarity +1 and dark for -1,
// of the film s px either side across n (one side where the other is not
// film); none where p or both sides are not film.
std::optional<double> standOut(const Scene& s, P2 p, P2 n, double scale, double polarity) {
    if (!s.filmAt(p)) return std::nullopt;
    const P2 a = at(p, n, scale), b = at(p, n, -scale);
    const bool fa = s.filmAt(a), fb = s.filmAt(b);
    double side;
    if (fa && fb) side = (s.level(a) + s.level(b)) / 2;
    else if (fa || fb) side = s.level(fa ? a : b);
    else return std::nullopt;
    return polarity * (s.level(p) - side);
}

// The line's centre near p across n (within a pixel, refined between the
// samples), where it stands out by at least `least`.
std::optional<P2> centreNear(const Scene& s, P2 p, P2 n, double scale, double polarity, double least) {
    int best = 99;
    double top = -1e9, vals[5] = {};
    for (int k = -2; k <= 2; ++k) {
        const P2 q = at(p, n, 0.5 * k);
        if (!s.filmAt(q)) {
            vals[k + 2] = -1e9;
            continue;
        }
        vals[k + 2] = polarity * s.level(q);
        if (vals[k + 2] > top) top = vals[k + 2], best = k;
    }
    if (best == 99) return std::nullopt;
    double o = 0.5 * best;
    if (best > -2 && best < 2 && vals[best + 1] > -1e8 && vals[best + 3] > -1e8) {
        const double l = vals[best + 1], c = vals[best + 2], r = vals[best + 3], curve = l - 2 * c + r;
        if (curve < 0) o += std::clamp(0.25 * (l - r) / curve, -0.25, 0.25);
    }
    const P2 centre = at(p, n, o);
    const auto c = standOut(s, centre, n, scale, polarity);
    if (!c || *c < least) return std::nullopt;
    return centre;
}

// The line traced from a centre back along the film (`out` pointing away
// from the mark): its centres and their mean stand-out.
void traceBack(const Scene& s, Entry& e, P2 out, P2 n, double scale, double least) {
    e.centres.assign(1, e.at);
    P2 p = e.at;
    double sum = 0;
    for (int k = 1; k <= kTrace; ++k) {
        const auto c = centreNear(s, at(p, out, 1), n, scale, e.polarity, least);
        if (!c) break;
        sum += *standOut(s, *c, n, scale, e.polarity);
        p = *c;
        e.centres.push_back(p);
    }
    if (e.centres.size() > 1) e.contrast = sum / static_cast<double>(e.centres.size() - 1);
}

// The straight line through points: their mean and principal direction.
struct Axis {
    P2 mean, dir;
    double off(P2 p) const { return (p.x - mean.x) * dir.y - (p.y - mean.y) * dir.x; }
};

Axis principalAxis(std::span<const P2> points) {
    double mx = 0, my = 0;
    for (const P2& c : points) mx += c.x, my += c.y;
    const double n = static_cast<double>(points.size());
    mx /= n, my /= n;
    double sxx = 0, syy = 0, sxy = 0;
    for (const P2& c : points) {
        sxx += (c.x - mx) * (c.x - mx);
        syy += (c.y - my) * (c.y - my);
        sxy += (c.x - mx) * (c.y - my);
    }
    const double angle = 0.5 * std::atan2(2 * sxy, sxx - syy);
    return {{mx, my}, {std::cos(angle), std::sin(angle)}};
}

// The first centres of a line traced back from a mark, beside it, are found
// with the film on one side of them only where the line meets the mark at a
// slant, and may sit off the line's middle, away from the mark, by up to a
// pixel and more; on a line a pixel or two wide that lays it beside its own
// path. A first centre off the line the centres behind it run along, by
// more than kOffMiddle, is left out of the line's reading.
std::size_t behindTheRim(const Entry& e) {
    const std::size_t n = e.centres.size();
    std::size_t first = n >= 6 ? 2 : (n > 3 ? 1 : 0);
    if (first == 0) return 0;
    const Axis behind = principalAxis(std::span<const P2>(e.centres).subspan(first));
    while (first > 0 && std::fabs(behind.off(e.centres[first - 1])) <= kOffMiddle) --first;
    return first;
}

// The line's half width at half its stand-out, on the film across it at the
// first centres behind the rim, and its cross profile out to a pixel and a
// half beyond that, and on over its glow or soft shadow.
// Where the line meets the mark at a slant, one side of the first centres lies
// in the mark: that side is read at the centres further back, or else taken
// from the other side.
void measureAcross(const Scene& s, Entry& e, P2 n, double scale) {
    const std::size_t first = behindTheRim(e);
    const std::size_t use = std::min<std::size_t>(e.centres.size(), first + 6);
    auto across = [&](double o, std::array<double, 3>& v) {
        v = {};
        int used = 0;
        for (std::size_t k = first; k < use && used < 3; ++k) {
            const P2 q = at(e.centres[k], n, o);
            if (!s.filmAt(q)) continue;
            const auto c = s.colour(q);
            for (int ch = 0; ch < 3; ++ch) v[ch] += c[ch];
            ++used;
        }
        if (used == 0) return false;
        for (double& x : v) x /= used;
        return true;
    };
    std::array<double, 3> v{};
    across(0, v);
    e.tone = (v[0] + v[1] + v[2]) / 3;
    const double base = e.tone - e.polarity * e.contrast, halfway = e.tone - e.polarity * e.contrast / 2;
    double half = scale;
    for (double o = 0.5; o <= scale + 1; o += 0.5) {
        std::array<double, 3> a{}, b{};
        const bool fa = across(o, a), fb = across(-o, b);
        if (!fa && !fb) break;
        const double la = fa ? (a[0] + a[1] + a[2]) / 3 : base, lb = fb ? (b[0] + b[1] + b[2]) / 3 : base;
        if (e.polarity * ((la + lb) / 2 - halfway) < 0) {
            half = o;
            break;
        }
    }
    e.half = std::max(half, 0.75);
    e.reach = std::ceil(2 * (e.half + 1.5)) / 2;
    // A lit filament glows, a wire casts a soft shadow: past its edge the
    // line's light goes on falling off for some pixels before the ground is
    // reached. The profile takes that in, so that the glow is laid with the
    // line and not left to the fill, which spreads it over the mark.
    auto sides = [&](double o, double& v) {
        std::array<double, 3> a{}, b{};
        const bool fa = across(o, a), fb = across(-o, b);
        if (!fa && !fb) return false;
        const double la = (a[0] + a[1] + a[2]) / 3, lb = (b[0] + b[1] + b[2]) / 3;
        v = fa && fb ? (la + lb) / 2 : (fa ? la : lb);
        return true;
    };
    for (double here = 0, next = 0; e.reach + 1 <= kGlow && sides(e.reach, here) && sides(e.reach + 1, next) &&
                                    e.polarity * (here - next) >= kGlowFall;)
        e.reach += 1;
    const int k = static_cast<int>(std::lround(2 * e.reach));
    std::vector<std::array<double, 3>> prof(static_cast<std::size_t>(2 * k + 1));
    std::vector<bool> have(prof.size(), false);
    for (int i = -k; i <= k; ++i) have[static_cast<std::size_t>(i + k)] = across(0.5 * i, prof[static_cast<std::size_t>(i + k)]);
    for (int i = -k; i <= k; ++i) {
        const std::size_t at = static_cast<std::size_t>(i + k), mirror = static_cast<std::size_t>(k - i);
        if (have[at]) continue;
        if (have[mirror]) prof[at] = prof[mirror];
        else prof[at] = {base, base, base};
    }
    for (int ch = 0; ch < 3; ++ch) {
        e.profile[ch].clear();
        for (const auto& p : prof) e.profile[ch].push_back(p[ch]);
    }
}

// The straight line through the traced centres (their principal axis): the
// direction into the mark, and the line's centre where it meets the mark on
// that line, so that a centre read a little to one side does not turn it.
void fitTrace(Entry& e) {
    const Axis axis = principalAxis(std::span<const P2>(e.centres).subspan(behindTheRim(e)));
    const double mx = axis.mean.x, my = axis.mean.y;
    P2 d = axis.dir;
    const P2 rough{e.centres.front().x - e.centres.back().x, e.centres.front().y - e.centres.back().y};
    if (dot(d, rough) < 0) d = {-d.x, -d.y};
    e.in = d;
    const double along = (e.centres.front().x - mx) * d.x + (e.centres.front().y - my) * d.y;
    e.at = {mx + along * d.x, my + along * d.y};
}

// The direction the film runs in round (x, y): across its strongest
// gradients, over the 7 × 7 block of film; none where the film has no one way.
std::optional<P2> runOfFilm(const Scene& s, int x, int y) {
    double xx = 0, yy = 0, xy = 0;
    for (int dy = -3; dy <= 3; ++dy)
        for (int dx = -3; dx <= 3; ++dx) {
            const int qx = x + dx, qy = y + dy;
            if (!s.film(qx, qy) || !s.film(qx - 1, qy) || !s.film(qx + 1, qy) || !s.film(qx, qy - 1) ||
                !s.film(qx, qy + 1))
                continue;
            const double gx = (s.pixelLevel(qx + 1, qy) - s.pixelLevel(qx - 1, qy)) / 2;
            const double gy = (s.pixelLevel(qx, qy + 1) - s.pixelLevel(qx, qy - 1)) / 2;
            xx += gx * gx, yy += gy * gy, xy += gx * gy;
        }
    const double sum = xx + yy, diff = std::sqrt((xx - yy) * (xx - yy) + 4 * xy * xy);
    if (sum <= 0 || diff < 0.3 * sum) return std::nullopt;
    const double across = 0.5 * std::atan2(2 * xy, xx - yy);
    return P2{-std::sin(across), std::cos(across)};
}

// The line, if any, that the film pixel (x, y) beside a mark carries into it.
std::optional<Entry> entryAt(const Scene& s, int x, int y, double least) {
    // Most of the film beside a mark is no line: it stands out of none of
    // the film 2 to 6 px around it by the least contrast.
    const double here = s.pixelLevel(x, y);
    double lo = 1e9, hi = -1e9;
    for (int r : {2, 4, 6})
        for (int dy = -r; dy <= r; dy += r)
            for (int dx = -r; dx <= r; dx += r)
                if ((dx || dy) && s.film(x + dx, y + dy)) {
                    const double v = s.pixelLevel(x + dx, y + dy);
                    lo = std::min(lo, v), hi = std::max(hi, v);
                }
    const bool bright = here - lo >= least, dark = hi - here >= least;
    if (!bright && !dark) return std::nullopt;
    const P2 p{static_cast<double>(x), static_cast<double>(y)};
    // The way the film runs here, from its gradients round the pixel: a
    // line's run across it. (Read from one pixel's sides alone, the film
    // beside a curved rim stands out of its one film side whichever way.)
    const auto u = runOfFilm(s, x, y);
    if (!u) return std::nullopt;
    const P2 across{-u->y, u->x};
    double best = least, polarity = 0, scale = 0;
    for (double pol : {1.0, -1.0}) {
        if ((pol > 0 && !bright) || (pol < 0 && !dark)) continue;
        // The narrowest scale that holds most of the line's stand-out.
        double top = 0;
        int narrowest = 0;
        for (int sc : kScales) {
            const auto c = standOut(s, p, across, sc, pol);
            if (c && *c > 1.15 * top) top = *c, narrowest = sc;
        }
        if (top > best) best = top, polarity = pol, scale = narrowest;
    }
    if (polarity == 0) return std::nullopt;
    // Into the mark along the line, and back along the film.
    auto meets = [&](P2 d) {
        for (double t = 1.5; t <= 4; t += 1) if (s.markAt(at(p, d, t))) return true;
        return false;
    };
    P2 in = *u;
    if (!meets(in)) in = {-u->x, -u->y};
    if (!meets(in)) return std::nullopt;
    Entry e;
    e.polarity = polarity;
    const auto start = centreNear(s, p, across, scale, polarity, least);
    if (!start) return std::nullopt;
    e.at = *start;
    traceBack(s, e, {-in.x, -in.y}, across, scale, least / 2);
    if (static_cast<int>(e.centres.size()) < kLeastTrace) return std::nullopt;
    fitTrace(e);
    // Read across the traced direction: the profile's offsets are along its normal.
    measureAcross(s, e, {-e.in.y, e.in.x}, scale);
    // A line has the same ground either side; a bright rim along an edge
    // between two tones is no line to carry.
    const auto sideLevel = [&](std::size_t i) {
        return (e.profile[0][i] + e.profile[1][i] + e.profile[2][i]) / 3;
    };
    const double sideA = sideLevel(0), sideB = sideLevel(e.profile[0].size() - 1);
    const double alike = std::max(12.0, 0.3 * e.contrast);
    if (std::fabs(sideA - sideB) > alike) return std::nullopt;
    // And its sides are the ground round it, and it stands out of that: the
    // dark film left between two lit lines that meet, or a lit gap between
    // two dark ones, stands out of its sides but is the ground itself.
    std::vector<double> around;
    const int cx = static_cast<int>(std::lround(e.at.x)), cy = static_cast<int>(std::lround(e.at.y));
    for (int dy = -8; dy <= 8; ++dy)
        for (int dx = -8; dx <= 8; ++dx)
            if (s.film(cx + dx, cy + dy)) around.push_back(s.pixelLevel(cx + dx, cy + dy));
    if (around.size() < 40) return std::nullopt;
    const auto mid = around.begin() + static_cast<std::ptrdiff_t>(around.size() / 2);
    std::nth_element(around.begin(), mid, around.end());
    const double ground = *mid;
    if (std::fabs((sideA + sideB) / 2 - ground) > alike || e.polarity * (e.tone - ground) < e.contrast / 2)
        return std::nullopt;
    return e;
}

std::vector<Mark> collectMarks(const Mask& mask, int width, int height) {
    const std::size_t n = mask.size();
    std::vector<bool> visited(n, false);
    std::vector<Mark> marks;
    std::vector<int> stack;
    for (const int seed : indicesWhere(n, [&](std::size_t i) { return mask[i] != 0; })) {
        if (visited[static_cast<std::size_t>(seed)]) continue;
        Mark m;
        m.x0 = width, m.y0 = height, m.x1 = -1, m.y1 = -1;
        stack.assign(1, seed);
        visited[static_cast<std::size_t>(seed)] = true;
        while (!stack.empty()) {
            const int p = stack.back();
            stack.pop_back();
            m.pixels.push_back(p);
            const int x = p % width, y = p / width;
            m.x0 = std::min(m.x0, x), m.x1 = std::max(m.x1, x), m.y0 = std::min(m.y0, y), m.y1 = std::max(m.y1, y);
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx) {
                    const int xx = x + dx, yy = y + dy;
                    if ((!dx && !dy) || xx < 0 || yy < 0 || xx >= width || yy >= height) continue;
                    const std::size_t q = static_cast<std::size_t>(yy) * width + xx;
                    if (mask[q] && !visited[q]) {
                        visited[q] = true;
                        stack.push_back(static_cast<int>(q));
                    }
                }
        }
        marks.push_back(std::move(m));
    }
    return marks;
}

// The robust spread of the film's grain round a mark, from the differences
// between neighbours across on the film within `kRing` px of its box.
double ringGrain(const Scene& s, const Mark& m) {
    std::vector<double> d;
    const int x0 = std::max(m.x0 - kRing, 0), x1 = std::min(m.x1 + kRing, s.width - 2);
    const int y0 = std::max(m.y0 - kRing, 0), y1 = std::min(m.y1 + kRing, s.height - 1);
    const int step = std::max(1, (x1 - x0 + y1 - y0) / 200);
    for (int y = y0; y <= y1; y += step)
        for (int x = x0; x <= x1; x += step)
            if (s.film(x, y) && s.film(x + 1, y)) d.push_back(std::fabs(s.pixelLevel(x, y) - s.pixelLevel(x + 1, y)));
    if (d.size() < 16) return 0;
    std::nth_element(d.begin(), d.begin() + static_cast<std::ptrdiff_t>(d.size() / 2), d.end());
    return 1.4826 * d[d.size() / 2] / std::sqrt(2.0);
}

Window windowOf(const Scene& s, const Mark& m) {
    const int x0 = std::max(m.x0 - kRing, 0), y0 = std::max(m.y0 - kRing, 0);
    return {x0, y0, std::min(m.x1 + kRing, s.width - 1) - x0 + 1, std::min(m.y1 + kRing, s.height - 1) - y0 + 1};
}

// The lines meeting a mark, one entry per line: of the entries the rim
// pixels (the film beside the mark) give for the same line, the one that
// stands out most. `rim` counts the rim pixels.
std::vector<Entry> entriesOf(const Scene& s, const Mark& m, const Window& win, double least, int& rim) {
    std::vector<Entry> found;
    std::vector<bool> seen(static_cast<std::size_t>(win.W) * win.H, false);
    rim = 0;
    for (int p : m.pixels) {
        const int x = p % s.width, y = p / s.width;
        const int nb[4][2] = {{x - 1, y}, {x + 1, y}, {x, y - 1}, {x, y + 1}};
        for (const auto& q : nb) {
            if (!s.film(q[0], q[1]) || !win.holds(q[0], q[1]) || seen[win.at(q[0], q[1])]) continue;
            seen[win.at(q[0], q[1])] = true;
            ++rim;
            if (auto e = entryAt(s, q[0], q[1], least)) found.push_back(std::move(*e));
        }
    }
    std::sort(found.begin(), found.end(), [](const Entry& a, const Entry& b) {
        if (a.contrast != b.contrast) return a.contrast > b.contrast;
        if (a.at.y != b.at.y) return a.at.y < b.at.y;
        return a.at.x < b.at.x;
    });
    std::vector<Entry> kept;
    for (auto& e : found) {
        bool same = false;
        // The same line read a few pixels further along it.
        for (const Entry& k : kept) {
            const P2 d{e.at.x - k.at.x, e.at.y - k.at.y};
            same = same || (k.polarity == e.polarity && turn(k.in, e.in) < 0.5 &&
                            std::fabs(d.x * k.in.y - d.y * k.in.x) <= std::max(2.5, k.half + 1.5) &&
                            std::fabs(dot(d, k.in)) <= kTrace);
        }
        if (!same) kept.push_back(std::move(e));
    }
    return kept;
}

// The direction d held toward the chord c: by half its turn from it, up to
// half of kTurn.
P2 heldToward(P2 c, P2 d) {
    const double turned = std::atan2(c.x * d.y - c.y * d.x, dot(c, d));
    const double held = turned - std::clamp(turned / 2, -kTurn / 2, kTurn / 2);
    return {c.x * std::cos(held) - c.y * std::sin(held), c.x * std::sin(held) + c.y * std::cos(held)};
}

Curve curveOf(const Entry& a, const Entry& b) {
    // The ends' directions, read over a few pixels of film, are held toward
    // the chord: a straight line's small misreadings bend it by half as
    // much; a line that bends through the mark keeps its bend, less the
    // error such a reading makes.
    const double L = std::hypot(b.at.x - a.at.x, b.at.y - a.at.y);
    const P2 chord = unit({b.at.x - a.at.x, b.at.y - a.at.y});
    const P2 ta = heldToward(chord, a.in), tb = heldToward(chord, {-b.in.x, -b.in.y});
    const P2 m0{ta.x * L, ta.y * L}, m1{tb.x * L, tb.y * L};
    const int n = std::max(2, static_cast<int>(std::ceil(L * 2)));
    Curve c;
    for (int i = 0; i <= n; ++i) {
        const double t = static_cast<double>(i) / n, t2 = t * t, t3 = t2 * t;
        const double h00 = 2 * t3 - 3 * t2 + 1, h10 = t3 - 2 * t2 + t, h01 = -2 * t3 + 3 * t2, h11 = t3 - t2;
        c.at.push_back({h00 * a.at.x + h10 * m0.x + h01 * b.at.x + h11 * m1.x,
                        h00 * a.at.y + h10 * m0.y + h01 * b.at.y + h11 * m1.y});
        const double d00 = 6 * t2 - 6 * t, d10 = 3 * t2 - 4 * t + 1, d01 = -6 * t2 + 6 * t, d11 = 3 * t2 - 2 * t;
        c.tangent.push_back(unit({d00 * a.at.x + d10 * m0.x + d01 * b.at.x + d11 * m1.x,
                                  d00 * a.at.y + d10 * m0.y + d01 * b.at.y + d11 * m1.y}));
    }
    return c;
}

// Whether a and b are the two ends of one line through the mark, and how
// well they fit (lower is better).
std::optional<double> pairCost(const Scene& s, const Entry& a, const Entry& b, double least) {
    if (a.polarity != b.polarity) return std::nullopt;
    const P2 d{b.at.x - a.at.x, b.at.y - a.at.y};
    const double L = std::hypot(d.x, d.y);
    if (L < 3 || L > kSpan) return std::nullopt;
    const P2 c = unit(d);
    const double ta = turn(a.in, c), tb = turn(b.in, {-c.x, -c.y});
    // A straight line: off a's line by no more than its width and the error
    // its direction, read over a few pixels, makes over the distance; and
    // b's likewise.
    const double missA = std::fabs(d.x * a.in.y - d.y * a.in.x), missB = std::fabs(d.x * b.in.y - d.y * b.in.x);
    const bool straight = ta <= kTurn && tb <= kTurn && missA <= std::max(2.0, a.half + 1) + 0.04 * L &&
                          missB <= std::max(2.0, b.half + 1) + 0.04 * L;
    // A lit filament coils and a wire sags: a line that bends through the
    // mark meets its far end off its own line, and its two ends run apart by
    // what it bends. Two lines side by side, one ending in the mark and the
    // other leaving it a few pixels over, run the same way, off each other's
    // line.
    const bool bends = ta <= kBend && tb <= kBend && turn(a.in, {-b.in.x, -b.in.y}) >= 0.5 * std::max(ta, tb);
    if (!straight && !bends) return std::nullopt;
    if (std::fabs(a.tone - b.tone) > std::max(24.0, 0.35 * std::min(a.contrast, b.contrast))) return std::nullopt;
    if (std::max(a.half, b.half) > 2 * std::min(a.half, b.half) + 0.5) return std::nullopt;
    // Through the mark, or where it passes over film between, along the
    // line the film shows there.
    const Curve cv = curveOf(a, b);
    int astray = 0;
    for (std::size_t i = 0; i < cv.at.size(); ++i) {
        const P2 p = cv.at[i];
        if (std::hypot(p.x - a.at.x, p.y - a.at.y) <= 3 || std::hypot(p.x - b.at.x, p.y - b.at.y) <= 3 || s.markAt(p))
            continue;
        const auto c = standOut(s, p, {-cv.tangent[i].y, cv.tangent[i].x}, 2, a.polarity);
        if (!c || *c < least / 2) ++astray;
    }
    if (astray > 2) return std::nullopt;
    return ta + tb + 0.5 * std::fabs(a.tone - b.tone) / std::max(a.contrast, b.contrast) +
           0.25 * std::fabs(std::log(a.half / b.half));
}

// The far end of a line met at `a` whose far side gave no entry of its own
// (among a tuft of lines the film there is no plain ground): straight on
// across the mark to the film beyond, and the line of a's polarity found
// there within the error a's direction makes, traced on along the film.
std::optional<Entry> farEntry(const Scene& s, const Entry& a, double least) {
    const P2 across{-a.in.y, a.in.x};
    bool entered = false;
    double travelled = 0;
    P2 land{};
    for (double t = 0.5; t <= kSpan && travelled == 0; t += 0.5) {
        const P2 p = at(a.at, a.in, t);
        if (p.x < 1 || p.y < 1 || p.x >= s.width - 2 || p.y >= s.height - 2) return std::nullopt;
        if (!s.filmAt(p)) entered = true;
        else if (entered) land = p, travelled = t;
    }
    if (travelled < 3) return std::nullopt;
    const double miss = std::max(2.0, a.half + 1) + 0.04 * travelled;
    std::optional<P2> best;
    double top = -1e9;
    for (double o = -miss; o <= miss; o += 0.5) {
        const P2 p = at(at(land, a.in, 1), across, o);
        if (!s.filmAt(p)) continue;
        const double v = a.polarity * s.level(p);
        if (v > top) top = v, best = p;
    }
    if (!best) return std::nullopt;
    const double scale = std::clamp(std::round(a.half + 1), 2.0, 6.0);
    const auto start = centreNear(s, *best, across, scale, a.polarity, least);
    if (!start) return std::nullopt;
    Entry b;
    b.polarity = a.polarity;
    b.at = *start;
    traceBack(s, b, a.in, across, scale, least / 2);
    if (static_cast<int>(b.centres.size()) < kLeastTrace / 2 + 1) return std::nullopt;
    fitTrace(b);
    measureAcross(s, b, {-b.in.y, b.in.x}, scale);
    return b;
}

std::vector<Pair> pairEntries(const Scene& s, std::vector<Entry>& entries, double least) {
    std::vector<Pair> all;
    for (std::size_t i = 0; i < entries.size(); ++i)
        for (std::size_t j = i + 1; j < entries.size(); ++j)
            if (auto c = pairCost(s, entries[i], entries[j], least)) all.push_back({i, j, *c});
    std::sort(all.begin(), all.end(), [](const Pair& l, const Pair& r) {
        return l.cost != r.cost ? l.cost < r.cost : (l.a != r.a ? l.a < r.a : l.b < r.b);
    });
    std::vector<bool> used(entries.size(), false);
    std::vector<Pair> out;
    for (const Pair& p : all) {
        if (used[p.a] || used[p.b]) continue;
        used[p.a] = used[p.b] = true;
        out.push_back(p);
    }
    const std::size_t met = entries.size();
    for (std::size_t i = 0; i < met; ++i) {
        if (used[i]) continue;
        auto b = farEntry(s, entries[i], least);
        if (!b) continue;
        const auto c = pairCost(s, entries[i], *b, least);
        if (!c) continue;
        entries.push_back(std::move(*b));
        out.push_back({i, entries.size() - 1, *c});
    }
    return out;
}

}  // namespace derodedo::Inpainter::ridge
