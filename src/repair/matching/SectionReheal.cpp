// The section re-heal of long marks. After the first whole-image repair,
// every long thin mark is cut into sections of at most 141 px around centres
// 120 px apart; each section is healed again in a 512-px window: off tonal
// edges by the repair engine's own fill (checked against the film's grain),
// at edges by the live heal of a brush stroke (checked for writes that move
// the film, for barriers, and by the crossing referee). Sections run in
// waves whose windows lie far enough apart to share the image without locks.

#include "heal/LintRoller.h"
#include "platform/DebugLog.h"
#include "imaging/EnginePixels.h"
#include "platform/Dispatch.h"
#include "platform/UserDefaults.h"
#include "repair/core/FilmTests.h"
#include "repair/core/Knobs.h"
#include "repair/core/MaskOps.h"
#include "repair/core/PixelToolkit.h"
#include "repair/matching/PassSupport.h"
#include "repair/matching/SectionReheal.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <map>
#include <mutex>
#include <semaphore>
#include <thread>

namespace derodedo::Inpainter {
namespace {

using detail::fmt;

// One section of a long mark.
struct Job {
    // The window in image pixels: left, top, width and height. It lies inside the image and is at
    // most 512 px a side, smaller where the image itself is smaller.
    int x0 = 0, y0 = 0, cw = 0, ch = 0;
    // Image indices (y * width + x), not window indices; every pixel here lies inside the window,
    // which cropIndex relies on.
    std::vector<int> section;
    int cx = 0, cy = 0;
    bool isShort = false;
};

// What one job reports. The plain branch sets sections, a written brush answer sets brushedEdge,
// and a first repair kept by the brush stages sets skippedEdge. All three stay 0 for a short mark
// off a hard edge and for a plain fill that fails.
struct JobResult {
    int sections = 0;
    int skippedEdge = 0;
    int brushedEdge = 0;
    // Image indices of the pixels written beyond the mask, which the caller of the pass gets as
    // absorbed.
    PixelSet reach;
};

// A brush answer the brush pipeline refused, handed to the plain branch.
struct RefusedAnswer {
    // Entries keep the window indices of the brush answer, and nearBand is laid out on the same
    // window, so both can be used only with the job that produced them.
    std::vector<LiveHeal::Patch8> p8;
    std::vector<LiveHeal::Patch16> p16;
    Mask nearBand;
};

// The first repair of a window, served to the live heal as the already
// repaired picture around the stroke.
class CropSource final : public CleanedSource {
public:
    // Keeps references to the crops, not copies, so the crops must outlive this object;
    // healAsBrush keeps both alive for the length of the call.
    CropSource(const Bytes& rgba, const Words* rgba16, int w, int h) : rgba_(rgba), rgba16_(rgba16), w_(w), h_(h) {}
    std::optional<CleanedWindow> cleanedPixels(std::int64_t x0, std::int64_t y0, std::int64_t cw, std::int64_t ch,
                                               bool deep) const override {
        // A request that reaches past the window gets no answer rather than a clipped one, so the
        // index arithmetic below needs no further checks.
        if (x0 < 0 || y0 < 0 || cw <= 0 || ch <= 0 || x0 + cw > w_ || y0 + ch > h_) return std::nullopt;
        CleanedWindow out;
        out.rgba.resize(static_cast<std::size_t>(cw * ch) * 4);
        if (deep) out.rgba16.emplace(out.rgba.size());
        for (std::int64_t y = 0; y < ch; ++y)
            for (std::int64_t i = 0; i < cw * 4; ++i) {
                const std::size_t src = static_cast<std::size_t>((y0 + y) * w_ * 4 + x0 * 4 + i);
                const std::size_t dst = static_cast<std::size_t>(y * cw * 4 + i);
                if (deep) {
                    // Without a 16-bit crop the 8-bit value is widened by 257, which maps 255 to
                    // 65535 and survives the shift back: 200 becomes 51400, and 51400 >> 8 is 200
                    // again.
                    const std::uint16_t v = rgba16_ ? (*rgba16_)[src] : static_cast<std::uint16_t>(rgba_[src] * 257);
                    (*out.rgba16)[dst] = v;
                    // On a deep request the 8-bit picture is derived from the 16-bit one, so the
                    // two returned pictures agree.
                    out.rgba[dst] = static_cast<std::uint8_t>(v >> 8);
                } else {
                    out.rgba[dst] = rgba_[src];
                }
            }
        return out;
    }

private:
    const Bytes& rgba_;
    const Words* rgba16_;
    int w_, h_;
};

// A value that is missing or does not parse as a number gives the default, so a mistyped setting
// behaves like none.
double envNumber(const char* key, double def) {
    if (auto v = envValue(key))
        if (auto parsed = parseRealText(*v)) return *parsed;
    return def;
}

// Everything a job reads besides its own record.
struct Shared {
    // The pointers are borrowed from sectionReheal's arguments and are read by several jobs at
    // once, so nothing behind them may change while jobs run. original16 is set only when deep is
    // true.
    int width = 0, height = 0;
    bool deep = false;
    const Bytes* original = nullptr;
    const Words* original16 = nullptr;
    const Mask* mask = nullptr;
    InpaintModel* lama = nullptr;
    std::function<bool(int)> erasedAt;
};

// Heals one section and is used for a single run. It copies its window from the shared image,
// decides between the brush pipeline and the plain branch, and writes the chosen pixels straight
// back. The image, the job and the continue check are held by reference and must outlive the
// runner.
class JobRunner {
public:
    JobRunner(const Shared& s, const Job& job, Bytes* outP, Words* out16P, const ShouldContinue& cont)
        : s_(s), job_(job), out_(*outP), out16_(out16P), cont_(cont) {}
    JobResult run();

private:
    // Image index to window index; p must lie in the window. With width 1000 and a 512-wide window
    // at 100,50, the pixel 130,60 has p = 60130 and gives 10 * 512 + 30 = 5150.
    std::size_t cropIndex(int p) const {
        return static_cast<std::size_t>(p / s_.width - job_.y0) * job_.cw + (p % s_.width - job_.x0);
    }
    // The inverse of cropIndex: in the same example 5150 is row 10, column 30 of the window, and
    // so 60 * 1000 + 130 = 60130 in the image. q must be below cw * ch.
    int imageIndex(std::size_t q) const {
        return (job_.y0 + static_cast<int>(q) / job_.cw) * s_.width + job_.x0 + static_cast<int>(q) % job_.cw;
    }
    // Both indices count pixels, not bytes. Alpha is left out, so a pixel that differs only there
    // counts as unchanged.
    bool sameRGB(const Bytes& a, std::size_t ia, const Bytes& b, std::size_t ib) const {
        return a[ia * 4] == b[ib * 4] && a[ia * 4 + 1] == b[ib * 4 + 1] && a[ia * 4 + 2] == b[ib * 4 + 2];
    }
    JobResult keptFirst() const;
    JobResult brushPipeline(bool& toPlain, std::optional<RefusedAnswer>& refused);

    // Stages of the brush pipeline.
    // The window's first repair and scan (16-bit twins on a deep run).
    struct BrushCrops {
        Bytes first, scan;
        Words first16, scan16;
    };
    // The answer's entries on the mark (near band) and beyond it, and how
    // far those beyond move the film's luma.
    struct OutsideWrites {
        int m = 0, l = 0;
        double meanOut = 0;
    };
    // What the limit on outside writes makes of the answer.
    struct OutsideVerdict {
        bool confined = false, refused = false;
    };
    // Unlike crop_, which mixes the two, these are the pure current image and the pure scan of the
    // same window.
    BrushCrops brushCrops() const;
    LiveHeal::FillResult healAsBrush(const BrushCrops& crops, const std::vector<int>& sectionList) const;
    Mask nearBand(const std::vector<int>& sectionList) const;
    OutsideWrites outsideWrites(const LiveHeal::FillResult& answer, const Mask& near, const Bytes& scan) const;
    OutsideVerdict outsideLimit(const OutsideWrites& ow, bool edgeAll) const;
    bool onBarrier(const OutsideWrites& ow, bool edgeAll) const;
    bool firstRepairWins(const LiveHeal::FillResult& answer) const;
    // The mean step, per channel, from the section's fill (the first
    // repair's, or with `brush` the brush answer's where it writes) to its
    // film neighbours.
    double rimStep(const LiveHeal::FillResult& answer, bool brush) const;
    JobResult writeBrushAnswer(const LiveHeal::FillResult& answer, const Mask& near, bool confined,
                               const OutsideWrites& ow);

    JobResult plainBranch(const std::optional<RefusedAnswer>& refused);

    const Shared& s_;
    const Job& job_;
    Bytes& out_;
    Words* out16_;
    const ShouldContinue& cont_;
    // The window as run() prepares it: the current image with the section's own pixels put back to
    // the scan. local_ marks those pixels, and the min and max fields are their inclusive box in
    // window coordinates.
    Bytes crop_;
    Words crop16_;
    Mask local_;
    int minX_ = 0, minY_ = 0, maxX_ = 0, maxY_ = 0;
};

// Ends an edge section without writing: the shared image already holds the first repair, so doing
// nothing keeps it.
JobResult JobRunner::keptFirst() const {
    dlog("reheal: edge section at " + std::to_string(job_.cx) + "," + std::to_string(job_.cy) +
         " not healed by the brush pipeline, first repair kept");
    JobResult r;
    r.skippedEdge = 1;
    return r;
}

// Prepares the window, then routes the section. A hard edge sends it to the brush pipeline, which
// may pass it on to the plain branch; off an edge a long mark goes to the plain branch directly
// and a short mark is left as it is.
JobResult JobRunner::run() {
    const int cw = job_.cw, ch = job_.ch, W = s_.width;
    const std::size_t cells = static_cast<std::size_t>(cw) * ch;
    crop_.resize(cells * 4);
    if (s_.deep) crop16_.resize(cells * 4);
    for (int y = 0; y < ch; ++y) {
        // The copy comes from the image being repaired, not from the scan, so the section sees
        // other sections' and marks' repairs as its surroundings, including what earlier waves
        // wrote.
        const std::size_t src = (static_cast<std::size_t>(job_.y0 + y) * W + job_.x0) * 4;
        std::copy_n(out_.begin() + static_cast<std::ptrdiff_t>(src), cw * 4, crop_.begin() + static_cast<std::ptrdiff_t>(y) * cw * 4);
        if (s_.deep)
            std::copy_n(out16_->begin() + static_cast<std::ptrdiff_t>(src), cw * 4,
                        crop16_.begin() + static_cast<std::ptrdiff_t>(y) * cw * 4);
    }
    local_.assign(cells, 0);
    // The box starts inverted so that the first pixel sets all four sides; makeJob guarantees at
    // least 20 pixels, so it does not stay that way.
    minX_ = cw;
    minY_ = ch;
    maxX_ = maxY_ = -1;
    for (int p : job_.section) {
        const std::size_t q = cropIndex(p);
        local_[q] = 1;
        for (int c = 0; c < 4; ++c) {
            // Only this section goes back to the scan. The rest of the mark inside the window
            // keeps its first repair, and as local_ is 0 there, it counts as surroundings in this
            // window.
            crop_[q * 4 + c] = (*s_.original)[static_cast<std::size_t>(p) * 4 + c];
            if (s_.deep) crop16_[q * 4 + c] = (*s_.original16)[static_cast<std::size_t>(p) * 4 + c];
        }
        const int x = static_cast<int>(q) % cw, y = static_cast<int>(q) / cw;
        minX_ = std::min(minX_, x);
        maxX_ = std::max(maxX_, x);
        minY_ = std::min(minY_, y);
        maxY_ = std::max(maxY_, y);
    }
    const int count = static_cast<int>(job_.section.size());
    const Box box{minX_, minY_, maxX_, maxY_, count};
    bool edge = straddlesEdge(crop_, cw, ch, local_, box, false);
    bool plain = false;
    if (!edge) {
        // This setting skips the softer ring test, but only for long marks. A short mark still
        // needs the test, since without an edge it is not healed here at all.
        if (envIs("DERODEDO_REHEAL_SOFTEDGE", "0") && !job_.isShort) {
            plain = true;
        } else {
            // The second edge test looks at the brightness of a thin ring around the section,
            // which can show an edge that straddlesEdge did not report. The section's own pixels
            // are left out, as they hold the defect.
            const Mask ringMask = dilate(local_, cw, ch, 2);
            std::vector<float> ring;
            for (std::size_t q = 0; q < cells; ++q)
                if (ringMask[q] && !local_[q])
                    ring.push_back((static_cast<float>(crop_[q * 4]) + crop_[q * 4 + 1] + crop_[q * 4 + 2]) / 3.0f);
            // With fewer than 24 ring pixels the percentiles say little, and the section counts as
            // off an edge.
            if (ring.size() >= 24) {
                std::sort(ring.begin(), ring.end());
                const std::size_t n = ring.size();
                // The spread between the 10th and 90th percentile, so a few outliers do not make
                // an edge. For 100 values it is ring[90] - ring[10]; for 24 it is ring[21] -
                // ring[2]. A spread of 40 levels already counts.
                edge = ring[9 * n / 10] - ring[n / 10] >= 40;
            }
            if (!edge) {
                if (job_.isShort) {
                    dlog("reheal: short mark at " + std::to_string(job_.cx) + "," + std::to_string(job_.cy) + " (" +
                         std::to_string(count) + " px) not on a hard edge, left");
                    // The empty result adds nothing to the totals, though the mark itself was
                    // counted when it was cut.
                    return {};
                }
                plain = true;
            }
        }
    }
    std::optional<RefusedAnswer> refused;
    if (!plain) {
        // With the brush pipeline switched off, a section on an edge is not given to the plain
        // branch instead; its first repair stands.
        if (!brushPipelineAtEdges()) return keptFirst();
        bool toPlain = false;
        JobResult r = brushPipeline(toPlain, refused);
        // toPlain stays false when the pipeline settled the section, whether by writing its answer
        // or by keeping the first repair. It comes back true only for a barrier or a refused
        // answer.
        if (!toPlain) return r;
    }
    return plainBranch(refused);
}

// Must run before this job writes anything, because the first crop is read from the shared image
// and stands for the repair as it was.
JobRunner::BrushCrops JobRunner::brushCrops() const {
    const int cw = job_.cw, ch = job_.ch, W = s_.width;
    const std::size_t cells = static_cast<std::size_t>(cw) * ch;
    BrushCrops c;
    c.first.resize(cells * 4);
    c.scan.resize(cells * 4);
    if (s_.deep) {
        c.first16.resize(cells * 4);
        c.scan16.resize(cells * 4);
    }
    for (int y = 0; y < ch; ++y)
        for (int i = 0; i < cw * 4; ++i) {
            const std::size_t src = (static_cast<std::size_t>(job_.y0 + y) * W + job_.x0) * 4 + static_cast<std::size_t>(i);
            const std::size_t dst = static_cast<std::size_t>(y) * cw * 4 + static_cast<std::size_t>(i);
            c.first[dst] = out_[src];
            c.scan[dst] = (*s_.original)[src];
            if (s_.deep) {
                c.first16[dst] = (*out16_)[src];
                c.scan16[dst] = (*s_.original16)[src];
            }
        }
    return c;
}

// The window is passed as if it were a whole image of cw by ch pixels with its origin at 0,0. That
// is why the section list must hold window indices, and why the answer's entries are read as
// window indices and go through imageIndex before they are written.
LiveHeal::FillResult JobRunner::healAsBrush(const BrushCrops& crops, const std::vector<int>& sectionList) const {
    const int cw = job_.cw, ch = job_.ch;
    const CropSource cleaned(crops.first, s_.deep ? &crops.first16 : nullptr, cw, ch);
    return LiveHeal::fill(0, 0, cw, ch, cw, ch, crops.scan, s_.deep ? &crops.scan16 : nullptr, sectionList,
                          {.cleaned = &cleaned,
                           .deep = s_.deep,
                           .traceConnected = true,
                           .lama = s_.lama,
                           .brushFootprint = false,
                           .status = [](const std::string&) {}});
}

// The section widened by one pixel in all eight directions and clipped at the window. The extra
// pixel lets the soft rim of the mark count as the mark, not as film.
Mask JobRunner::nearBand(const std::vector<int>& sectionList) const {
    const int cw = job_.cw, ch = job_.ch;
    Mask near(static_cast<std::size_t>(cw) * ch, 0);
    for (int q : sectionList) {
        const int x = q % cw, y = q / cw;
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx) {
                const int xx = x + dx, yy = y + dy;
                if (xx >= 0 && yy >= 0 && xx < cw && yy < ch) near[static_cast<std::size_t>(yy) * cw + xx] = 1;
            }
    }
    return near;
}

// Splits the answer into entries on the near band and the rest, and measures how far the rest
// would move the scan. An entry whose index falls outside the window counts with the rest but has
// no scan pixel to compare with, so it adds nothing to the sums.
JobRunner::OutsideWrites JobRunner::outsideWrites(const LiveHeal::FillResult& answer, const Mask& near,
                                                  const Bytes& scan) const {
    const std::size_t cells = near.size();
    auto inNear = [&](int q) { return q >= 0 && static_cast<std::size_t>(q) < cells && near[static_cast<std::size_t>(q)]; };
    OutsideWrites ow;
    int& m = ow.m;
    int& l = ow.l;
    if (s_.deep) {
        // The counts use the list of the depth being repaired, while the luma shift below is
        // measured on the 8-bit entries in both cases.
        for (const auto& e : answer.patches16) (inNear(e.index) ? m : l) += 1;
    } else {
        for (const auto& e : answer.patches8) (inNear(e.index) ? m : l) += 1;
    }
    double sumAbs = 0, sumSigned = 0;
    int moved = 0;
    for (const auto& e : answer.patches8) {
        if (inNear(e.index) || e.index < 0 || static_cast<std::size_t>(e.index) >= cells) continue;
        const std::size_t k = static_cast<std::size_t>(e.index) * 4;
        // Luma of the written colour less luma of the scan at the same pixel, with the weights
        // 0.299, 0.587 and 0.114. The reference is the untouched film, not the first repair.
        const double delta = (0.299 * e.r + 0.587 * e.g + 0.114 * e.b) -
                             (0.299 * scan[k] + 0.587 * scan[k + 1] + 0.114 * scan[k + 2]);
        // Absolute shifts decide, because a lightening of 20 and a darkening of 20 would cancel
        // out in the signed mean. The signed mean goes to the log only and shows a general drift.
        sumAbs += std::fabs(delta);
        sumSigned += delta;
        if (std::fabs(delta) > 20) ++moved;
    }
    ow.meanOut = l > 0 ? sumAbs / l : 0;
    const double signedOut = l > 0 ? sumSigned / l : 0;
    if (l > 0)
        dlog(fmt("reheal: edge section at %d,%d outside writes: mean |delta| %.1f signed %+.1f, %d of %d moved > 20 levels",
                 job_.cx, job_.cy, ow.meanOut, signedOut, moved, l));
    return ow;
}

// Compares the mean shift with the limit, 18 levels by default. Outside writes that move the film
// by 10, 20 and 30 levels have a mean of 20 and exceed it. A limit of 0 or less switches the test
// off, and so does edgeAll.
JobRunner::OutsideVerdict JobRunner::outsideLimit(const OutsideWrites& ow, bool edgeAll) const {
    const double limit = envNumber("DERODEDO_REHEAL_OUTMAX", 18);
    OutsideVerdict v;
    if (ow.l > 0 && limit > 0 && !edgeAll && ow.meanOut > limit) {
        if (envIs("DERODEDO_REHEAL_OUTMODE", "confine")) {
            dlog(fmt("reheal: edge section at %d,%d: outside writes dropped (mean |delta| %.1f > %.0f); %d px on the "
                     "mark kept",
                     job_.cx, job_.cy, ow.meanOut, limit, ow.m));
            // Confining keeps the answer but drops its entries beyond the near band when it is
            // written; the section does not go to the plain branch for this reason.
            v.confined = true;
        } else {
            dlog(fmt("reheal: edge section at %d,%d: brush answer refused, outside writes move the film %.1f > %.0f "
                     "levels; plain branch",
                     job_.cx, job_.cy, ow.meanOut, limit));
            v.refused = true;
        }
    }
    return v;
}

// Detects an answer that went mostly beside the mark where the film around it is nearly black or
// white. Three signs must come together first: more entries beyond the near band than on it, a
// first repair that changed less than half of the section, and edgeAll off. Only then is the ring
// examined.
bool JobRunner::onBarrier(const OutsideWrites& ow, bool edgeAll) const {
    const int W = s_.width, H = s_.height;
    const int count = static_cast<int>(job_.section.size());
    int firstChanged = 0;
    // The first repair is read from the shared image, so this count holds only while the job has
    // not yet written. Of 100 pixels, 49 changed lets the test go on and 50 ends it.
    for (int p : job_.section)
        if (!sameRGB(out_, static_cast<std::size_t>(p), *s_.original, static_cast<std::size_t>(p))) ++firstChanged;
    if (!(ow.m < ow.l && !edgeAll && 2 * firstChanged < count)) return false;
    long long N = 0, B = 0;
    for (int p : job_.section) {
        const int x = p % W, y = p / W;
        for (int yy = std::max(0, y - 3); yy <= std::min(H - 1, y + 3); ++yy)
            for (int xx = std::max(0, x - 3); xx <= std::min(W - 1, x + 3); ++xx) {
                const int q = yy * W + xx;
                // Any mark's pixels are left out, not just this section's. A film pixel near
                // several section pixels is counted once for each of them, so N and B are weighted
                // counts, not numbers of distinct pixels.
                if ((*s_.mask)[static_cast<std::size_t>(q)]) continue;
                ++N;
                const double lq = luma(*s_.original, q);
                if (lq < 16 || lq > 244) ++B;
            }
    }
    // Extreme pixels must make up more than a twentieth: 51 of 1000 is a barrier, 50 of 1000 is
    // not. N is 0 when the mask covers the whole neighbourhood, and then there is no barrier to
    // find.
    if (!(N > 0 && static_cast<double>(B) / static_cast<double>(N) > 0.05)) return false;
    dlog("reheal: edge section at " + std::to_string(job_.cx) + "," + std::to_string(job_.cy) +
         ": brush pipeline wrote " + std::to_string(ow.l) + " px outside against " + std::to_string(ow.m) +
         " inside, first repair left it, ring on a barrier (" + std::to_string(B) + " of " + std::to_string(N) +
         ")—plain branch instead");
    return true;
}

// Averages the colour step from section pixels to their four direct neighbours on unmasked film. A
// fill of 100,100,100 beside film of 110,104,97 gives (10 + 4 + 3) / 3, about 5.7 levels. A lower
// value means a smoother join.
double JobRunner::rimStep(const LiveHeal::FillResult& answer, bool brush) const {
    const std::size_t cells = static_cast<std::size_t>(job_.cw) * job_.ch;
    std::vector<std::array<int, 3>> written;
    if (brush) {
        // A red value of -1 marks a pixel the brush answer does not write, since real values start
        // at 0.
        written.assign(cells, {-1, -1, -1});
        for (const auto& e : answer.patches8)
            if (e.index >= 0 && static_cast<std::size_t>(e.index) < cells)
                written[static_cast<std::size_t>(e.index)] = {e.r, e.g, e.b};
    }
    const int W = s_.width, H = s_.height;
    double sum = 0;
    long long pairs = 0;
    for (int p : job_.section) {
        const std::size_t k = static_cast<std::size_t>(p) * 4;
        std::array<int, 3> fill{out_[k], out_[k + 1], out_[k + 2]};
        // Where the brush answer has no entry the first repair would stay visible, so that is the
        // colour to judge.
        if (brush && written[cropIndex(p)][0] >= 0) fill = written[cropIndex(p)];
        const int x = p % W, y = p / W;
        for (const auto& [dx, dy] : {std::pair{1, 0}, std::pair{-1, 0}, std::pair{0, 1}, std::pair{0, -1}}) {
            const int u = x + dx, v = y + dy;
            if (u < 0 || v < 0 || u >= W || v >= H) continue;
            const std::size_t q = static_cast<std::size_t>(v) * W + u;
            // Neighbours under the mask are passed over, because only the scan of unmasked film
            // serves as reference. The choice of pairs does not depend on the brush flag, so both
            // calls in firstRepairWins average over the same pairs.
            if ((*s_.mask)[q]) continue;
            for (std::size_t c = 0; c < 3; ++c) sum += std::abs(fill[c] - (*s_.original)[q * 4 + c]);
            ++pairs;
        }
    }
    // A section with no film neighbour yields 0 for both fills, which firstRepairWins treats as a
    // tie.
    return pairs > 0 ? sum / (3.0 * static_cast<double>(pairs)) : 0;
}

// True keeps the first repair and discards the brush answer. The referee's verdict comes first;
// the rim comparison steps in only for a short mark without one. A long mark without a verdict
// gets the brush answer.
bool JobRunner::firstRepairWins(const LiveHeal::FillResult& answer) const {
    const auto verdict = crossingReferee(job_.section, s_.width, s_.height, *s_.mask, *s_.original, out_.data(),
                                         answer.patches8, job_.x0, job_.y0, job_.cw);
    if (!verdict && job_.isShort) {
        // A short mark that no line crosses lengthwise has no referee: the
        // answer that meets the film at the mark's rim the more smoothly
        // stays. The first repair already chose among its fills by the
        // hole's own test; a brush answer painted lighter or darker than the
        // film shows as a step all round.
        const double first = rimStep(answer, false), brush = rimStep(answer, true);
        // The first repair must be strictly smoother. On a tie, such as 4.0 against 4.0, the brush
        // answer stays.
        if (!(first < brush)) return false;
        dlog(fmt("reheal: edge section at %d,%d: first repair kept, it meets the film at the mark's rim more "
                 "smoothly (%.1f against the brush answer's %.1f levels)",
                 job_.cx, job_.cy, first, brush));
        return true;
    }
    if (!(verdict && verdict->firstWins)) return false;
    dlog(fmt("reheal: edge section at %d,%d: first repair kept, nearer the line across the mark (%.1f against "
             "the brush answer's %.1f levels, %d px)",
             job_.cx, job_.cy, verdict->firstErr, verdict->brushErr, verdict->n));
    return true;
}

// Copies the answer into the shared image. Every entry, 8-bit or 16-bit, passes the same filter,
// so both depths obey the same rules about where they may write. Alpha is left as it was.
JobResult JobRunner::writeBrushAnswer(const LiveHeal::FillResult& answer, const Mask& near, bool confined,
                                      const OutsideWrites& ow) {
    const std::size_t cells = near.size();
    JobResult result;
    auto place = [&](int q, auto write) {
        if (q < 0 || static_cast<std::size_t>(q) >= cells) return;
        if (confined && !near[static_cast<std::size_t>(q)]) return;
        const int p = imageIndex(static_cast<std::size_t>(q));
        // On the mask an entry is written freely. Beyond it, a pixel for which erasedAt answers
        // true is left alone, and the others are recorded in reach so that the caller learns which
        // film pixels changed.
        if (!(*s_.mask)[static_cast<std::size_t>(p)]) {
            if (s_.erasedAt && s_.erasedAt(p)) return;
            result.reach.insert(p);
        }
        write(static_cast<std::size_t>(p) * 4);
    };
    for (const auto& e : answer.patches8)
        place(e.index, [&](std::size_t k) {
            out_[k] = e.r;
            out_[k + 1] = e.g;
            out_[k + 2] = e.b;
        });
    if (s_.deep)
        for (const auto& e : answer.patches16)
            place(e.index, [&](std::size_t k) {
                (*out16_)[k] = e.r;
                (*out16_)[k + 1] = e.g;
                (*out16_)[k + 2] = e.b;
            });
    // The counts are those of the answer as it came, taken before confining and the erased check,
    // so fewer pixels may really have been written.
    dlog("reheal: edge section at " + std::to_string(job_.cx) + "," + std::to_string(job_.cy) +
         " run through the brush pipeline, " + std::to_string(ow.m) + " px on the mark, " + std::to_string(ow.l) +
         " beyond it (claimed)");
    result.brushedEdge = 1;
    return result;
}

// Heals the window as a stroke, then puts the answer through the outside limit, the barrier test
// and the referee. Nothing is written until the last line, so each earlier exit leaves the first
// repair intact, and the tests can still read it from the shared image.
JobResult JobRunner::brushPipeline(bool& toPlain, std::optional<RefusedAnswer>& refusedOut) {
    // 1 … 4. The window healed as a brush stroke along the section.
    const BrushCrops crops = brushCrops();
    std::vector<int> sectionList;
    sectionList.reserve(job_.section.size());
    for (int p : job_.section) sectionList.push_back(static_cast<int>(cropIndex(p)));
    const LiveHeal::FillResult answer = healAsBrush(crops, sectionList);
    // On a deep run the 16-bit entries decide whether there is an answer, otherwise the 8-bit
    // ones.
    const bool relevantEmpty = s_.deep ? answer.patches16.empty() : answer.patches8.empty();
    if (answer.kind != LiveHeal::FillResult::Kind::patches || relevantEmpty) return keptFirst();

    // 5 … 7. The near band, what the answer writes beyond it, and the limit
    // on how far those writes may move the film.
    const Mask near = nearBand(sectionList);
    const OutsideWrites ow = outsideWrites(answer, near, crops.scan);
    // This switch turns off the outside limit, the barrier test and the referee together, so any
    // answer that has entries is written in full, save for the index and erased checks.
    const bool edgeAll = envIs("DERODEDO_REHEAL_EDGE_ALL", "1");
    const OutsideVerdict verdict = outsideLimit(ow, edgeAll);
    // Copies the entries and the band, because both belong to this call and the plain branch runs
    // after it has returned.
    auto handOver = [&]() {
        RefusedAnswer r;
        r.p8 = answer.patches8;
        r.p16 = answer.patches16;
        r.nearBand = near;
        return r;
    };

    // 8 … 10. A ring on a barrier, or a refused answer, goes to the plain
    // branch (with the refused answer handed over).
    if (onBarrier(ow, edgeAll) || verdict.refused) {
        // Only a refused answer is handed over. When the barrier alone sends the section on, the
        // plain branch has no brush answer to fall back on.
        if (verdict.refused) refusedOut = handOver();
        toPlain = true;
        return {};
    }

    // 11 … 13. The referee, then the answer written.
    if (!edgeAll && !envIs("DERODEDO_REHEAL_REFEREE", "0") && firstRepairWins(answer)) {
        // Counted as skipped, like keptFirst, but without its log line, as firstRepairWins has
        // already logged the reason.
        JobResult r;
        r.skippedEdge = 1;
        return r;
    }
    return writeBrushAnswer(answer, near, verdict.confined, ow);
}

// Fills the section with the engine, compares the grain of that fill with the film's, and writes
// it unless the first repair comes nearer. If a refused brush answer was handed over and the
// section is still almost the same as the scan afterwards, the on-mark part of that answer is used
// instead.
JobResult JobRunner::plainBranch(const std::optional<RefusedAnswer>& refused) {
    const int cw = job_.cw, ch = job_.ch;
    const std::optional<Result> fill =
        inpaint(crop_, s_.deep ? &crop16_ : nullptr, cw, ch, local_,
                {.brushMask = &local_, .lama = s_.lama, .allowSegments = false, .shouldContinue = cont_});
    // No fill, or below one of the wrong size, leaves the first repair in place and does not count
    // as a section. A refused answer is then not used either.
    if (!fill) return {};
    const std::size_t cells = static_cast<std::size_t>(cw) * ch;
    if (fill->rgba.size() != cells * 4) return {};
    // A 16-bit fill of the wrong size is treated as absent, and the 16-bit image then keeps what
    // it had for this section.
    const Words* fill16 = fill->rgba16 && fill->rgba16->size() == cells * 4 ? &*fill->rgba16 : nullptr;

    bool accept = true;
    if (rehealGrainCheck()) {
        // The box around the section is widened by 12 px to take in film. It stops at cw - 2 and
        // ch - 2 because each pixel is compared with its right and lower neighbour, which must
        // still lie in the window.
        const int gx0 = std::max(minX_ - 12, 0), gx1 = std::min(maxX_ + 12, cw - 2);
        const int gy0 = std::max(minY_ - 12, 0), gy1 = std::min(maxY_ + 12, ch - 2);
        long long fillSum = 0, filmSum = 0, firstSum = 0;
        long long sectionPairs = 0, filmPairs = 0, firstPairs = 0;
        // Grain is measured on the sum of the three channels, so the values are three times the
        // mean levels; the log divides them by 3.
        auto S = [](const Bytes& b, std::size_t k) { return static_cast<int>(b[k]) + b[k + 1] + b[k + 2]; };
        for (int y = gy0; y <= gy1; ++y)
            for (int x = gx0; x <= gx1; ++x) {
                const std::size_t q = static_cast<std::size_t>(y) * cw + x;
                for (const std::size_t q2 : {q + 1, q + static_cast<std::size_t>(cw)}) {
                    // Pairs with one pixel in the section and one outside are not counted, since
                    // they would measure the join and not the grain.
                    const bool a = local_[q], b = local_[q2];
                    if (a && b) {
                        fillSum += std::abs(S(fill->rgba, q * 4) - S(fill->rgba, q2 * 4));
                        ++sectionPairs;
                        // The first repair is read from the shared image, which this job has not
                        // written yet; crop_ cannot serve here, as it holds the scan inside the
                        // section.
                        const std::size_t p1 = static_cast<std::size_t>(imageIndex(q)) * 4;
                        const std::size_t p2 = static_cast<std::size_t>(imageIndex(q2)) * 4;
                        firstSum += std::abs(S(out_, p1) - S(out_, p2));
                        ++firstPairs;
                    } else if (!a && !b && !(*s_.mask)[static_cast<std::size_t>(imageIndex(q))] &&
                               !(*s_.mask)[static_cast<std::size_t>(imageIndex(q2))]) {
                        // Film pairs need both pixels off the whole mask, not merely off this
                        // section, so that repaired pixels of the mark do not pass for film.
                        filmSum += std::abs(S(crop_, q * 4) - S(crop_, q2 * 4));
                        ++filmPairs;
                    }
                }
            }
        if (filmPairs < 200 || sectionPairs < 40) {
            // With fewer than 200 film pairs or 40 section pairs the means are too noisy to judge
            // by, and the new fill is accepted unmeasured. This exit also keeps the divisions
            // below away from zero.
            dlog("reheal: section at " + std::to_string(job_.cx) + "," + std::to_string(job_.cy) +
                 " grain not measured (n " + std::to_string(sectionPairs) + "/" + std::to_string(filmPairs) + ")");
        } else {
            const double grain = static_cast<double>(fillSum) / sectionPairs;
            const double film = static_cast<double>(filmSum) / filmPairs;
            const double firstG = static_cast<double>(firstSum) / firstPairs;
            dlog(fmt("reheal: section at %d,%d grain %.1f, film %.1f, first repair %.1f (n %lld/%lld)", job_.cx, job_.cy,
                     grain / 3, film / 3, firstG / 3, sectionPairs, filmPairs));
            // A fill is suspect when it is more than 8 % smoother or rougher than the film. The
            // rough side can be switched off.
            const bool suspect = grain < 0.92 * film || (!envIs("DERODEDO_REHEAL_ROUGH", "0") && grain > 1.08 * film);
            // Being suspect is not enough: the first repair must also be nearer the film. With
            // film 10 and fill 8, a first repair of 9 is kept (1 against 2), while one of 6 gives
            // way to the fill (4 against 2).
            if (suspect && std::fabs(firstG - film) < std::fabs(grain - film)) {
                dlog(fmt("reheal: section at %d,%d kept the first repair, grain %.1f against film %.1f (first repair "
                         "%.1f)",
                         job_.cx, job_.cy, grain / 3, film / 3, firstG / 3));
                accept = false;
            }
        }
    }
    if (accept) {
        const bool revert = revertUntouched();
        for (int p : job_.section) {
            const std::size_t q = cropIndex(p);
            const std::size_t k = static_cast<std::size_t>(p) * 4;
            bool untouched = sameRGB(fill->rgba, q, *s_.original, static_cast<std::size_t>(p));
            // On a deep run a fill that differs only in the low bits has changed the pixel, so the
            // 16-bit values must match as well before it counts as untouched.
            if (untouched && s_.deep && fill16)
                for (int c = 0; c < 3; ++c)
                    if ((*fill16)[q * 4 + c] != (*s_.original16)[k + c]) untouched = false;
            if (untouched) {
                // Where the fill merely repeats the scan, the first repair stays by default,
                // because writing the scan would bring the defect back. The revert setting asks
                // for exactly that and restores all four channels.
                if (!revert) continue;
                for (int c = 0; c < 4; ++c) {
                    out_[k + c] = (*s_.original)[k + c];
                    if (s_.deep) (*out16_)[k + c] = (*s_.original16)[k + c];
                }
                continue;
            }
            for (int c = 0; c < 4; ++c) {
                out_[k + c] = fill->rgba[q * 4 + c];
                if (s_.deep && fill16) (*out16_)[k + c] = (*fill16)[q * 4 + c];
            }
        }
    }
    JobResult result;
    // The section counts as healed even if the grain check kept the first repair.
    result.sections = 1;
    if (refused) {
        const int count = static_cast<int>(job_.section.size());
        int changed = 0;
        // Counts what the image now shows, whether that is the new fill or a first repair kept by
        // the grain check.
        for (int p : job_.section)
            if (!sameRGB(out_, static_cast<std::size_t>(p), *s_.original, static_cast<std::size_t>(p))) ++changed;
        // Fewer than a tenth changed means the defect is practically still there. Of 200 pixels,
        // 19 changed brings in the refused answer, and 20 does not.
        if (10 * changed < count) {
            int used = 0;
            auto place = [&](int q, auto write) -> bool {
                // The answer was refused for its writes on the film, so only its near-band entries
                // are let through, whatever the confine setting says.
                if (q < 0 || static_cast<std::size_t>(q) >= cells || !refused->nearBand[static_cast<std::size_t>(q)])
                    return false;
                const int p = imageIndex(static_cast<std::size_t>(q));
                const bool outside = !(*s_.mask)[static_cast<std::size_t>(p)];
                if (outside && s_.erasedAt && s_.erasedAt(p)) return false;
                write(static_cast<std::size_t>(p) * 4);
                // The near band reaches one pixel past the section and can leave the mask, so such
                // pixels are reported here too.
                if (outside) result.reach.insert(p);
                return true;
            };
            for (const auto& e : refused->p8)
                if (place(e.index, [&](std::size_t k) {
                        out_[k] = e.r;
                        out_[k + 1] = e.g;
                        out_[k + 2] = e.b;
                    }))
                    ++used;
            // The 16-bit entries follow the same filter but are not added to used, which would
            // otherwise count a pixel twice.
            if (s_.deep)
                for (const auto& e : refused->p16)
                    place(e.index, [&](std::size_t k) {
                        (*out16_)[k] = e.r;
                        (*out16_)[k + 1] = e.g;
                        (*out16_)[k + 2] = e.b;
                    });
            dlog("reheal: edge section at " + std::to_string(job_.cx) + "," + std::to_string(job_.cy) +
                 ": plain branch wrote " + std::to_string(changed) + " of " + std::to_string(count) +
                 " px; the refused brush answer's " + std::to_string(used) + " on-mark px used instead");
        }
    }
    return result;
}

// The section centres of a mark: one per 120-px cell (the mean of its
// pixels there), sorted along the mark's longer side; a short mark has one,
// at the middle of its box.
struct Centre {
    int x, y;
};

// The cells belong to a grid fixed to the image, not to the mark. A line at y = 50 from x = 100 to
// 300 falls into the cells 100-119, 120-239 and 240-300, and its centres are at x = 109, 179 and
// 270.
std::vector<Centre> sectionCentres(const std::vector<int>& comp, const Box& box, int width, bool isShort) {
    const int minX = box.x0, maxX = box.x1, minY = box.y0, maxY = box.y1;
    std::vector<Centre> centres;
    if (!isShort) {
        std::map<std::pair<int, int>, std::array<long long, 3>> cells;
        for (int p : comp) {
            // Holds the sum of x, the sum of y and the pixel count. A cell comes into being with
            // its first pixel, so the count is at least 1 when it divides below.
            auto& cell = cells[{p % width / 120, p / width / 120}];
            cell[0] += p % width;
            cell[1] += p / width;
            cell[2] += 1;
        }
        for (const auto& [key, cell] : cells)
            centres.push_back({static_cast<int>(cell[0] / cell[2]), static_cast<int>(cell[1] / cell[2])});
        const bool byX = maxX - minX >= maxY - minY;
        std::sort(centres.begin(), centres.end(), [&](const Centre& a, const Centre& b) {
            const int ka = byX ? a.x : a.y, kb = byX ? b.x : b.y;
            if (ka != kb) return ka < kb;
            // Equal positions are ordered by pixel index, so the order does not hang on the sort.
            // The order matters, because a later section sees the repairs of earlier ones that
            // overlap it.
            return static_cast<long long>(a.y) * width + a.x < static_cast<long long>(b.y) * width + b.x;
        });
    } else {
        // The whole mark fits into one section: it spans at most 120 px, and makeJob reaches 70 px
        // from this centre on every side.
        centres.push_back({(minX + maxX) / 2, (minY + maxY) / 2});
    }
    return centres;
}

// The section of a mark around one centre in its 512-px window; false when
// the window or the section is too small.
bool makeJob(const std::vector<int>& comp, Centre c, int width, int height, bool isShort, Job& job) {
    // The window is shifted to stay in the image rather than cut off. At width 2000 a centre at x
    // = 1900 gives x0 = 1488 and the full 512 px; an image 300 px wide gives x0 = 0 and cw = 300.
    job.x0 = std::max(0, std::min(c.x - 256, width - 512));
    job.y0 = std::max(0, std::min(c.y - 256, height - 512));
    job.cw = std::min(width - job.x0, 512);
    job.ch = std::min(height - job.y0, 512);
    if (job.cw < 17 || job.ch < 17) return false;
    for (int p : comp) {
        const int x = p % width, y = p / width;
        // 70 px to either side plus the centre make 141 px. Centres 120 px apart therefore share a
        // strip of 21 px, so neighbouring sections overlap and a join does not fall on a bare cut.
        if (std::abs(x - c.x) <= 70 && std::abs(y - c.y) <= 70 && x >= job.x0 && x < job.x0 + job.cw &&
            y >= job.y0 && y < job.y0 + job.ch)
            job.section.push_back(p);
    }
    // The job is unusable after a false return, as its section may be partly filled; the caller
    // drops it. Such pixels keep the first repair unless a neighbouring section covers them.
    if (job.section.size() < 20) return false;
    job.cx = c.x;
    job.cy = c.y;
    job.isShort = isShort;
    return true;
}

// Every long mark of the mask not rebuilt by the rebate pass, cut into its
// sections; counts the marks taken up.
std::vector<Job> cutSections(const Mask& mask, int width, int height, const std::set<int>& rebuilt,
                             const ShouldContinue& shouldContinue, int& marks) {
    const auto comps = LintRoller::components(std::span<const std::uint8_t>(mask), width, height);
    std::vector<Job> jobs;
    for (const auto& comp : comps) {
        // A stop ends the cutting but still returns the jobs made so far; runJobs asks again
        // before it starts them.
        if (!keepGoing(shouldContinue)) break;
        // A rebuilt mark is recognised by its first pixel alone, so rebatePass must name its marks
        // by the same pixel that components puts first.
        if (comp.empty() || rebuilt.count(comp[0])) continue;
        const Box box = pixelBox(comp, width, height);
        const int span = std::max(box.x1 - box.x0 + 1, box.y1 - box.y0 + 1);
        // Long and thin: a span of at least 41 px and at most 30 pixels of area for each pixel of
        // span. A mark of span 100 may have up to 3000 pixels.
        if (!(span >= 41 && static_cast<long long>(comp.size()) <= 30LL * span)) continue;
        const bool isShort = span <= 120;
        if (isShort && !brushPipelineAtEdges()) continue;
        // Counted before the sections are made, so a mark whose sections all turn out too small is
        // still included.
        ++marks;
        for (const Centre& c : sectionCentres(comp, box, width, isShort)) {
            if (!keepGoing(shouldContinue)) break;
            Job job;
            if (!makeJob(comp, c, width, height, isShort, job)) continue;
            jobs.push_back(std::move(job));
        }
    }
    return jobs;
}

// Waves: a job waits for every earlier job whose widened window overlaps.
std::vector<std::vector<std::size_t>> planWaves(const std::vector<Job>& jobs) {
    // A job's wave is one more than the highest wave among earlier jobs it conflicts with, or 0
    // without any. Overlapping jobs thus run in the order they were cut, as they would on a single
    // lane.
    std::vector<int> wave(jobs.size(), 0);
    int waveCount = 0;
    for (std::size_t i = 0; i < jobs.size(); ++i) {
        int w = 0;
        for (std::size_t j = 0; j < i; ++j) {
            const Job &a = jobs[i], &b = jobs[j];
            // Both windows are widened by 64 px, so a gap under 128 px is a conflict. For windows
            // 512 px wide in one row at x0 = 0, 600 and 1300, the gaps are 88 and 188: the second
            // waits in wave 1, while the third joins the first in wave 0. Jobs read and write the
            // shared image within their own windows, which is what makes this spacing enough.
            if (a.x0 - 64 < b.x0 + b.cw + 64 && b.x0 - 64 < a.x0 + a.cw + 64 && a.y0 - 64 < b.y0 + b.ch + 64 &&
                b.y0 - 64 < a.y0 + a.ch + 64)
                w = std::max(w, wave[j] + 1);
        }
        wave[i] = w;
        waveCount = std::max(waveCount, w + 1);
    }
    std::vector<std::vector<std::size_t>> waves(static_cast<std::size_t>(waveCount));
    for (std::size_t i = 0; i < jobs.size(); ++i) waves[static_cast<std::size_t>(wave[i])].push_back(i);
    return waves;
}

// What the jobs report, added up.
struct Totals {
    // Refers to the caller's counters and set without a lock; runJobs calls add on its own thread,
    // outside the concurrent part.
    RehealCounts& counts;
    PixelSet& absorbed;
    int skipped = 0, brushed = 0;
    void add(const JobResult& r) {
        counts.sections += r.sections;
        skipped += r.skippedEdge;
        brushed += r.brushedEdge;
        absorbed.insert(r.reach.begin(), r.reach.end());
    }
};

// The jobs run on the image in place: wave by wave on up to L lanes when
// the lanes value asks for more than one, else one after another.
void runJobs(const Shared& shared, const std::vector<Job>& jobs, const std::vector<std::vector<std::size_t>>& waves,
             std::int64_t lanesValue, int L, Bytes& filled, Words* out16, const ShouldContinue& shouldContinue,
             Totals& totals) {
    // The continue check of concurrent jobs: the caller's predicate is only
    // asked on the caller's thread; the others see its answer in the flag.
    const std::thread::id caller = std::this_thread::get_id();
    std::mutex stopLock;
    bool stopped = false;
    // Once set, the flag stays set, and jobs that have not begun then leave their slot empty. The
    // caller's predicate is asked outside the lock, so other lanes do not wait for it.
    const ShouldContinue jobContinue = [&]() {
        if (std::this_thread::get_id() == caller && !keepGoing(shouldContinue)) {
            std::lock_guard lock(stopLock);
            stopped = true;
        }
        std::lock_guard lock(stopLock);
        return !stopped;
    };

    // The raw value decides here, not the clamped L, so a setting of 0, 1 or less gives the plain
    // loop in the order the jobs were cut.
    if (lanesValue > 1) {
        for (const auto& w : waves) {
            if (!keepGoing(shouldContinue)) break;
            // A single job runs on the caller's thread and can use the caller's own predicate
            // directly.
            if (w.size() == 1) {
                totals.add(JobRunner(shared, jobs[w[0]], &filled, out16, shouldContinue).run());
                continue;
            }
            // Each job writes its own slot, so the results need no lock, and they are added in job
            // order whichever finishes first.
            std::vector<std::optional<JobResult>> slots(w.size());
            std::counting_semaphore<> permits(L);
            dispatch::concurrentPerform(w.size(), [&](std::size_t k) {
                // concurrentPerform may start more threads than wanted, so the semaphore holds the
                // number of running jobs to L. The continue check comes after the wait, so a job
                // held back sees a stop made in the meantime.
                permits.acquire();
                if (jobContinue()) slots[k] = JobRunner(shared, jobs[w[k]], &filled, out16, jobContinue).run();
                permits.release();
            });
            for (const auto& slot : slots)
                if (slot) totals.add(*slot);
        }
    } else {
        for (const Job& job : jobs) {
            if (!keepGoing(shouldContinue)) break;
            totals.add(JobRunner(shared, job, &filled, out16, shouldContinue).run());
        }
    }
}

// An unset variable or any value other than 0 means on.
bool switchOffOnlyForZero(const char* key) { return !envIs(key, "0"); }

}  // namespace

// The environment variable wins over the stored preference, and without either the re-heal is on.
// Once the variable is set, only 1 switches it on; a value such as true switches it off.
bool rehealSections() {
    if (auto v = envValue("DERODEDO_REHEAL_SECTIONS")) return *v == "1";
    const UserDefaults& defaults = UserDefaults::standard();
    if (defaults.has("rehealLongMarks")) return defaults.boolean("rehealLongMarks");
    return true;
}
// Off unless set to 1, the opposite default to the two switches below.
bool revertUntouched() { return envIs("DERODEDO_REHEAL_REVERT", "1"); }
bool rehealGrainCheck() { return switchOffOnlyForZero("DERODEDO_REHEAL_GRAIN"); }
bool brushPipelineAtEdges() { return switchOffOnlyForZero("DERODEDO_REHEAL_EDGE"); }

// Works on filled in place: the rebate pass first, then the sections in waves. filled must already
// hold the first repair, as the jobs compare against it and fall back on it, while original and
// mask must stay unchanged throughout.
RehealCounts sectionReheal(Bytes& filled, Words* filled16, const Bytes& original, const Words* original16, int width,
                           int height, const Mask& mask, const RehealOptions& options) {
    const ShouldContinue& shouldContinue = options.shouldContinue;
    const std::vector<std::uint8_t>* erased = options.erased;
    RehealCounts counts;
    const std::size_t n = detail::pixelCount(width, height);
    // Buffers that do not match the image size end the pass before anything is written; the counts
    // are 0 and absorbedOut is not called.
    if (n == 0 || mask.size() != n || filled.size() != 4 * n || original.size() != 4 * n) return counts;
    Shared shared;
    shared.width = width;
    shared.height = height;
    // A deep run needs both 16-bit pictures at full size. If either is missing or has another
    // size, only the 8-bit image is repaired and filled16 stays as it was.
    shared.deep = filled16 && original16 && filled16->size() == 4 * n && original16->size() == 4 * n;
    shared.original = &original;
    shared.original16 = shared.deep ? original16 : nullptr;
    shared.mask = &mask;
    shared.lama = options.lama;
    // An erased map of the wrong size is ignored, and erasedAt then answers false for every pixel,
    // so it blocks no writes.
    const bool erasedUsable = erased && erased->size() == n;
    shared.erasedAt = [erased, erasedUsable](int p) {
        return erasedUsable && (*erased)[static_cast<std::size_t>(p)] == 2;
    };
    Words* out16 = shared.deep ? filled16 : nullptr;

    // Marks on the rebate first, then the sections of the other long marks.
    PixelSet absorbed;
    // Runs before the windows are copied, so the sections see its result. The marks it returns are
    // left out by cutSections and are not healed twice.
    const std::set<int> rebuilt = rebatePass(filled, out16, original, shared.original16, width, height, mask,
                                             shared.erasedAt, shouldContinue, [&](int p) { absorbed.insert(p); });
    const std::vector<Job> jobs = cutSections(mask, width, height, rebuilt, shouldContinue, counts.marks);

    // Waves and lanes.
    const std::vector<std::vector<std::size_t>> waves = planWaves(jobs);
    // One lane per hardware thread, at most four. hardware_concurrency may return 0 when the
    // number is unknown, and that becomes 1.
    std::int64_t lanesValue = std::min<std::int64_t>(std::max(1u, std::thread::hardware_concurrency()), 4);
    if (auto v = envValue("DERODEDO_REHEAL_LANES"))
        if (auto parsed = parseIntegerText(*v)) lanesValue = *parsed;
    // Only the number of lanes is clamped, to between 1 and 1024; the raw value still goes to
    // runJobs.
    const int L = static_cast<int>(std::clamp<std::int64_t>(lanesValue, 1, 1024));
    if (jobs.size() > 1) {
        std::size_t widest = 0;
        for (const auto& w : waves) widest = std::max(widest, w.size());
        dlog("reheal: " + std::to_string(jobs.size()) + " section(s) in " + std::to_string(waves.size()) +
             " wave(s), widest " + std::to_string(widest) + ", " + std::to_string(L) + " lane(s)");
    }

    Totals totals{counts, absorbed};
    runJobs(shared, jobs, waves, lanesValue, L, filled, out16, shouldContinue, totals);
    if (totals.skipped >= 1)
        dlog("reheal: " + std::to_string(totals.skipped) + " section(s) on a hard edge kept the first repair");
    if (totals.brushed >= 1)
        dlog("reheal: " + std::to_string(totals.brushed) + " edge section(s) healed by the brush pipeline");
    // Also called after an early stop, with the pixels reported up to then, because those changes
    // are already in the image.
    if (options.absorbedOut) options.absorbedOut(absorbed);
    return counts;
}

RehealResult sectionReheal(Bytes filled, std::optional<Words> filled16, const Bytes& original, const Words* original16,
                           int width, int height, const Mask& mask, const RehealOptions& options) {
    // The form for callers that want the result back: it owns its copies, repairs them in place
    // and only then moves them into the result, so the moves must stay after the call.
    RehealResult r;
    const RehealCounts c =
        sectionReheal(filled, filled16 ? &*filled16 : nullptr, original, original16, width, height, mask, options);
    r.rgba = std::move(filled);
    r.rgba16 = std::move(filled16);
    r.marks = c.marks;
    r.sections = c.sections;
    return r;
}

void rehealLongMarksIfOn(Bytes& rgba, Words* rgba16, const Bytes& original, const Words* original16, int width,
                         int height, const Mask& mask, const std::string& context, const RehealOptions& options) {
    // If the pass is switched off or already stopped, the image stays untouched and absorbedOut is
    // not called.
    if (!rehealSections()) return;
    if (!keepGoing(options.shouldContinue)) return;
    const RehealCounts c = sectionReheal(rgba, rgba16, original, original16, width, height, mask, options);
    // The section count comes from the plain branch; sections settled by the brush stages have log
    // lines of their own in sectionReheal.
    dlog("reheal (" + context + "): " + std::to_string(c.marks) + " long mark(s), " + std::to_string(c.sections) +
         " section(s) re-healed as brush");
}

}  // namespace derodedo::Inpainter
