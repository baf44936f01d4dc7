// Scratch levelling along a drawn path. The stroke is resampled, smoothed
// and extended; a cross-section strip along it gives the scratch's centre
// line (bright or dark) by dynamic programming; the scratch is followed past
// both ends of the stroke; its cross profile is measured, tested (gouge,
// picture edge, too faint), and its signal, estimated per channel and row,
// is subtracted from the image so that the film's own grain stays.

#include "platform/DebugLog.h"
#include "platform/AtomicFile.h"
#include "repair/core/Knobs.h"
#include "repair/matching/LineRepair.h"
#include "repair/matching/PassSupport.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <numbers>
#include <unordered_map>

namespace derodedo::Inpainter {
namespace {

using detail::fmt;

struct Pt {
    double x = 0, y = 0;
};
Pt operator+(Pt a, Pt b) { return {a.x + b.x, a.y + b.y}; }
Pt operator-(Pt a, Pt b) { return {a.x - b.x, a.y - b.y}; }
Pt operator*(Pt a, double s) { return {a.x * s, a.y * s}; }
double norm(Pt a) { return std::sqrt(a.x * a.x + a.y * a.y); }
// The length is floored at 1e-6, so two coinciding points give a zero vector rather than a
// division by zero. Callers then get no direction at all, not a default one.
Pt unit(Pt a) { return a * (1.0 / std::max(norm(a), 1e-6)); }
// The tangent turned a quarter: (1, 0) gives (0, 1). Every offset across the path is measured
// along this normal, so its sign must stay the same wherever strips are read and pixels are
// written.
Pt normalOf(Pt t) { return {-t.y, t.x}; }

double median(std::vector<double> v) { return detail::upperMedian(std::move(v)); }

// The median absolute deviation, scaled by 1.4826 so that it equals the standard deviation for
// normally distributed noise. A few strong outliers, such as dust, hardly move it.
double madOf(const std::vector<double>& v) {
    const double m = median(v);
    std::vector<double> d(v.size());
    for (std::size_t i = 0; i < v.size(); ++i) d[i] = std::fabs(v[i] - m);
    return 1.4826 * median(std::move(d));
}

// A variable that is set but does not parse as a number counts as unset: the default is used.
double envNumber(const char* key, double def) {
    if (auto v = envValue(key))
        if (auto parsed = parseRealText(*v)) return *parsed;
    return def;
}

// Shortest text that reads back as the same double, always with a
// fractional part or exponent.
std::string shortest(double v) {
    char buf[64];
    const auto res = std::to_chars(buf, buf + sizeof buf, v);
    std::string s(buf, res.ptr);
    // A whole number such as 3 becomes "3.0". The "n" in the search set catches "nan" and "inf",
    // which must not get a fraction appended.
    if (s.find_first_of(".eEn") == std::string::npos) s += ".0";
    return s;
}

// Tangents: the unit direction between the points 5 before and 5 after.
std::vector<Pt> tangentsOf(const std::vector<Pt>& p) {
    // Near the ends the span shrinks to what exists: point 0 takes its direction from points 0 and
    // 5. The wide span keeps one jittery point from swinging the normal.
    const int last = static_cast<int>(p.size()) - 1;
    std::vector<Pt> t(p.size());
    for (int j = 0; j <= last; ++j)
        t[static_cast<std::size_t>(j)] =
            unit(p[static_cast<std::size_t>(std::min(j + 5, last))] - p[static_cast<std::size_t>(std::max(j - 5, 0))]);
    return t;
}

// Dynamic programming for the best column path through rows of responses
// (`resp(row, column)` over columns lo … hi): a step to a side column costs
// 2; the back-pointer stays straight unless a neighbour is strictly better,
// the lower neighbour tested first. `firstRow` gives row 0's values.
template <typename Resp, typename First>
std::vector<int> bestPath(int rows, int lo, int hi, const Resp& resp, const First& firstRow, double& best) {
    // Memory is rows times columns for the back-pointers, while the scores need just two rows.
    // `resp` is called for every column lo … hi, so the caller picks a range whose side reads stay
    // inside its strip.
    const int cols = hi - lo + 1;
    std::vector<double> prev(static_cast<std::size_t>(cols)), cur(static_cast<std::size_t>(cols));
    std::vector<int> back(static_cast<std::size_t>(rows) * cols, 0);
    for (int c = lo; c <= hi; ++c) prev[static_cast<std::size_t>(c - lo)] = firstRow(c);
    for (int r = 1; r < rows; ++r) {
        for (int c = lo; c <= hi; ++c) {
            const std::size_t i = static_cast<std::size_t>(c - lo);
            // Starting from the straight step with strict comparisons keeps the path from
            // wandering on flat film. With previous scores 10, 13 and 10, the first column moves
            // over (13 - 2 = 11 beats 10); with 10, 12 and 10 it stays.
            int from = c;
            double v = prev[i];
            if (c - 1 >= lo && prev[i - 1] - 2 > v) {
                v = prev[i - 1] - 2;
                from = c - 1;
            }
            if (c + 1 <= hi && prev[i + 1] - 2 > v) {
                v = prev[i + 1] - 2;
                from = c + 1;
            }
            cur[i] = v + resp(r, c);
            // The pointer holds the column itself, not its index from `lo`, so the walk back has
            // to subtract `lo` when it looks up the next row.
            back[static_cast<std::size_t>(r) * cols + i] = from;
        }
        prev.swap(cur);
    }
    // Among equal end scores the lowest column wins. `best` is the sum over all rows less the step
    // costs, so callers divide by the row count to compare paths.
    int end = lo;
    for (int c = lo; c <= hi; ++c)
        if (prev[static_cast<std::size_t>(c - lo)] > prev[static_cast<std::size_t>(end - lo)]) end = c;
    best = prev[static_cast<std::size_t>(end - lo)];
    std::vector<int> path(static_cast<std::size_t>(rows));
    int c = end;
    for (int r = rows - 1; r >= 0; --r) {
        path[static_cast<std::size_t>(r)] = c;
        if (r > 0) c = back[static_cast<std::size_t>(r) * cols + (c - lo)];
    }
    return path;
}

// Sub-pixel peak of a parabola through three scores, within ±0.5.
double parabola(double a, double b, double c) {
    // The vertex of the parabola lies at half the difference of the sides over the curvature.
    // Scores 2, 5, 4 give a curvature of -4 and an offset of +0.25, towards the higher side.
    // Without a peak (curvature zero or positive) the whole-pixel position stands.
    const double den = a + c - 2 * b;
    if (den < 0) return std::clamp(0.5 * (a - c) / den, -0.5, 0.5);
    return 0;
}

// The profile strip along the followed path: 29 columns, offsets -14 … +14
// around the centre, per channel, with its raw luma and that luma smoothed
// along the path.
struct ProfileStrip {
    static constexpr int C = 29;
    int N = 0;
    std::vector<double> ch[3], rawL, L;

    // Offset d sits in column d + 14, so d must stay within -14 … +14; nothing checks it here. The
    // band limits of ±6 and the reads up to 8 beyond the band are matched to this width.
    double Lat(int j, int d) const { return L[static_cast<std::size_t>(j) * C + d + 14]; }
    double chAt(int c2, int j, int d) const { return ch[c2][static_cast<std::size_t>(j) * C + d + 14]; }
    // Median over rows r0 … r1 - 1 of the smoothed luma at offset d above
    // the straight line between the strip's outer columns.
    double profileOver(int r0, int r1, int d, int sign) const {
        std::vector<double> vals;
        vals.reserve(static_cast<std::size_t>(r1 - r0));
        for (int j = r0; j < r1; ++j) {
            // The two outer groups of five columns have their middles at -12 and +12, hence (d +
            // 12) / 24 along the line between them. With 100 on the left and 124 on the right, the
            // film at d = 0 is taken as 112, so a centre of 130 counts as 18. The sign turns a
            // dark scratch's dip into a positive height.
            double a = 0, b = 0;
            for (int k = -14; k <= -10; ++k) a += Lat(j, k);
            for (int k = 10; k <= 14; ++k) b += Lat(j, k);
            a /= 5;
            b /= 5;
            vals.push_back(sign * (Lat(j, d) - (a + (d + 12) / 24.0 * (b - a))));
        }
        return median(std::move(vals));
    }
};

// The offsets -6 … +6 the scratch occupies, with its edges.
struct Band {
    // The limits start crossed so that the first offset found sets both. Since bandOf always
    // includes offset 0, left ends at 0 or below and right at 0 or above.
    bool inBand[13] = {};
    int left = 6, right = -6;
};

// The core from offset 0 outward while the profile holds, then the runs
// around every other strong offset.
Band bandOf(const double (&profile)[13], double c) {
    Band band;
    bool(&inBand)[13] = band.inBand;
    // Two thresholds: a low one to keep a run going and a higher one to start a new run away from
    // the core. For a centre of 40 levels they are 3.2 and 6. A lone weak offset is therefore not
    // taken, but the weak flank of a strong one is.
    const double Mb = std::clamp(0.08 * c, 2.5, 5.0);
    inBand[6] = true;
    for (int d = 0; d < 6 && profile[d + 1 + 6] >= Mb; ++d) inBand[d + 1 + 6] = true;
    for (int d = 0; d > -6 && profile[d - 1 + 6] >= Mb; --d) inBand[d - 1 + 6] = true;
    for (int d = -6; d <= 6; ++d) {
        if (inBand[d + 6] || !(profile[d + 6] >= std::max(0.15 * c, 5.0))) continue;
        inBand[d + 6] = true;
        for (int k = d; k > -6 && profile[k - 1 + 6] >= Mb; --k) inBand[k - 1 + 6] = true;
        for (int k = d; k < 6 && profile[k + 1 + 6] >= Mb; ++k) inBand[k + 1 + 6] = true;
    }
    // The limits span every run, so gaps between runs lie inside left … right. They stay unmarked
    // in inBand, and templateOf gives them zero weight.
    for (int d = -6; d <= 6; ++d)
        if (inBand[d + 6]) {
            band.left = std::min(band.left, d);
            band.right = std::max(band.right, d);
        }
    return band;
}

// Chunk tests over 200-row chunks: an inverted profile or a clipped centre
// (gouge). False, with the refusal set, at the first chunk that fails.
bool passesChunkTests(const ProfileStrip& st, const std::vector<Pt>& p, const Band& band, int sign,
                      std::optional<LineRefusal>& refused) {
    constexpr int C = ProfileStrip::C;
    const int N = st.N, left = band.left, right = band.right;
    for (int r0 = 0; r0 < N; r0 += 200) {
        const int r1 = std::min(r0 + 200, N);
        // A short remainder gives no steady median and is skipped: at 230 rows the last 30 go
        // untested. The long strip is cut into chunks so that a gouge in one stretch is not
        // averaged away by the rest.
        if (r1 - r0 < 40) continue;
        const Pt at = p[static_cast<std::size_t>(r0)];
        const double ec = st.profileOver(r0, r1, 0, sign);
        double mn = ec;
        for (int d = -6; d <= 6; ++d) mn = std::min(mn, st.profileOver(r0, r1, d, sign));
        // A strong mark with the opposite tone close beside it has displaced emulsion rather than
        // a simple lift in level. At a centre of 40 the limit is -10; it never gets looser than -6
        // or stricter than -20.
        if (ec >= 20 && mn <= -std::clamp(0.25 * ec, 6.0, 20.0)) {
            dlog("linepath: REFUSED, gouge at " + std::to_string(static_cast<long long>(at.x)) + "," +
                 std::to_string(static_cast<long long>(at.y)) + ": profile inverts to " + fmt("%.0f", mn) +
                 " beside a " + fmt("%.0f", ec) + "-level mark; needs the brush");
            refused = LineRefusal::gouge;
            return false;
        }
        int clipped = 0;
        std::vector<double> film;
        for (int j = r0; j < r1; ++j) {
            // Clipping is judged on the raw luma, since the smoothing along the path would pull
            // clipped rows below the limit.
            const double centre = st.rawL[static_cast<std::size_t>(j) * C + 14];
            if (sign > 0 ? centre >= 250 : centre <= 5) ++clipped;
            // Eight beyond the band is as far as the strip reaches: a band edge at -6 reads offset
            // -14, column 0. Widening the band would need a wider strip.
            film.push_back((st.rawL[static_cast<std::size_t>(j) * C + left - 8 + 14] +
                            st.rawL[static_cast<std::size_t>(j) * C + right + 8 + 14]) / 2);
        }
        const double filmLevel = median(std::move(film));
        // Clipping counts only where the film beside it leaves room for a real difference. Bright
        // film at 200 has a headroom of 55, so a centre at 255 is not refused; film at 150 has 105
        // and is, if at least half the rows are clipped.
        const double headroom = sign > 0 ? 255 - filmLevel : filmLevel;
        if (2 * clipped >= r1 - r0 && headroom >= 60) {
            dlog("linepath: REFUSED, blown out at " + std::to_string(static_cast<long long>(at.x)) + "," +
                 std::to_string(static_cast<long long>(at.y)) + ": center clipped on " + std::to_string(clipped) +
                 " of " + std::to_string(r1 - r0) + " px, film " + fmt("%.0f", filmLevel) + "; needs the brush");
            refused = LineRefusal::gouge;
            return false;
        }
    }
    return true;
}

// Edge test: a ridge is higher than both sides; a one-sided step is a
// picture edge.
bool passesEdgeTest(const ProfileStrip& st, const Band& band, int w0, int w1, int sign, double c,
                    std::optional<LineRefusal>& refused) {
    // Each row keeps the smaller of its two rises, over the left film and over the right. A step
    // that equals the film on one side scores about 0 there, however tall it is on the other. The
    // median over the stroke's rows must reach half the peak and at least 3 levels.
    std::vector<double> minima;
    for (int j = w0; j < w1; ++j) {
        double lm = 0, rm = 0;
        for (int k = 3; k <= 6; ++k) {
            lm += st.Lat(j, band.left - k);
            rm += st.Lat(j, band.right + k);
        }
        minima.push_back(std::min(sign * (st.Lat(j, 0) - lm / 4), sign * (st.Lat(j, 0) - rm / 4)));
    }
    const double r = median(std::move(minima));
    if (r < std::max(0.5 * c, 3.0)) {
        dlog("linepath: REFUSED, edge: two-sided ridge " + fmt("%.1f", r) + " under half the " + fmt("%.1f", c) +
             "-level peak; a picture edge, not a scratch");
        refused = LineRefusal::edge;
        return false;
    }
    return true;
}

// The template over the band and the film line beside it.
struct Template {
    // `q` holds the relative height at each band offset, 1 at the centre, and `divisor` is the sum
    // of its squares. estimateSignal fits this shape to every row, so one cross shape serves the
    // whole path and only its height varies.
    int left = 0, right = 0, P = 0;
    std::vector<double> q;
    double divisor = 0;

    // The straight line through the film means beside the band, at offset d.
    double background(const ProfileStrip& st, int c2, int j, int d) const {
        double lm = 0, rm = 0;
        for (int k = 3; k <= 8; ++k) {
            lm += st.chAt(c2, j, left - k);
            rm += st.chAt(c2, j, right + k);
        }
        lm /= 6;
        rm /= 6;
        // The means over 3 … 8 beyond the edges sit 5.5 px outside them, so the line spans (P - 1)
        // + 11 offsets. For a band of -2 … +2 that is 15, and offset 0 falls at 7.5 / 15, halfway.
        // The two columns next to the band are left out because a scratch's soft flank may reach
        // them.
        return lm + (rm - lm) * (d - left + 5.5) / ((P - 1) + 11);
    }
};

Template templateOf(const Band& band, const double (&profile)[13], double c) {
    Template tp;
    tp.left = band.left;
    tp.right = band.right;
    tp.P = band.right - band.left + 1;
    std::vector<double>& q = tp.q;
    q.assign(static_cast<std::size_t>(tp.P), 0.0);
    double Q = 0;
    for (int d = band.left; d <= band.right; ++d) {
        // Negative heights become 0, so the template cannot ask for a correction against the
        // mark's own direction. The division needs a positive c, which level ensures by stopping
        // below 5.
        if (band.inBand[d + 6]) q[static_cast<std::size_t>(d - band.left)] = std::max(profile[d + 6], 0.0) / c;
        Q += q[static_cast<std::size_t>(d - band.left)] * q[static_cast<std::size_t>(d - band.left)];
    }
    if (Q <= 0) {
        std::fill(q.begin(), q.end(), 1.0);
        Q = tp.P;
    }
    tp.divisor = std::max(Q, 1e-6);
    return tp;
}

// The signal of every channel along the path, signal[c][j * P + k] for
// band column k (offset left + k); false, with the refusal set, when it is
// too faint against the noise of its estimate.
bool estimateSignal(const ProfileStrip& st, const Template& tp, std::vector<double> (&signal)[3],
                    std::optional<LineRefusal>& refused) {
    // Each row's height is a least-squares fit of the template to what stands above the film line.
    // With q = 0.5, 1, 0.5 and rises of 10, 20, 10 it is (5 + 20 + 5) / 1.5 = 20. Dark scratches
    // give negative heights, and the sign stays in the signal.
    const int N = st.N, P = tp.P, left = tp.left, right = tp.right;
    const std::vector<double>& q = tp.q;
    std::vector<double> amp, A;
    double snrNoise = 0, snrStrength = 0;
    for (int c2 = 0; c2 < 3; ++c2) {
        amp.assign(static_cast<std::size_t>(N), 0.0);
        for (int j = 0; j < N; ++j) {
            double s = 0;
            for (int d = left; d <= right; ++d)
                s += q[static_cast<std::size_t>(d - left)] * (st.chAt(c2, j, d) - tp.background(st, c2, j, d));
            amp[static_cast<std::size_t>(j)] = s / tp.divisor;
        }
        // Only the height averaged along the path goes into the signal. The row-to-row scatter of
        // `amp` is mostly grain; subtracting it too would leave a smooth, grainless stripe.
        A = detail::runningMean(amp, 50);
        signal[c2].resize(static_cast<std::size_t>(N) * P);
        for (int j = 0; j < N; ++j)
            for (int k = 0; k < P; ++k)
                signal[c2][static_cast<std::size_t>(j) * P + k] = q[static_cast<std::size_t>(k)] * A[static_cast<std::size_t>(j)];
        // Green alone decides whether the scratch is strong enough. The magnitude is taken because
        // a dark scratch has negative heights.
        if (c2 == 1) {
            std::vector<double> dev(static_cast<std::size_t>(N)), mag(static_cast<std::size_t>(N));
            for (int j = 0; j < N; ++j) {
                dev[static_cast<std::size_t>(j)] = std::fabs(amp[static_cast<std::size_t>(j)] - A[static_cast<std::size_t>(j)]);
                mag[static_cast<std::size_t>(j)] = std::fabs(A[static_cast<std::size_t>(j)]);
            }
            snrNoise = 1.4826 * median(std::move(dev));
            snrStrength = median(std::move(mag));
        }
    }
    // The divisor is the square root of 101, the factor by which averaging 101 independent rows
    // lowers noise. A strength of 3 levels with a row scatter of 5 gives an estimate noise of
    // about 0.5 and an SNR of about 6, just at the default limit.
    const double estNoise = snrNoise / 10.04987562112089;
    // A scatter of exactly 0 would divide by zero; it counts as infinitely clear instead.
    const double snr = snrNoise == 0 ? std::numeric_limits<double>::infinity() : snrStrength / estNoise;
    dlog(fmt("linepath: strength %.1f levels, noise of its estimate %.2f -> SNR %.1f", snrStrength, estNoise, snr));
    if (snr < envNumber("DERODEDO_LINE_MINSNR", 6)) {
        refused = LineRefusal::faint;
        return false;
    }
    return true;
}

// Rows whose signal and ridge both show at the centre, bridged across gaps
// under 42 rows and widened by 10.
std::vector<std::uint8_t> rowsToLevel(const ProfileStrip& st, const std::vector<double> (&signal)[3], int k0, int P,
                                      int sign) {
    const int N = st.N;
    std::vector<std::uint8_t> sel(static_cast<std::size_t>(N), 0);
    // Both conditions are needed: the averaged signal runs on across breaks in the scratch, while
    // the ridge read from the strip shows whether the mark is there at this row.
    for (int j = 0; j < N; ++j) {
        const std::size_t i = static_cast<std::size_t>(j) * P + k0;
        const double s0 = 0.299 * signal[0][i] + 0.587 * signal[1][i] + 0.114 * signal[2][i];
        sel[static_cast<std::size_t>(j)] =
            sign * s0 > 3 && sign * (st.Lat(j, 0) - 0.5 * (st.Lat(j, -6) + st.Lat(j, 6))) > 3;
    }
    int prev = -1;
    for (int j = 0; j < N; ++j) {
        if (!sel[static_cast<std::size_t>(j)]) continue;
        // Rows 100 and 141 are joined by filling the 40 between them; 100 and 142 are not. The
        // fill touches only rows already passed, so it cannot extend the search itself.
        if (prev >= 0 && j - prev < 42)
            for (int k = prev + 1; k < j; ++k) sel[static_cast<std::size_t>(k)] = 1;
        prev = j;
    }
    // The widening writes to a second array. Done in place, each row just set would widen again
    // and the selection would run to the end of the path.
    std::vector<std::uint8_t> selected(static_cast<std::size_t>(N), 0);
    for (int j = 0; j < N; ++j)
        if (sel[static_cast<std::size_t>(j)])
            for (int k = std::max(0, j - 10); k <= std::min(N - 1, j + 10); ++k) selected[static_cast<std::size_t>(k)] = 1;
    return selected;
}

// Second pass over the band widened by 2 on each side: what the first
// signal left above the noise of the film beside the band, limited by the
// centre's signal. Returns signal2[c][j * (P + 4) + k] and logs the cells
// it touched.
void secondPass(const ProfileStrip& st, const Template& tp, const std::vector<double> (&signal)[3], int k0, int sign,
                std::vector<double> (&signal2)[3]) {
    const int N = st.N, P = tp.P, left = tp.left, right = tp.right;
    const int P2 = P + 4;
    int touched = 0;
    for (int c2 = 0; c2 < 3; ++c2) {
        std::vector<double> res(static_cast<std::size_t>(N));
        // The film's own noise is read one column wide, 6 outside the band, after the same
        // background line and the same 7-row smoothing as the residue below. Only then is T on the
        // same scale as what it is compared with.
        for (int j = 0; j < N; ++j)
            res[static_cast<std::size_t>(j)] = st.chAt(c2, j, left - 6) - tp.background(st, c2, j, left - 6);
        const double T = std::max(2.5 * madOf(detail::runningMean(res, 7)), 1.5);
        signal2[c2].assign(static_cast<std::size_t>(N) * P2, 0.0);
        std::vector<double> resid(static_cast<std::size_t>(N));
        for (int d = left - 2; d <= right + 2; ++d) {
            // In the two added columns on each side there is no first signal, so the whole rise
            // over the film counts as residue.
            const bool inside = d >= left && d <= right;
            for (int j = 0; j < N; ++j) {
                const double first = inside ? signal[c2][static_cast<std::size_t>(j) * P + (d - left)] : 0;
                resid[static_cast<std::size_t>(j)] = st.chAt(c2, j, d) - tp.background(st, c2, j, d) - first;
            }
            const std::vector<double> r = detail::runningMean(resid, 7);
            for (int j = 0; j < N; ++j) {
                const double first = inside ? signal[c2][static_cast<std::size_t>(j) * P + (d - left)] : 0;
                const double c0 = std::fabs(signal[c2][static_cast<std::size_t>(j) * P + k0]);
                double extra = 0;
                // The residue must point the mark's way, and only its part beyond T is taken, so
                // the correction starts from zero without a jump. On a dark scratch with r = -6, T
                // = 2 and a centre signal of 3, the excess is -4 and is cut to -3.
                if (sign * r[static_cast<std::size_t>(j)] > T) extra = std::clamp(r[static_cast<std::size_t>(j)] - sign * T, -c0, c0);
                if (extra != 0) ++touched;
                signal2[c2][static_cast<std::size_t>(j) * P2 + (d - left + 2)] = first + extra;
            }
        }
    }
    dlog("linepath: second pass touched " + std::to_string(touched) + " strip cells");
}

// Measures and repairs one stroke. All measuring reads `rgba_` and all writing goes to `into_`
// and, when given, `out16_`; pixels are touched only at the very end, in applySignal. The buffers
// are held by reference or pointer and must outlive the object.
class Leveller {
public:
    Leveller(Bytes& into, Words* out16, const Bytes& rgba, int width, int height)
        : into_(into), out16_(out16), rgba_(rgba), W_(width), H_(height) {}

    // Returns the pixels changed. An empty set with `refused` unset means the stroke was too
    // short, the centre too weak or nothing was worth writing; `refused` is set only by the gouge,
    // edge and faintness tests.
    PixelSet run(const std::vector<PathPoint>& path, double radius, bool cone, std::optional<LineRefusal>& refused);

private:
    double sample(int c, double x, double y) const {
        x = std::clamp(x, 0.0, static_cast<double>(W_ - 1));
        y = std::clamp(y, 0.0, static_cast<double>(H_ - 1));
        // The base pixel stops one short of the border so that its right and lower neighbours
        // exist: x = W - 1 reads from W - 2 with a weight of 1 on the neighbour. This needs an
        // image of at least 2 × 2, which run checks before the first read.
        const int x0 = std::min(W_ - 2, static_cast<int>(std::floor(x)));
        const int y0 = std::min(H_ - 2, static_cast<int>(std::floor(y)));
        const double fx = x - x0, fy = y - y0;
        auto v = [&](int xx, int yy) { return static_cast<double>(rgba_[(static_cast<std::size_t>(yy) * W_ + xx) * 4 + c]); };
        return (1 - fy) * ((1 - fx) * v(x0, y0) + fx * v(x0 + 1, y0)) + fy * ((1 - fx) * v(x0, y0 + 1) + fx * v(x0 + 1, y0 + 1));
    }
    double lum(Pt p) const { return 0.299 * sample(0, p.x, p.y) + 0.587 * sample(1, p.x, p.y) + 0.114 * sample(2, p.x, p.y); }

    // One column per step, 0 … 40 with 20 on the predicted path, and the ridge height found there.
    // Both lists are empty or hold at least 20 steps; a length below the number asked for means
    // that the piece ran to the picture's edge.
    struct Piece {
        std::vector<int> js;
        std::vector<double> r;
    };
    Piece piece(int steps, const std::vector<Pt>& pos, const std::vector<Pt>& nrm, double shift, int sign) const;
    std::vector<Pt> trace(std::vector<Pt> points, bool cone, int sign, double bar) const;
    PixelSet level(const std::vector<Pt>& p, const std::vector<Pt>& t, const std::vector<double>& off, int B, int Wn,
                   int sign, int S, double scoreBright, double scoreDark, std::optional<LineRefusal>& refused);
    ProfileStrip profileStrip(const std::vector<Pt>& p, const std::vector<Pt>& t, const std::vector<double>& off) const;
    // Where a written pixel sits: its row and its coordinates along and
    // across the path there.
    struct Hit {
        int row;
        double along, across;
    };
    std::unordered_map<int, Hit> pixelMap(const std::vector<Pt>& p, const std::vector<Pt>& t,
                                          const std::vector<double>& off, const std::vector<std::uint8_t>& selected,
                                          int left, int right, int& selectedRows) const;
    PixelSet applySignal(const std::unordered_map<int, Hit>& map, const std::vector<double>& off,
                         const std::vector<double> (&signal2)[3], int left, int P);

    Bytes& into_;
    Words* out16_;
    const Bytes& rgba_;
    int W_, H_;
};

Leveller::Piece Leveller::piece(int steps, const std::vector<Pt>& pos, const std::vector<Pt>& nrm, double shift,
                                int sign) const {
    Piece out;
    int kept = steps;
    std::vector<Pt> centre(static_cast<std::size_t>(steps));
    for (int i = 0; i < steps; ++i) {
        const Pt c = pos[static_cast<std::size_t>(i)] + nrm[static_cast<std::size_t>(i)] * shift;
        // A piece leaving the image is cut there if it already has 20 steps; a shorter one is
        // worthless and comes back empty.
        if (!(c.x >= 1 && c.x <= W_ - 2 && c.y >= 1 && c.y <= H_ - 2)) {
            if (i >= 20) {
                kept = i;
                break;
            }
            return out;
        }
        centre[static_cast<std::size_t>(i)] = c;
    }
    // Stored column by column, so each offset can be averaged along the direction of travel before
    // the search. That suppresses grain but keeps a line that runs with the path.
    std::vector<std::vector<double>> v(41, std::vector<double>(static_cast<std::size_t>(kept)));
    for (int i = 0; i < kept; ++i)
        for (int j = 0; j <= 40; ++j)
            v[static_cast<std::size_t>(j)][static_cast<std::size_t>(i)] =
                lum(centre[static_cast<std::size_t>(i)] + nrm[static_cast<std::size_t>(i)] * (j - 20));
    for (auto& col : v) col = detail::runningMean(col, 10);
    // The rise over the weaker side, 5 px away, so that an edge in the picture does not pass for a
    // ridge. The search stays in columns 5 … 35 because these reads need 0 … 40.
    auto resp = [&](int i, int c) {
        const double vc = v[static_cast<std::size_t>(c)][static_cast<std::size_t>(i)];
        return std::min(sign * (vc - v[static_cast<std::size_t>(c - 5)][static_cast<std::size_t>(i)]),
                        sign * (vc - v[static_cast<std::size_t>(c + 5)][static_cast<std::size_t>(i)]));
    };
    double best = 0;
    // The first row pays 3 per column off the middle, so starting 2 px aside costs 6: the piece
    // should join on where the track ended. The values returned in `r` are free of these costs and
    // can be compared with the ridge bar.
    out.js = bestPath(kept, 5, 35, resp, [&](int c) { return resp(0, c) - 3 * std::abs(c - 20); }, best);
    out.r.resize(static_cast<std::size_t>(kept));
    for (int i = 0; i < kept; ++i) out.r[static_cast<std::size_t>(i)] = resp(i, out.js[static_cast<std::size_t>(i)]);
    return out;
}

std::vector<Pt> Leveller::trace(std::vector<Pt> points, bool cone, int sign, double bar) const {
    // The headings below look back 61 points, hence the minimum. Only the last 80 are kept, so the
    // curve fitted to the stroke describes its end and not its whole course.
    if (points.size() < 65) return {};
    if (points.size() > 80) points.erase(points.begin(), points.end() - 80);
    const int n0 = static_cast<int>(points.size());
    double degrees = 0;
    std::optional<double> slope;
    // Without the cone, or with an angle of 0 or less, `slope` stays empty and the track may drift
    // sideways without limit ahead of the stroke.
    if (cone) {
        degrees = envNumber("DERODEDO_LINE_CONE", 6);
        if (degrees > 0) slope = std::tan(degrees * std::numbers::pi / 180);
    }
    // The stroke's own curve: w = a u + b u² through its last point.
    const Pt g = points.back();
    const Pt dir = unit(g - points[static_cast<std::size_t>(std::max(0, n0 - 61))]);
    const double m = dir.x, o = dir.y;
    // Sums for the least-squares fit, with u along the stroke's final direction and w across it.
    // Having no constant term, the curve is forced through the last point g.
    double su2 = 0, su3 = 0, su4 = 0, suw = 0, su2w = 0;
    for (const Pt& p : points) {
        const double dx = p.x - g.x, dy = p.y - g.y;
        const double u = m * dx + o * dy, w = o * dx - m * dy;
        su2 += u * u;
        su3 += u * u * u;
        su4 += u * u * u * u;
        suw += u * w;
        su2w += u * u * w;
    }
    double a = 0, b = 0;
    const double det = su2 * su4 - su3 * su3;
    // If the points do not determine a curve, a and b stay 0 and the reference is the straight
    // line along `dir`. The bend is limited because it grows with the square of the distance: at
    // 1/300 it is 3 px after 30 px, but 300 px after 300.
    if (det > 1e-6) {
        a = (suw * su4 - su3 * su2w) / det;
        b = std::clamp((su2 * su2w - suw * su3) / det, -1.0 / 300, 1.0 / 300);
    }

    // `track` is the stroke's end plus everything accepted, used for the headings; `output` holds
    // the accepted points alone, and `responses` runs parallel to it. All three must grow and
    // shrink together.
    std::vector<Pt> track = points, output;
    std::vector<double> responses;
    // The length of `output` when the running mean last met its bar. `attempt` counts down the
    // rounds of short steps after a retreat; `straight` makes the next round ignore curvature.
    std::size_t lastGood = 0;
    int attempt = 0, retreats = 0;
    bool straight = false;
    std::optional<std::size_t> lastRetreat;
    const std::size_t limit = static_cast<std::size_t>(std::max(6000, std::max(W_, H_)));
    const bool dump = envPresent("DERODEDO_LINEPATH_DUMP");
    bool stop = false;
    while (!stop && output.size() < limit) {
        const std::size_t n = track.size();
        // J is the heading over the 30 points before the last 30, h the heading over the latest
        // 30. Their signed angle is the bend the track is in. After a retreat h comes from the
        // last 10 points only.
        const Pt J = unit(track[n - 31] - track[n - 61]);
        const Pt ref = straight ? track[n - 11] : track[n - 31];
        const Pt h = unit(track[n - 1] - ref);
        const double turn = std::atan2(J.x * h.y - J.y * h.x, J.x * h.x + J.y * h.y);
        // Half the bend is carried on, spread over 30 px: a turn of 0.12 rad adds 0.002 per step.
        // The limit of 0.15 keeps one noisy stretch from sending the prediction into a spiral.
        const double stepTurn = straight ? 0 : std::clamp(turn, -0.15, 0.15) * 0.5 / 30;
        // More steps are searched than accepted, 60 for 30 or 30 for 15, so that the accepted part
        // is chosen with knowledge of what follows. The rest is searched again in the next round,
        // from a fresh heading.
        const int steps = attempt == 0 ? 60 : 30;
        const int accept = attempt == 0 ? 30 : 15;
        const int nextAttempt = std::max(attempt - 1, 0);
        if (dump)
            dlog("linetrace: at " + std::to_string(static_cast<long long>(track[n - 1].x)) + "," +
                 std::to_string(static_cast<long long>(track[n - 1].y)) + " heading " +
                 fmt("%.1f", std::atan2(h.y, h.x) * 180 / std::numbers::pi) + " turn/20px " + fmt("%.3f", turn));
        std::vector<Pt> pos(static_cast<std::size_t>(steps)), nrm(static_cast<std::size_t>(steps));
        double theta = std::atan2(h.y, h.x) + stepTurn;
        Pt cur = track[n - 1];
        for (int i = 0; i < steps; ++i) {
            cur = cur + Pt{std::cos(theta), std::sin(theta)};
            pos[static_cast<std::size_t>(i)] = cur;
            nrm[static_cast<std::size_t>(i)] = {-std::sin(theta), std::cos(theta)};
            theta += stepTurn;
        }
        const Piece pc = piece(steps, pos, nrm, 0, sign);
        const int got = static_cast<int>(pc.js.size());
        if (got < 20) break;
        auto meanOf = [](const std::vector<double>& r) {
            if (r.empty()) return std::numeric_limits<double>::infinity();
            double s = 0;
            for (double v : r) s += v;
            return s / static_cast<double>(r.size());
        };
        // The same search on film 35 px to either side shows how tall a ridge grain alone yields.
        // The lower mean is used, so a second line on one side does not raise the bar; a side
        // outside the image counts as infinite and drops out, and with both outside the level is
        // 0.
        const Piece left = piece(steps, pos, nrm, -35, sign), right = piece(steps, pos, nrm, 35, sign);
        double av = std::min(meanOf(left.r), meanOf(right.r));
        if (left.r.empty() && right.r.empty()) av = 0;
        // On quiet film the bar is three times the neighbouring level, on rough film 1.5 times,
        // with 4.5 as the floor between. For a bar of 2, neighbouring levels of 1, 2 and 4 give 3,
        // 4.5 and 6.
        const double E = 3 * av < 4.5 ? std::max(bar, 3 * av) : std::max({4.5, bar, 1.5 * av});
        // A piece cut short by the picture's edge is accepted whole, as there is no further round
        // to search its tail again.
        const int count = got < steps ? got : accept;
        bool retreated = false;
        for (int k = 0; k < count; ++k) {
            const Pt cand = pos[static_cast<std::size_t>(k)] + nrm[static_cast<std::size_t>(k)] * (pc.js[static_cast<std::size_t>(k)] - 20);
            const double dx = cand.x - g.x, dy = cand.y - g.y;
            const double V = m * dx + o * dy, U = o * dx - m * dy;
            // The nearer of the straight line and the fitted curve counts, so a stroke whose
            // slight bend was drawn by hand does not exclude a scratch running straight on.
            const double D = std::min(std::fabs(U - a * V), std::fabs(U - a * V - b * V * V));
            double allowed = 16;
            // With the default 6° the cone is wider than 16 px only beyond about 152 px: at 100 px
            // ahead 16 are allowed, at 300 about 31.
            if (V > 0) allowed = slope ? std::max(16.0, *slope * V) : std::numeric_limits<double>::infinity();
            if (D > allowed) {
                dlog("linepath: trace stops at " + std::to_string(static_cast<long long>(cand.x)) + "," +
                     std::to_string(static_cast<long long>(cand.y)) + ": " + std::to_string(static_cast<long long>(D)) +
                     " px off the stroke's own curve at " + std::to_string(static_cast<long long>(V)) +
                     " px along (cone " + std::to_string(static_cast<long long>(degrees)) + "°)");
                stop = true;
                break;
            }
            output.push_back(cand);
            track.push_back(cand);
            responses.push_back(pc.r[static_cast<std::size_t>(k)]);
            // The mean covers up to 40 of the latest responses and reaches back into earlier
            // rounds, so a short weak spot does not end the trace.
            const std::size_t take = std::min<std::size_t>(40, static_cast<std::size_t>(count));
            double mean = 0;
            for (std::size_t i = responses.size() - std::min(take, responses.size()); i < responses.size(); ++i)
                mean += responses[i];
            mean /= static_cast<double>(std::min(take, responses.size()));
            if (mean >= E) {
                lastGood = output.size();
            } else if (output.size() >= lastGood + 41) {
                // Points are kept tentatively for 41 px past the last good one. Then the trace
                // goes back and tries again straight ahead, at most three times and not twice from
                // the same place, which would repeat the same failure.
                if (lastGood >= 1 && lastRetreat != lastGood && retreats < 3) {
                    // Going 40 px behind the last good point discards the stretch where the track
                    // may already have strayed. With lastGood at 100 and 141 points, 60 remain and
                    // 81 are dropped. `track` loses the same number and so never falls below the
                    // stroke's own points.
                    const std::size_t keep = lastGood >= 40 ? lastGood - 40 : 0;
                    const std::size_t drop = output.size() - keep;
                    output.resize(keep);
                    track.resize(track.size() - drop);
                    responses.resize(responses.size() - drop);
                    lastRetreat = lastGood;
                    ++retreats;
                    straight = true;
                    attempt = 3;
                    retreated = true;
                } else {
                    dlog("linepath: trace stops at " + std::to_string(static_cast<long long>(cand.x)) + "," +
                         std::to_string(static_cast<long long>(cand.y)) + ": ridge " + fmt("%.1f", mean) +
                         " under bar " + fmt("%.1f", E) + " (film beside it " + fmt("%.1f", av) + ")");
                    stop = true;
                }
                break;
            }
        }
        // After a retreat this skips the resets below, so that `straight` and the short steps are
        // still in force in the next round.
        if (stop || retreated) continue;
        if (got < steps) break;
        straight = false;
        attempt = nextAttempt;
    }
    // After a retreat `lastGood` can exceed what is left, hence the minimum. The mean lags behind
    // the scratch's real end, so trailing points whose own response is under the bar are cut as
    // well.
    std::size_t j = std::min(responses.size(), lastGood);
    while (j >= 1 && responses[j - 1] < bar) --j;
    output.resize(std::min(j, output.size()));
    return output;
}

PixelSet Leveller::run(const std::vector<PathPoint>& path, double radius, bool cone,
                       std::optional<LineRefusal>& refused) {
    // 1. Unit resampling.
    std::vector<Pt> rs;
    for (const PathPoint& pp : path) {
        const Pt P{pp.x, pp.y};
        if (rs.empty()) {
            rs.push_back(P);
            continue;
        }
        // Points closer than 1 px to the last one kept are dropped, and a longer gap is filled at
        // exactly 1 px spacing. A gap of 2.7 px adds points at 1 and 2; the remaining 0.7 is
        // carried into the next gap, which is measured from the last point added.
        const Pt Q = rs.back();
        const double K = norm(P - Q);
        if (K < 1) continue;
        for (int s = 1; s <= static_cast<int>(std::floor(K)); ++s) rs.push_back(Q + (P - Q) * (s / K));
    }
    const int n = static_cast<int>(rs.size());
    if (n < 20) {
        dlog("linepath: stroke too short (" + std::to_string(n) + " px)");
        return {};
    }
    // 3. Smoothing over ±15 points; 4. straight extensions of 30 points.
    std::vector<Pt> o(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
        Pt s{0, 0};
        const int a = std::max(0, i - 15), b = std::min(n - 1, i + 15);
        for (int k = a; k <= b; ++k) s = s + rs[static_cast<std::size_t>(k)];
        o[static_cast<std::size_t>(i)] = s * (1.0 / (b - a + 1));
    }
    // Both directions point outward, taken over 10 smoothed points. The extensions give the long
    // running means film beyond the stroke's ends, and with at least 20 points they make N at
    // least 80, enough for trace.
    const Pt u = unit(o[0] - o[static_cast<std::size_t>(std::min(n - 1, 10))]);
    const Pt v = unit(o[static_cast<std::size_t>(n - 1)] - o[static_cast<std::size_t>(std::max(0, n - 11))]);
    std::vector<Pt> ext;
    ext.reserve(static_cast<std::size_t>(n) + 60);
    for (int k = 30; k >= 1; --k) ext.push_back(o[0] + u * k);
    ext.insert(ext.end(), o.begin(), o.end());
    for (int k = 1; k <= 30; ++k) ext.push_back(o[static_cast<std::size_t>(n - 1)] + v * k);
    const std::vector<Pt> tan = tangentsOf(ext);
    const int N = static_cast<int>(ext.size());

    // 6, 7. The cross-section strip.
    const long long R = std::llround(radius);
    if (W_ < 2 || H_ < 2) return {};
    if (R < 0) return {};
    // The 12 extra columns are room for the side reads. The search over columns 11 … 2S - 11
    // covers offsets up to radius + 1: a radius of 5 gives S = 17 and a centre within ±6 px of the
    // stroke.
    const int S = static_cast<int>(R) + 12;
    const int cols = 2 * S + 1;
    std::vector<double> strip(static_cast<std::size_t>(N) * cols);
    std::vector<double> column(static_cast<std::size_t>(N));
    for (int j = 0; j < N; ++j) {
        const Pt nj = normalOf(tan[static_cast<std::size_t>(j)]);
        for (int k = 0; k < cols; ++k) {
            const Pt q = ext[static_cast<std::size_t>(j)] + nj * (k - S);
            strip[static_cast<std::size_t>(j) * cols + k] =
                0.299 * sample(0, q.x, q.y) + 0.587 * sample(1, q.x, q.y) + 0.114 * sample(2, q.x, q.y);
        }
    }
    for (int k = 0; k < cols; ++k) {
        for (int j = 0; j < N; ++j) column[static_cast<std::size_t>(j)] = strip[static_cast<std::size_t>(j) * cols + k];
        const std::vector<double> sm = detail::runningMean(column, 20);
        for (int j = 0; j < N; ++j) strip[static_cast<std::size_t>(j) * cols + k] = sm[static_cast<std::size_t>(j)];
    }
    // Height over the mean of the columns 6 px to either side. A one-sided step of 40 levels still
    // scores 20 here, so passesEdgeTest has to sort out picture edges later.
    auto e = [&](int row, int c) {
        const double* r = strip.data() + static_cast<std::size_t>(row) * cols;
        return r[c] - 0.5 * (r[c - 6] + r[c + 6]);
    };

    // 8, 9. Centre line, bright and dark.
    const int lo = 11, hi = 2 * S - 11;
    double scoreB = 0, scoreD = 0;
    const std::vector<int> trackB = bestPath(N, lo, hi, [&](int r, int c) { return e(r, c); }, [&](int c) { return e(0, c); }, scoreB);
    const std::vector<int> trackD = bestPath(N, lo, hi, [&](int r, int c) { return -e(r, c); }, [&](int c) { return -e(0, c); }, scoreD);
    scoreB /= N;
    scoreD /= N;
    // The tone is settled once for the whole path by the better average score; bright wins a tie.
    // All later steps multiply by this sign, so that the scratch is positive for them.
    const int sign = scoreB >= scoreD ? 1 : -1;
    const std::vector<int>& trk = sign > 0 ? trackB : trackD;

    // 10, 11. Strength, sub-pixel offsets and the ridge bar.
    std::vector<double> strength(static_cast<std::size_t>(N)), offsets(static_cast<std::size_t>(N));
    for (int j = 0; j < N; ++j) {
        const int c = trk[static_cast<std::size_t>(j)];
        strength[static_cast<std::size_t>(j)] = sign * e(j, c);
        double frac = 0;
        // The refinement needs both neighbours inside the searched columns, so the outermost ones
        // keep their whole-pixel offset.
        if (c >= 12 && c < 2 * S - 11) frac = parabola(sign * e(j, c - 1), sign * e(j, c), sign * e(j, c + 1));
        offsets[static_cast<std::size_t>(j)] = c - S + frac;
    }
    offsets = detail::runningMean(offsets, 25);
    // The bar is 40 % of the stroke's median height, at most 8 and at least the floor: heights of
    // 2, 10 and 30 give 1.5, 4 and 8. The cap lets a strong scratch be followed as it fades.
    const double bar = std::max(envNumber("DERODEDO_LINE_TRACEFLOOR", 1.5), std::min(0.4 * median(strength), 8.0));
    std::vector<Pt> ridge(static_cast<std::size_t>(N));
    for (int j = 0; j < N; ++j)
        ridge[static_cast<std::size_t>(j)] = ext[static_cast<std::size_t>(j)] +
                                             normalOf(tan[static_cast<std::size_t>(j)]) * offsets[static_cast<std::size_t>(j)];

    // 13. Following past the stroke.
    const std::vector<Pt> forward = trace(ridge, cone, sign, bar);
    // The same tracer runs from the start of the stroke by taking the ridge reversed. Its points
    // then run outward, so they are reversed again wherever the path is put together.
    const std::vector<Pt> backward = trace(std::vector<Pt>(ridge.rbegin(), ridge.rend()), cone, sign, bar);
    dlog("linepath: scratch followed " + std::to_string(backward.size()) + " px back and " +
         std::to_string(forward.size()) + " px on past the stroke (ridge bar " + fmt("%.1f", bar) + ")");
    if (auto dumpPath = envValue("DERODEDO_LINEPATH_DUMP"); dumpPath && !dumpPath->empty()) {
        std::string text;
        auto line = [&](Pt p, char tag) {
            if (!text.empty()) text += "\n";
            text += shortest(p.x) + " " + shortest(p.y) + " " + tag;
        };
        for (auto it = backward.rbegin(); it != backward.rend(); ++it) line(*it, 'b');
        for (const Pt& p : ridge) line(p, 's');
        for (const Pt& p : forward) line(p, 'f');
        atomicfile::write(*dumpPath, text);
    }

    // 15. The followed path, re-centred on the scratch.
    if (!forward.empty() || !backward.empty()) {
        std::vector<Pt> raw(backward.rbegin(), backward.rend());
        raw.insert(raw.end(), ridge.begin(), ridge.end());
        raw.insert(raw.end(), forward.begin(), forward.end());
        const int M = static_cast<int>(raw.size());
        std::vector<Pt> fp(raw.size());
        for (int i = 0; i < M; ++i) {
            Pt s{0, 0};
            const int a = std::max(0, i - 5), b = std::min(M - 1, i + 5);
            for (int k = a; k <= b; ++k) s = s + raw[static_cast<std::size_t>(k)];
            fp[static_cast<std::size_t>(i)] = s * (1.0 / (b - a + 1));
        }
        const std::vector<Pt> ft = tangentsOf(fp);
        // The offsets found for the stroke do not apply to the joined path, so the centre is
        // searched anew within ±4. Scores read 4 further out, hence rows from -8 to +8.
        std::vector<std::vector<double>> rows(17, std::vector<double>(static_cast<std::size_t>(M)));
        for (int i = 0; i < M; ++i) {
            const Pt nn = normalOf(ft[static_cast<std::size_t>(i)]);
            for (int d = -8; d <= 8; ++d)
                rows[static_cast<std::size_t>(d + 8)][static_cast<std::size_t>(i)] = lum(fp[static_cast<std::size_t>(i)] + nn * d);
        }
        for (auto& r : rows) r = detail::runningMean(r, 10);
        std::vector<double> off(static_cast<std::size_t>(M));
        for (int i = 0; i < M; ++i) {
            auto vAt = [&](int d) { return rows[static_cast<std::size_t>(d + 8)][static_cast<std::size_t>(i)]; };
            auto score = [&](int c) { return sign * (vAt(c) - 0.5 * (vAt(c - 4) + vAt(c + 4))); };
            int best = 0;
            double bestScore = score(0);
            for (int c = -4; c <= 4; ++c)
                if (score(c) > bestScore) {
                    bestScore = score(c);
                    best = c;
                }
            double frac = 0;
            // A centre at ±4 would need a score at ±5 and with it offset ±9, which the rows do not
            // hold.
            if (best >= -3 && best <= 3) frac = parabola(score(best - 1), score(best), score(best + 1));
            off[static_cast<std::size_t>(i)] = best + frac;
        }
        off = detail::runningMean(off, 7);
        // The followed parts go to level for repair, but its stroke window covers only the n + 60
        // rows of the ridge, which start after the backward part. Strength and band are thus
        // measured where the user marked the scratch.
        return level(fp, ft, off, static_cast<int>(backward.size()), n + 60, sign, S, scoreB, scoreD, refused);
    }
    return level(ext, tan, offsets, 0, N, sign, S, scoreB, scoreD, refused);
}

ProfileStrip Leveller::profileStrip(const std::vector<Pt>& p, const std::vector<Pt>& t,
                                    const std::vector<double>& off) const {
    constexpr int C = ProfileStrip::C;
    ProfileStrip st;
    st.N = static_cast<int>(p.size());
    const int N = st.N;
    st.rawL.resize(static_cast<std::size_t>(N) * C);
    st.L.resize(static_cast<std::size_t>(N) * C);
    for (auto& c : st.ch) c.resize(static_cast<std::size_t>(N) * C);
    for (int j = 0; j < N; ++j) {
        const Pt nn = normalOf(t[static_cast<std::size_t>(j)]);
        for (int m = 0; m < C; ++m) {
            // Columns are centred on the refined offset, not on the path point, so the scratch
            // stays in column 14 even where the path runs beside it.
            const Pt q = p[static_cast<std::size_t>(j)] + nn * (off[static_cast<std::size_t>(j)] + m - 14);
            const std::size_t i = static_cast<std::size_t>(j) * C + m;
            for (int c = 0; c < 3; ++c) st.ch[c][i] = sample(c, q.x, q.y);
            st.rawL[i] = 0.299 * st.ch[0][i] + 0.587 * st.ch[1][i] + 0.114 * st.ch[2][i];
        }
    }
    std::vector<double> col(static_cast<std::size_t>(N));
    for (int m = 0; m < C; ++m) {
        for (int j = 0; j < N; ++j) col[static_cast<std::size_t>(j)] = st.rawL[static_cast<std::size_t>(j) * C + m];
        // Only the luma is smoothed, for finding the shape; the channels keep their grain, because
        // the signal estimate and its noise are taken from them.
        const std::vector<double> sm = detail::runningMean(col, 20);
        for (int j = 0; j < N; ++j) st.L[static_cast<std::size_t>(j) * C + m] = sm[static_cast<std::size_t>(j)];
    }
    return st;
}

std::unordered_map<int, Leveller::Hit> Leveller::pixelMap(const std::vector<Pt>& p, const std::vector<Pt>& t,
                                                          const std::vector<double>& off,
                                                          const std::vector<std::uint8_t>& selected, int left,
                                                          int right, int& selectedRows) const {
    const int N = static_cast<int>(p.size());
    // `left` and `right` are the widened band's limits. For -4 … +3 the reach is 5.5 and the box
    // searched around each centre extends 7 px, which also covers the truncation of the centre to
    // whole pixels.
    const double reach = std::max(-left, right) + 1.5;
    const int K = static_cast<int>(std::ceil(reach)) + 1;
    std::unordered_map<int, Hit> map;
    for (int j = 0; j < N; ++j) {
        if (!selected[static_cast<std::size_t>(j)]) continue;
        ++selectedRows;
        const Pt tj = t[static_cast<std::size_t>(j)], pj = p[static_cast<std::size_t>(j)];
        const Pt Cc = pj + normalOf(tj) * off[static_cast<std::size_t>(j)];
        const long long cx = static_cast<long long>(Cc.x), cy = static_cast<long long>(Cc.y);
        for (long long y = std::max(0LL, cy - K); y <= std::min<long long>(H_ - 1, cy + K); ++y)
            for (long long x = std::max(0LL, cx - K); x <= std::min<long long>(W_ - 1, cx + K); ++x) {
                const double dx = x - pj.x, dy = y - pj.y;
                const double along = tj.x * dx + tj.y * dy, across = tj.x * dy - tj.y * dx;
                // Rows lie about 1 px apart, so accepting 1 px along makes neighbouring rows
                // overlap and leaves no gaps on slanted paths.
                if (!(std::fabs(along) <= 1 && std::fabs(across - off[static_cast<std::size_t>(j)]) <= reach)) continue;
                const int px = static_cast<int>(y * W_ + x);
                auto it = map.find(px);
                if (it == map.end())
                    map.emplace(px, Hit{j, along, across});
                else if (std::fabs(along) < std::fabs(it->second.along))
                    it->second = Hit{j, along, across};
            }
    }
    return map;
}

PixelSet Leveller::applySignal(const std::unordered_map<int, Hit>& map, const std::vector<double>& off,
                               const std::vector<double> (&signal2)[3], int left, int P) {
    PixelSet result;
    for (const auto& [px, hit] : map) {
        // The position in columns of `signal2`, 0 at the widened band's left edge. `P` here must
        // be the widened count, since it is also the row stride of that array.
        const double uu = hit.across - off[static_cast<std::size_t>(hit.row)] - left;
        double amount[3];
        bool any = false;
        for (int c2 = 0; c2 < 3; ++c2) {
            auto sig = [&](int k) { return signal2[c2][static_cast<std::size_t>(hit.row) * P + k]; };
            double a = 0;
            if (uu < -0.5 || uu > (P - 1) + 0.5) {
                a = 0;
            } else if (uu < 0) {
                // Over the half pixel outside the first and last column the amount falls linearly
                // to 0: at -0.25 half of column 0's signal is taken. This avoids a hard border
                // along the repair.
                a = 2 * (uu + 0.5) * sig(0);
            } else if (uu > P - 1) {
                a = 2 * ((P - 1) + 0.5 - uu) * sig(P - 1);
            } else {
                const int f0 = static_cast<int>(std::floor(uu));
                const double f = uu - f0;
                a = (1 - f) * sig(f0) + f * sig(std::min(f0 + 1, P - 1));
            }
            amount[c2] = a;
            if (std::fabs(a) >= 0.5) any = true;
        }
        // Below half a level in every channel nothing is written, to the 16-bit copy either, and
        // the pixel is not reported as changed.
        if (!any) continue;
        const std::size_t k = static_cast<std::size_t>(px) * 4;
        for (int c2 = 0; c2 < 3; ++c2) {
            // Subtracting works for both tones: a dark scratch's amount is negative and lifts the
            // pixel. The 16-bit value is corrected from itself at 257 times the amount (255 × 257
            // = 65535), so its finer steps survive.
            const double v8 = into_[k + c2] - amount[c2];
            into_[k + c2] = v8 <= 0 ? 0 : static_cast<std::uint8_t>(std::round(std::min(255.0, v8)));
            if (out16_) {
                const double v16 = (*out16_)[k + c2] - 257 * amount[c2];
                (*out16_)[k + c2] = v16 <= 0 ? 0 : static_cast<std::uint16_t>(std::round(std::min(65535.0, v16)));
            }
        }
        result.insert(px);
    }
    return result;
}

PixelSet Leveller::level(const std::vector<Pt>& p, const std::vector<Pt>& t, const std::vector<double>& off, int B,
                         int Wn, int sign, int S, double scoreBright, double scoreDark,
                         std::optional<LineRefusal>& refused) {
    // 1 … 3. The profile over the stroke window and its centre strength.
    const ProfileStrip st = profileStrip(p, t, off);
    const int N = st.N;
    // Clamped to the strip, as the window is counted from the followed path's start and must not
    // read past its rows.
    const int w0 = std::clamp(B, 0, N), w1 = std::clamp(B + Wn, 0, N);
    double profile[13];
    for (int d = -6; d <= 6; ++d) profile[d + 6] = st.profileOver(w0, w1, d, sign);
    const double c = profile[6];
    dlog("linepath: " + std::to_string(N) + " px along, strip +-" + std::to_string(S) + ", sign " +
         (sign > 0 ? "bright" : "dark") + ", center offset " + fmt("%.1f", c) + " (tracks +" +
         fmt("%.1f", scoreBright) + " / -" + fmt("%.1f", scoreDark) + ")");
    // Written as a negation so that a NaN stops here too. Stopping below 5 levels also keeps c
    // positive for the division in templateOf.
    if (!(c >= 5)) return {};

    // 4 … 7. The band, then the refusal tests.
    const Band band = bandOf(profile, c);
    // All three tests come before any write, so a refused stroke leaves the image exactly as it
    // was.
    if (!passesChunkTests(st, p, band, sign, refused)) return {};
    if (!passesEdgeTest(st, band, w0, w1, sign, c, refused)) return {};

    // 8 … 11. Template and the signal of every channel along the path.
    const Template tp = templateOf(band, profile, c);
    std::vector<double> signal[3];
    if (!estimateSignal(st, tp, signal, refused)) return {};

    // 12 … 17. Rows to level, and the second pass over the widened band.
    const int k0 = -band.left;  // band column of offset 0
    const std::vector<std::uint8_t> selected = rowsToLevel(st, signal, k0, tp.P, sign);
    std::vector<double> signal2[3];
    secondPass(st, tp, signal, k0, sign, signal2);
    // These limits must match secondPass, which lays its result out over two more columns on each
    // side.
    const int left = band.left - 2, right = band.right + 2, P = tp.P + 4;

    // 18 … 21. Writing: each pixel near a selected row takes that row's
    // signal at its position across the band.
    int selectedRows = 0;
    const std::unordered_map<int, Hit> map = pixelMap(p, t, off, selected, left, right, selectedRows);
    PixelSet result = applySignal(map, off, signal2, left, P);
    std::string prof;
    for (double v : profile) prof += (prof.empty() ? "" : " ") + fmt("%.0f", v);
    dlog("linepath: profile " + prof + "; band " + std::to_string(left) + "..." + std::to_string(right) +
         " around the center, applied along " + std::to_string(selectedRows) + " of " + std::to_string(N) + ", " +
         std::to_string(result.size()) + " px leveled");
    return result;
}

}  // namespace

PixelSet levelAlongPathImpl(Bytes& into, Words* out16, const Bytes& rgba, int width, int height,
                            const std::vector<PathPoint>& path, double radius, bool cone,
                            std::optional<LineRefusal>& refused) {
    const std::size_t n = detail::pixelCount(width, height);
    // The sizes are checked once here, as everything below indexes the buffers without checks. An
    // argument that fails leaves `refused` unset: the log alone tells it from a stroke on which
    // nothing was found.
    if (n == 0 || into.size() != 4 * n || rgba.size() != 4 * n || (out16 && out16->size() != 4 * n)) {
        dlog("linepath: REFUSED—buffers do not hold the frame");
        return {};
    }
    // Sizes of the strips follow from the radius and the path: refuse what
    // cannot be a brush stroke on this image.
    if (!std::isfinite(radius) || radius > 1000) {
        dlog("linepath: REFUSED—radius out of range");
        return {};
    }
    // The coordinates are checked before the length is summed, so the total stays finite. It
    // bounds the number of resampled points, at one per pixel, and with it the size of the strips.
    double length = 0;
    for (std::size_t i = 0; i < path.size(); ++i) {
        const PathPoint& p = path[i];
        if (!std::isfinite(p.x) || !std::isfinite(p.y) || std::fabs(p.x) > 1e7 || std::fabs(p.y) > 1e7) {
            dlog("linepath: REFUSED—stroke point out of range");
            return {};
        }
        if (i > 0) length += std::hypot(p.x - path[i - 1].x, p.y - path[i - 1].y);
    }
    if (length > 200000) {
        dlog("linepath: REFUSED—stroke of " + std::to_string(static_cast<long long>(length)) + " px");
        return {};
    }
    Leveller leveller(into, out16, rgba, width, height);
    return leveller.run(path, radius, cone, refused);
}

// The set and the refusal travel together: a refusal comes with an empty set, but an empty set
// does not imply a refusal.
std::pair<PixelSet, std::optional<LineRefusal>> levelAlongPath(Bytes& into, Words* out16, const Bytes& rgba,
                                                               int width, int height,
                                                               const std::vector<PathPoint>& path, double radius,
                                                               bool cone) {
    std::optional<LineRefusal> refused;
    PixelSet px = levelAlongPathImpl(into, out16, rgba, width, height, path, radius, cone, refused);
    return {std::move(px), refused};
}

}  // namespace derodedo::Inpainter
