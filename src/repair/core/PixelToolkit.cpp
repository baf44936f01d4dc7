/*
 * Smooths and sums image planes with sliding windows and Gaussian kernels, and turns lists of
 * marked pixels into connected components with boxes. A pixel is named by its row-major index, y *
 * width + x, and the hash table maps that index to its position in a list, which is how the
 * labelling finds neighbours without a full-image map. Windows that reach past the border repeat
 * the edge pixel, except in gaussBlur, which mirrors the image. Long lists and large planes are
 * split over threads so that each part writes its own range; a pass that reads across those ranges
 * must wait until the pass before it has finished. The tiled blur runs the plain box blur on crops
 * when a tile is first asked for, and keeps the result for later reads.
 */
#include "repair/core/PixelToolkit.h"

#include "platform/Dispatch.h"

#include "repair/core/Knobs.h"
#include "repair/core/SevenTaps.h"

#include <algorithm>
#include <array>
#include <memory>
#include <cmath>
#include <functional>

namespace derodedo::Inpainter {

// ---- Box blur -------------------------------------------------------------------

std::vector<float> boxBlur(const std::vector<float>& plane, int width, int height, int radius) {
    // The result has the size of `plane` even when the blur cannot run: a non-positive side or too
    // short a plane gives all zeros, and values past width * height stay zero.
    std::vector<float> result(plane.size(), 0.0f);
    if (width <= 0 || height <= 0) return result;
    const std::size_t w = static_cast<std::size_t>(width);
    const std::size_t n = w * static_cast<std::size_t>(height);
    if (plane.size() < n) return result;
    const int r = std::max(radius, 0);
    // The divisor is the full window width even at the border, because the repeated edge pixels
    // count as samples there.
    const float div = static_cast<float>(2 * r + 1);
    std::vector<float> buf(plane.size(), 0.0f);

    for (int y = 0; y < height; ++y) {
        const float* row = plane.data() + static_cast<std::size_t>(y) * w;
        float* out = buf.data() + static_cast<std::size_t>(y) * w;
        float sum = 0.0f;
        // The first window is summed in full, with positions left of the row standing on its first
        // pixel. For the row 1, 2, 3 and r = 1 it is 1 + 1 + 2 = 4.
        for (int j = -r; j <= r; ++j) sum += row[std::clamp(j, 0, width - 1)];
        for (int x = 0; x < width; ++x) {
            out[x] = sum / div;
            // Sliding by one adds the pixel that enters on the right and drops the one that leaves
            // on the left, so the cost does not grow with the radius. In the row 1, 2, 3 with r =
            // 1 the sums go 4, 6, 8 and the outputs are 4/3, 2, 8/3.
            sum += row[std::min(x + r + 1, width - 1)] - row[std::max(x - r, 0)];
        }
    }
    // Vertical pass: one running sum per column, advanced row by row (each
    // column sees the same sequence of operations as a column-by-column walk).
    std::vector<float> sums(w, 0.0f);
    for (int j = -r; j <= r; ++j) {
        const float* row = buf.data() + static_cast<std::size_t>(std::clamp(j, 0, height - 1)) * w;
        for (std::size_t x = 0; x < w; ++x) sums[x] += row[x];
    }
    for (int y = 0; y < height; ++y) {
        float* out = result.data() + static_cast<std::size_t>(y) * w;
        const float* add = buf.data() + static_cast<std::size_t>(std::min(y + r + 1, height - 1)) * w;
        const float* sub = buf.data() + static_cast<std::size_t>(std::max(y - r, 0)) * w;
        for (std::size_t x = 0; x < w; ++x) {
            out[x] = sums[x] / div;
            // The update comes after the output is written, since `sums` must still hold the
            // window centred on row y at that point.
            sums[x] += add[x] - sub[x];
        }
    }
    return result;
}

std::vector<float> boxBlurShared(const std::vector<float>& plane, int width, int height, int radius) {
    return boxBlur(plane, width, height, radius);
}

// ---- Box sum --------------------------------------------------------------------

std::vector<double> boxSum(const std::vector<double>& plane, int width, int height, int radius) {
    // Returns plain window sums, not averages: a caller that wants a mean divides by (2r + 1)
    // squared. The row buffer is thrown away here, so repeated calls do better with boxSumInto and
    // buffers they keep.
    std::vector<double> out, rowSums;
    boxSumInto(plane, width, height, radius, out, rowSums);
    return out;
}

// `dst` must not overlap `row`: the value leaving the window is read up to r places behind the one
// just written. A negative radius acts as 0 and copies the row.
void boxRowSum(const double* row, int width, int radius, double* dst) {
    const int r = std::max(radius, 0);
    double s = 0.0;
    for (int j = -r; j <= r; ++j) s += row[std::clamp(j, 0, width - 1)];
    for (int x = 0; x < width; ++x) {
        dst[x] = s;
        // Adding and subtracting are two separate steps, and the column pass does the same.
        // Folding them into one difference could change the rounding of the sums.
        s += row[std::min(x + r + 1, width - 1)];
        s -= row[std::clamp(x - r, 0, width - 1)];
    }
}

namespace {

// The window sums of a plane whose rows rowOf(y, scratch) gives: a pointer
// to the stored row, or `scratch` (width values) filled with it.
template <bool stored, typename RowOf>
void boxSumOfRows(const RowOf& rowOf, std::size_t planeSize, int width, int height, int radius,
                  std::vector<double>& out, std::vector<double>& rowSums) {
    const std::size_t w = width > 0 ? static_cast<std::size_t>(width) : 0;
    const std::size_t n = height > 0 ? w * static_cast<std::size_t>(height) : 0;
    // With no image or too few values `out` becomes all zeros, and `rowSums` is left as it was.
    if (n == 0 || planeSize < n) {
        out.assign(planeSize, 0.0);
        return;
    }
    // Every one of the first n sums is written below; only a tail past the
    // image needs its zeros.
    out.resize(planeSize);
    std::fill(out.begin() + static_cast<std::ptrdiff_t>(n), out.end(), 0.0);
    const int r = std::max(radius, 0);
    // Holds the horizontal sums between the two passes. It must be a different vector from both
    // the source plane and `out`, because either pass would otherwise overwrite values it still
    // has to read.
    rowSums.resize(n);
    std::vector<double>& h = rowSums;
    // Rows, then columns, each with its own running sum: a large plane (the
    // box of a long mark) shares rows and then columns out over the pool,
    // every sum taken in the same order as on one thread.
    auto rows = [&](int y0, int y1) {
        // Each call has its own scratch row, so bands running at once do not write over each
        // other. Stored planes need none, and get an empty vector.
        std::vector<double> scratch(stored ? 0 : w);
        for (int y = y0; y < y1; ++y) {
            boxRowSum(rowOf(y, scratch.data()), width, r, h.data() + static_cast<std::size_t>(y) * w);
        }
    };
    auto columns = [&](std::size_t x0, std::size_t x1) {
        // One running sum for each column of this range, indexed from x0, so neighbouring ranges
        // share no state.
        std::vector<double> acc(x1 - x0, 0.0);
        for (int j = -r; j <= r; ++j) {
            const double* row = h.data() + static_cast<std::size_t>(std::clamp(j, 0, height - 1)) * w;
            for (std::size_t x = x0; x < x1; ++x) acc[x - x0] += row[x];
        }
        for (int y = 0; y < height; ++y) {
            double* dst = out.data() + static_cast<std::size_t>(y) * w;
            const double* add = h.data() + static_cast<std::size_t>(std::min(y + r + 1, height - 1)) * w;
            const double* sub = h.data() + static_cast<std::size_t>(std::clamp(y - r, 0, height - 1)) * w;
            for (std::size_t x = x0; x < x1; ++x) {
                dst[x] = acc[x - x0];
                acc[x - x0] += add[x];
                acc[x - x0] -= sub[x];
            }
        }
    };
    // The row pass has to be complete before any column starts, as each column reads sums from the
    // full height.
    inRowBands(n, height, rows);
    // Below 1,048,576 values, the area of a 1024 × 1024 plane, the columns are walked on the
    // calling thread.
    if (n < (std::size_t{1} << 20)) {
        columns(0, w);
        return;
    }
    constexpr std::size_t columnsEach = 256;
    // The part count is rounded up so that the last, narrower range is included: w = 600 gives
    // three parts, 0 to 256, 256 to 512 and 512 to 600.
    dispatch::concurrentPerform((w + columnsEach - 1) / columnsEach, [&](std::size_t k) {
        columns(k * columnsEach, std::min((k + 1) * columnsEach, w));
    });
}

}  // namespace

void boxSumInto(const std::vector<double>& plane, int width, int height, int radius, std::vector<double>& out,
                std::vector<double>& rowSums) {
    const std::size_t w = width > 0 ? static_cast<std::size_t>(width) : 0;
    boxSumOfRows<true>([&](int y, double*) { return plane.data() + static_cast<std::size_t>(y) * w; }, plane.size(),
                       width, height, radius, out, rowSums);
}

void boxSumOfRowsInto(const std::function<void(int y, double* row)>& fillRow, int width, int height, int radius,
                      std::vector<double>& out, std::vector<double>& rowSums) {
    // This count is also passed as the plane size, so the length check holds and `out` ends up
    // with exactly one sum for each pixel.
    const std::size_t n =
        width > 0 && height > 0 ? static_cast<std::size_t>(width) * static_cast<std::size_t>(height) : 0;
    boxSumOfRows<false>(
        [&](int y, double* scratch) {
            // The callback must fill all `width` values, since the scratch row still holds the
            // previous row of its band. It can be called from several threads and must not rely on
            // rows arriving in order.
            fillRow(y, scratch);
            return static_cast<const double*>(scratch);
        },
        n, width, height, radius, out, rowSums);
}

// ---- Seven-tap blur ---------------------------------------------------------------

namespace {

// Averages n values, `step` apart, three times in place with a window of seven. The three passes
// together reach nine values to either side, with weights that fall off from the centre, unlike a
// single box. n must be at least 1, or the clamp has no valid range.
void boxAlong(double* first, int n, std::ptrdiff_t step, std::vector<double>& line) {
    constexpr int r = 3;
    line.resize(static_cast<std::size_t>(n));
    for (int pass = 0; pass < 3; ++pass) {
        // Each pass works from a copy, because the value leaving the window has already been
        // overwritten in the plane.
        for (int i = 0; i < n; ++i) line[static_cast<std::size_t>(i)] = first[i * step];
        const auto at = [&](int i) { return line[static_cast<std::size_t>(std::clamp(i, 0, n - 1))]; };
        double sum = 0;
        for (int i = -r; i <= r; ++i) sum += at(i);
        for (int i = 0; i < n; ++i) {
            first[i * step] = sum / (2 * r + 1);
            sum += at(i + r + 1) - at(i - r);
        }
    }
}

}  // namespace

void boxBlurThrice(std::vector<double>& plane, int w, int h, int channels) {
    // A plane too short for its stated size is left untouched. The check also gives boxAlong the n
    // of at least 1 that it needs.
    if (w < 1 || h < 1 || channels < 1 ||
        plane.size() < static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * static_cast<std::size_t>(channels))
        return;
    std::vector<double> line;
    // Channels are interleaved, so one step along a row is `channels` values and one step down is
    // a full row: for w = 100 and 3 channels, 3 and 300.
    const std::ptrdiff_t rowStep = static_cast<std::ptrdiff_t>(w) * channels;
    for (int y = 0; y < h; ++y)
        for (int c = 0; c < channels; ++c) boxAlong(plane.data() + y * rowStep + c, w, channels, line);
    for (int x = 0; x < w; ++x)
        for (int c = 0; c < channels; ++c)
            boxAlong(plane.data() + static_cast<std::ptrdiff_t>(x) * channels + c, h, rowStep, line);
}

void blurSeparable(std::vector<double>& rgb, int w, int h) {
    if (w <= 0 || h <= 0) return;
    const std::size_t W = static_cast<std::size_t>(w);
    if (rgb.size() < 3 * W * static_cast<std::size_t>(h)) return;
    const auto& taps = blurSeparableTaps;
    // The horizontal pass writes here and the vertical pass writes back into `rgb`, so neither
    // reads values it has already replaced.
    std::vector<double> buf(3 * W * static_cast<std::size_t>(h));
    // Only the three pixels at either end of a row or column read past it
    // (the edge pixel stands in); the rest take the seven taps straight, in
    // the same order, so every value is the one the clamped form gives.
    const auto clampedX = [&](const double* row, int x, int c) {
        double acc = 0.0;
        for (int k = -3; k <= 3; ++k) acc += taps[k + 3] * row[static_cast<std::size_t>(std::clamp(x + k, 0, w - 1)) * 3 + c];
        return acc;
    };
    for (int y = 0; y < h; ++y) {
        const double* row = rgb.data() + static_cast<std::size_t>(y) * W * 3;
        double* out = buf.data() + static_cast<std::size_t>(y) * W * 3;
        // The middle run is xa to xb, and narrow images leave it empty without doing a pixel
        // twice. For w = 10 it is 3 to 7; for w = 4 both bounds are 3, so x = 0 to 2 go to the
        // first loop and x = 3 to the last.
        const int xa = std::min(3, w), xb = std::max(w - 3, xa);
        for (int x = 0; x < xa; ++x)
            for (int c = 0; c < 3; ++c) out[static_cast<std::size_t>(x) * 3 + c] = clampedX(row, x, c);
        // The bounds count values, not pixels, hence the factor 3 for the interleaved channels.
        sevenTaps::acrossRun(row, static_cast<std::size_t>(xa) * 3, static_cast<std::size_t>(xb) * 3, out);
        for (int x = xb; x < w; ++x)
            for (int c = 0; c < 3; ++c) out[static_cast<std::size_t>(x) * 3 + c] = clampedX(row, x, c);
    }
    for (int y = 0; y < h; ++y) {
        const double* rows[7];
        // Rows beyond the top or bottom point to the edge row, so images under seven rows high
        // work too: with h = 1 all seven pointers are the same.
        for (int k = -3; k <= 3; ++k) rows[k + 3] = buf.data() + static_cast<std::size_t>(std::clamp(y + k, 0, h - 1)) * W * 3;
        double* out = rgb.data() + static_cast<std::size_t>(y) * W * 3;
        sevenTaps::down(rows, W * 3, out);
    }
}

// ---- Gaussian blurs ---------------------------------------------------------------

std::vector<float> gaussianTaps(float sigma) {
    // The kernel reaches three sigmas, rounded up, and at least one pixel: sigma 1 gives n = 3 and
    // seven taps, sigma 0.5 gives n = 2 and five.
    const int n = std::max(static_cast<int>(std::ceil(3.0f * sigma)), 1);
    std::vector<float> k(static_cast<std::size_t>(2 * n + 1));
    float total = 0.0f;
    for (int i = -n; i <= n; ++i) {
        const float v = std::exp(-static_cast<float>(i * i) / (2.0f * sigma * sigma));
        k[static_cast<std::size_t>(i + n)] = v;
        total += v;
    }
    // Dividing by the total makes the taps sum to 1, up to rounding, so a flat area keeps its
    // level although the curve is cut off.
    for (float& v : k) v /= total;
    return k;
}

void blurGaussianF(std::vector<float>& plane, int w, int h, float sigma) {
    if (w <= 0 || h <= 0) return;
    const std::size_t W = static_cast<std::size_t>(w);
    if (plane.size() < W * static_cast<std::size_t>(h)) return;
    const std::vector<float> k = gaussianTaps(sigma);
    // The tap count is 2n + 1, so the integer division gives back the reach: 7 / 2 = 3.
    const int n = static_cast<int>(k.size() / 2);
    std::vector<float> tmp(W * static_cast<std::size_t>(h));
    auto across = [&](int y0, int y1) {
        for (int y = y0; y < y1; ++y) {
            const float* row = plane.data() + static_cast<std::size_t>(y) * W;
            float* out = tmp.data() + static_cast<std::size_t>(y) * W;
            for (int x = 0; x < w; ++x) {
                float acc = 0.0f;
                for (int i = -n; i <= n; ++i) acc += k[static_cast<std::size_t>(i + n)] * row[std::clamp(x + i, 0, w - 1)];
                out[x] = acc;
            }
        }
    };
    // Down the columns a row at a time: each value gathers the same terms in
    // the same order as one column walked alone, without striding a whole
    // row between two reads.
    auto down = [&](int y0, int y1) {
        for (int y = y0; y < y1; ++y) {
            float* out = plane.data() + static_cast<std::size_t>(y) * W;
            // The plane is now the output and gathers its terms by adding, so the old pixels are
            // cleared first. They are no longer needed, because the horizontal pass has put its
            // result in `tmp`.
            std::fill(out, out + W, 0.0f);
            for (int i = -n; i <= n; ++i) {
                const float kv = k[static_cast<std::size_t>(i + n)];
                const float* src = tmp.data() + static_cast<std::size_t>(std::clamp(y + i, 0, h - 1)) * W;
                for (std::size_t x = 0; x < W; ++x) out[x] += kv * src[x];
            }
        }
    };
    // Every row of either pass stands alone: a large plane's rows go out in
    // bands, with the values of one thread.
    constexpr std::size_t shared = std::size_t{1} << 18;
    // The limit is 262,144 pixels, so a 512 × 512 plane is already shared out, provided there are
    // at least two workers.
    if (W * static_cast<std::size_t>(h) < shared || dispatch::workerCount() < 2) {
        across(0, h);
        down(0, h);
        return;
    }
    constexpr int rowsEach = 32;
    // Rounded up to cover the remaining rows: h = 100 gives four bands, the last holding rows 96
    // to 99.
    const std::size_t bands = static_cast<std::size_t>((h + rowsEach - 1) / rowsEach);
    auto inBands = [&](const auto& pass) {
        dispatch::concurrentPerform(bands, [&](std::size_t b) {
            const int y0 = static_cast<int>(b) * rowsEach;
            pass(y0, std::min(y0 + rowsEach, h));
        });
    };
    // The two passes cannot be merged into one band job: the vertical pass reads up to n rows
    // beyond its own band from `tmp`, and overwrites the plane that the horizontal pass reads.
    inBands(across);
    inBands(down);
}

namespace {
// Mirrors an index at the border with the edge pixel repeated: for n = 4, -1 becomes 0, -2 becomes
// 1, 4 becomes 3 and 5 becomes 2. The loop serves kernels wider than the image, where one
// mirroring can land outside again: for n = 2, -5 goes to 4, then -1, then 0.
inline int reflect(int i, int n) {
    if (n <= 1) return 0;
    while (i < 0 || i >= n) {
        if (i < 0) i = -i - 1;
        if (i >= n) i = 2 * n - 1 - i;
    }
    return i;
}
}  // namespace

std::vector<float> gaussBlur(const std::vector<float>& plane, int w, int h, float sigma) {
    const std::size_t W = static_cast<std::size_t>(std::max(w, 0));
    const std::size_t n = W * static_cast<std::size_t>(std::max(h, 0));
    // Sized to the image, not to `plane`, so any values past width * height are dropped. A plane
    // that is too short gives zeros.
    std::vector<float> out(n, 0.0f);
    if (n == 0 || plane.size() < n) return out;
    // The reach is four sigmas rounded to the nearest pixel, so sigma 1.5 gives r = 6 and 13 taps.
    // This and the mirrored border make the result differ from blurGaussianF at the same sigma.
    const int r = static_cast<int>(sigma * 4.0f + 0.5f);
    std::vector<float> k(static_cast<std::size_t>(2 * r + 1));
    float total = 0.0f;
    for (int i = -r; i <= r; ++i) {
        const float v = std::exp(-static_cast<float>(i * i) / (2.0f * sigma * sigma));
        k[static_cast<std::size_t>(i + r)] = v;
        total += v;
    }
    for (float& v : k) v /= total;
    std::vector<float> tmp(n, 0.0f);
    for (int y = 0; y < h; ++y) {
        const float* row = plane.data() + static_cast<std::size_t>(y) * W;
        float* dst = tmp.data() + static_cast<std::size_t>(y) * W;
        for (int x = 0; x < w; ++x) {
            float acc = 0.0f;
            for (int i = -r; i <= r; ++i) acc += k[static_cast<std::size_t>(i + r)] * row[reflect(x + i, w)];
            dst[x] = acc;
        }
    }
    for (int y = 0; y < h; ++y) {
        float* dst = out.data() + static_cast<std::size_t>(y) * W;
        for (int x = 0; x < w; ++x) {
            float acc = 0.0f;
            for (int i = -r; i <= r; ++i)
                acc += k[static_cast<std::size_t>(i + r)] *
                       tmp[static_cast<std::size_t>(reflect(y + i, h)) * W + static_cast<std::size_t>(x)];
            dst[x] = acc;
        }
    }
    return out;
}

// ---- Lazy tiled box blur ------------------------------------------------------------

LazyBoxBlur::LazyBoxBlur(const Bytes& rgba, int width, int height, int radius)
    : rgba_(rgba.data()), width_(width), height_(height), radius_(radius), tilesX_((width + tile - 1) / tile),
      tiles_(static_cast<std::size_t>(std::max(tilesX_, 0)) * static_cast<std::size_t>(std::max((height + tile - 1) / tile, 0))) {
    // With this switch on, every tile is computed up front instead of at its first read; later
    // reads then just find them ready.
    if (envIs("DERODEDO_SKIRT_FULLBLUR", "1") && height > 0) {
        const int tilesY = (height + tile - 1) / tile;
        for (int ty = 0; ty < tilesY; ++ty)
            for (int tx = 0; tx < tilesX_; ++tx) planes(tx, ty);
    }
}

LazyBoxBlur::~LazyBoxBlur() {
    // Relaxed loads are enough because no other thread may still use the object here. Tiles that
    // were never asked for are null, which delete accepts.
    for (auto& t : tiles_) delete t.load(std::memory_order_relaxed);
}

// Returns the blurred colour planes of one tile, computing them on first use without a lock. A
// filled slot is never replaced, so the reference stays valid as long as this object lives.
const LazyBoxBlur::Planes& LazyBoxBlur::planes(int tx, int ty) {
    std::atomic<Planes*>& slot = tiles_[static_cast<std::size_t>(tx) + static_cast<std::size_t>(ty) * static_cast<std::size_t>(tilesX_)];
    // The acquire pairs with the release in the exchange below, so a thread that sees the pointer
    // also sees the finished planes behind it.
    if (const Planes* ready = slot.load(std::memory_order_acquire)) return *ready;
    const int x0 = tile * tx, y0 = tile * ty;
    const int tw = std::min(width_ - x0, tile), th = std::min(height_ - y0, tile);
    const int r = radius_;
    // The crop extends the tile by r pixels on each side, as far as the image goes. The blur's
    // edge repetition then touches the tile's own pixels just at real image borders, and their
    // windows are those of a whole-image blur.
    const int cx0 = std::max(x0 - r, 0), cx1 = std::min(x0 + tw + r - 1, width_ - 1);
    const int cy0 = std::max(y0 - r, 0), cy1 = std::min(y0 + th + r - 1, height_ - 1);
    const int cw = cx1 - cx0 + 1, ch = cy1 - cy0 + 1;
    auto out = std::make_unique<Planes>();
    std::vector<float> crop(static_cast<std::size_t>(cw) * static_cast<std::size_t>(ch));
    for (int c = 0; c < 3; ++c) {
        for (int y = 0; y < ch; ++y)
            for (int x = 0; x < cw; ++x)
                crop[static_cast<std::size_t>(y) * cw + x] =
                    rgba_[(static_cast<std::size_t>(cy0 + y) * width_ + static_cast<std::size_t>(cx0 + x)) * 4 + c];
        const std::vector<float> blurred = boxBlur(crop, cw, ch, r);
        std::vector<float>& dst = (*out)[static_cast<std::size_t>(c)];
        dst.resize(static_cast<std::size_t>(tw) * static_cast<std::size_t>(th));
        // Keeps the tile and drops the margin, whose windows were cut short by the crop. The
        // offset x0 - cx0 is 0 at the left border and r where the full margin fitted.
        for (int y = 0; y < th; ++y)
            for (int x = 0; x < tw; ++x)
                dst[static_cast<std::size_t>(y) * tw + x] =
                    blurred[static_cast<std::size_t>(y0 - cy0 + y) * cw + static_cast<std::size_t>(x0 - cx0 + x)];
    }
    // The first to finish publishes its tile; another computed at once is
    // the same and is dropped.
    Planes* expected = nullptr;
    if (slot.compare_exchange_strong(expected, out.get(), std::memory_order_acq_rel, std::memory_order_acquire)) {
        cached_.fetch_add(1, std::memory_order_relaxed);
        // The slot now owns the tile, and the destructor frees it.
        return *out.release();
    }
    // A failed exchange has loaded the winner's pointer into `expected`; the local copy is freed
    // on return.
    return *expected;
}

// `i` is a pixel index, not a byte offset, and `ch` runs from 0 to 2.
float LazyBoxBlur::value(int ch, int i) {
    const int x = i % width_, y = i / width_;
    const int tx = x / tile, ty = y / tile;
    const Planes& p = planes(tx, ty);
    // The row stride inside a tile is its own width, which is smaller in the last column when the
    // image width is not a multiple of `tile`. It must match the width used when the tile was
    // filled.
    const int tw = std::min(width_ - tile * tx, tile);
    return p[static_cast<std::size_t>(ch)][static_cast<std::size_t>(x % tile + tw * (y - tile * ty))];
}

// ---- Slot -----------------------------------------------------------------------------

void Slot::reserve(std::size_t expected) {
    // Capacity is a power of two, so `& mask_` can wrap a probe, and at least twice the expected
    // count: 9 expected keys need 32 buckets, as 16 is under 18.
    std::size_t cap = 16;
    while (cap < expected * 2) cap <<= 1;
    if (cap <= keys_.size()) return;
    std::vector<int> oldKeys = std::move(keys_), oldValues = std::move(values_);
    keys_.assign(cap, -1);
    values_.assign(cap, -1);
    mask_ = cap - 1;
    // Reset because set counts each key again as it is put back. The new table is large enough
    // that these calls do not grow it a second time.
    size_ = 0;
    for (std::size_t i = 0; i < oldKeys.size(); ++i)
        if (oldKeys[i] >= 0) set(oldKeys[i], oldValues[i]);
}

void Slot::set(int pixel, int position) {
    // Keeps the table at most half full, so a probe always meets an empty bucket and ends. With 16
    // buckets and 8 keys, the next call sees 18 > 16 and grows the table to 32.
    if (keys_.empty() || (size_ + 1) * 2 > keys_.size()) reserve(std::max<std::size_t>(size_ + 1, size_ * 2));
    // Collisions move on to the next bucket, wrapping at the end. Pixels must be non-negative,
    // since a negative key marks an empty bucket.
    std::size_t b = bucket(pixel);
    while (keys_[b] >= 0 && keys_[b] != pixel) b = (b + 1) & mask_;
    if (keys_[b] < 0) {
        keys_[b] = pixel;
        ++size_;
    }
    // A pixel set twice keeps its latest position and is counted once.
    values_[b] = position;
}

int Slot::find(int pixel) const {
    if (keys_.empty() || pixel < 0) return -1;
    std::size_t b = bucket(pixel);
    // An empty bucket ends the search, which holds because single keys are never removed; clear
    // empties them all together.
    while (keys_[b] >= 0) {
        if (keys_[b] == pixel) return values_[b];
        b = (b + 1) & mask_;
    }
    return -1;
}

void Slot::clear() {
    // The buckets stay allocated for reuse. Old values can stay too, as they are read only through
    // a matching key.
    std::fill(keys_.begin(), keys_.end(), -1);
    size_ = 0;
}

// Maps each pixel to its place in `indices`; if a pixel is listed twice, the later place wins.
Slot Slot::of(const std::vector<int>& indices) {
    Slot s(indices.size());
    for (std::size_t i = 0; i < indices.size(); ++i) s.set(indices[i], static_cast<int>(i));
    return s;
}

// ---- Component labelling --------------------------------------------------------------

Box pixelBox(const std::vector<int>& pixels, int width, int height) {
    // Starts inverted so that the first pixel sets all four sides, which are inclusive. An empty
    // list keeps x1 and y1 at -1 with area 0. The area is the number of entries, so duplicates
    // count.
    Box b{width, height, -1, -1, static_cast<int>(pixels.size())};
    for (int p : pixels) {
        b.x0 = std::min(b.x0, p % width);
        b.x1 = std::max(b.x1, p % width);
        b.y0 = std::min(b.y0, p / width);
        b.y1 = std::max(b.y1, p / width);
    }
    return b;
}

bool sprawls(const Box& b) {
    constexpr int kSpan = 256;
    const long long bw = b.x1 - b.x0 + 1, bh = b.y1 - b.y0 + 1;
    // True for a box longer than 256 on some side with less than a tenth of it filled: in a 300 ×
    // 100 box, 2,999 pixels sprawl and 3,000 do not. The products are 64-bit because a large box
    // could overflow an int.
    return (bw > kSpan || bh > kSpan) && static_cast<long long>(b.area) * 10 < bw * bh;
}

namespace {

// Each entry's neighbours left, right, above and below as positions in
// `indices`, -1 where there is none. The lookups are most of a labelling's
// time, and each stands alone: a long list's go in parts to every core.
std::vector<std::array<int, 4>> neighbourPositions(const std::vector<int>& indices, const Slot& slot, int width,
                                                   long long limit) {
    std::vector<std::array<int, 4>> nb(indices.size());
    auto part = [&](std::size_t e0, std::size_t e1) {
        for (std::size_t e = e0; e < e1; ++e) {
            const long long p = indices[e];
            const int x = static_cast<int>(p % width);
            auto at = [&](bool inside, long long q) {
                return inside && q >= 0 && q < limit ? slot.find(static_cast<int>(q)) : -1;
            };
            // The x tests stop a row from running into the next: at width 10, pixel 20 starts row
            // 2, and pixel 19 is the end of row 1, not its left neighbour. Above and below need
            // just the range check in `at`.
            nb[e] = {at(x > 0, p - 1), at(x < width - 1, p + 1), at(true, p - width), at(true, p + width)};
        }
    };
    constexpr std::size_t partSize = 16384;
    const std::size_t parts = (indices.size() + partSize - 1) / partSize;
    if (parts <= 1) {
        part(0, indices.size());
    } else {
        // Each part writes its own entries of `nb` and all of them read `slot`, so the table must
        // not change until they are done.
        dispatch::concurrentPerform(parts, [&](std::size_t b) {
            part(b * partSize, std::min(indices.size(), (b + 1) * partSize));
        });
    }
    return nb;
}

}  // namespace

// Which entries a component holds, its box and its area do not depend on the
// order the flood visits them in, nor does the label, the order of each
// component's first entry.
Labels labelComponents(const std::vector<int>& indices, const Slot& slot, int width, const Mask& mask) {
    // Joins pixels that share a side; diagonal contact does not connect. `slot` must be built from
    // this same `indices`, since the positions it returns index the labels. At width 10, pixels
    // 11, 12, 22, 31 get labels 0, 0, 0, 1, and the first box spans (1, 1) to (2, 2) with area 3.
    // Of `mask`, just the size is used.
    Labels out;
    out.componentOf.assign(indices.size(), -1);
    const std::vector<std::array<int, 4>> nb =
        neighbourPositions(indices, slot, width, static_cast<long long>(mask.size()));
    // An explicit stack keeps a component of any size from exhausting the call stack.
    std::vector<int> stack;
    for (std::size_t start = 0; start < indices.size(); ++start) {
        if (out.componentOf[start] != -1) continue;
        // The box is appended once its flood is done, so the number of boxes so far is the next
        // label and boxes[label] belongs to it.
        const int label = static_cast<int>(out.boxes.size());
        Box box{indices[start] % width, indices[start] / width, indices[start] % width, indices[start] / width, 0};
        out.componentOf[start] = label;
        stack.push_back(static_cast<int>(start));
        while (!stack.empty()) {
            const int e = stack.back();
            stack.pop_back();
            const int p = indices[static_cast<std::size_t>(e)];
            const int x = p % width, y = p / width;
            box.x0 = std::min(box.x0, x);
            box.x1 = std::max(box.x1, x);
            box.y0 = std::min(box.y0, y);
            box.y1 = std::max(box.y1, y);
            ++box.area;
            for (const int pos : nb[static_cast<std::size_t>(e)]) {
                if (pos < 0 || out.componentOf[static_cast<std::size_t>(pos)] != -1) continue;
                // Labelled when pushed, not when popped, so an entry reached from two sides is
                // stacked once and counted once in the area.
                out.componentOf[static_cast<std::size_t>(pos)] = label;
                stack.push_back(pos);
            }
        }
        out.boxes.push_back(box);
    }
    return out;
}

// ---- Robust spread -------------------------------------------------------------------

double mad(std::vector<double> values) {
    // No values give a spread of 1, a neutral scale, not the tiny floor used for values that
    // hardly differ.
    if (values.empty()) return 1.0;
    std::sort(values.begin(), values.end());
    // For an even count this is the upper of the two middle values, not their mean.
    const double med = values[values.size() / 2];
    for (double& v : values) v = std::fabs(v - med);
    std::sort(values.begin(), values.end());
    // The factor 1.4826 turns the median deviation into an estimate of the standard deviation for
    // normally distributed values. For 1, 2, 3, 4, 100 the median is 3, the sorted deviations are
    // 0, 1, 1, 2, 97, and the result is 1.4826: the outlier hardly matters.
    const double m = values[values.size() / 2] * 1.4826;
    // The floor keeps the result above zero for equal values, so it can be used as a divisor.
    return m <= 1e-6 ? 1e-6 : m;
}

}  // namespace derodedo::Inpainter
