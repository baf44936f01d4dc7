// The small-mark 2x prepass: small hand marks and small marks on a tonal edge
// are repaired on a 2x crop of the image, by the pipeline itself, and the
// repaired pixels averaged back down; the native-scale pass over them runs
// after the main pass.

#include "platform/DebugLog.h"
#include "imaging/InpaintModel.h"
#include "platform/Dispatch.h"
#include "repair/core/FilmTests.h"
#include "repair/core/Knobs.h"
#include "repair/core/Pipeline.h"
#include "repair/matching/PostPasses.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <mutex>
#include <semaphore>

namespace derodedo::Inpainter {
namespace {

constexpr int kNative = 224;
constexpr int kSide = 448;

struct Candidate {
    std::vector<int> px;
    int x0, y0, x1, y1;
};

struct Job {
    std::vector<int> px;
    int x0, y0, ox, oy;
};

// The pixels the crop pipelines filled by cloning, per job.
class ClonedBox {
public:
    void put(int job, PixelSet set) {
        std::lock_guard guard(lock_);
        byJob_[job] = std::move(set);
    }
    std::optional<PixelSet> get(int job) {
        std::lock_guard guard(lock_);
        auto it = byJob_.find(job);
        if (it == byJob_.end()) return std::nullopt;
        return it->second;
    }

private:
    std::mutex lock_;
    std::unordered_map<int, PixelSet> byJob_;
};

long long msSince(std::chrono::steady_clock::time_point start) {
    return static_cast<long long>(
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
}

inline double roundHalfAway(double v) { return std::round(v); }

// The bilinear sample grid shared by both bit depths.
template <typename T>
void build2xCrop(const std::vector<T>& src, int width, int ox, int oy, std::vector<T>& crop, float maxValue) {
    crop.assign(static_cast<std::size_t>(kSide) * kSide * 4, 0);
    for (int i = 0; i < kSide; ++i) {
        const float sy = static_cast<float>(i) * 0.5f;
        const int y0 = std::min(static_cast<int>(std::floor(sy)), kNative - 1);
        const int y1 = std::min(y0 + 1, kNative - 1);
        const float fy = sy - static_cast<float>(y0);
        for (int j = 0; j < kSide; ++j) {
            const float sx = static_cast<float>(j) * 0.5f;
            const int x0 = std::min(static_cast<int>(std::floor(sx)), kNative - 1);
            const int x1 = std::min(x0 + 1, kNative - 1);
            const float fx = sx - static_cast<float>(x0);
            const std::size_t p00 = (static_cast<std::size_t>(oy + y0) * width + static_cast<std::size_t>(ox + x0)) * 4;
            const std::size_t p10 = (static_cast<std::size_t>(oy + y0) * width + static_cast<std::size_t>(ox + x1)) * 4;
            const std::size_t p01 = (static_cast<std::size_t>(oy + y1) * width + static_cast<std::size_t>(ox + x0)) * 4;
            const std::size_t p11 = (static_cast<std::size_t>(oy + y1) * width + static_cast<std::size_t>(ox + x1)) * 4;
            const std::size_t d = (static_cast<std::size_t>(i) * kSide + static_cast<std::size_t>(j)) * 4;
            for (int c = 0; c < 3; ++c) {
                const float v = (1 - fy) * ((1 - fx) * static_cast<float>(src[p00 + c]) + fx * static_cast<float>(src[p10 + c])) +
                                fy * ((1 - fx) * static_cast<float>(src[p01 + c]) + fx * static_cast<float>(src[p11 + c]));
                const float r = std::clamp(std::round(v), 0.0f, maxValue);
                crop[d + c] = static_cast<T>(r);
            }
            crop[d + 3] = static_cast<T>(maxValue);
        }
    }
}

// The crop mask: a crop pixel is masked when its nearest native pixel is one
// of the job's own pixels.
Mask cropMask(const std::vector<int>& px, int width, int ox, int oy) {
    std::vector<std::uint8_t> own(static_cast<std::size_t>(kNative) * kNative, 0);
    for (int p : px) {
        const int lx = p % width - ox, ly = p / width - oy;
        if (lx >= 0 && ly >= 0 && lx < kNative && ly < kNative) own[static_cast<std::size_t>(ly) * kNative + lx] = 1;
    }
    Mask m(static_cast<std::size_t>(kSide) * kSide, 0);
    for (int i = 0; i < kSide; ++i) {
        const int ry = std::min(static_cast<int>(std::round(i * 0.5f)), kNative - 1);
        for (int j = 0; j < kSide; ++j) {
            const int rx = std::min(static_cast<int>(std::round(j * 0.5f)), kNative - 1);
            m[static_cast<std::size_t>(i) * kSide + j] = own[static_cast<std::size_t>(ry) * kNative + rx];
        }
    }
    return m;
}

std::optional<Result> solve2xCrop(const Bytes& crop8, const Words* crop16, const Mask& mask, InpaintModel& lama,
                                  int attempt, bool handStroke, const PixelsOut& clonedOut) {
    return inpaintCore(crop8, crop16, kSide, kSide, mask,
                       {.lama = &lama,
                        .attempt = attempt,
                        .allowPrepass = false,
                        .handStroke = handStroke,
                        .shouldContinue = [] { return true; },
                        .clonedOut = clonedOut});
}

// Writes a job's answer back into the native image; returns nothing.
void writeBack(const std::vector<int>& px, int width, int ox, int oy, const Result& answer, Bytes& out, Words* out16,
               Mask& mask, PixelSet& repaired, const std::optional<PixelSet>& cloned, PixelSet* clonedGlobal,
               bool deepFromAnswer) {
    for (int p : px) {
        const int lx = p % width - ox, ly = p / width - oy;
        const std::size_t a = static_cast<std::size_t>(2 * ly) * kSide + static_cast<std::size_t>(2 * lx);
        const std::size_t b = a + kSide;
        const std::size_t block[4] = {a, a + 1, b, b + 1};
        for (int c = 0; c < 3; ++c) {
            double s = 0;
            for (std::size_t q : block) s += answer.rgba[q * 4 + c];
            out[static_cast<std::size_t>(p) * 4 + c] = static_cast<std::uint8_t>(roundHalfAway(s * 0.25));
            if (out16) {
                double v;
                if (deepFromAnswer && answer.rgba16) {
                    double s16 = 0;
                    for (std::size_t q : block) s16 += (*answer.rgba16)[q * 4 + c];
                    v = roundHalfAway(s16 * 0.25);
                } else {
                    v = roundHalfAway(s * 0.25 * 257);
                }
                (*out16)[static_cast<std::size_t>(p) * 4 + c] = static_cast<std::uint16_t>(std::min(v, 65535.0));
            }
        }
        mask[static_cast<std::size_t>(p)] = 0;
        repaired.insert(p);
        if (clonedGlobal && cloned) {
            for (std::size_t q : block)
                if (cloned->count(static_cast<int>(q))) {
                    clonedGlobal->insert(p);
                    break;
                }
        }
    }
}

// The model's lanes, or DERODEDO_LAMA_LANES when it reads as a number.
int laneCount(const InpaintModel& lama) {
    int lanes = lama.concurrentLanes();
    if (auto v = envValue("DERODEDO_LAMA_LANES"))
        if (auto parsed = parseIntegerText(*v))
            lanes = static_cast<int>(std::clamp<std::int64_t>(*parsed, -1, 1 << 16));
    return lanes;
}

// The 8-connected components of the mask small enough for a 2x crop (a box
// of at most 49 px a side) and large enough to be worth one (8 px or more),
// in the order of their seeds.
std::vector<Candidate> findCandidates(const Mask& mask, int width, int height) {
    const std::size_t n = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    std::vector<std::uint8_t> visited(n, 0);
    std::vector<Candidate> candidates;
    std::vector<int> stack;
    static constexpr int dirs[8][2] = {{1, 0}, {-1, 0}, {0, 1}, {0, -1}, {1, 1}, {-1, -1}, {1, -1}, {-1, 1}};
    for (std::size_t s = 0; s < n; ++s) {
        if (!mask[s] || visited[s]) continue;
        Candidate c{{}, width, height, -1, -1};
        visited[s] = 1;
        stack.push_back(static_cast<int>(s));
        while (!stack.empty()) {
            const int p = stack.back();
            stack.pop_back();
            c.px.push_back(p);
            const int x = p % width, y = p / width;
            c.x0 = std::min(c.x0, x);
            c.x1 = std::max(c.x1, x);
            c.y0 = std::min(c.y0, y);
            c.y1 = std::max(c.y1, y);
            for (const auto& d : dirs) {
                const int nx = x + d[0], ny = y + d[1];
                if (nx < 0 || ny < 0 || nx >= width || ny >= height) continue;
                const std::size_t q = static_cast<std::size_t>(ny) * width + nx;
                if (mask[q] && !visited[q]) {
                    visited[q] = 1;
                    stack.push_back(static_cast<int>(q));
                }
            }
        }
        const bool tooLarge = c.x1 - c.x0 > 48 || c.y1 - c.y0 > 48;
        if (!tooLarge && c.px.size() >= 8) candidates.push_back(std::move(c));
    }
    return candidates;
}

std::string where(const Candidate& c) {
    return std::to_string(c.px.size()) + " px at " + std::to_string(c.x0) + "," + std::to_string(c.y0);
}

// The native crop's top-left: centred on the mark, inside the image.
std::pair<int, int> cropOrigin(const Candidate& c, int width, int height) {
    const int cx = (c.x0 + c.x1) / 2, cy = (c.y0 + c.y1) / 2;
    return std::make_pair(std::max(0, std::min(width - kNative, cx - kNative / 2)),
                          std::max(0, std::min(height - kNative, cy - kNative / 2)));
}

Box boxOf(const Candidate& c) { return Box{c.x0, c.y0, c.x1, c.y1, static_cast<int>(c.px.size())}; }

// Sequential mode: one candidate at a time, each seeing the earlier repairs.
void solveOneByOne(const std::vector<Candidate>& candidates, Bytes& out, Words* out16, Mask& mask, int width,
                   int height, InpaintModel& lama, int attempt, bool handStroke, PixelSet& repaired) {
    for (const Candidate& c : candidates) {
        if (!handStroke && !straddlesEdgeNoFloor(out, width, height, mask, boxOf(c))) {
            dlog("small2x: refused " + where(c) + "—ring not two-level");
            continue;
        }
        if (width < kNative || height < kNative) continue;
        const auto [ox, oy] = cropOrigin(c, width, height);
        Bytes crop;
        build2xCrop8(out, width, ox, oy, crop);
        const Mask cm = cropMask(c.px, width, ox, oy);
        auto answer = solve2xCrop(crop, nullptr, cm, lama, attempt, handStroke, {});
        if (!answer) continue;
        writeBack(c.px, width, ox, oy, *answer, out, out16, mask, repaired, std::nullopt, nullptr, false);
        dlog("small2x: comp " + where(c) + " repaired at 2x");
    }
}

// The candidates that qualify, as crop jobs: hand marks, and other marks
// whose ring shows two film levels.
std::vector<Job> qualifyJobs(const std::vector<Candidate>& candidates, const Bytes& out, const Mask& mask, int width,
                             int height, bool handStroke, const Mask* brushMask, int& hand, int& edge) {
    std::vector<Job> jobs;
    for (const Candidate& c : candidates) {
        int brushed = 0;
        if (brushMask)
            for (int p : c.px)
                if ((*brushMask)[static_cast<std::size_t>(p)]) ++brushed;
        const bool isHand =
            handStroke || (brushMask && brushed >= 1 && static_cast<long long>(c.px.size()) <= 4LL * brushed);
        if (isHand) {
            ++hand;
        } else {
            if (!straddlesEdgeNoFloor(out, width, height, mask, boxOf(c))) {
                dlog("small2x: refused " + where(c) + "—ring not two-level");
                continue;
            }
            ++edge;
        }
        if (small2xSkipsSoftRamp() && ringIsSoftRamp(out, width, height, mask, boxOf(c))) {
            dlog("small2x: refused " + where(c) + "—soft ramp, the 2x round trip costs grain here");
            continue;
        }
        if (width < kNative || height < kNative) continue;
        const auto [ox, oy] = cropOrigin(c, width, height);
        jobs.push_back({c.px, c.x0, c.y0, ox, oy});
    }
    return jobs;
}

// Solves the jobs in waves of 4 × lanes crops from `source`, the image as it
// stands now; false (with its log line) when cancelled before or between
// waves.
bool solveInWaves(const std::vector<Job>& jobs, const Bytes& source, const Words* deep, int width,
                  InpaintModel& lama, int attempt, bool handStroke, int lanes,
                  const ShouldContinue& shouldContinue, std::vector<std::optional<Result>>& slots, ClonedBox& cloned,
                  std::chrono::steady_clock::time_point start) {
    const int jobCount = static_cast<int>(jobs.size());
    if (!keepGoing(shouldContinue)) {
        dlog("small2x: canceled after 0 of " + std::to_string(jobCount) + " crops, " + std::to_string(msSince(start)) +
             " ms");
        return false;
    }
    int done = 0;
    for (;;) {
        const int end = std::min(done + 4 * lanes, jobCount);
        // Limits the crop pipelines running at once; the model calls inside
        // them take the model's own process-wide permits.
        std::counting_semaphore<> permits(lanes);
        const int base = done;
        dispatch::concurrentPerform(static_cast<std::size_t>(end - base), [&](std::size_t i) {
            const int k = base + static_cast<int>(i);
            if (!keepGoing(shouldContinue)) return;
            const Job& job = jobs[static_cast<std::size_t>(k)];
            Bytes crop8;
            build2xCrop8(source, width, job.ox, job.oy, crop8);
            Words crop16;
            if (deep) build2xCrop16(*deep, width, job.ox, job.oy, crop16);
            const Mask cm = cropMask(job.px, width, job.ox, job.oy);
            permits.acquire();
            std::optional<Result> answer;
            try {
                answer = solve2xCrop(crop8, deep ? &crop16 : nullptr, cm, lama, attempt, handStroke,
                                     [&cloned, k](const PixelSet& set) { cloned.put(k, set); });
            } catch (...) {
                answer.reset();
            }
            permits.release();
            slots[static_cast<std::size_t>(k)] = std::move(answer);
        });
        done = end;
        if (done == jobCount) return true;
        if (!keepGoing(shouldContinue)) {
            dlog("small2x: canceled after " + std::to_string(done) + " of " + std::to_string(jobCount) + " crops, " +
                 std::to_string(msSince(start)) + " ms");
            return false;
        }
    }
}

}  // namespace

void build2xCrop8(const Bytes& src, int width, int ox, int oy, Bytes& crop) {
    build2xCrop(src, width, ox, oy, crop, 255.0f);
}
void build2xCrop16(const Words& src, int width, int ox, int oy, Words& crop) {
    build2xCrop(src, width, ox, oy, crop, 65535.0f);
}

PixelSet small2xPrepass(Bytes& out, Words* out16, Mask& mask, int width, int height, const Options& options,
                        PixelSet* clonedGlobal) {
    InpaintModel& lama = *options.lama;
    const int attempt = options.attempt;
    const bool handStroke = options.handStroke;
    const Mask* brushMask = options.brushMask;
    const ShouldContinue& shouldContinue = options.shouldContinue;
    PixelSet repaired;
    const int lanes = laneCount(lama);
    const std::vector<Candidate> candidates = findCandidates(mask, width, height);
    if (lanes <= 0) {
        solveOneByOne(candidates, out, out16, mask, width, height, lama, attempt, handStroke, repaired);
        return repaired;
    }

    int hand = 0, edge = 0;
    const std::vector<Job> jobs = qualifyJobs(candidates, out, mask, width, height, handStroke, brushMask, hand, edge);
    if (jobs.empty()) return repaired;
    const int jobCount = static_cast<int>(jobs.size());
    dlog("small2x: " + std::to_string(hand) + " hand comps qualify for 2x, " + std::to_string(edge) + " on an edge");
    dlog("small2x: " + std::to_string(jobCount) + " crops of " + std::to_string(candidates.size()) + " small comps, " +
         std::to_string(lanes) + " lanes");
    const Words* deep = envIs("DERODEDO_SMALL2X_DEEP", "1") ? out16 : nullptr;
    std::vector<std::optional<Result>> slots(jobs.size());
    ClonedBox cloned;
    const auto start = std::chrono::steady_clock::now();
    // Nothing is written before every wave is over: the crops read `out` as
    // it stands now.
    if (!solveInWaves(jobs, out, deep, width, lama, attempt, handStroke, lanes, shouldContinue, slots, cloned, start))
        return repaired;
    dlog("small2x: solved " + std::to_string(jobCount) + " crops in " + std::to_string(msSince(start)) + " ms");

    // Write-back, in job order.
    for (int k = 0; k < jobCount; ++k) {
        const auto& answer = slots[static_cast<std::size_t>(k)];
        if (!answer) continue;
        const Job& job = jobs[static_cast<std::size_t>(k)];
        writeBack(job.px, width, job.ox, job.oy, *answer, out, out16, mask, repaired, cloned.get(k), clonedGlobal,
                  true);
        dlog("small2x: comp " + std::to_string(job.px.size()) + " px at " + std::to_string(job.x0) + "," +
             std::to_string(job.y0) + " repaired at 2x");
    }
    return repaired;
}

void postPassOver2xFills(const PixelSet& fills, Bytes& out, Words* out16, const Bytes& rgba, int width, int height,
                         const Mask& mask, const Mask* unreliable) {
    if (fills.empty() || envIs("DERODEDO_SMALL2X_POST", "0")) return;
    const auto start = std::chrono::steady_clock::now();
    std::vector<int> indices(fills.begin(), fills.end());
    std::sort(indices.begin(), indices.end());
    const Slot slot = Slot::of(indices);
    const Labels labels = labelComponents(indices, slot, width, mask);
    if (!envIs("DERODEDO_NOLEVEL", "1"))
        levelMatch(out, out16, rgba, width, height, mask, {indices, labels.componentOf, labels.boxes},
                   {.maxPx = levelMatchMaxPx(),
                    .maxShift = postLevelCap(),
                    .sideSplit = postSideSplit(),
                    .flatOnly = postLevelFlatOnly()});
    const std::optional<Mask> film = filmMap(mask, unreliable);
    // A mark whose ring shows two film levels has the edge between them
    // running through its fill: matched as grain to the film's fine spread
    // it would be flattened into a ramp (a lit tower's side against the sky
    // came back as a pale strip 8 px wide). Such a fill keeps the picture it
    // carries, as a model's fill does.
    ComponentSet carried;
    for (std::size_t c = 0; c < labels.boxes.size(); ++c)
        if (straddlesEdgeNoFloor(rgba, width, height, mask, labels.boxes[c])) carried.insert(static_cast<int>(c));
    matchGrainDistribution(out, out16, rgba, width, height, mask, {indices, labels.componentOf, labels.boxes},
                           {.film = film ? &*film : nullptr, .excludeEdges = postGrainEdgeX(), .painted = &carried});
    dlog("small2x: native-scale level + grain over " + std::to_string(indices.size()) + " px in " +
         std::to_string(labels.boxes.size()) + " comp(s), " + std::to_string(msSince(start)) + " ms");
}

}  // namespace derodedo::Inpainter
