#pragma once
// The blot judge: asks a small model, for every spot the blot finder
// proposes that the detector's map leaves unmarked, whether it is damage or
// picture, and marks the spots it judges damage. The detector's net reads
// whole tiles and learnt the picture around an opaque blot on busy ground
// (a mudguard, foliage, a wheel's spokes) too well: it takes the blot for
// picture. The judge reads only the spot, its ring and its surroundings, and
// was taught on every spot the finder proposes on pictures like them.
//
// Model: "BlotJudge.pt" in the resources folder's models/ (see
// resources/models/README.md), loaded once per process. Any thread; several
// judges may run at once.

#include "detection/BlotFinder.h"
#include "platform/ml/ModelRuntime.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace derodedo::BlotJudge {

using ModelRef = std::shared_ptr<const ml::Model>;

inline constexpr const char* modelName = "BlotJudge";
// Most crops in one model call.
inline constexpr int maxBatch = 256;
// A spot whose centre box the map already marks above this is the net's.
inline constexpr float markedAlready = 0.5f;

// The bundled judge, loaded on first use; none when it is missing or does not
// load (logged once, remembered for the rest of the run).
ModelRef bundled();

struct Stats {
    int spots = 0;     // what the finder proposed
    int asked = 0;     // of them, left unmarked by the map and asked about
    int marked = 0;    // judged damage
    int markedPx = 0;  // map values the judged spots raised
    int ms = 0;
    // With Options::keepAnswers, every spot asked about and the judge's
    // answer, in the order asked (for the tools that measure the judge);
    // marked and markedPx then count what it would have marked.
    std::vector<std::pair<BlotFinder::Blot, float>> answered;
    std::string line() const;  // the debug log's summary
};

struct Options {
    std::function<bool()> shouldContinue;
    // Record every answer in Stats::answered and mark nothing.
    bool keepAnswers = false;
};

// Asks `model` about the unmarked spots of `rgba` (width × height 8-bit RGBA,
// the picture `prob` was read from) and raises the map to each damage spot's
// answer over its pixels. None when cancelled or the model failed: the map is
// then as the net left it.
std::optional<Stats> confirm(std::span<float> prob, std::span<const std::uint8_t> rgba, int width, int height,
                             const ml::Model& model, const Options& options = {});

}  // namespace derodedo::BlotJudge
