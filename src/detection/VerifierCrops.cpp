// Second look: finding the large candidate marks on a probability map,
// building their half-resolution crops, one model call over a batch of them,
// and the diagnostic dump of crops and scores.

#include "detection/Verifier.h"
#include "detection/VerifierDetail.h"

#include "platform/IndicesWhere.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sys/mman.h>
#include <system_error>

namespace derodedo::Verifier {

// ------------------------------------------------------------ candidates

std::vector<Candidate> largeComponents(std::span<const float> prob, int width, int height,
                                       const ShouldContinue& shouldContinue) {
    std::vector<Candidate> out;
    if (width <= 0 || height <= 0) return out;
    const std::size_t n = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    // A map longer than width × height is accepted and its tail ignored; a shorter one gives no
    // candidates, since the floods index prob without further checks.
    if (prob.size() < n) return out;

    // The values above the threshold, in raster order, found on every core:
    // the floods below start only from them.
    const std::vector<int> seeds = indicesWhere(n, [&](std::size_t i) { return prob[i] > proposalThreshold; });

    // A pixel is marked when it is pushed, not when it is popped, so it enters the stack once
    // however many neighbours reach it. This also keeps a component's pixel list free of
    // duplicates, which the mask counts in writeCrop rely on.
    std::vector<std::uint8_t> visited(n, 0);
    std::vector<int> stack;
    std::vector<int> pixels;
    static constexpr int dxs[8] = {-1, 0, 1, -1, 1, -1, 0, 1};
    static constexpr int dys[8] = {-1, -1, -1, 0, 0, 1, 1, 1};

    for (const int seed : seeds) {
        const std::size_t i = static_cast<std::size_t>(seed);
        if (visited[i]) continue;
        if (i % 65536 == 0 && shouldContinue && !shouldContinue()) return out;

        // The list is reused for each component and copied out only for those that are kept, so
        // the many small specks cost no allocation of their own. The sums are 64-bit because a big
        // component passes the int range: 1,000,000 pixels at a mean x of 3000 add up to
        // 3,000,000,000.
        pixels.clear();
        std::int64_t sumX = 0, sumY = 0;
        // The box starts inside out, so the first pixel popped sets all four sides.
        int minX = width, minY = height, maxX = -1, maxY = -1;
        visited[i] = 1;
        stack.push_back(static_cast<int>(i));
        while (!stack.empty()) {
            const int p = stack.back();
            stack.pop_back();
            pixels.push_back(p);
            const int x = p % width, y = p / width;
            sumX += x;
            sumY += y;
            minX = std::min(minX, x);
            maxX = std::max(maxX, x);
            minY = std::min(minY, y);
            maxY = std::max(maxY, y);
            for (int k = 0; k < 8; ++k) {
                const int nx = x + dxs[k], ny = y + dys[k];
                if (nx < 0 || ny < 0 || nx >= width || ny >= height) continue;
                const int q = ny * width + nx;
                // The negated comparison also keeps NaN out, which would pass a plain "at or
                // below" test.
                if (visited[q] || !(prob[q] > proposalThreshold)) continue;
                visited[q] = 1;
                stack.push_back(q);
            }
        }
        // Dropped only after the whole flood: its pixels stay marked in visited, so later seeds of
        // the same speck are skipped instead of flooding it again.
        if (static_cast<int>(pixels.size()) < minArea) continue;
        const double count = static_cast<double>(pixels.size());
        Candidate c;
        c.pixels = pixels;
        // A mean of 10.5 gives 10 and one of 11.5 gives 12. The centroid need not lie on the mark
        // itself, as with a ring or a hook.
        c.cx = static_cast<int>(detail::roundHalfEven(static_cast<double>(sumX) / count));
        c.cy = static_cast<int>(detail::roundHalfEven(static_cast<double>(sumY) / count));
        c.x0 = minX;
        c.y0 = minY;
        c.x1 = maxX;
        c.y1 = maxY;
        out.push_back(std::move(c));
    }
    return out;
}

// ------------------------------------------------------------ half frame

AreaTable areaTable(int src, int dst) {
    if (dst <= 0) return {};
    AreaTable table(static_cast<std::size_t>(dst));
    // No source samples: nothing to average (and no index to point at).
    if (src <= 0) return table;
    // Output sample i covers the source stretch from a = s × i to a + s, and each source sample
    // weighs in by its share of that stretch. For 5 to 2, s is 2.5: entry 0 is (0, 0.4), (1, 0.4),
    // (2, 0.2) and entry 1 is (2, 0.2), (3, 0.4), (4, 0.4), so sample 2 is split between them.
    const double s = static_cast<double>(src) / dst;
    for (int i = 0; i < dst; ++i) {
        auto& entry = table[static_cast<std::size_t>(i)];
        const double a = s * i;
        const double span = std::min(src - a, s);
        const int first = static_cast<int>(std::ceil(a));
        const int last = static_cast<int>(std::floor(a + s));
        // The last stretch ends at src itself, one past the last index. Clamping hi to src - 1
        // leaves that final sample to the tail below, which then counts it whole.
        const int hi = std::min(src - 1, last);
        const int lo = std::min(hi, first);
        const double head = lo - a;
        // The part of a sample cut by the left end. A head above zero means lo is greater than a,
        // so lo is at least 1 and lo - 1 is a valid index. The 0.001 limit drops slivers that come
        // from rounding in s × i.
        if (head > 0.001) entry.emplace_back(lo - 1, static_cast<float>(head / span));
        for (int k = first; k < hi; ++k) entry.emplace_back(k, static_cast<float>(1.0 / span));
        const double tail = (a + s) - hi;
        // The tail is capped at one whole sample and at the stretch's own length. The second cap
        // matters when s is below 1: for 1 to 2, entry 1 has span 0.5 and tail 1, and the cap
        // makes its weight 1 rather than 2.
        if (tail > 0.001) entry.emplace_back(hi, static_cast<float>(std::min({span, tail, 1.0}) / span));
    }
    return table;
}

HalfFrame::HalfFrame(int w_, int h_) : w(w_), h(h_) {
    // Halves go to even, so an odd side may round either way: 5 gives 2 and 7 gives 4, where 2 ×
    // hw is past the frame. writeCrop has to allow for both. A side of 1 would round to 0 and is
    // held at 1.
    hw = std::max(1, static_cast<int>(detail::roundHalfEven(w * 0.5)));
    hh = std::max(1, static_cast<int>(detail::roundHalfEven(h * 0.5)));
    // One odd side is enough to send both axes through the tables, since the block average reads
    // two whole columns and two whole rows for every half pixel.
    fast = (w == 2 * hw) && (h == 2 * hh);
    if (!fast) {
        xTab = areaTable(w, hw);
        yTab = areaTable(h, hh);
    }
}

// ------------------------------------------------------------ one crop

namespace {

inline float clampByte(float v) { return std::min(255.0f, std::max(0.0f, std::nearbyint(v))); }

// Σ over the row entries of wy × (Σ over the column entries of wx × value),
// in Float, in table order.
template <typename Sample>
inline float areaSum(const std::vector<std::pair<int, float>>& rows, const std::vector<std::pair<int, float>>& cols,
                     Sample sample) {
    // The colour loop in writeCrop does the same sum by hand for three channels at once. Float
    // addition depends on order, so changing the order in either place can change the last bits of
    // a crop.
    float acc = 0.0f;
    for (const auto& [r, wy] : rows) {
        float rowSum = 0.0f;
        for (const auto& [q, wx] : cols) rowSum += wx * sample(q, r);
        acc += rowSum * wy;
    }
    return acc;
}

}  // namespace

void writeCrop(const Candidate& c, std::span<const std::uint8_t> rgba, const HalfFrame& half, float* into) {
    constexpr int S = crop;
    constexpr std::size_t plane = static_cast<std::size_t>(S) * S;
    float* const red = into;
    float* const green = into + plane;
    float* const blue = into + 2 * plane;
    float* const mask = into + 3 * plane;

    const int W = half.w, H = half.h;
    // With cx = 101 the half centre is 50 and ox is -78: half column 0 lands in crop column 78,
    // and the 78 columns to its left stay zero.
    const int hcx = static_cast<int>(detail::roundHalfEven(c.cx * 0.5));
    const int hcy = static_cast<int>(detail::roundHalfEven(c.cy * 0.5));
    const int ox = hcx - S / 2, oy = hcy - S / 2;  // half pixel at crop (0, 0)
    // The part of the crop window that lies on the half frame, ends exclusive. Below, Y - oy and X
    // - ox turn half-frame positions into crop positions, and these stay within 0 to 255 because
    // of this clipping.
    const int xs = std::max(0, ox), xe = std::min(hcx + S / 2, half.hw);
    const int ys = std::max(0, oy), ye = std::min(hcy + S / 2, half.hh);
    // The pixel reads below are raw pointer arithmetic without checks of their own, so a short
    // rgba buffer has to be turned away here; it yields an all-zero crop.
    const bool usable = xs < xe && ys < ye && W > 0 && H > 0 &&
                        rgba.size() >= static_cast<std::size_t>(W) * static_cast<std::size_t>(H) * 4;

    // The colour planes are written wherever the window lies; only what lies
    // beyond the frame needs clearing first.
    const bool fullWindow = usable && xs == ox && ys == oy && xe - ox == S && ye - oy == S;
    // The mask is cleared even for a full window: its pixels are counted up from zero, and an
    // early return may leave it as it stands.
    if (fullWindow)
        std::fill(mask, mask + plane, 0.0f);
    else
        std::fill(into, into + cropFloats, 0.0f);
    if (!usable) return;

    const std::uint8_t* px = rgba.data();
    const std::size_t rowBytes = static_cast<std::size_t>(W) * 4;

    // Colour.
    if (half.fast) {
        for (int Y = ys; Y < ye; ++Y) {
            const std::uint8_t* r0 = px + static_cast<std::size_t>(2 * Y) * rowBytes + static_cast<std::size_t>(2 * xs) * 4;
            const std::uint8_t* r1 = r0 + rowBytes;
            const std::size_t o = static_cast<std::size_t>(Y - oy) * S + static_cast<std::size_t>(xs - ox);
            float* R = red + o;
            float* G = green + o;
            float* B = blue + o;
            for (int i = 0, n = xe - xs; i < n; ++i, r0 += 8, r1 += 8) {
                // The + 2 rounds the average to nearest, halves up: 10, 10, 11 and 11 sum to 42,
                // and 44 >> 2 is 11.
                R[i] = static_cast<float>((r0[0] + r0[4] + r1[0] + r1[4] + 2) >> 2);
                G[i] = static_cast<float>((r0[1] + r0[5] + r1[1] + r1[5] + 2) >> 2);
                B[i] = static_cast<float>((r0[2] + r0[6] + r1[2] + r1[6] + 2) >> 2);
            }
        }
    } else {
        for (int Y = ys; Y < ye; ++Y) {
            const auto& rows = half.yTab[static_cast<std::size_t>(Y)];
            const std::size_t o = static_cast<std::size_t>(Y - oy) * S;
            for (int X = xs; X < xe; ++X) {
                const auto& cols = half.xTab[static_cast<std::size_t>(X)];
                float acc[3] = {0.0f, 0.0f, 0.0f};
                for (const auto& [r, wy] : rows) {
                    const std::uint8_t* row = px + static_cast<std::size_t>(r) * rowBytes;
                    float s0 = 0.0f, s1 = 0.0f, s2 = 0.0f;
                    for (const auto& [q, wx] : cols) {
                        const std::uint8_t* p = row + static_cast<std::size_t>(q) * 4;
                        s0 += wx * static_cast<float>(p[0]);
                        s1 += wx * static_cast<float>(p[1]);
                        s2 += wx * static_cast<float>(p[2]);
                    }
                    acc[0] += s0 * wy;
                    acc[1] += s1 * wy;
                    acc[2] += s2 * wy;
                }
                const std::size_t at = o + static_cast<std::size_t>(X - ox);
                red[at] = clampByte(acc[0]);
                green[at] = clampByte(acc[1]);
                blue[at] = clampByte(acc[2]);
            }
        }
    }

    // Mask: the candidate's own pixels inside the frame window under the crop.
    const int fx0 = 2 * xs, fx1 = std::min(2 * xe, W);
    const int fy0 = 2 * ys, fy1 = std::min(2 * ye, H);
    const long long total = static_cast<long long>(W) * H;
    // This asks about the window, not the frame: a frame with odd sides still takes the quick way
    // when each half pixel in the window has both its columns and both its rows.
    if (2 * xe <= W && 2 * ye <= H) {
        // Whole 2 × 2 blocks: count the marked pixels of each, then average.
        bool any = false;
        for (int p : c.pixels) {
            if (p < 0 || p >= total) continue;
            const int x = p % W, y = p / W;
            if (x < fx0 || x >= fx1 || y < fy0 || y >= fy1) continue;
            // Each block collects at most 4, because a candidate lists a pixel once; the count
            // then indexes level, which has just five entries.
            mask[static_cast<std::size_t>((y >> 1) - oy) * S + static_cast<std::size_t>((x >> 1) - ox)] += 1.0f;
            any = true;
        }
        if (!any) return;
        static constexpr float level[5] = {0.0f, 64.0f, 128.0f, 191.0f, 255.0f};  // (count × 255 + 2) / 4
        for (int Y = ys; Y < ye; ++Y) {
            float* m = mask + static_cast<std::size_t>(Y - oy) * S + static_cast<std::size_t>(xs - ox);
            for (int i = 0, n = xe - xs; i < n; ++i) m[i] = level[static_cast<int>(m[i])];
        }
        return;
    }
    // The window meets an odd right or bottom frame edge: area tables of its own.
    const int ww = fx1 - fx0, wh = fy1 - fy0;
    if (ww <= 0 || wh <= 0) return;
    // Crops of a batch are written on several threads at once, so each thread keeps its own
    // scratch window. It is refilled with zeros each time and never exceeds 512 × 512 values.
    thread_local std::vector<float> window;
    window.assign(static_cast<std::size_t>(ww) * static_cast<std::size_t>(wh), 0.0f);
    bool any = false;
    for (int p : c.pixels) {
        if (p < 0 || p >= total) continue;
        const int x = p % W, y = p / W;
        if (x < fx0 || x >= fx1 || y < fy0 || y >= fy1) continue;
        window[static_cast<std::size_t>(y - fy0) * ww + static_cast<std::size_t>(x - fx0)] = 255.0f;
        any = true;
    }
    if (!any) return;
    // These tables count from the window's corner, not the frame's, to match the indices of
    // window. With ww = 7 and 4 half pixels each one spans 1.75 columns.
    const AreaTable tx = areaTable(ww, xe - xs);
    const AreaTable ty = areaTable(wh, ye - ys);
    for (int j = 0; j < ye - ys; ++j) {
        float* m = mask + static_cast<std::size_t>(ys + j - oy) * S + static_cast<std::size_t>(xs - ox);
        for (int i = 0; i < xe - xs; ++i) {
            m[i] = clampByte(areaSum(ty[static_cast<std::size_t>(j)], tx[static_cast<std::size_t>(i)],
                                     [&](int q, int r) { return window[static_cast<std::size_t>(r) * ww + q]; }));
        }
    }
}

// ------------------------------------------------------------ model call

namespace detail {

// Grows only, and growing discards the old contents and makes earlier pointers invalid. After a
// failed allocation the capacity is 0 and the result null, so a later call tries again.
float* CropBuffer::reserve(std::size_t n) {
    if (n > crops_) {
        data_.reset();
        crops_ = 0;
        // Whole 2 MB pages, offered to the kernel as huge pages: a fresh
        // buffer of 32 crops then costs a few dozen page faults, not thousands.
        constexpr std::size_t page = std::size_t(2) << 20;
        // One crop takes 1 MB, so 3 crops round up to 4 MB and 32 fill 32 MB exactly. The size
        // must be a multiple of the alignment for aligned_alloc.
        const std::size_t bytes = (n * cropFloats * sizeof(float) + page - 1) / page * page;
        if (void* p = std::aligned_alloc(page, bytes)) {
#ifdef MADV_HUGEPAGE
            ::madvise(p, bytes, MADV_HUGEPAGE);
#endif
            data_.reset(static_cast<float*>(p));
            crops_ = n;
        }
    }
    return data_.get();
}

std::optional<std::vector<float>> predictBody(const ml::Model& model, std::span<const Candidate> batch,
                                              std::span<const std::uint8_t> rgba, const HalfFrame& half,
                                              CropBuffer& buffer) {
    const std::size_t n = batch.size();
    if (n == 0) return std::vector<float>{};
    // The input lives in the caller's buffer until the prediction returns, so calls that run at
    // the same time each need a buffer of their own.
    float* data = buffer.reserve(n);
    if (!data) return std::nullopt;
    // Each crop goes straight into its own part of the model's input.
    dispatch::concurrentPerform(n, [&](std::size_t k) { writeCrop(batch[k], rgba, half, data + k * cropFloats); });
    const ml::TensorRef input{data, ml::DType::float32,
                              {static_cast<std::int64_t>(n), 4, static_cast<std::int64_t>(crop),
                               static_cast<std::int64_t>(crop)}};
    static const std::string outputName = "veto";
    try {
        const ml::Tensor out = model.predict(std::span<const ml::TensorRef>(&input, 1), outputName);
        // The result must hold one score per crop, since callers match scores[k] to batch[k] by
        // position. Any other count is treated as a failed call, just like an exception from the
        // model.
        if (out.count() != n) return std::nullopt;
        std::vector<float> scores = out.floats();
        if (scores.size() != n) return std::nullopt;
        return scores;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// ------------------------------------------------------------ diagnostics

void dump(std::span<const Candidate> batch, std::span<const float> scores, std::span<const std::uint8_t> rgba,
          const HalfFrame& half, const std::string& folder) {
    namespace fs = std::filesystem;
    std::error_code ec;
    // With the error code, a folder that cannot be made does not throw; the streams below then
    // fail to open and nothing is written.
    fs::create_directories(folder, ec);
    const fs::path dir(folder);
    std::string lines;
    std::vector<float> one(cropFloats);
    {
        // Both files are appended to, so successive batches line up: while both can be written,
        // line k of cands.csv (from 0) belongs to the crop that starts at byte k × 1,048,576 of
        // crops.f32.
        std::ofstream crops(dir / "crops.f32", std::ios::binary | std::ios::app);
        for (std::size_t k = 0; k < batch.size(); ++k) {
            const Candidate& c = batch[k];
            writeCrop(c, rgba, half, one.data());
            if (crops) crops.write(reinterpret_cast<const char*>(one.data()),
                                   static_cast<std::streamsize>(one.size() * sizeof(float)));
            char score[32];
            const float s = k < scores.size() ? scores[k] : 0.0f;
            // to_chars gives the shortest text that reads back as the same float, whatever the
            // locale, so a decimal comma cannot split the CSV field. It adds no terminator, hence
            // the string built up to res.ptr.
            auto res = std::to_chars(score, score + sizeof score, s);
            lines += std::to_string(c.cx) + "," + std::to_string(c.cy) + "," + std::to_string(c.pixels.size()) + "," +
                     std::string(score, res.ptr) + "\n";
        }
    }
    std::ofstream csv(dir / "cands.csv", std::ios::binary | std::ios::app);
    if (csv) csv.write(lines.data(), static_cast<std::streamsize>(lines.size()));
}

}  // namespace detail
}  // namespace derodedo::Verifier
