#include "heal/LintRoller.h"

#include "platform/Dispatch.h"
#include "platform/UserDefaults.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <limits>
#include <memory>

namespace derodedo::LintRoller {
namespace {

// The flood fill from one seed, in the order both labellings list a
// component's pixels. `visited` is shared by the fills of all components; a
// fill reads and marks only its own component's pixels.
template <typename Flag>
void floodFrom(std::span<const Flag> mask, int width, int height, int seed, std::uint8_t* visited,
               std::vector<int>& stack, Component& list) {
    visited[static_cast<std::size_t>(seed)] = 1;
    stack.push_back(seed);
    while (!stack.empty()) {
        const int e = stack.back();
        stack.pop_back();
        list.push_back(e);
        const int x = e % width;
        const int y = e / width;
        auto visit = [&](int j) {
            if (mask[static_cast<std::size_t>(j)] && !visited[static_cast<std::size_t>(j)]) {
                visited[static_cast<std::size_t>(j)] = 1;
                stack.push_back(j);
            }
        };
        if (x > 0) visit(e - 1);
        if (x < width - 1) visit(e + 1);
        if (y > 0) visit(e - width);
        if (y < height - 1) visit(e + width);
    }
}

template <typename Flag>
std::vector<Component> componentsSerial(std::span<const Flag> mask, int width, int height,
                                        const ShouldContinue& shouldContinue) {
    std::vector<Component> result;
    if (width <= 0 || height <= 0) return result;
    const std::size_t n = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    if (mask.size() < n) return result;
    std::vector<std::uint8_t> visited(n, 0);
    std::vector<int> stack;
    for (std::size_t i = 0; i < n; ++i) {
        if (!mask[i] || visited[i]) continue;
        if ((i & 0xFFFF) == 0 && shouldContinue && !shouldContinue()) return result;
        Component list;
        floodFrom(mask, width, height, static_cast<int>(i), visited.data(), stack, list);
        result.push_back(std::move(list));
    }
    return result;
}

// A run of set pixels in one row: [x0, x1].
struct Run {
    int y, x0, x1;
};

int findRoot(std::vector<int>& parent, int a) {
    while (parent[static_cast<std::size_t>(a)] != a) {
        const int up = parent[static_cast<std::size_t>(parent[static_cast<std::size_t>(a)])];
        parent[static_cast<std::size_t>(a)] = up;
        a = up;
    }
    return a;
}

// The smaller root takes the other: a root is always the earliest run of
// its set.
void unite(std::vector<int>& parent, int a, int b) {
    a = findRoot(parent, a);
    b = findRoot(parent, b);
    if (a == b) return;
    if (a < b)
        parent[static_cast<std::size_t>(b)] = a;
    else
        parent[static_cast<std::size_t>(a)] = b;
}

// Joins the runs of two neighbouring rows that overlap (4-connected):
// [a0, a1) above, [b0, b1) below, run indices into `runs`.
void joinRows(const std::vector<Run>& runs, std::vector<int>& parent, std::size_t a0, std::size_t a1, std::size_t b0,
              std::size_t b1) {
    std::size_t i = a0, j = b0;
    while (i < a1 && j < b1) {
        const Run& a = runs[i];
        const Run& b = runs[j];
        if (a.x1 >= b.x0 && b.x1 >= a.x0) unite(parent, static_cast<int>(i), static_cast<int>(j));
        if (a.x1 < b.x1)
            ++i;
        else
            ++j;
    }
}

// The components of a large mask, the same lists in the same order as the
// serial scan: bands of rows find their runs and join them at once, the
// seams between bands are joined after, and then each component is filled
// from its first pixel on its own, all at once.
template <typename Flag>
std::vector<Component> componentsParallel(std::span<const Flag> mask, int width, int height,
                                          const ShouldContinue& shouldContinue) {
    const std::size_t n = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    const std::size_t workers = std::max<std::size_t>(dispatch::workerCount(), 1);
    const int bandRows =
        std::max(16, static_cast<int>((static_cast<std::size_t>(height) + 4 * workers - 1) / (4 * workers)));
    const std::size_t bands = static_cast<std::size_t>((height + bandRows - 1) / bandRows);
    std::unique_ptr<std::uint8_t[]> visited(new std::uint8_t[n]);
    struct Band {
        std::vector<Run> runs;
        std::vector<int> parent;        // band-local run indices
        std::vector<std::size_t> rowAt;  // first run of each row, and the end
    };
    std::vector<Band> band(bands);
    dispatch::concurrentPerform(bands, [&](std::size_t b) {
        const int y0 = static_cast<int>(b) * bandRows, y1 = std::min(y0 + bandRows, height);
        std::fill(visited.get() + static_cast<std::size_t>(y0) * static_cast<std::size_t>(width),
                  visited.get() + static_cast<std::size_t>(y1) * static_cast<std::size_t>(width), std::uint8_t{0});
        Band& B = band[b];
        B.rowAt.reserve(static_cast<std::size_t>(y1 - y0) + 1);
        for (int y = y0; y < y1; ++y) {
            B.rowAt.push_back(B.runs.size());
            const std::size_t row = static_cast<std::size_t>(y) * static_cast<std::size_t>(width);
            for (int x = 0; x < width;) {
                if (!mask[row + static_cast<std::size_t>(x)]) {
                    ++x;
                    continue;
                }
                const int x0 = x;
                while (x < width && mask[row + static_cast<std::size_t>(x)]) ++x;
                B.runs.push_back({y, x0, x - 1});
            }
        }
        B.rowAt.push_back(B.runs.size());
        B.parent.resize(B.runs.size());
        for (std::size_t i = 0; i < B.parent.size(); ++i) B.parent[i] = static_cast<int>(i);
        for (std::size_t r = 1; r + 1 < B.rowAt.size(); ++r)
            joinRows(B.runs, B.parent, B.rowAt[r - 1], B.rowAt[r], B.rowAt[r], B.rowAt[r + 1]);
    });

    // All runs in raster order, their sets carried over, the seams joined.
    std::vector<std::size_t> first(bands + 1, 0);
    for (std::size_t b = 0; b < bands; ++b) first[b + 1] = first[b] + band[b].runs.size();
    if (first[bands] > static_cast<std::size_t>(std::numeric_limits<int>::max()))
        return componentsSerial(mask, width, height, shouldContinue);
    std::vector<Run> runs;
    std::vector<int> parent;
    runs.reserve(first[bands]);
    parent.reserve(first[bands]);
    for (std::size_t b = 0; b < bands; ++b) {
        runs.insert(runs.end(), band[b].runs.begin(), band[b].runs.end());
        for (int p : band[b].parent) parent.push_back(p + static_cast<int>(first[b]));
    }
    for (std::size_t b = 1; b < bands; ++b) {
        const Band& above = band[b - 1];
        const Band& below = band[b];
        joinRows(runs, parent, first[b - 1] + above.rowAt[above.rowAt.size() - 2], first[b], first[b],
                 first[b] + below.rowAt[1]);
    }
    band.clear();

    // A set's earliest run starts at its smallest index: the serial scan's
    // seed, met in the serial scan's order.
    std::vector<int> seeds;
    for (std::size_t i = 0; i < runs.size(); ++i)
        if (findRoot(parent, static_cast<int>(i)) == static_cast<int>(i))
            seeds.push_back(runs[i].y * width + runs[i].x0);
    runs.clear();
    parent.clear();
    // The serial scan asks before starting at a seed on a multiple of 65,536
    // and keeps what it found before a refusal.
    if (shouldContinue)
        for (std::size_t k = 0; k < seeds.size(); ++k)
            if ((seeds[k] & 0xFFFF) == 0 && !shouldContinue()) {
                seeds.resize(k);
                break;
            }
    std::vector<Component> result(seeds.size());
    dispatch::concurrentPerform(seeds.size(), [&](std::size_t k) {
        std::vector<int> stack;
        floodFrom(mask, width, height, seeds[k], visited.get(), stack, result[k]);
    });
    return result;
}

// Below this many pixels one thread labels faster than a shared one.
constexpr std::size_t parallelFrom = std::size_t{1} << 17;

template <typename Flag>
std::vector<Component> componentsOf(std::span<const Flag> mask, int width, int height,
                                    const ShouldContinue& shouldContinue) {
    if (width <= 0 || height <= 0) return {};
    const std::size_t n = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    if (mask.size() < n) return {};
    if (n < parallelFrom || dispatch::workerCount() < 2) return componentsSerial(mask, width, height, shouldContinue);
    return componentsParallel(mask, width, height, shouldContinue);
}

// The nearest whole level, halves away from zero, clamped to 0…255 (NaN
// to 0). Integer and fraction rather than std::round, which is a call
// per pixel: the fraction of a float is exact, so the rounding is the same.
inline std::uint8_t quantise(float v) {
    if (!(v > 0.0f)) return 0;  // negatives, zero and NaN
    if (v >= 254.5f) return 255;
    const int whole = static_cast<int>(v);
    return static_cast<std::uint8_t>(whole + (v - static_cast<float>(whole) >= 0.5f ? 1 : 0));
}

// Up to this radius one histogram slid along the row, its median stepped to
// the window's new rank, costs less than the column histograms below: a step
// moves 2 radius + 1 pixels in and out, and on film the median moves little.
constexpr int slidingMedianRadius = 6;

// The median of every (2 radius + 1)-square window clipped to the image, the
// upper middle for an even count, by one 256-bin histogram per row: `below`
// counts the window's values under `level`, and the median is the level at
// which the window's rank falls, found by stepping from the previous one.
// Rows [firstRow, endRow) only: each row starts its histogram afresh, so
// bands of rows can be done separately.
void slidingMedian(const std::vector<std::uint8_t>& q, int width, int height, int radius,
                   const ShouldContinue& shouldContinue, std::vector<float>& out, int firstRow, int endRow) {
    const std::size_t w = static_cast<std::size_t>(width);
    std::array<std::uint32_t, 256> hist{};
    for (int y = firstRow; y < endRow; ++y) {
        if ((y & 31) == 0 && shouldContinue && !shouldContinue()) return;
        const int ya = std::max(0, y - radius), yb = std::min(height - 1, y + radius);
        const std::uint32_t rows = static_cast<std::uint32_t>(yb - ya + 1);
        const std::uint8_t* top = q.data() + static_cast<std::size_t>(ya) * w;
        auto column = [&](int x, int d) {
            const std::uint8_t* p = top + static_cast<std::size_t>(x);
            for (std::uint32_t r = 0; r < rows; ++r, p += w) hist[*p] += static_cast<std::uint32_t>(d);
        };
        hist.fill(0);
        std::uint32_t count = 0;
        for (int x = 0; x <= std::min(radius, width - 1); ++x) {
            column(x, 1);
            count += rows;
        }
        int level = 0;
        std::uint32_t below = 0;
        float* row = out.data() + static_cast<std::size_t>(y) * w;
        for (int x = 0; x < width; ++x) {
            if (x > 0) {
                if (x - radius - 1 >= 0) {
                    const std::uint8_t* p = top + static_cast<std::size_t>(x - radius - 1);
                    for (std::uint32_t r = 0; r < rows; ++r, p += w) {
                        --hist[*p];
                        below -= *p < level;
                    }
                    count -= rows;
                }
                if (x + radius < width) {
                    const std::uint8_t* p = top + static_cast<std::size_t>(x + radius);
                    for (std::uint32_t r = 0; r < rows; ++r, p += w) {
                        ++hist[*p];
                        below += *p < level;
                    }
                    count += rows;
                }
            }
            const std::uint32_t k = count / 2;
            while (below > k) below -= hist[static_cast<std::size_t>(--level)];
            while (below + hist[static_cast<std::size_t>(level)] <= k) below += hist[static_cast<std::size_t>(level++)];
            row[x] = static_cast<float>(level);
        }
    }
}

}  // namespace

std::vector<Component> components(std::span<const bool> mask, int width, int height,
                                  const ShouldContinue& shouldContinue) {
    return componentsOf(mask, width, height, shouldContinue);
}

std::vector<Component> components(std::span<const std::uint8_t> mask, int width, int height,
                                  const ShouldContinue& shouldContinue) {
    return componentsOf(mask, width, height, shouldContinue);
}

std::vector<float> medianBackground(std::span<const float> plane, int width, int height, int radius,
                                    const ShouldContinue& shouldContinue) {
    if (width <= 0 || height <= 0) return {};
    const std::size_t w = static_cast<std::size_t>(width);
    const std::size_t n = w * static_cast<std::size_t>(height);
    std::vector<float> out(n, 0.0f);
    if (plane.size() < n) return out;
    radius = std::max(radius, 0);

    std::vector<std::uint8_t> q(n);
    for (std::size_t i = 0; i < n; ++i) q[i] = quantise(plane[i]);
    if (radius <= slidingMedianRadius) {
        // A plane of a live heal's size takes several milliseconds on one
        // thread. With a stop to ask, the rows go in order so that it is
        // asked at the rows it always was.
        constexpr int bandRows = 32;
        constexpr std::size_t bandsFrom = std::size_t{1} << 14;
        if (shouldContinue || n < bandsFrom || dispatch::workerCount() < 2) {
            slidingMedian(q, width, height, radius, shouldContinue, out, 0, height);
        } else {
            const std::size_t bands = static_cast<std::size_t>((height + bandRows - 1) / bandRows);
            dispatch::concurrentPerform(bands, [&](std::size_t b) {
                const int first = static_cast<int>(b) * bandRows;
                slidingMedian(q, width, height, radius, shouldContinue, out, first, std::min(height, first + bandRows));
            });
        }
        return out;
    }

    // Every column keeps the histogram (256 fine and 16 coarse bins) of its
    // pixels in the current row's window; the window's own coarse histogram
    // slides by whole columns, and the fine bins of a coarse bin are brought
    // up to date only when the median falls in it. The counts are exact, so
    // the median is the one a plain window histogram gives.
    std::vector<std::uint32_t> colFine(w * 256, 0), colCoarse(w * 16, 0);
    auto columnPixel = [&](int y, int d) {
        const std::uint8_t* row = q.data() + static_cast<std::size_t>(y) * w;
        for (std::size_t x = 0; x < w; ++x) {
            colFine[x * 256 + row[x]] += static_cast<std::uint32_t>(d);
            colCoarse[x * 16 + (row[x] >> 4)] += static_cast<std::uint32_t>(d);
        }
    };
    for (int y = 0; y <= std::min(radius, height - 1); ++y) columnPixel(y, 1);

    std::array<std::uint32_t, 256> fine{};
    std::array<std::uint32_t, 16> coarse{};
    std::array<int, 16> validAt{};  // the x at which a coarse bin's fine counts hold, or −1
    for (int y = 0; y < height; ++y) {
        if ((y & 31) == 0 && shouldContinue && !shouldContinue()) return out;
        if (y > 0) {
            if (y - radius - 1 >= 0) columnPixel(y - radius - 1, -1);
            if (y + radius < height) columnPixel(y + radius, 1);
        }
        const std::uint32_t rows = static_cast<std::uint32_t>(std::min(height - 1, y + radius) - std::max(0, y - radius) + 1);
        coarse.fill(0);
        validAt.fill(-1);
        std::uint32_t count = 0;
        const int firstEnd = std::min(radius, width - 1);
        for (int x = 0; x <= firstEnd; ++x) {
            for (std::size_t b = 0; b < 16; ++b) coarse[b] += colCoarse[static_cast<std::size_t>(x) * 16 + b];
            count += rows;
        }
        float* row = out.data() + static_cast<std::size_t>(y) * w;
        for (int x = 0; x < width; ++x) {
            if (x > 0) {
                if (x - radius - 1 >= 0) {
                    const std::uint32_t* c = colCoarse.data() + static_cast<std::size_t>(x - radius - 1) * 16;
                    for (std::size_t b = 0; b < 16; ++b) coarse[b] -= c[b];
                    count -= rows;
                }
                if (x + radius < width) {
                    const std::uint32_t* c = colCoarse.data() + static_cast<std::size_t>(x + radius) * 16;
                    for (std::size_t b = 0; b < 16; ++b) coarse[b] += c[b];
                    count += rows;
                }
            }
            const std::uint32_t k = count / 2;
            std::uint32_t seen = 0;
            int c = 0;
            while (c < 15 && seen + coarse[static_cast<std::size_t>(c)] <= k) seen += coarse[static_cast<std::size_t>(c++)];
            // Bring the fine bins of coarse bin c to this x.
            std::uint32_t* f = fine.data() + static_cast<std::size_t>(c) * 16;
            const int last = validAt[static_cast<std::size_t>(c)];
            if (last < 0 || x - last > 2 * radius + 1) {
                std::fill(f, f + 16, 0u);
                for (int p = std::max(0, x - radius); p <= std::min(width - 1, x + radius); ++p) {
                    const std::uint32_t* cf = colFine.data() + static_cast<std::size_t>(p) * 256 + static_cast<std::size_t>(c) * 16;
                    for (std::size_t b = 0; b < 16; ++b) f[b] += cf[b];
                }
            } else {
                for (int p = last + 1; p <= x; ++p) {
                    if (p - radius - 1 >= 0) {
                        const std::uint32_t* cf =
                            colFine.data() + static_cast<std::size_t>(p - radius - 1) * 256 + static_cast<std::size_t>(c) * 16;
                        for (std::size_t b = 0; b < 16; ++b) f[b] -= cf[b];
                    }
                    if (p + radius < width) {
                        const std::uint32_t* cf =
                            colFine.data() + static_cast<std::size_t>(p + radius) * 256 + static_cast<std::size_t>(c) * 16;
                        for (std::size_t b = 0; b < 16; ++b) f[b] += cf[b];
                    }
                }
            }
            validAt[static_cast<std::size_t>(c)] = x;
            int v = c * 16;
            while (v < c * 16 + 15 && seen + fine[static_cast<std::size_t>(v)] <= k) seen += fine[static_cast<std::size_t>(v++)];
            row[x] = static_cast<float>(v);
        }
    }
    return out;
}

namespace {

// The ratio of the longer to the shorter principal standard deviation of
// the points `forEach` visits (the shorter floored at 1e-9); 1 for fewer
// than 3 points.
template <typename ForEach>
double elongationOfPoints(const ForEach& forEach) {
    double n = 0, sx = 0, sy = 0;
    forEach([&](double x, double y) { n += 1, sx += x, sy += y; });
    if (n < 3) return 1;
    const double mx = sx / n, my = sy / n;
    double sxx = 0, syy = 0, sxy = 0;
    forEach([&](double x, double y) {
        const double dx = x - mx, dy = y - my;
        sxx += dx * dx;
        syy += dy * dy;
        sxy += dx * dy;
    });
    const double c = (sxx + syy) / 2;
    const double d = std::sqrt(sxy * sxy + ((sxx - syy) / 2) * ((sxx - syy) / 2));
    return std::sqrt((c + d) / std::max(c - d, 1e-9));
}

template <typename Flag>
double elongationOf(std::span<const Flag> region, int width) {
    if (region.empty() || width <= 0) return 1;
    return elongationOfPoints([&](const auto& visit) {
        for (std::size_t i = 0; i < region.size(); ++i)
            if (region[i])
                visit(static_cast<double>(static_cast<int>(i) % width), static_cast<double>(static_cast<int>(i) / width));
    });
}

}  // namespace

double loopElongation(std::span<const bool> region, int width) { return elongationOf(region, width); }
double loopElongation(std::span<const std::uint8_t> region, int width) { return elongationOf(region, width); }
double componentElongation(std::span<const int> pixels, int width) {
    if (width <= 0) return 1;
    return elongationOfPoints([&](const auto& visit) {
        for (int p : pixels) visit(static_cast<double>(p % width), static_cast<double>(p / width));
    });
}

int fillHoles(std::span<std::uint8_t> mask, int width, int height) {
    if (width <= 0 || height <= 0) return 0;
    const std::size_t n = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    if (mask.size() < n) return 0;
    // The outside is what a flood from the border reaches through unset pixels.
    std::vector<std::uint8_t> outside(n, 0);
    std::vector<int> stack;
    auto seed = [&](int i) {
        if (!mask[static_cast<std::size_t>(i)] && !outside[static_cast<std::size_t>(i)]) {
            outside[static_cast<std::size_t>(i)] = 1;
            stack.push_back(i);
        }
    };
    for (int x = 0; x < width; ++x) seed(x), seed((height - 1) * width + x);
    for (int y = 0; y < height; ++y) seed(y * width), seed(y * width + width - 1);
    while (!stack.empty()) {
        const int i = stack.back();
        stack.pop_back();
        const int x = i % width, y = i / width;
        if (x > 0) seed(i - 1);
        if (x < width - 1) seed(i + 1);
        if (y > 0) seed(i - width);
        if (y < height - 1) seed(i + width);
    }
    int filled = 0;
    for (std::size_t i = 0; i < n; ++i)
        if (!mask[i] && !outside[i]) mask[i] = 1, ++filled;
    return filled;
}

std::optional<double> parseDouble(const std::string& text) {
    std::string_view t(text);
    if (t.empty()) return std::nullopt;
    if (t[0] == '+') {
        t.remove_prefix(1);
        if (t.empty() || t[0] == '+' || t[0] == '-') return std::nullopt;
    }
    double value = 0;
    auto [ptr, ec] = std::from_chars(t.data(), t.data() + t.size(), value, std::chars_format::general);
    if (ec != std::errc() || ptr != t.data() + t.size()) return std::nullopt;
    return value;
}

std::optional<std::int64_t> parseInteger(const std::string& text) {
    std::string_view t(text);
    if (t.empty()) return std::nullopt;
    if (t[0] == '+') {
        t.remove_prefix(1);
        if (t.empty() || t[0] == '-' || t[0] == '+') return std::nullopt;
    }
    std::int64_t value = 0;
    auto [ptr, ec] = std::from_chars(t.data(), t.data() + t.size(), value, 10);
    if (ec != std::errc() || ptr != t.data() + t.size()) return std::nullopt;
    return value;
}

double longLoopRatio() {
    static const double ratio = [] {
        if (const char* v = std::getenv("DERODEDO_LINTLONG"))
            if (auto d = parseDouble(v)) return *d;
        return 2.5;
    }();
    return ratio;
}

std::optional<double> knob(const std::string& key) {
    if (const char* v = std::getenv(key.c_str()))
        if (auto d = parseDouble(v)) return d;
    const UserDefaults& defaults = UserDefaults::standard();
    switch (defaults.kind(key)) {
        case UserDefaults::Kind::integer:
        case UserDefaults::Kind::real:
        case UserDefaults::Kind::boolean:
            return defaults.real(key);
        case UserDefaults::Kind::text:
            if (auto t = defaults.text(key)) return parseDouble(*t);
            return std::nullopt;
        default:
            return std::nullopt;
    }
}

}  // namespace derodedo::LintRoller
