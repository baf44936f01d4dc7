/*
 * Searches a picture for spots by comparing box means read from summed-area tables, and turns a
 * found spot into crop planes or a list of pixels. find splits the height into bands that are
 * worked on concurrently, each with its own BandSums and result list; bandMaxima fills that list
 * one radius at a time, and strongest reduces the joined lists to a capped set. writeCrop and
 * pixels each take one Blot afterwards and go back to the picture itself, so they need the same
 * buffer and dimensions that find was given.
 */
#include "detection/BlotFinder.h"

#include "platform/Dispatch.h"

#include <algorithm>
#include <atomic>
#include <cmath>

namespace derodedo::BlotFinder {
namespace {

constexpr int largestRadius = radii.back();
// Rows of centres a band searches; its integral images reach this far past
// them, so every ring of every radius (and the rows either side for the
// local maxima) falls inside.
constexpr int bandRows = 256;
// The farthest reading is a ring of the largest radius, 90 rows, round a neighbour one grid step,
// 15 rows, outside the band: 105 of the 107 rows here. With too small a margin, boxes would be
// clipped at the band's edge and results would depend on where the bands fall.
constexpr int bandMargin = 3 * largestRadius + largestRadius / 2 + 2;

// Half the radius, so neighbouring centre boxes overlap: 30 gives steps of 15, 3 gives 1. The
// result is used as a divisor and must not be 0.
int strideFor(int r) { return std::max(1, r / 2); }

// Summed-area tables of the three channels over rows [y0, y1) of the
// picture. Sums wrap modulo 2^32, which keeps every box's difference exact:
// no box holds 2^32 / 255 pixels.
class BandSums {
public:
    BandSums(std::span<const std::uint8_t> rgba, int width, int y0, int y1)
        : w_(width), y0_(y0), rows_(y1 - y0) {
        // Each table has an extra row and column of zeros in front, so entry (y + 1, x + 1) sums
        // all band pixels up to and including (x, y), and sum needs no special case at the top or
        // left edge.
        const std::size_t stride = static_cast<std::size_t>(width) + 1;
        for (auto& t : sums_) t.assign(stride * static_cast<std::size_t>(rows_ + 1), 0u);
        for (int y = 0; y < rows_; ++y) {
            const std::uint8_t* px = rgba.data() + (static_cast<std::size_t>(y0 + y) * width) * 4;
            for (int c = 0; c < 3; ++c) {
                std::uint32_t* above = sums_[c].data() + static_cast<std::size_t>(y) * stride;
                std::uint32_t* row = above + stride;
                std::uint32_t run = 0;
                for (int x = 0; x < width; ++x) {
                    run += px[static_cast<std::size_t>(x) * 4 + c];
                    row[x + 1] = above[x + 1] + run;
                }
            }
        }
    }

    // Sum and pixel count of channel c over the box of half-side k round
    // (x, y), clipped to the picture's columns and the band's rows.
    std::uint32_t sum(int c, int x, int y, int k, int& count) const {
        // Bounds are half-open: x = 10 and k = 3 give columns 7 to 13, seven of them. Rows are
        // moved to the band's own numbering. The count is that of the clipped box, so means near
        // the frame divide by the pixels really summed.
        const int xa = std::max(0, x - k), xb = std::min(w_, x + k + 1);
        const int ya = std::max(0, y - k - y0_), yb = std::min(rows_, y + k + 1 - y0_);
        count = (xb - xa) * (yb - ya);
        const std::size_t stride = static_cast<std::size_t>(w_) + 1;
        const std::uint32_t* t = sums_[c].data();
        const std::size_t a = static_cast<std::size_t>(ya) * stride, b = static_cast<std::size_t>(yb) * stride;
        return t[b + xb] - t[a + xb] - t[b + xa] + t[a + xa];
    }

private:
    int w_, y0_, rows_;
    std::array<std::vector<std::uint32_t>, 3> sums_;
};

// Both polarities are held side by side, since a spot can be darker in one channel and brighter in
// another. The zero default also stands for grid rows where no centre is allowed.
struct Response {
    float dark = 0, bright = 0;
    std::uint8_t darkChannel = 0, brightChannel = 0;
};

// Centre and ring means of channel c at (x, y) for half-side r.
void means(const BandSums& s, int c, int x, int y, int r, float& centre, float& ring) {
    int nc = 0, ni = 0, no = 0;
    const std::uint32_t sc = s.sum(c, x, y, r, nc);
    const std::uint32_t si = s.sum(c, x, y, 2 * r, ni);
    const std::uint32_t so = s.sum(c, x, y, 3 * r, no);
    centre = nc ? static_cast<float>(sc) / static_cast<float>(nc) : 0.0f;
    // The ring is the 3r box less the 2r box. Where clipping leaves it no pixels it takes the
    // centre's mean, so the contrast is 0: with r = 22 in the middle of a 45 × 45 picture, the 2r
    // box already covers everything.
    const int nr = no - ni;
    ring = nr > 0 ? static_cast<float>(so - si) / static_cast<float>(nr) : centre;
}

Response respond(const BandSums& s, int x, int y, int r) {
    Response out;
    for (int c = 0; c < 3; ++c) {
        float centre = 0, ring = 0;
        means(s, c, x, y, r, centre, ring);
        // A ring of 100 in each channel and a centre of (60, 100, 130) give dark 40 in channel 0
        // and bright 30 in channel 2. Tied channels go to the lower number.
        const float d = ring - centre;
        if (d > out.dark) out.dark = d, out.darkChannel = static_cast<std::uint8_t>(c);
        if (-d > out.bright) out.bright = -d, out.brightChannel = static_cast<std::uint8_t>(c);
    }
    return out;
}

// The local maxima of one radius among the band's centre rows [yb0, yb1).
void bandMaxima(const BandSums& s, int width, int height, int r, int yb0, int yb1, float minContrast,
                std::vector<Blot>& out) {
    const int st = strideFor(r);
    // For r = 11 the step is 5, so a picture 100 wide has grid columns 3 to 17, centres 15 to 85.
    const int gx0 = (r + st - 1) / st, gx1 = (width - 1 - r) / st;  // grid columns with the centre box inside
    // The grid starts at the picture's row 0, not the band's, so each grid row belongs to one
    // band. With step 15, the band of rows 0 to 255 ends at grid row 17 (row 255) and the next
    // begins at 18 (row 270).
    const int gy0 = std::max((r + st - 1) / st, (yb0 + st - 1) / st);
    const int gy1 = std::min((height - 1 - r) / st, (yb1 - 1) / st);
    if (gx1 < gx0 || gy1 < gy0) return;
    const int cols = gx1 - gx0 + 1;
    // One grid row more on either side is computed but not searched, so a maximum at the band's
    // edge is still compared with its neighbour across the seam.
    const int ylo = std::max(0, gy0 - 1), yhi = std::min((height - 1) / st, gy1 + 1);
    std::vector<std::vector<Response>> rows(static_cast<std::size_t>(yhi - ylo + 1));
    for (int gy = ylo; gy <= yhi; ++gy) {
        auto& row = rows[static_cast<std::size_t>(gy - ylo)];
        row.resize(static_cast<std::size_t>(cols));
        const bool inside = gy * st >= r && gy * st <= height - 1 - r;
        if (!inside) continue;  // neighbours past the centres' reach answer 0
        for (int gx = gx0; gx <= gx1; ++gx) row[static_cast<std::size_t>(gx - gx0)] = respond(s, gx * st, gy * st, r);
    }
    auto at = [&](int gy, int i) -> const Response& {
        return rows[static_cast<std::size_t>(gy - ylo)][static_cast<std::size_t>(i)];
    };
    for (int gy = gy0; gy <= gy1; ++gy) {
        for (int i = 0; i < cols; ++i) {
            const Response& v = at(gy, i);
            for (const bool dark : {true, false}) {
                const float value = dark ? v.dark : v.bright;
                if (value < minContrast) continue;
                bool peak = true;
                for (int dy = -1; dy <= 1 && peak; ++dy) {
                    const int ny = gy + dy;
                    if (ny < ylo || ny > yhi) continue;
                    for (int dx = -1; dx <= 1; ++dx) {
                        const int nx = i + dx;
                        if ((dx == 0 && dy == 0) || nx < 0 || nx >= cols) continue;
                        const Response& n = at(ny, nx);
                        // Only a strictly greater neighbour disqualifies, so each point of a flat
                        // top passes. strongest then thins them out, as a neighbour one step away
                        // lies in the kept spot's centre box.
                        if ((dark ? n.dark : n.bright) > value) {
                            peak = false;
                            break;
                        }
                    }
                }
                if (!peak) continue;
                Blot b;
                b.x = (gx0 + i) * st;
                b.y = gy * st;
                b.r = r;
                b.dark = dark;
                b.channel = dark ? v.darkChannel : v.brightChannel;
                b.contrast = value;
                float centre = 0;
                // The Response holds contrasts only, so the ring's level is worked out again here.
                means(s, b.channel, b.x, b.y, r, centre, b.ringLevel);
                out.push_back(b);
            }
        }
    }
}

// The strongest spots, each taking its centre box from the weaker ones.
std::vector<Blot> strongest(std::vector<Blot> all, int width, int height, double perMegapixel) {
    std::sort(all.begin(), all.end(), [](const Blot& a, const Blot& b) {
        if (a.contrast != b.contrast) return a.contrast > b.contrast;
        if (a.y != b.y) return a.y < b.y;
        if (a.x != b.x) return a.x < b.x;
        return a.r < b.r;
    });
    const double mp = static_cast<double>(width) * height / 1e6;
    // A 640 × 480 picture is 0.3072 megapixels, which at 1500 gives 460.8, so at most 461 spots.
    // The cap is never below one.
    const std::size_t most = static_cast<std::size_t>(std::max(1.0, std::ceil(perMegapixel * mp)));
    std::vector<std::uint8_t> taken(static_cast<std::size_t>(width) * height, 0);
    std::vector<Blot> kept;
    for (const Blot& b : all) {
        if (kept.size() >= most) break;
        // Only the centre pixel is tested, so the boxes of kept spots may still overlap. A
        // stronger spot shuts out weaker centres in its box whatever their radius or polarity.
        if (taken[static_cast<std::size_t>(b.y) * width + b.x]) continue;
        kept.push_back(b);
        for (int y = std::max(0, b.y - b.r); y <= std::min(height - 1, b.y + b.r); ++y)
            std::fill_n(taken.begin() + static_cast<std::ptrdiff_t>(y) * width + std::max(0, b.x - b.r),
                        std::min(width - 1, b.x + b.r) - std::max(0, b.x - b.r) + 1, std::uint8_t{1});
    }
    return kept;
}

}  // namespace

std::vector<Blot> find(std::span<const std::uint8_t> rgba, int width, int height, const Options& options) {
    // This comes to 19 pixels: the smallest ring reaches 9 to either side of its centre.
    const int smallest = 2 * 3 * radii.front() + 1;
    if (width < smallest || height < smallest) return {};
    if (rgba.size() < static_cast<std::size_t>(width) * height * 4) return {};
    const int bands = (height + bandRows - 1) / bandRows;
    std::vector<std::vector<Blot>> found(static_cast<std::size_t>(bands));
    std::atomic<bool> stopped{false};
    // Each band writes to found[b] alone, so the lists need no lock. shouldContinue is asked
    // inside this body and must bear concurrent calls. Once it says no, bands that have not begun
    // return at once; those already running finish, but their spots are dropped.
    dispatch::concurrentPerform(static_cast<std::size_t>(bands), [&](std::size_t b) {
        if (stopped.load() || (options.shouldContinue && !options.shouldContinue())) {
            stopped = true;
            return;
        }
        const int yb0 = static_cast<int>(b) * bandRows, yb1 = std::min(height, yb0 + bandRows);
        const BandSums sums(rgba, width, std::max(0, yb0 - bandMargin), std::min(height, yb1 + bandMargin));
        for (const int r : radii) bandMaxima(sums, width, height, r, yb0, yb1, options.minContrast, found[b]);
    });
    if (stopped.load()) return {};
    std::vector<Blot> all;
    for (auto& f : found) all.insert(all.end(), f.begin(), f.end());
    return strongest(std::move(all), width, height, options.perMegapixel);
}

namespace {

// One window of the crop: side `side` picture pixels centred on the blot's
// pixel, sampled to cropSide × cropSide into three planes.
void writeWindow(const Blot& b, double side, std::span<const std::uint8_t> rgba, int width, int height,
                 float* planes) {
    const std::size_t plane = static_cast<std::size_t>(cropSide) * cropSide;
    // Picture pixels per crop pixel. The near window gives r / 4: 0.75 for r = 3 and 1 for r = 4,
    // both bilinear, up to 7.5 for r = 30. The far window gives three times that, so it is
    // averaged at every radius in the list.
    const double f = side / cropSide;
    const double left = b.x + 0.5 - side / 2, top = b.y + 0.5 - side / 2;
    auto px = [&](int x, int y, int c) -> float {
        if (x < 0 || y < 0 || x >= width || y >= height) return 0.0f;
        return rgba[(static_cast<std::size_t>(y) * width + x) * 4 + c] * (1.0f / 255.0f);
    };
    for (int i = 0; i < cropSide; ++i) {
        for (int j = 0; j < cropSide; ++j) {
            float v[3] = {0, 0, 0};
            if (f > 1.0) {
                // The pixels whose centres fall inside the output pixel's footprint.
                const int xa = static_cast<int>(std::ceil(left + j * f - 0.5));
                // The same expression as the next footprint's start, so neighbouring footprints
                // neither overlap nor leave a gap. At f = 2.25 each takes two or three columns.
                const int xb = static_cast<int>(std::ceil(left + (j + 1) * f - 0.5));
                const int ya = static_cast<int>(std::ceil(top + i * f - 0.5));
                const int yb = static_cast<int>(std::ceil(top + (i + 1) * f - 0.5));
                // Pixels beyond the frame count here but add 0, so a footprint half outside comes
                // out at half its brightness.
                const int n = std::max(1, (xb - xa) * (yb - ya));
                for (int y = ya; y < yb; ++y)
                    for (int x = xa; x < xb; ++x)
                        for (int c = 0; c < 3; ++c) v[c] += px(x, y, c);
                for (float& a : v) a /= static_cast<float>(n);
            } else {
                // Maps the output pixel's centre to coordinates where whole numbers are pixel
                // centres, hence both halves. These can be negative left of or above the frame, so
                // floor is needed: a plain cast would round toward 0.
                const double u = left + (j + 0.5) * f - 0.5, w = top + (i + 0.5) * f - 0.5;
                const int x0 = static_cast<int>(std::floor(u)), y0 = static_cast<int>(std::floor(w));
                const float fx = static_cast<float>(u - x0), fy = static_cast<float>(w - y0);
                for (int c = 0; c < 3; ++c) {
                    const float a = px(x0, y0, c) + (px(x0 + 1, y0, c) - px(x0, y0, c)) * fx;
                    const float d = px(x0, y0 + 1, c) + (px(x0 + 1, y0 + 1, c) - px(x0, y0 + 1, c)) * fx;
                    v[c] = a + (d - a) * fy;
                }
            }
            for (int c = 0; c < 3; ++c) planes[c * plane + static_cast<std::size_t>(i) * cropSide + j] = v[c];
        }
    }
}

}  // namespace

void writeCrop(const Blot& blot, std::span<const std::uint8_t> rgba, int width, int height, float* into) {
    const std::size_t plane = static_cast<std::size_t>(cropSide) * cropSide;
    // The near window fills the first three planes and the far one the last three, so `into` needs
    // room for 6 × 32 × 32 = 6144 floats.
    writeWindow(blot, static_cast<double>(nearSpan) * blot.r, rgba, width, height, into);
    writeWindow(blot, static_cast<double>(farSpan) * blot.r, rgba, width, height, into + 3 * plane);
}

std::vector<int> pixels(const Blot& blot, std::span<const std::uint8_t> rgba, int width, int height) {
    // A spot's own pixels depart from the ring by a share of its contrast,
    // and by more than grain does on any ground.
    constexpr float share = 0.4f, floorLevels = 12.0f;
    // For r = 3 this is 8 pixels each way, one short of the ring's outer edge. Nothing outside
    // this window is marked or returned, however far a dark or bright area runs on.
    const int reach = 3 * blot.r - 1;
    const int x0 = std::max(0, blot.x - reach), x1 = std::min(width - 1, blot.x + reach);
    const int y0 = std::max(0, blot.y - reach), y1 = std::min(height - 1, blot.y + reach);
    const int ww = x1 - x0 + 1, wh = y1 - y0 + 1;
    // A contrast of 100 asks for 40 levels, so a dark spot with its ring at 180 takes pixels of
    // 140 and below. The floor of 12 decides for contrasts under 30.
    const float need = std::max(floorLevels, share * blot.contrast);
    std::vector<std::uint8_t> in(static_cast<std::size_t>(ww) * wh, 0);
    for (int y = y0; y <= y1; ++y)
        for (int x = x0; x <= x1; ++x) {
            const float v = rgba[(static_cast<std::size_t>(y) * width + x) * 4 + blot.channel];
            const float depth = blot.dark ? blot.ringLevel - v : v - blot.ringLevel;
            if (depth >= need) in[static_cast<std::size_t>(y - y0) * ww + (x - x0)] = 1;
        }
    // Flood from the centre box through the pixels that depart enough.
    std::vector<std::uint8_t> mark(in.size(), 0);
    std::vector<int> stack;
    // If no pixel of the centre box departs enough, there is no seed and the result is empty.
    for (int y = std::max(y0, blot.y - blot.r); y <= std::min(y1, blot.y + blot.r); ++y)
        for (int x = std::max(x0, blot.x - blot.r); x <= std::min(x1, blot.x + blot.r); ++x) {
            const int i = (y - y0) * ww + (x - x0);
            if (in[static_cast<std::size_t>(i)] && !mark[static_cast<std::size_t>(i)]) {
                mark[static_cast<std::size_t>(i)] = 1;
                stack.push_back(i);
            }
        }
    while (!stack.empty()) {
        const int i = stack.back();
        stack.pop_back();
        const int x = i % ww, y = i / ww;
        // Side neighbours only: areas that touch just at a corner do not connect.
        const int nb[4][2] = {{x - 1, y}, {x + 1, y}, {x, y - 1}, {x, y + 1}};
        for (const auto& n : nb) {
            if (n[0] < 0 || n[1] < 0 || n[0] >= ww || n[1] >= wh) continue;
            const std::size_t j = static_cast<std::size_t>(n[1]) * ww + n[0];
            if (in[j] && !mark[j]) {
                // Marked when pushed, not when popped, so no pixel enters the stack twice.
                mark[j] = 1;
                stack.push_back(static_cast<int>(j));
            }
        }
    }
    // Grown by a pixel, within the frame.
    std::vector<int> out;
    // A marked pixel among the nine turns this one on, so growth takes in corners, unlike the
    // flood. The marks are only read here, which holds the growth to one pixel, and going row by
    // row gives the ascending order.
    for (int y = y0; y <= y1; ++y)
        for (int x = x0; x <= x1; ++x) {
            bool on = false;
            for (int dy = -1; dy <= 1 && !on; ++dy)
                for (int dx = -1; dx <= 1 && !on; ++dx) {
                    const int u = x - x0 + dx, v = y - y0 + dy;
                    on = u >= 0 && v >= 0 && u < ww && v < wh && mark[static_cast<std::size_t>(v) * ww + u];
                }
            if (on) out.push_back(y * width + x);
        }
    return out;
}

}  // namespace derodedo::BlotFinder
