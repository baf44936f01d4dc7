// Guided tone: the low-frequency tone of a finished fill moved to an
// edge-aware estimate built from the known film around it.

#include "repair/fills/ClassicalFills.h"

#include "heal/LintRoller.h"
#include "platform/DebugLog.h"
#include "repair/core/Knobs.h"
#include "repair/core/PixelToolkit.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>

namespace derodedo::Inpainter {
namespace {

// A tuning value: the variable read as a float when it reads whole and is
// positive and finite, else the default.
float tuning(const char* key, float def) {
    auto v = envValue(key);
    if (!v) return def;
    auto f = parseFloatText(*v);
    // The negated comparison also turns away NaN, which would pass a plain test for zero or less.
    if (!f || !(*f > 0.0f) || !std::isfinite(*f)) return def;
    return *f;
}

// The shortest text that reads back as the same float, with at least one decimal.
std::string shortest(float v) {
    char buf[32];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
    std::string s(buf, ec == std::errc() ? end : buf);
    // A whole value such as 4 prints as "4", so it gains ".0"; text with a point or an exponent is
    // left as it is, and so are "inf" and "nan".
    if (s.find_first_of(".en") == std::string::npos) s += ".0";
    return s;
}

// One known film pixel: its place within the window, the blurred film luma that gets averaged, and
// the guide value that decides how much it counts.
struct Sample {
    float row, col, n, g;
};

}  // namespace

// Each fill pixel gets one luma shift, added equally to R, G and B, so detail and the differences
// between channels survive apart from rounding and clamping. `rgba` supplies the known film and
// `into` the fill; alpha is left alone. `out16` may be null.
void guidedTone(Bytes& into, Words* out16, const Bytes& rgba, int width, int height, const Mask& hole) {
    const float SG = tuning("DERODEDO_GT_SG", 4.0f);
    const float SD = tuning("DERODEDO_GT_SD", 14.0f);
    const float LP = tuning("DERODEDO_GT_LP", 3.0f);
    const auto start = std::chrono::steady_clock::now();
    const long long npx = static_cast<long long>(width) * height;
    int components = 0;
    long long pixels = 0;
    // Counted in 64 bits, since width times height can overflow an int. On a misfit the component
    // list stays empty, so no pixel is touched and only the log lines are written.
    const bool fits = width >= 1 && height >= 1 && static_cast<long long>(hole.size()) >= npx &&
                      static_cast<long long>(rgba.size()) >= 4 * npx && static_cast<long long>(into.size()) >= 4 * npx &&
                      (!out16 || static_cast<long long>(out16->size()) >= 4 * npx);
    if (!fits) dlog("guidedtone: REFUSED—buffers do not fit a " + std::to_string(width) + "x" + std::to_string(height) + " image");
    const auto comps = fits ? LintRoller::components(std::span<const std::uint8_t>(hole), width, height)
                            : std::vector<LintRoller::Component>();
    const float twoSD2 = 2 * SD * SD, twoSG2 = 2 * SG * SG;
    std::vector<Sample> collected, samples;
    for (const auto& comp : comps) {
        if (comp.size() < 12) continue;
        const Box box = pixelBox(comp, width, height);
        // Samples come only from this window, 40 px beyond the component's box and cut at the
        // image's borders.
        const int x0 = std::max(box.x0 - 40, 0), y0 = std::max(box.y0 - 40, 0);
        const int x1 = std::min(box.x1 + 40, width - 1), y1 = std::min(box.y1 + 40, height - 1);
        const int ww = x1 - x0 + 1, wh = y1 - y0 + 1;
        const std::size_t cells = static_cast<std::size_t>(ww) * static_cast<std::size_t>(wh);
        std::vector<float> K(cells), KL(cells), FL(cells);
        auto at = [&](int x, int y) { return static_cast<std::size_t>(y - y0) * static_cast<std::size_t>(ww) + static_cast<std::size_t>(x - x0); };
        for (int y = y0; y <= y1; ++y)
            for (int x = x0; x <= x1; ++x) {
                const std::size_t p = static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x);
                const std::size_t c = at(x, y);
                // The whole mask counts here, so pixels of neighbouring components in the window
                // are not taken for film either.
                K[c] = hole[p] ? 0.0f : 1.0f;
                KL[c] = K[c] * (0.299f * rgba[p * 4] + 0.587f * rgba[p * 4 + 1] + 0.114f * rgba[p * 4 + 2]);
                FL[c] = 0.299f * into[p * 4] + 0.587f * into[p * 4 + 1] + 0.114f * into[p * 4 + 2];
            }
        const std::vector<float> bKL = gaussBlur(KL, ww, wh, LP), bK = gaussBlur(K, ww, wh, LP), bFL = gaussBlur(FL, ww, wh, LP);
        std::vector<float> N(cells), G(cells);
        for (std::size_t c = 0; c < cells; ++c) {
            // Dividing by the blurred mask undoes the darkening that the zeroed hole pixels cause:
            // a blurred luma of 60 where half the weight is film gives 120. The floor avoids
            // dividing by zero deep in the hole, where this value goes unused.
            N[c] = bKL[c] / std::max(bK[c], 0.000001f);
            G[c] = K[c] > 0 ? N[c] : bFL[c];
        }
        collected.clear();
        for (int y = y0; y <= y1; ++y)
            for (int x = x0; x <= x1; ++x)
                if (x % 2 == 0 && y % 2 == 0 && K[at(x, y)] > 0)
                    collected.push_back({static_cast<float>(y - y0), static_cast<float>(x - x0), N[at(x, y)], G[at(x, y)]});
        samples.clear();
        if (collected.size() >= 6001) {
            // Spreads 6000 picks evenly over the list to bound the cost per fill pixel: 12000
            // entries give a step of about 2.0002, so k = 3000 picks entry 6000.
            const double step = static_cast<double>(collected.size() - 1) / 5999.0;
            for (int k = 0; k < 6000; ++k) samples.push_back(collected[static_cast<std::size_t>(step * k)]);
        } else {
            samples = collected;
        }
        if (samples.size() < 8) continue;
        bool retoned = false;
        for (int p : comp) {
            const int x = p % width, y = p / width;
            const std::size_t c = at(x, y);
            const float py = static_cast<float>(y - y0), px = static_cast<float>(x - x0), gp = G[c];
            float S = 0.0f, T = 0.0f;
            for (const Sample& s : samples) {
                const float dy = py - s.row, dx = px - s.col, dg = gp - s.g;
                // Nearness and likeness in tone both count: at the default settings, 28 px away or
                // 8 levels apart each cuts the weight to exp(-2), about 0.14.
                const float w = std::exp(-(dy * dy + dx * dx) / twoSD2 - dg * dg / twoSG2);
                S += w;
                T += w * s.n;
            }
            // With almost no weight gathered the quotient would mean little, so the target becomes
            // the fill's own tone and the shift is zero.
            const float target = S >= 0.001f ? T / S : bFL[c];
            const float delta = target - bFL[c];
            // Shifts below half a level can vanish in the 8-bit rounding but still move the 16-bit
            // copy, hence the low threshold.
            if (!(std::fabs(delta) >= 0.01f)) continue;
            const std::size_t k = static_cast<std::size_t>(p) * 4;
            for (std::size_t ch = 0; ch < 3; ++ch) {
                into[k + ch] = static_cast<std::uint8_t>(std::clamp(std::round(into[k + ch] + delta), 0.0f, 255.0f));
                // The 16-bit copy is shifted from its own value, keeping its finer steps; one
                // 8-bit level is 257 of its levels, as 255 × 257 = 65535.
                if (out16)
                    (*out16)[k + ch] =
                        static_cast<std::uint16_t>(std::clamp(std::round((*out16)[k + ch] + delta * 257.0f), 0.0f, 65535.0f));
            }
            ++pixels;
            retoned = true;
        }
        if (retoned) ++components;
    }
    const long long ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    dlog("guidedtone: " + std::to_string(components) + " components, " + std::to_string(pixels) + " px re-toned in " +
         std::to_string(ms) + " ms (sg " + shortest(SG) + ", sd " + shortest(SD) + ", lp " + shortest(LP) + ")");
}

}  // namespace derodedo::Inpainter
