/*
 * Builds the damage probability map of an RGBA picture, one float per pixel. The public entries
 * meet in mapSRGB, which runs the net on the picture or on scaled copies of it and keeps the
 * larger answer at each pixel. A picture up to detectEngageAbove is read at its own size, a larger
 * one by the passes planLarge picks. The joined map then goes, in a fixed order, through border
 * suppression, the blot, stroke and scratch passes, the judge and the edge veto, each working on
 * what the earlier ones left. lastFineOnly and lastJudge are reset at each run, so they describe
 * the latest one.
 */
#include "detection/DetectionEngine.h"

#include "detection/BrightBlots.h"
#include "detection/LoneSpecks.h"
#include "detection/PlainBlots.h"
#include "detection/StraightScratches.h"
#include "detection/StrokeGrowth.h"
#include "detection/TilePass.h"
#include "heal/LintRoller.h"
#include "platform/DebugLog.h"
#include "platform/DustError.h"
#include "platform/Dispatch.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>

namespace derodedo {
namespace {

// The time of each pass, logged as it ends; the clock restarts at each log.
class PassClock {
public:
    // The time covers all that happened since the previous log, so a pass's figure includes making
    // its copy and joining its map. A label too long for the buffer is cut, not overrun.
    void done(const std::string& label) {
        const auto now = std::chrono::steady_clock::now();
        const double seconds = std::chrono::duration<double>(now - start_).count();
        char line[160];
        std::snprintf(line, sizeof line, "detecttime: %s %.1f s", label.c_str(), seconds);
        dlog(line);
        start_ = now;
    }

private:
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

// Rounds to the nearest pixel and keeps at least one: 0.18 of 300 gives 54, while 0.001 of 300
// rounds to 0 and becomes 1.
int scaledSide(double scale, int side) { return std::max(1, static_cast<int>(std::lround(scale * side))); }

// The image of one pass: a scaled copy, or the caller's pixels when the pass
// runs at full size or the scaler could not make the copy.
struct PassImage {
    // Empty when pixels views the caller's buffer. Otherwise pixels points into this vector, so a
    // PassImage may be moved, which keeps the buffer, but a copy would still view the source's
    // storage.
    std::vector<std::uint8_t> owned;
    std::span<const std::uint8_t> pixels;
    int width = 0, height = 0;
};

// Joins a pass's map (pw x ph, resampled to width x height) into M by the
// larger value; returns how many pixels it alone lifted over 0.5.
long long joinByMax(std::vector<float>& M, int width, int height, const std::vector<float>& pass, int pw, int ph) {
    const std::size_t W = static_cast<std::size_t>(width);
    // At equal sizes the pass is read directly, and the sampler is built for a 1 x 1 picture just
    // so that it exists.
    const bool same = pw == width && ph == height;
    const detection::BilinearSampler sampler(same ? 1 : pw, same ? 1 : ph, same ? 1 : width, same ? 1 : height);
    // Rows are written by one iteration each, so this counter is the one thing they share. Each
    // row counts locally and adds its sum once.
    std::atomic<long long> lifted{0};
    dispatch::concurrentPerform(static_cast<std::size_t>(height), [&](std::size_t y) {
        float* row = M.data() + y * W;
        const auto r = same ? detection::BilinearSampler::Row{} : sampler.row(static_cast<int>(y));
        long long count = 0;
        for (std::size_t x = 0; x < W; ++x) {
            const float v = same ? pass[y * W + x] : sampler.at(pass.data(), r, static_cast<int>(x));
            if (v > row[x]) {
                // Has to look at the old value before it is overwritten. Going from 0.4 to 0.7
                // counts; going from 0.6 to 0.9 raises the pixel but does not count, since it was
                // over 0.5 already.
                if (v > 0.5f && row[x] <= 0.5f) ++count;
                row[x] = v;
            }
        }
        lifted.fetch_add(count, std::memory_order_relaxed);
    });
    return lifted.load();
}

// Which passes read a picture past the native plan. A copy whose short side
// comes out thinner than the net reads is not read: a long strip brought to
// 3600 px is a line or two, where the net marks what it never saw. When
// neither scaled pass can be read, the picture is read at its own size
// instead, asked for or not.
struct LargePlan {
    bool main = false, mid = false, fine = false;
    int fineSide = 0;  // long side of the fine pass's copy; 0: the picture itself
};

// Called for pictures longer than detectEngageAbove. At least one pass comes out set, which the
// progress weights in mapSRGB need for a total above zero.
LargePlan planLarge(int width, int height, std::optional<bool> fine) {
    const int L = std::max(width, height), S = std::min(width, height);
    // Tests the short side the copy would have: a 20000 x 300 picture brought to 3600 px is 54 px
    // thin, and that 54 is held against thinnestRead.
    const auto readable = [&](int side) {
        return scaledSide(static_cast<double>(side) / L, S) >= DetectionEngine::thinnestRead;
    };
    LargePlan plan;
    plan.main = readable(DetectionEngine::detectMaxDim);
    plan.mid = DetectionEngine::midPassEnabled() && readable(DetectionEngine::midPassDim);
    // A value given by the caller wins either way; the engine's own rule for this length is asked
    // when none is given.
    plan.fine = fine.has_value() ? *fine : DetectionEngine::finePass(L);
    const int fd = DetectionEngine::fineDim();
    // The side stays 0, meaning full size, when no fine size is set, when the picture is no longer
    // than that size, or when the copy would be too thin.
    if (fd >= 1 && fd < L && readable(fd)) plan.fineSide = fd;
    // Overrides even a caller's false. Without it no pass would run and the map would stay at
    // zero.
    if (!plan.main && !plan.mid) {
        plan.fine = true;
        plan.fineSide = 0;
    }
    return plan;
}

}  // namespace

// Returns the reason as a sentence starting with name, or nothing when the size can be read. A
// side of zero or less also gives nothing: mapSRGB answers such sizes with an empty map before it
// asks here.
std::optional<std::string> DetectionEngine::tooThin(const std::string& name, int width, int height) {
    const int side = std::min(width, height);
    if (side <= 0 || side >= thinnestRead) return std::nullopt;
    return name + " is " + std::to_string(side) + " px thin; the detector reads pictures at least " +
           std::to_string(thinnestRead) + " px on each side";
}

// Zero means no coarse pass. With a divisor of 3, a main side of 3600 gives 1200, which is used if
// it reaches coarseMinDim.
int DetectionEngine::coarsePassDim(int mainSide) {
    const int side = mainSide / coarseDivisor;
    return side >= coarseMinDim ? side : 0;
}

// One run of the net over the pixels as given, with no scaling. tileDone gets the tiles finished
// and their total, which mapSRGB turns into a share of the whole work.
std::vector<float> DetectionEngine::probabilityMapNative(std::span<const std::uint8_t> rgba, int width, int height,
                                                         const ShouldContinue& shouldContinue,
                                                         const std::function<void(int, int)>& tileDone) {
    return detection::tilePass(*net_, rgba, width, height, shouldContinue, tileDone);
}

// Packs the separate arguments into MapOptions; options not named here, such as pictureSide, keep
// their defaults.
std::vector<float> DetectionEngine::probabilityMap(std::span<const std::uint8_t> rgba, int width, int height,
                                                   std::optional<bool> fine, bool cameraScan,
                                                   const gfx::ColorSpaceRef& sourceSpace,
                                                   const ShouldContinue& shouldContinue, const Progress& progress) {
    return probabilityMap(rgba, width, height,
                          MapOptions{.fine = fine,
                                     .cameraScan = cameraScan,
                                     .sourceSpace = sourceSpace,
                                     .shouldContinue = shouldContinue,
                                     .progress = progress});
}

std::vector<float> DetectionEngine::probabilityMap(std::span<const std::uint8_t> rgba, int width, int height,
                                                   const MapOptions& options) {
    // A picture the net does not read needs no converted copy.
    std::vector<float> map;
    std::optional<std::vector<std::uint8_t>> converted;
    if (!tooThin({}, width, height)) converted = srgbForDetection(rgba, width, height, options.sourceSpace);
    // The span views the converted buffer, so that buffer has to live until mapSRGB returns.
    // Without a converted copy the net reads the caller's pixels.
    map = mapSRGB(converted ? std::span<const std::uint8_t>(*converted) : rgba, width, height, options);
    // Comes after all marking passes and takes the caller's own pixels, not the converted copy.
    clearTransparent(map, rgba);
    return map;
}

// Goes straight to mapSRGB, so neither the colour conversion nor clearTransparent takes place
// here.
std::vector<float> DetectionEngine::probabilityMapSRGB(std::span<const std::uint8_t> rgba, int width, int height,
                                                       std::optional<bool> fine, bool cameraScan,
                                                       const ShouldContinue& shouldContinue,
                                                       const Progress& progress) {
    return mapSRGB(rgba, width, height,
                   MapOptions{
                       .fine = fine, .cameraScan = cameraScan, .shouldContinue = shouldContinue, .progress = progress});
}

std::vector<float> DetectionEngine::mapSRGB(std::span<const std::uint8_t> rgba, int width, int height,
                                            const MapOptions& options) {
    const auto& fine = options.fine;
    const bool cameraScan = options.cameraScan;
    const auto& shouldContinue = options.shouldContinue;
    const auto& progress = options.progress;
    // Cleared ahead of the early returns, so an empty or too thin picture does not leave the
    // previous picture's results standing.
    lastFineOnly = {};
    lastJudge.reset();
    PassClock clock;
    // An empty picture is not an error: it gets an empty map.
    if (width <= 0 || height <= 0) return {};
    const std::size_t W = static_cast<std::size_t>(width);
    const std::size_t n = W * static_cast<std::size_t>(height);
    // The fine and later passes index by width and height, so a short buffer is refused here. The
    // count is formed in size_t, where the product of two int sizes does not overflow as it could
    // in int.
    if (rgba.size() < n * 4) throw DustError::prediction();
    // A too thin picture gets a full-size map of zeros and a finished progress bar instead of an
    // exception, so callers can index the result as usual.
    if (auto why = tooThin("a " + std::to_string(width) + "x" + std::to_string(height) + " picture", width, height)) {
        dlog("detect: " + *why);
        if (progress) progress(1.0);
        return std::vector<float>(n, 0.0f);
    }
    const int L = std::max(width, height);
    // The coarse pass's share of the work, its copy being a ninth of the
    // main pass's pixels.
    const int mainSide = L <= detectEngageAbove ? L : detectMaxDim;
    const int coarseSide = options_.coarsePass ? coarsePassDim(mainSide) : 0;
    // With a divisor of 3 the coarse pass does one part of work to the main pass's nine, so its
    // share is 1 / 10: the other passes report from 0 to 0.9 and the coarse pass from 0.9 to 1.
    const double coarseShare = coarseSide >= 1 ? 1.0 / (coarseDivisor * coarseDivisor + 1.0) : 0.0;
    // For the passes before the coarse one, which give their progress as 0 to 1 of their own work.
    // The coarse pass calls progress itself.
    auto report = [&](double value) {
        if (progress) progress(value * (1.0 - coarseShare));
    };

    std::vector<float> M;
    if (L <= detectEngageAbove) {
        // The enlarged copy of a small picture has four times its pixels.
        const bool small = std::max(L, options.pictureSide) <= smallPictureEdge;
        // One part native and four parts enlarged make five, hence 0.2.
        const double nativeShare = small ? 0.2 : 1.0;
        M = probabilityMapNative(rgba, width, height, shouldContinue, [&](int k, int total) {
            report(nativeShare * k / total);
        });
        clock.done("native pass");
        // Needs the finished native map, which it is handed along with the picture. Its result
        // decides here just whether the step is logged.
        if (small && confirmSmallPicture(M, rgba, width, height, shouldContinue, [&](double f) {
                report(nativeShare + (1 - nativeShare) * f);
            }))
            clock.done("enlarged copy");
    } else {
        // Each pass runs on its own scaled copy, made just before the pass
        // and dropped right after it, so at most one copy is alive.
        auto passImage = [&](int side) {
            PassImage p;
            // Both sides use the one scale taken from the long side, which keeps the proportions
            // up to rounding. A 7200 x 4800 picture with side 3600 has scale 0.5 and gives 3600 x
            // 2400.
            const double s = static_cast<double>(side) / L;
            const int dw = scaledSide(s, width), dh = scaledSide(s, height);
            if (auto scaled = tryDownscale(rgba, width, height, dw, dh)) {
                p.owned = std::move(*scaled);
                // Set after the move, so that the view points at the buffer now held by owned.
                p.pixels = p.owned;
                p.width = dw;
                p.height = dh;
            } else {
                // The scaler could not make the copy: the pass runs at full size.
                p.pixels = rgba;
                p.width = width;
                p.height = height;
            }
            return p;
        };

        const LargePlan plan = planLarge(width, height, fine);
        if (!plan.main && !plan.mid)
            dlog("detect: a " + std::to_string(width) + "x" + std::to_string(height) + " picture brought to " +
                 std::to_string(detectMaxDim) + " px would be thinner than the detector reads; read at its own size");
        const bool runFine = plan.fine, runMid = plan.mid;
        // Weights stand for pixel counts: all copies share the picture's proportions, so the
        // square of the long side is enough. A 3600 px and a 7200 px pass weigh 1 to 4 and take
        // 0.2 and 0.8 of the progress. A pass that does not run weighs zero. Casting first keeps
        // the square out of int.
        const double wMain = plan.main ? static_cast<double>(detectMaxDim) * detectMaxDim : 0.0;
        const double wMid = runMid ? static_cast<double>(midPassDim) * midPassDim : 0.0;
        const double F = plan.fineSide >= 1 ? plan.fineSide : L;
        const double wFine = runFine ? F * F : 0.0;
        const double total = wMain + wMid + wFine;

        if (plan.main) {
            PassImage main = passImage(detectMaxDim);
            std::vector<float> pass = probabilityMapNative(main.pixels, main.width, main.height, shouldContinue,
                                                           [&](int k, int t) {
                                                               report(static_cast<double>(k) / t * wMain / total);
                                                           });
            // The sizes are saved before the copy is dropped, because the reset clears them too.
            // Dropping it first means the scaled pixels and the full-size map are not held
            // together.
            const int mw = main.width, mh = main.height;
            main = {};
            M = detection::resampleBilinear(std::move(pass), mw, mh, width, height);
            clock.done(std::to_string(detectMaxDim) + " px pass");
        } else {
            // The passes below join by the larger value, so they need a full-size map to start
            // from; over zeros every positive answer stands.
            M.assign(n, 0.0f);
        }

        if (runMid) {
            PassImage mid = passImage(midPassDim);
            std::vector<float> mm = probabilityMapNative(mid.pixels, mid.width, mid.height, shouldContinue,
                                                         [&](int k, int t) {
                                                             // Starts where the main pass ended. wMid * k is a
                                                             // double, so dividing by t keeps the fraction.
                                                             report((wMid * k / t + wMain) / total);
                                                         });
            const int dw = mid.width, dh = mid.height;
            mid = {};
            // Takes the sizes of the copy really read, which are the picture's own when the scaler
            // failed.
            const long long lifted = joinByMax(M, width, height, mm, dw, dh);
            dlog("midpass: " + std::to_string(lifted) + " px over 0.5 from the " + std::to_string(midPassDim) +
                 " px pass alone");
            clock.done(std::to_string(midPassDim) + " px pass");
        }

        if (runFine) {
            PassImage fp;
            if (plan.fineSide >= 1) {
                fp = passImage(plan.fineSide);
            } else {
                // At full size the pass borrows the caller's pixels and makes no copy.
                fp.pixels = rgba;
                fp.width = width;
                fp.height = height;
            }
            std::vector<float> fm = probabilityMapNative(fp.pixels, fp.width, fp.height, shouldContinue,
                                                         [&](int k, int t) {
                                                             report((wMid + wMain + wFine * k / t) / total);
                                                         });
            const int dw = fp.width, dh = fp.height;
            fp = {};
            const bool same = dw == width && dh == height;
            const detection::BilinearSampler sampler(same ? 1 : dw, same ? 1 : dh, same ? 1 : width,
                                                     same ? 1 : height);
            // The gain is applied before any comparison, which is why this join is not left to
            // joinByMax. With a gain of 0.8, an answer of 0.6 becomes 0.48 and no longer passes
            // 0.5.
            const float g = fineGain();
            // Marks the pixels that the fine pass alone brought over 0.5. One byte per pixel lets
            // rows be written at the same time; packed bits could put the end of one row and the
            // start of the next in the same byte.
            std::vector<std::uint8_t> fineOnly(n, 0);
            std::atomic<long long> px{0};
            dispatch::concurrentPerform(static_cast<std::size_t>(height), [&](std::size_t y) {
                float* row = M.data() + y * W;
                std::uint8_t* only = fineOnly.data() + y * W;
                const auto r = same ? detection::BilinearSampler::Row{} : sampler.row(static_cast<int>(y));
                long long count = 0;
                for (std::size_t x = 0; x < W; ++x) {
                    const float v = g * (same ? fm[y * W + x] : sampler.at(fm.data(), r, static_cast<int>(x)));
                    // Has to precede the update below, after which row[x] would already hold the
                    // fine answer and nothing would count.
                    if (v > 0.5f && row[x] <= 0.5f) {
                        only[x] = 1;
                        ++count;
                    }
                    if (v > row[x]) row[x] = v;
                }
                px.fetch_add(count, std::memory_order_relaxed);
            });
            // Frees the full pass map before the component search allocates its own results.
            fm = {};
            int largest = 0;
            if (px.load() >= 1) {
                for (const auto& c : LintRoller::components(fineOnly, width, height, shouldContinue))
                    largest = std::max(largest, static_cast<int>(c.size()));
            }
            // Holds the number of pixels the fine pass alone lifted, then the size of their
            // largest connected group; both are 0 when it lifted none.
            lastFineOnly = {static_cast<int>(px.load()), largest};
            clock.done("full-resolution pass");
        }
    }

    if (coarseSide >= 1) {
        // Blots and the damage of a finer scan stand several times wider
        // than the damage the net knows best; on a copy reduced this much
        // they are of its size, and the larger answer wins.
        const double s = static_cast<double>(coarseSide) / L;
        const int dw = scaledSide(s, width), dh = scaledSide(s, height);
        // Unlike passImage there is no fall back to full size: if the copy cannot be made, the
        // pass is left out and M stays as it is.
        if (auto scaled = tryDownscale(rgba, width, height, dw, dh)) {
            std::vector<float> cm = probabilityMapNative(*scaled, dw, dh, shouldContinue, [&](int k, int t) {
                if (progress) progress(1.0 - coarseShare + coarseShare * k / t);
            });
            scaled.reset();
            const long long lifted = joinByMax(M, width, height, cm, dw, dh);
            dlog("coarsepass: " + std::to_string(lifted) + " px over 0.5 from the " + std::to_string(coarseSide) +
                 " px pass alone");
            clock.done(std::to_string(coarseSide) + " px pass");
        }
    }

    // Runs before the passes beside the net, so the marks they add near the edge do not go through
    // it.
    suppressBorder(M, width, height);
    clock.done("border");
    // The passes beside the net name a pixel by an int; a picture of more
    // pixels than that (the largest a file may open is one more) is the
    // net's alone.
    if (options_.plainBlots && n <= static_cast<std::size_t>(std::numeric_limits<int>::max())) {
        markPlainBlots(M, rgba, width, height, shouldContinue);
        clock.done("plain blots");
        // Tells the stroke and scratch passes how much larger the picture is than the main pass's
        // copy: 7200 px against 3600 gives 2, and a picture read at its own size gives 1.
        const double scale = L > detectEngageAbove ? static_cast<double>(L) / detectMaxDim : 1.0;
        growStrokes(M, rgba, width, height, scale, shouldContinue);
        clock.done("strokes");
        markStraightScratches(M, rgba, width, height, scale, shouldContinue);
        clock.done("straight scratches");
    }
    // judgeBlots dereferences judge_, so this test is its precondition. It sees the marks of all
    // the passes above.
    if (judge_) {
        judgeBlots(M, rgba, width, height, shouldContinue);
        clock.done("blot judge");
    }
    const bool vetoSwitch = edgeVetoEnabled();
    if (vetoSwitch || cameraScan) {
        // The last argument is true when the veto runs solely because the picture is a camera
        // scan, and false when the switch itself is on.
        edgeVeto(M, rgba, width, height, !vetoSwitch);
        clock.done("edge veto");
    }
    return M;
}

namespace {

// What a pass beside the net found, marked whatever the net answered there.
void markAtPlainAnswer(std::vector<float>& map, const std::vector<PlainBlots::Blot>& blots, const char* what) {
    std::size_t px = 0;
    for (const auto& blot : blots) {
        for (const int i : blot.pixels) {
            float& v = map[static_cast<std::size_t>(i)];
            // The larger value is kept, so a net answer above plainBlotAnswer is not lowered.
            v = std::max(v, DetectionEngine::plainBlotAnswer);
        }
        // Counts every pixel of every blot, including those whose value did not change, so the
        // logged figure is the area found and not the area added.
        px += blot.pixels.size();
    }
    if (!blots.empty())
        dlog(std::string(what) + ": " + std::to_string(blots.size()) + " marked, " + std::to_string(px) + " px");
}

}  // namespace

void DetectionEngine::markPlainBlots(std::vector<float>& map, std::span<const std::uint8_t> rgba, int width,
                                     int height, const ShouldContinue& shouldContinue) {
    // These three finders are given the picture and not the map, and their marks join by the
    // larger value, so their order does not affect the result.
    markAtPlainAnswer(map, PlainBlots::find(rgba, width, height, {.shouldContinue = shouldContinue}), "plainblots");
    markAtPlainAnswer(map, LoneSpecks::find(rgba, width, height, {.shouldContinue = shouldContinue}), "lonespecks");
    markAtPlainAnswer(map, BrightBlots::find(rgba, width, height, {.shouldContinue = shouldContinue}), "brightblots");
}

void DetectionEngine::growStrokes(std::vector<float>& map, std::span<const std::uint8_t> rgba, int width, int height,
                                  double scale, const ShouldContinue& shouldContinue) {
    // The map already holds the plain blot marks, and nearAnswer is the very value those were
    // given.
    const auto grown = StrokeGrowth::grow(
        map, rgba, width, height, {.nearAnswer = plainBlotAnswer, .scale = scale, .shouldContinue = shouldContinue});
    if (grown.strokes)
        dlog("strokes: " + std::to_string(grown.strokes) + " grown, " + std::to_string(grown.pixels) + " px");
}

void DetectionEngine::markStraightScratches(std::vector<float>& map, std::span<const std::uint8_t> rgba, int width,
                                            int height, double scale, const ShouldContinue& shouldContinue) {
    // netMap is the map as it stands, with blots and grown strokes in it, not the bare net answer.
    // The search is complete before the first mark is written.
    markAtPlainAnswer(map,
                      StraightScratches::find(rgba, width, height,
                                              {.scale = scale, .netMap = map, .shouldContinue = shouldContinue}),
                      "straightscratches");
}

// With judge_ set, later runs of mapSRGB include the judging step.
void DetectionEngine::useBundledJudge() { judge_ = BlotJudge::bundled(); }

void DetectionEngine::judgeBlots(std::vector<float>& map, std::span<const std::uint8_t> rgba, int width, int height,
                                 const ShouldContinue& shouldContinue) {
    const BlotJudge::Options options{.shouldContinue = shouldContinue, .keepAnswers = options_.keepJudgeAnswers};
    const int L = std::max(width, height);
    std::optional<BlotJudge::Stats> stats;
    if (L <= detectEngageAbove) {
        stats = BlotJudge::confirm(map, rgba, width, height, *judge_, options);
    } else {
        // The judge reads the picture at the main pass's size, as the net
        // did, and its marks go back over the pixels each covers.
        const double s = static_cast<double>(detectMaxDim) / L;
        const int dw = scaledSide(s, width), dh = scaledSide(s, height);
        auto scaled = tryDownscale(rgba, width, height, dw, dh);
        // Without a scaled copy the map stays unjudged, and lastJudge stays empty from the reset
        // in mapSRGB.
        if (!scaled) return;
        std::vector<float> small(static_cast<std::size_t>(dw) * dh, 0.0f);
        // Brings the full-size map down to the judge's size, so that map and picture match pixel
        // for pixel.
        const detection::BilinearSampler down(width, height, dw, dh);
        for (int y = 0; y < dh; ++y) {
            const auto r = down.row(y);
            for (int x = 0; x < dw; ++x) small[static_cast<std::size_t>(y) * dw + x] = down.at(map.data(), r, x);
        }
        // Kept to tell which pixels the judge raised. Writing the whole small map back would
        // spread its averaged values over finer detail.
        const std::vector<float> before = small;
        stats = BlotJudge::confirm(small, *scaled, dw, dh, *judge_, options);
        if (stats && stats->marked > 0) {
            const std::size_t W = static_cast<std::size_t>(width);
            dispatch::concurrentPerform(static_cast<std::size_t>(height), [&](std::size_t y) {
                // Maps a pixel's centre to the small row that covers it: at scale 0.5, rows 0 and
                // 1 fall in row 0 and row 2 in row 1. The limit is needed when the copy's height
                // was rounded down: 1002 rows at 0.2 make 200, and row 1001 lands on 200, one past
                // the last.
                const int sy = std::min(dh - 1, static_cast<int>((y + 0.5) * s));
                for (std::size_t x = 0; x < W; ++x) {
                    const int sx = std::min(dw - 1, static_cast<int>((x + 0.5) * s));
                    const std::size_t i = static_cast<std::size_t>(sy) * dw + sx;
                    // Just the raised pixels go back, and a full-size answer that is already
                    // higher stays.
                    if (small[i] > before[i]) map[y * W + x] = std::max(map[y * W + x], small[i]);
                }
            });
        }
    }
    if (stats) dlog(stats->line());
    // Moved after the log line has been made, since line() still needs the values.
    lastJudge = std::move(stats);
}

}  // namespace derodedo
