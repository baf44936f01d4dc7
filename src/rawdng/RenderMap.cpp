// The render map record and its geometry: polynomials both ways, the outline,
// plane transfers on a lattice, the solver, the two simpler mappings and the
// per-file cache.

#include "rawdng/RenderMap.h"

#include "platform/Dispatch.h"
#include "rawdng/RawFiles.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <map>
#include <mutex>

namespace derodedo {

namespace {

// Stands for "no position". Comparisons such as >= and < are false for NaN, so blendable turns the
// point down and no pixel is read for it.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// The spacing of the nodes where toRender is solved, in sensor pixels, and also the height of one
// band of work.
constexpr int kLattice = 16;

// Whether a position lies where the bilinear blend of a w x h plane may read
// (NaN fails).
bool blendable(double x, double y, int w, int h) { return x >= 0 && x < w - 1 && y >= 0 && y < h - 1; }

double blend(std::span<const float> plane, int rowLength, double x, double y) {
    const int i = static_cast<int>(std::floor(x)), j = static_cast<int>(std::floor(y));
    const double fx = x - i, fy = y - j;
    const std::size_t p = static_cast<std::size_t>(j) * static_cast<std::size_t>(rowLength) + static_cast<std::size_t>(i);
    const double top = plane[p] * (1 - fx) + plane[p + 1] * fx;
    const double bottom = plane[p + static_cast<std::size_t>(rowLength)] * (1 - fx) +
                          plane[p + static_cast<std::size_t>(rowLength) + 1] * fx;
    return top * (1 - fy) + bottom * fy;
}

}  // namespace

// ---- Homography

RenderPoint Homography::apply(RenderPoint p) const {
    // The third row gives the divisor; where it is zero the result is infinite or NaN, not
    // refused.
    const double w = h[6] * p.x + h[7] * p.y + h[8];
    return {(h[0] * p.x + h[1] * p.y + h[2]) / w, (h[3] * p.x + h[4] * p.y + h[5]) / w};
}

// Divides the adjugate by the determinant, then scales the last entry to 1, the form that fit
// returns; scaling all nine entries does not change where a point goes. None for a singular
// matrix, or when the last entry is zero, which would send the origin to infinity.
std::optional<Homography> Homography::inverse() const {
    const auto& m = h;
    const std::array<double, 9> adj{
        m[4] * m[8] - m[5] * m[7], m[2] * m[7] - m[1] * m[8], m[1] * m[5] - m[2] * m[4],
        m[5] * m[6] - m[3] * m[8], m[0] * m[8] - m[2] * m[6], m[2] * m[3] - m[0] * m[5],
        m[3] * m[7] - m[4] * m[6], m[1] * m[6] - m[0] * m[7], m[0] * m[4] - m[1] * m[3]};
    const double det = m[0] * adj[0] + m[1] * adj[3] + m[2] * adj[6];
    // The negated comparison refuses a NaN determinant too.
    if (!(std::fabs(det) > 1e-15)) return std::nullopt;
    Homography out;
    for (int i = 0; i < 9; ++i) out.h[static_cast<std::size_t>(i)] = adj[static_cast<std::size_t>(i)] / det;
    const double last = out.h[8];
    if (!(std::fabs(last) > 0) || !std::isfinite(last)) return std::nullopt;
    for (double& v : out.h) v /= last;
    return out;
}

// Weighted least squares from (u, v) to (x, y), with the last entry fixed at 1, which leaves eight
// unknowns. Fewer than four weighted matches, or matches all on one line, have no single answer,
// and it is the pivot test in gauss that turns this into none.
std::optional<Homography> Homography::fit(const std::vector<Match>& matches, const std::vector<double>& weights,
                                          int renderW, int renderH) {
    const double m = std::max(renderW, renderH);
    if (!(m > 0)) return std::nullopt;
    std::vector<std::vector<double>> a(8, std::vector<double>(8, 0.0));
    std::vector<double> b(8, 0.0);
    for (std::size_t k = 0; k < matches.size() && k < weights.size(); ++k) {
        const double w = weights[k];
        if (!(w > 0)) continue;
        const double u = matches[k].u / m, v = matches[k].v / m, x = matches[k].x / m, y = matches[k].y / m;
        // Multiplying x = (q0 u + q1 v + q2) / (q6 u + q7 v + 1) out by its divisor gives an
        // equation linear in q, one for x and one for y.
        const double r1[8] = {u, v, 1, 0, 0, 0, -u * x, -v * x};
        const double r2[8] = {0, 0, 0, u, v, 1, -u * y, -v * y};
        for (int i = 0; i < 8; ++i) {
            for (int j = 0; j < 8; ++j) a[static_cast<std::size_t>(i)][static_cast<std::size_t>(j)] += w * (r1[i] * r1[j] + r2[i] * r2[j]);
            b[static_cast<std::size_t>(i)] += w * (r1[i] * x + r2[i] * y);
        }
    }
    const auto p = RenderMap::gauss(std::move(a), std::move(b));
    if (!p) return std::nullopt;
    const auto& q = *p;
    // Goes back from units of the longer side to pixels. With m = 4000, a q[2] of 0.01 becomes a
    // shift of 40 pixels, while q[6] and q[7], which multiply a position, are divided by m.
    return Homography{{q[0], q[1], q[2] * m, q[3], q[4], q[5] * m, q[6] / m, q[7] / m, 1.0}};
}

// ---- Affine

RenderPoint RenderMap::Affine::apply(RenderPoint p) const { return {a * p.x + b * p.y + c, d * p.x + e * p.y + f}; }

// Scales by s and turns by t radians about the image of (cu, cv), then shifts by (tx, ty). c and f
// are worked out last, so that (cu, cv) lands on its old image plus the shift whatever s and t
// are.
RenderMap::Affine RenderMap::Affine::adjusted(double s, double t, double tx, double ty, double cu, double cv) const {
    const double ct = std::cos(t), st = std::sin(t);
    Affine out;
    out.a = s * (ct * a - st * d);
    out.b = s * (ct * b - st * e);
    out.d = s * (st * a + ct * d);
    out.e = s * (st * b + ct * e);
    const RenderPoint q = apply({cu, cv});
    out.c = q.x + tx - (out.a * cu + out.b * cv);
    out.f = q.y + ty - (out.d * cu + out.e * cv);
    return out;
}

std::optional<RenderMap::Affine> RenderMap::Affine::inverse() const {
    const double dt = det();
    if (!(std::fabs(dt) > 1e-12)) return std::nullopt;
    Affine out;
    out.a = e / dt;
    out.b = -b / dt;
    out.d = -d / dt;
    out.e = a / dt;
    // The offset is carried through the inverted linear part, so out.a to out.e must be set before
    // these two lines.
    out.c = -(out.a * c + out.b * f);
    out.f = -(out.d * c + out.e * f);
    return out;
}

// ---- The record

std::string RenderMap::summary() const {
    char buf[128];
    std::snprintf(buf, sizeof buf, "%d cells, residual median %.1f px, p90 %.1f px", cells, medianResidual, p90Residual);
    return buf;
}

// The coefficients in cx and cy follow the order of these products, and so do the derivative
// tables in toRender; all of them must change together.
std::array<double, 10> RenderMap::terms(double u, double v) {
    return {1, u, v, u * u, u * v, v * v, u * u * u, u * u * v, u * v * v, v * v * v};
}

// Takes 0 to -1 and the full side to 1: with renderW = 4000, x = 3000 becomes 0.5. The powers in
// terms then stay within 1 inside the render.
RenderPoint RenderMap::normalized(RenderPoint p) const {
    return {2 * p.x / renderW - 1, 2 * p.y / renderH - 1};
}

bool RenderMap::usable() const {
    if (cx.size() < 10 || cy.size() < 10) return false;
    for (int i = 0; i < 10; ++i)
        if (!std::isfinite(cx[static_cast<std::size_t>(i)]) || !std::isfinite(cy[static_cast<std::size_t>(i)])) return false;
    // Every transfer allocates a render-sized plane: a size beyond any render
    // a host makes is damage, not a render.
    constexpr std::int64_t kMaxSide = 1 << 17;
    // The product is taken in 64 bits. A render of 60000 x 40000 passes both side limits, but its
    // 2.4 billion pixels exceed 2^31 and it is refused.
    return renderW > 0 && renderH > 0 && renderW <= kMaxSide && renderH <= kMaxSide &&
           std::int64_t{renderW} * renderH <= (std::int64_t{1} << 31);
}

RenderPoint RenderMap::toSensor(RenderPoint p) const {
    if (cx.size() < 10 || cy.size() < 10) return {kNaN, kNaN};
    const RenderPoint n = normalized(p);
    const auto t = terms(n.x, n.y);
    double x = 0, y = 0;
    for (std::size_t i = 0; i < 10; ++i) {
        x += cx[i] * t[i];
        y += cy[i] * t[i];
    }
    return {x, y};
}

// Inverts the polynomial by Newton's method: the first guess solves the linear terms alone, and up
// to three steps correct it for the higher ones. The remaining error is not tested, so the result
// is an estimate, and a close one when the map is nearly linear.
RenderPoint RenderMap::toRender(RenderPoint p) const {
    if (cx.size() < 10 || cy.size() < 10) return {kNaN, kNaN};
    const double det = cx[1] * cy[2] - cx[2] * cy[1];
    if (!(std::fabs(det) > 1e-12)) return {kNaN, kNaN};
    double u = (cy[2] * (p.x - cx[0]) - cx[2] * (p.y - cy[0])) / det;
    double v = (cx[1] * (p.y - cy[0]) - cy[1] * (p.x - cx[0])) / det;
    for (int step = 0; step < 3; ++step) {
        const auto t = terms(u, v);
        double px = 0, py = 0;
        for (std::size_t i = 0; i < 10; ++i) {
            px += cx[i] * t[i];
            py += cy[i] * t[i];
        }
        // The derivatives of terms by u and by v, entry for entry.
        const std::array<double, 10> du{0, 1, 0, 2 * u, v, 0, 3 * u * u, 2 * u * v, v * v, 0};
        const std::array<double, 10> dv{0, 0, 1, 0, u, 2 * v, 0, u * u, 2 * u * v, 3 * v * v};
        double a = 0, b = 0, c = 0, d = 0;
        for (std::size_t i = 0; i < 10; ++i) {
            a += cx[i] * du[i];
            b += cx[i] * dv[i];
            c += cy[i] * du[i];
            d += cy[i] * dv[i];
        }
        const double jd = a * d - b * c;
        // Where the map is locally flat a step would divide by almost nothing, so the estimate
        // reached so far is kept.
        if (!(std::fabs(jd) > 1e-12)) break;
        const double ex = px - p.x, ey = py - p.y;
        u -= (d * ex - b * ey) / jd;
        v -= (-c * ex + a * ey) / jd;
    }
    // Summed so that a map of whole-pixel scale and shift lands exactly on
    // pixel centres.
    return {u * renderW / 2 + renderW / 2.0, v * renderH / 2 + renderH / 2.0};
}

std::optional<RenderMap::Bounds> RenderMap::renderBounds() const {
    const RenderPoint corners[4] = {toSensor({0, 0}), toSensor({static_cast<double>(renderW), 0}),
                                    toSensor({static_cast<double>(renderW), static_cast<double>(renderH)}),
                                    toSensor({0, static_cast<double>(renderH)})};
    Bounds b{corners[0].x, corners[0].y, corners[0].x, corners[0].y};
    for (const auto& c : corners) {
        if (!std::isfinite(c.x) || !std::isfinite(c.y)) return std::nullopt;
        b.x0 = std::min(b.x0, c.x);
        b.x1 = std::max(b.x1, c.x);
        b.y0 = std::min(b.y0, c.y);
        b.y1 = std::max(b.y1, c.y);
    }
    for (int i = 0; i < 4; ++i) {
        const RenderPoint& p = corners[i];
        const RenderPoint& q = corners[(i + 1) % 4];
        const double dx = std::fabs(q.x - p.x), dy = std::fabs(q.y - p.y);
        // Each edge must run nearly along an axis, or a box would not describe the outline. An
        // edge 4000 long in x may drift by 80 in y; with a drift of 100 there are no bounds. A
        // quarter turn still passes.
        if (std::min(dx, dy) > 0.02 * std::max(dx, dy)) return std::nullopt;
    }
    return b;
}

// ---- Plane transfers on the lattice

namespace {

// The render positions of one band of 16 sensor rows, interpolated between
// two rows of lattice nodes where toRender is solved exactly.
template <typename Op>
void walkBand(const RenderMap& map, int pw, int r, int e, std::vector<RenderPoint>& top,
              std::vector<RenderPoint>& bottom, bool topReady, Op&& op) {
    // Each pixel needs the node to its left and the one after it. For pw = 40 the last pixel, 39,
    // lies in cell 2 and reads node 3, so four nodes are needed: 40 / 16 + 2.
    const int nodes = pw / kLattice + 2;
    top.resize(static_cast<std::size_t>(nodes));
    bottom.resize(static_cast<std::size_t>(nodes));
    if (!topReady)
        for (int n = 0; n < nodes; ++n) top[static_cast<std::size_t>(n)] = map.toRender({kLattice * n + 0.5, r + 0.5});
    for (int n = 0; n < nodes; ++n) bottom[static_cast<std::size_t>(n)] = map.toRender({kLattice * n + 0.5, e + 0.5});
    for (int j = r; j < e; ++j) {
        // Divides by the band's own height because the last band may be shorter: with ph = 40 it
        // covers rows 32 to 39, and its bottom nodes lie at row 40.
        const double fy = static_cast<double>(j - r) / (e - r);
        for (int k = 0; k < pw; ++k) {
            const std::size_t n = static_cast<std::size_t>(k / kLattice);
            const double fx = static_cast<double>(k % kLattice) / kLattice;
            const RenderPoint& a = top[n];
            const RenderPoint& b = top[n + 1];
            const RenderPoint& c = bottom[n];
            const RenderPoint& d = bottom[n + 1];
            // toRender counts from the pixel's edge, with centres at .5; taking 0.5 off gives the
            // index form that blendable and blend expect. A NaN node makes its whole cell NaN.
            const double x = (a.x * (1 - fx) + b.x * fx) * (1 - fy) + (c.x * (1 - fx) + d.x * fx) * fy - 0.5;
            const double y = (a.y * (1 - fx) + b.y * fx) * (1 - fy) + (c.y * (1 - fx) + d.y * fx) * fy - 0.5;
            op(k, j, x, y);
        }
    }
}

// The same walk with the bands spread over the worker pool; each band solves
// its own node rows, so the positions are those of the sequential walk.
template <typename Op>
void walkParallel(const RenderMap& map, int pw, int ph, Op&& op) {
    if (pw <= 0 || ph <= 0) return;
    const std::size_t bands = static_cast<std::size_t>((ph + kLattice - 1) / kLattice);
    dispatch::concurrentPerform(bands, [&](std::size_t b) {
        // The node rows belong to one band, so the workers share none. op runs on several threads
        // at once and may write only what belongs to its own pixel.
        std::vector<RenderPoint> top, bottom;
        const int r = static_cast<int>(b) * kLattice;
        walkBand(map, pw, r, std::min(ph, r + kLattice), top, bottom, false, op);
    });
}

}  // namespace

void RenderMap::eachSensorPixel(int pw, int ph, const std::function<void(int, int, double, double)>& op) const {
    if (pw <= 0 || ph <= 0) return;
    std::vector<RenderPoint> top, bottom;
    for (int r = 0; r < ph; r += kLattice) {
        walkBand(*this, pw, r, std::min(ph, r + kLattice), top, bottom, r > 0, op);
        // The bottom nodes of this band are the top nodes of the next, so each node row is solved
        // once. This relies on the bands being walked in order, as does the r > 0 passed above.
        std::swap(top, bottom);
    }
}

std::vector<float> RenderMap::resample(std::span<const float> plane, int pw, int ph) const {
    std::vector<float> out(static_cast<std::size_t>(std::max(pw, 0)) * static_cast<std::size_t>(std::max(ph, 0)), 0.0f);
    // An unusable map or a short plane gives zeros at the full size asked for, the same value that
    // pixels outside the render keep.
    if (!usable() || plane.size() < static_cast<std::size_t>(renderW) * static_cast<std::size_t>(renderH)) return out;
    walkParallel(*this, pw, ph, [&](int k, int j, double rx, double ry) {
        if (!blendable(rx, ry, renderW, renderH)) return;
        out[static_cast<std::size_t>(j) * static_cast<std::size_t>(pw) + static_cast<std::size_t>(k)] =
            static_cast<float>(blend(plane, renderW, rx, ry));
    });
    return out;
}

std::vector<float> RenderMap::resampleToRender(std::span<const float> plane, int pw, int ph) const {
    // Without a usable map the render's size cannot be used for an allocation, so the result is
    // empty here, not a plane of zeros.
    if (!usable()) return {};
    std::vector<float> out(static_cast<std::size_t>(renderW) * static_cast<std::size_t>(renderH), 0.0f);
    if (pw <= 0 || ph <= 0 || plane.size() < static_cast<std::size_t>(pw) * static_cast<std::size_t>(ph)) return out;
    dispatch::concurrentPerform(static_cast<std::size_t>(renderH), [&](std::size_t i) {
        for (int j = 0; j < renderW; ++j) {
            // This direction needs no lattice: toSensor evaluates the polynomial directly, so it
            // is called for each pixel.
            const RenderPoint s = toSensor({j + 0.5, static_cast<double>(i) + 0.5});
            const double x = s.x - 0.5, y = s.y - 0.5;
            if (!blendable(x, y, pw, ph)) continue;
            out[i * static_cast<std::size_t>(renderW) + static_cast<std::size_t>(j)] = static_cast<float>(blend(plane, pw, x, y));
        }
    });
    return out;
}

RenderMap::Warped RenderMap::warpToSensor(std::span<const std::uint16_t> rgba16, int pw, int ph) const {
    Warped out;
    const std::size_t n = static_cast<std::size_t>(std::max(pw, 0)) * static_cast<std::size_t>(std::max(ph, 0));
    out.rgba16.assign(n * 4, 0);
    out.covered.assign(n, 0);
    if (!usable() || rgba16.size() < static_cast<std::size_t>(renderW) * static_cast<std::size_t>(renderH) * 4) return out;
    // Counted in samples, four to a pixel: p + 4 is the right neighbour and p + row the pixel
    // below.
    const std::size_t row = static_cast<std::size_t>(renderW) * 4;
    walkParallel(*this, pw, ph, [&](int k, int j, double rx, double ry) {
        if (!blendable(rx, ry, renderW, renderH)) return;
        const int i0 = static_cast<int>(std::floor(rx)), j0 = static_cast<int>(std::floor(ry));
        const double fx = rx - i0, fy = ry - j0;
        const std::size_t p = static_cast<std::size_t>(j0) * row + static_cast<std::size_t>(i0) * 4;
        const std::size_t q = static_cast<std::size_t>(j) * static_cast<std::size_t>(pw) + static_cast<std::size_t>(k);
        for (std::size_t c = 0; c < 3; ++c) {
            const double top = rgba16[p + c] * (1 - fx) + rgba16[p + 4 + c] * fx;
            const double bottom = rgba16[p + row + c] * (1 - fx) + rgba16[p + row + 4 + c] * fx;
            const double v = top * (1 - fy) + bottom * fy;
            // Rounds to the nearest value, 100.6 to 101; the cap keeps the cast within 16 bits.
            out.rgba16[q * 4 + c] = v <= 0 ? 0 : static_cast<std::uint16_t>(std::floor(std::min(v, 65535.0) + 0.5));
        }
        out.rgba16[q * 4 + 3] = 65535;
        // Marks the pixel as filled, which tells a black picture pixel from one the render does
        // not reach.
        out.covered[q] = 1;
    });
    return out;
}

// ---- Solver

std::optional<std::vector<double>> RenderMap::gauss(std::vector<std::vector<double>> a, std::vector<double> b) {
    // Gaussian elimination with row pivoting, worked on the caller's values passed in as copies.
    // For rows {0, 2} and {4, 0} with right sides 6 and 8 the rows are swapped first, and the
    // answer is 2 and 3.
    const std::size_t n = b.size();
    if (a.size() != n) return std::nullopt;
    for (const auto& row : a)
        if (row.size() != n) return std::nullopt;
    for (std::size_t i = 0; i < n; ++i) {
        std::size_t p = i;
        double best = std::fabs(a[i][i]);
        for (std::size_t r = i + 1; r < n; ++r) {
            if (std::fabs(a[r][i]) > best) {
                best = std::fabs(a[r][i]);
                p = r;
            }
        }
        // The largest entry left in the column is still almost zero, so the system has no single
        // answer; NaN is refused here too.
        if (!(best > 1e-12)) return std::nullopt;
        std::swap(a[i], a[p]);
        std::swap(b[i], b[p]);
        for (std::size_t r = i + 1; r < n; ++r) {
            const double f = a[r][i] / a[i][i];
            if (f == 0) continue;
            for (std::size_t c = i; c < n; ++c) a[r][c] -= f * a[i][c];
            b[r] -= f * b[i];
        }
    }
    std::vector<double> x(n, 0.0);
    // Solves from the last row up, since each row needs the unknowns after it. Testing before the
    // decrement lets the unsigned index stop at zero.
    for (std::size_t i = n; i-- > 0;) {
        double s = b[i];
        for (std::size_t c = i + 1; c < n; ++c) s -= a[i][c] * x[c];
        x[i] = s / a[i][i];
    }
    return x;
}

// ---- The cache

namespace {

// lock guards maps, and the three functions below hold it for each access. An entry stays until
// forget removes it or remember replaces it.
struct Cache {
    std::mutex lock;
    std::map<std::string, RenderMap> maps;
};

Cache& cache() {
    static Cache c;
    return c;
}

}  // namespace

void RenderMap::remember(const RenderMap& map, const std::filesystem::path& url) {
    const std::string key = rawfiles::standardPath(url);
    std::lock_guard guard(cache().lock);
    cache().maps[key] = map;
}

void RenderMap::forget(const std::filesystem::path& url) {
    const std::string key = rawfiles::standardPath(url);
    std::lock_guard guard(cache().lock);
    cache().maps.erase(key);
}

// A map made for another render size counts as absent but stays in the cache. The result is a copy
// made under the lock, so a later remember or forget does not touch it.
std::optional<RenderMap> RenderMap::remembered(const std::filesystem::path& url, int renderW, int renderH) {
    const std::string key = rawfiles::standardPath(url);
    std::lock_guard guard(cache().lock);
    const auto it = cache().maps.find(key);
    if (it == cache().maps.end() || it->second.renderW != renderW || it->second.renderH != renderH) return std::nullopt;
    return it->second;
}

}  // namespace derodedo
