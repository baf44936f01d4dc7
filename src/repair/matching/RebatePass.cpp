// The rebate pass of the section re-heal: marks whose surroundings are the
// film rebate (nearly uniform, very dark or very bright) need no invented
// picture. Each is grown over the smudge around it on the rebate side and
// rebuilt from the live heal's edge model, which fits the frame's edge
// line(s) and synthesizes the rebate and the ramp into the picture.

#include "heal/LintRoller.h"
#include "platform/DebugLog.h"
#include "repair/core/MaskOps.h"
#include "repair/core/PixelToolkit.h"
#include "repair/matching/PassSupport.h"
#include "repair/matching/SectionReheal.h"

#include <algorithm>
#include <cmath>
#include <deque>

namespace derodedo::Inpainter {
namespace {

// Takes its own copy because it sorts. An even count gives the upper of the two middle values, so
// 1, 2, 3, 4 gives 3; an empty list gives 0.
float medianOf(std::vector<float> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

// Marks are taken one after another, each in a cut-out region: judge the ring, fit a model, grow
// the mark, refit, write back. Returns the first pixel index of each rebuilt mark; a mark that
// fails a test on the way is left as it was in `out`.
std::set<int> rebatePass(Bytes& out, Words* out16, const Bytes& original, const Words* original16, int width,
                         int height, const Mask& mask, const std::function<bool(int)>& erasedAt,
                         const ShouldContinue& shouldContinue, const std::function<void(int)>& beyondMask) {
    std::set<int> rebuilt;
    if (!LiveHeal::barrierSameSide() || !LiveHeal::rebateModelEnabled()) return rebuilt;
    const std::size_t n = detail::pixelCount(width, height);
    if (n == 0 || mask.size() != n || out.size() != 4 * n || original.size() != 4 * n) {
        dlog("rebatemodel (repair): REFUSED—buffers do not hold the frame");
        return rebuilt;
    }
    // The 16-bit planes take part only when both are given and hold the frame; otherwise the pass
    // runs on the 8-bit pixels alone.
    const bool deep = out16 && original16 && out16->size() == 4 * n && original16->size() == 4 * n;
    auto erased = [&](int p) { return erasedAt && erasedAt(p); };

    const auto comps = LintRoller::components(std::span<const std::uint8_t>(mask), width, height);
    for (const auto& comp : comps) {
        const int count = static_cast<int>(comp.size());
        if (count < 30) continue;
        // Stopping here falls between marks, so none is left half written and those already
        // rebuilt are still returned.
        if (!keepGoing(shouldContinue)) break;
        const Box box = pixelBox(comp, width, height);
        const int minX = box.x0, maxX = box.x1, minY = box.y0, maxY = box.y1;
        // The box ends are inclusive, so a mark may span at most 400 px each way; with the 100 px
        // border added below, a region stays within 600 px a side.
        if (maxX - minX > 399 || maxY - minY > 399) continue;
        const int rx0 = std::max(minX - 100, 0), rx1 = std::min(maxX + 100, width - 1);
        const int ry0 = std::max(minY - 100, 0), ry1 = std::min(maxY + 100, height - 1);
        const int rw = rx1 - rx0 + 1, rh = ry1 - ry0 + 1;
        const std::size_t cells = static_cast<std::size_t>(rw) * rh;
        auto imagePixel = [&](std::size_t i) {
            return (ry0 + static_cast<int>(i) / rw) * width + rx0 + static_cast<int>(i) % rw;
        };
        // The inverse of imagePixel; it holds only for pixels inside the region, since nothing is
        // clamped.
        auto regionOf = [&](int p) { return static_cast<std::size_t>(p / width - ry0) * rw + (p % width - rx0); };

        Bytes pic(cells * 4);
        std::optional<Words> pic16;
        if (deep) pic16.emplace(cells * 4);
        Mask hole(cells), stroke(cells, 0);
        std::vector<float> L(cells);
        // The model's picture comes from `out`, so it includes what earlier marks in this loop
        // wrote, while the luma that judges ring and smudge comes from the untouched scan. `hole`
        // takes in every masked pixel of the region, `stroke` this mark alone.
        for (std::size_t i = 0; i < cells; ++i) {
            const std::size_t k = static_cast<std::size_t>(imagePixel(i)) * 4;
            for (int c = 0; c < 4; ++c) {
                pic[i * 4 + c] = out[k + c];
                if (deep) (*pic16)[i * 4 + c] = (*out16)[k + c];
            }
            hole[i] = mask[k / 4];
            L[i] = (static_cast<float>(original[k]) + original[k + 1] + original[k + 2]) / 3.0f;
        }
        for (int p : comp) stroke[regionOf(p)] = 1;

        // The ring: the mark dilated by 3, without any hole.
        const Mask dilated = dilate(stroke, rw, rh, 3);
        std::vector<float> ringL;
        for (std::size_t i = 0; i < cells; ++i)
            if (dilated[i] && !hole[i]) ringL.push_back(L[i]);
        // With fewer than 40 clear pixels around the mark the side level would rest on too little.
        if (ringL.size() < 40) continue;
        const float side = medianOf(ringL);
        if (!(side < LiveHeal::rebateDark || side > LiveHeal::rebateLight)) continue;
        std::vector<float> dev(ringL.size());
        for (std::size_t i = 0; i < ringL.size(); ++i) dev[i] = std::fabs(ringL[i] - side);
        // The bar is 7.5 times the median deviation but never under 10: a deviation of 1 gives 3
        // and so 10, one of 2 gives 6 and so 15. The two branches meet at 10, so there is no jump.
        float bar = 3 * medianOf(dev);
        bar = bar <= 4 ? 10.0f : bar * 2.5f;
        int picture = 0;
        for (int p : comp)
            if (std::fabs(L[regionOf(p)] - side) > bar) ++picture;
        // Mark pixels far from the side level count as picture. Of 100 pixels, 35 still pass and
        // 36 leave the mark to the fill.
        if (100LL * picture > 35LL * count) {
            dlog("rebatemodel (repair): mark at " + std::to_string(minX) + "," + std::to_string(minY) + " is " +
                 std::to_string(100LL * picture / count) + "% picture—left to the fill");
            continue;
        }
        // The model gets the whole scan along with the region's origin, which ties region
        // coordinates to the frame.
        const LiveHeal::FullScan full{&original, width, height, rx0, ry0};
        std::optional<LiveHeal::RebateModel> model =
            LiveHeal::rebateModel(pic, pic16 ? &*pic16 : nullptr, hole, stroke, side, bar, rw, rh, full, std::nullopt);
        if (!model) continue;

        // Growth over the smudge on the rebate side.
        std::deque<int> queue;
        // The growth is a breadth-first walk from all the mark's pixels at once, so it takes only
        // smudge that is 4-connected to the mark.
        for (std::size_t i = 0; i < cells; ++i)
            if (stroke[i]) queue.push_back(static_cast<int>(i));
        int grown = 0;
        std::vector<float> background;
        const bool usable = model->dist.size() == cells && model->fit.size() == cells;
        // The limit is tested once per dequeued pixel, so its four neighbours can carry the growth
        // up to 3 px past three times the mark's size.
        while (usable && grown < 3 * count && !queue.empty()) {
            const int i = queue.front();
            queue.pop_front();
            const int x = i % rw, y = i / rw;
            const int nb[4][2] = {{x + 1, y}, {x - 1, y}, {x, y + 1}, {x, y - 1}};
            for (const auto& q : nb) {
                if (q[0] < 0 || q[1] < 0 || q[0] >= rw || q[1] >= rh) continue;
                const std::size_t j = static_cast<std::size_t>(q[1]) * rw + q[0];
                if (stroke[j]) continue;
                const double d = model->dist[j];
                bool candidate = false;
                // Deep on the rebate side the level is flat, so the scan is compared with the side
                // level itself. From -16 to 4 the edge's ramp would fail that test, so the
                // smoothed scan is compared with the fitted ramp instead. Beyond 4 nothing is
                // taken, which keeps the growth out of the picture.
                if (d < -16) {
                    candidate = std::fabs(L[j] - side) >= 4;
                } else if (d <= 4) {
                    // Computed at first need and then kept for the mark; this holds because L does
                    // not change during the growth.
                    if (background.empty()) background = LintRoller::medianBackground(L, rw, rh, 3);
                    candidate = std::fabs(background[j] - model->fit[j]) >= 6;
                }
                // Erased pixels are neither taken nor walked through, so they also stop the growth
                // from passing.
                if (!candidate || erased(imagePixel(j))) continue;
                stroke[j] = 1;
                ++grown;
                queue.push_back(static_cast<int>(j));
            }
        }
        // The first model was fitted with the smudge still counted as film. Once at least 10 px
        // have been added, it is fitted again with the grown mark and 2 px around it as hole,
        // starting from the lines already found. If that fails, the first model stands.
        if (grown >= 10) {
            const Mask wide = dilate(stroke, rw, rh, 2);
            Mask hole2 = hole;
            for (std::size_t i = 0; i < cells; ++i)
                if (wide[i]) hole2[i] = 1;
            if (auto refit = LiveHeal::rebateModel(pic, pic16 ? &*pic16 : nullptr, hole2, stroke, side, bar, rw, rh,
                                                   full, model->lines)) {
                dlog("rebatemodel (repair): mark at " + std::to_string(minX) + "," + std::to_string(minY) +
                     " grown by " + std::to_string(grown) + " px of its own smudge on the rebate side");
                model = std::move(refit);
            }
        }

        // Writing.
        if (model->synth.size() != cells || model->out8.size() != cells * 4) continue;
        // A model without a full 16-bit result still writes its 8-bit pixels.
        const bool write16 = deep && model->out16 && model->out16->size() == cells * 4;
        int written = 0;
        for (std::size_t i = 0; i < cells; ++i) {
            // The model chooses which pixels are written, and they may lie outside the mask; the
            // caller hears of each such pixel before it changes.
            if (!model->synth[i]) continue;
            const int p = imagePixel(i);
            if (erased(p)) continue;
            if (!mask[static_cast<std::size_t>(p)] && beyondMask) beyondMask(p);
            const std::size_t k = static_cast<std::size_t>(p) * 4;
            // Alpha is left as it is.
            for (int c = 0; c < 3; ++c) {
                out[k + c] = model->out8[i * 4 + c];
                if (write16) (*out16)[k + c] = (*model->out16)[i * 4 + c];
            }
            ++written;
        }
        // The mark is recorded even when every synthesized pixel was erased and nothing was
        // written.
        rebuilt.insert(comp[0]);
        dlog("rebatemodel (repair): mark at " + std::to_string(minX) + "," + std::to_string(minY) + ", side " +
             std::to_string(static_cast<int>(side)) + ": " + model->summary + "; " + std::to_string(written) +
             " px written");
    }
    if (!rebuilt.empty())
        dlog("rebatemodel (repair): " + std::to_string(rebuilt.size()) + " mark(s) on the rebate rebuilt from the edge model");
    return rebuilt;
}

}  // namespace derodedo::Inpainter
