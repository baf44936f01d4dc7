/*
 * Finds spots in the picture, drops those the map already marks, scores the rest with a model in
 * batches and raises the map over the spots scored above markedAlready. The map is written only
 * once every score is in, so a stop or a model failure leaves it untouched. The loaded model sits
 * behind one process-wide lock; confirm takes its model as an argument and never touches that
 * cache, so judging runs without the lock.
 */
#include "detection/BlotJudge.h"

#include "platform/DebugLog.h"
#include "platform/Dispatch.h"
#include "platform/Resources.h"

#include <algorithm>
#include <chrono>
#include <mutex>

namespace derodedo::BlotJudge {
namespace {

struct Cache {
    std::mutex lock;  // held for the whole of the one load
    ModelRef model;
    bool tried = false;
};

Cache& cache() {
    static Cache* c = new Cache;  // never destroyed: lanes may still ask while the process exits
    return *c;
}

// The spots worth asking: those whose centre box the map leaves unmarked.
std::vector<BlotFinder::Blot> unmarked(const std::vector<BlotFinder::Blot>& spots, std::span<const float> prob,
                                       int width) {
    std::vector<BlotFinder::Blot> out;
    for (const auto& b : spots) {
        // A NaN in the map compares false and is passed over. The box is read with no bounds
        // check, so every spot's box must lie inside the map.
        float most = 0.0f;
        for (int y = b.y - b.r; y <= b.y + b.r; ++y)
            for (int x = b.x - b.r; x <= b.x + b.r; ++x)
                most = std::max(most, prob[static_cast<std::size_t>(y) * width + x]);
        if (most <= markedAlready) out.push_back(b);
    }
    return out;
}

// The model's answers for `spots`, in their order; none when it failed.
std::optional<std::vector<float>> answers(const ml::Model& model, const std::vector<BlotFinder::Blot>& spots,
                                          std::span<const std::uint8_t> rgba, int width, int height,
                                          const Options& options) {
    std::vector<float> out;
    out.reserve(spots.size());
    std::vector<float> input;
    static const std::string outputName = "damage";
    // 600 spots go in calls of 256, 256 and 88. No spots give an empty list, which confirm takes
    // as success, unlike nullopt.
    for (std::size_t next = 0; next < spots.size();) {
        if (options.shouldContinue && !options.shouldContinue()) return std::nullopt;
        const std::size_t n = std::min<std::size_t>(maxBatch, spots.size() - next);
        input.resize(n * BlotFinder::cropFloats);
        // Each k writes its own slice of cropFloats values, so the parallel writers share no
        // element.
        dispatch::concurrentPerform(n, [&](std::size_t k) {
            BlotFinder::writeCrop(spots[next + k], rgba, width, height, input.data() + k * BlotFinder::cropFloats);
        });
        const ml::TensorRef ref{input.data(), ml::DType::float32,
                                {static_cast<std::int64_t>(n), BlotFinder::cropPlanes, BlotFinder::cropSide,
                                 BlotFinder::cropSide}};
        try {
            const ml::Tensor t = model.predict(std::span<const ml::TensorRef>(&ref, 1), outputName);
            // confirm pairs score k with spot k, so a batch of the wrong length would shift later
            // answers onto the wrong spots.
            if (t.count() != n) return std::nullopt;
            const std::vector<float> got = t.floats();
            out.insert(out.end(), got.begin(), got.end());
        } catch (const std::exception&) {
            return std::nullopt;
        }
        next += n;
    }
    return out;
}

}  // namespace

ModelRef bundled() {
    Cache& c = cache();
    std::lock_guard<std::mutex> hold(c.lock);
    if (!c.tried) {
        // Set before the load, so a missing or broken model is not tried again. Callers that
        // arrive during the load wait on the lock and then get the same result.
        c.tried = true;
        if (const auto url = resources::url(modelName, "pt", "models")) {
            try {
                c.model = ml::Model::load(*url, ml::ComputeUnits::cpuOnly);
            } catch (const std::exception& e) {
                dlog(std::string("blotjudge: ") + url->string() + " does not load (" + e.what() +
                     "); spots the net leaves stay unmarked");
            }
        } else {
            dlog("blotjudge: no BlotJudge.pt among the models; spots the net leaves stay unmarked");
        }
    }
    return c.model;
}

std::string Stats::line() const {
    return "blotjudge: " + std::to_string(spots) + " spots, " + std::to_string(asked) + " unmarked asked, " +
           std::to_string(marked) + " judged damage (" + std::to_string(markedPx) + " px) in " + std::to_string(ms) +
           " ms";
}

std::optional<Stats> confirm(std::span<float> prob, std::span<const std::uint8_t> rgba, int width, int height,
                             const ml::Model& model, const Options& options) {
    const auto start = std::chrono::steady_clock::now();
    // An empty picture is a success with zero counts, not a failure.
    if (width <= 0 || height <= 0) return Stats{};
    const std::size_t n = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    if (prob.size() != n || rgba.size() < 4 * n) return std::nullopt;
    Stats stats;
    const auto spots = BlotFinder::find(rgba, width, height, {.shouldContinue = options.shouldContinue});
    // find hands back a plain list that cannot say it was stopped early, so ask again before using
    // it.
    if (options.shouldContinue && !options.shouldContinue()) return std::nullopt;
    stats.spots = static_cast<int>(spots.size());
    const auto asked = unmarked(spots, prob, width);
    stats.asked = static_cast<int>(asked.size());
    const auto scores = answers(model, asked, rgba, width, height, options);
    if (!scores) {
        dlog("blotjudge: the judge failed; the map keeps the net's marks only");
        return std::nullopt;
    }
    for (std::size_t k = 0; k < asked.size(); ++k) {
        const float s = (*scores)[k];
        if (options.keepAnswers) stats.answered.emplace_back(asked[k], s);
        if (!(s > markedAlready)) continue;  // NaN marks nothing
        stats.marked += 1;
        for (const int p : BlotFinder::pixels(asked[k], rgba, width, height)) {
            float& v = prob[static_cast<std::size_t>(p)];
            // The map is only ever raised: with s = 0.8 a value of 0.3 becomes 0.8 and one of 0.9
            // stays. With keepAnswers nothing is written, so a pixel shared by two spots can count
            // twice.
            if (s > v) {
                if (!options.keepAnswers) v = s;
                stats.markedPx += 1;
            }
        }
    }
    stats.ms = static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
    return stats;
}

}  // namespace derodedo::BlotJudge
