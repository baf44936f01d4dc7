#pragma once
// The second look: a second model asks about every large mark of a
// detection's probability map and takes out the marks it judges to be part of
// the picture (a lens rim, a letter, an eyebrow, a highlight) rather than
// dust. Long straight bands (scanner lines) stay without being asked about,
// and an optional confirm model can overturn each veto.
//
// Models: "Verifier.pt" (required) and "VerifierConfirm.pt" (optional) in the
// resources folder's models/, each loaded once per process. A crash guard
// switches the second look off on a machine where it ended two runs in a row.
// Everything here may run on any thread; several gates may run at once.

#include "platform/ml/ModelRuntime.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace derodedo::Verifier {

// ---- Constants.
inline constexpr float proposalThreshold = 0.5f;  // a candidate pixel's map value is above this
inline constexpr int minArea = 300;               // smallest candidate, in pixels
inline constexpr int crop = 256;                  // side of a model crop, half-resolution pixels
inline constexpr float defaultThreshold = 0.7f;   // veto threshold when none is configured
inline constexpr int maxBatch = 32;               // most crops in one model call
inline constexpr int growPad = 16;                // smallest rim pad around a vetoed mark
inline constexpr const char* defaultsKey = "verifierEnabled";
inline constexpr float faint = 0.2f;  // the slope flood always takes values at or below this
inline constexpr float rise = 0.03f;  // and may climb this much above its lowest value
// Floats in one crop: 4 planes of crop × crop.
inline constexpr std::size_t cropFloats = 4 * static_cast<std::size_t>(crop) * crop;

using ShouldContinue = std::function<bool()>;
using ModelRef = std::shared_ptr<const ml::Model>;

// ---- Settings, read afresh at every call.
// DERODEDO_VERIFIER when set ("1" on, anything else off); else the stored
// Boolean "verifierEnabled"; else on.
bool enabled();
// DERODEDO_VERIFIER_THR as a decimal number; defaultThreshold when unset or
// not a number.
float threshold();

// ---- Models.
// The folder searched before the resources folder (none by default; the
// application never sets it).
void setResourcesDir(std::optional<std::filesystem::path> dir);
std::optional<std::filesystem::path> resourcesDir();

// A main model file can be found (neither loads it nor asks the crash guard).
bool isAvailable();
// The main model, loaded on first use (override DERODEDO_VERIFIER_MODEL: a
// path, or "off"); none when missing, failed, or off after crashes. A failure
// is logged once and remembered for the rest of the run.
ModelRef model();
// The main model is loaded already (loads nothing).
bool modelLoaded();
// The confirm model (override DERODEDO_VERIFIER_CONFIRM), likewise.
ModelRef confirmModel();
// Most crops in one call to each model: 32, or fewer when the model's input
// description (its sidecar JSON) fixes a smaller first dimension.
int batchLimit();
int confirmBatchLimit();
// Two runs in a row ended inside a prediction on this build.
bool offAfterCrashes();

// ---- Crash guard: a marker file exists exactly while a prediction runs, so
// a run that ends during one is counted at the next launch.
namespace InFlight {
bool off();     // same as offAfterCrashes()
void enter();   // before every prediction
void leave();   // after every prediction, paired with enter
}  // namespace InFlight

// ---- Candidates and crops.
struct Candidate {
    std::vector<int> pixels;  // y × width + x, in the order the flood visited them
    int cx = 0;               // centroid, to the nearest integer (halves to even)
    int cy = 0;
    int x0 = 0;  // inclusive box
    int y0 = 0;
    int x1 = 0;
    int y1 = 0;
};

using AreaTable = std::vector<std::vector<std::pair<int, float>>>;

// The frame's half-resolution sampler, built once per gate call.
struct HalfFrame {
    int w = 0, h = 0;    // frame size
    int hw = 0, hh = 0;  // half size
    bool fast = false;   // w == 2 hw and h == 2 hh: plain 2 × 2 averages
    AreaTable xTab, yTab;  // frame columns (rows) to half columns (rows); empty when fast

    HalfFrame(int w, int h);
};

// The 8-connected components of map values above 0.5 with at least minArea
// pixels, in raster order of their first pixel. shouldContinue is asked
// before a component starting at a multiple of 65,536; false ends the scan
// and returns what was found so far.
std::vector<Candidate> largeComponents(std::span<const float> prob, int width, int height,
                                       const ShouldContinue& shouldContinue = {});

// Area-average weights from src samples to dst samples: entry i lists
// (source index, weight) pairs whose weights add up to 1.
AreaTable areaTable(int src, int dst);
inline bool isAreaFast2(int src, int dst) { return src == 2 * dst; }

// Fills one crop (cropFloats values): red, green, blue and the candidate's
// mask, plane-major, at half resolution around the candidate's centroid;
// zeros beyond the frame. `rgba` is the frame's 8-bit RGBA (alpha ignored).
void writeCrop(const Candidate& c, std::span<const std::uint8_t> rgba, const HalfFrame& half, float* into);

// ---- Figures. A large mark whose solid body (what an opening of
// figureRadius leaves, grown back by that and figureRim more) holds at least
// figureShare of the frame, and figureMinPx at the least (the largest blots
// of dust run to some 600 px on a small print), is vetoed without asking the
// model: the body's
// pixels, the mark's parts inside it and the faint values around them, while
// its thin branches stay marked.
inline constexpr double figureShare = 0.02;
inline constexpr int figureMinPx = 1500;
inline constexpr int figureRim = 2;
int figureRadius(int width, int height);
// The body's pixels (y × width + x), or none when the candidate is no figure.
std::vector<int> figureBody(const Candidate& c, int width, int height);

// ---- Networks. A large mark of thin lines that join at many places (a
// print's crazing, a web of cracks, a tangle of lint) is not asked about:
// the model reads such a net of fine lines as the picture's branches or a
// web, and vetoes the damage of a print that people see first. A network's
// pixels lie, networkThinShare of them or more, within networkThinDepth of
// its edge (at a frame of networkSide px; wider on a larger one), and its
// skeleton holds networkJunctions junctions or more. A picture's own thin
// lines (a reticle, a window's bars) cross at a few places.
inline constexpr double networkThinShare = 0.9;
inline constexpr int networkThinDepth = 2;
inline constexpr int networkSide = 1500;
inline constexpr int networkJunctions = 6;
bool isThinNetwork(const Candidate& c, int width, int height);

// ---- Clearing a vetoed mark. A box is [x0, y0, x1, y1] (inclusive); any
// other length is malformed. Both clearings return how many map values they
// set to 0, and leave the map alone when the box is malformed or the map does
// not hold width × height values. Seeds outside the map are skipped.
int rimPad(const std::vector<int>& box);
// A mark read as a wide plateau just above the cut (soft cloud, say) is
// broken into specks along its edge, each a few pixels over the cut behind
// a dip the slope flood will not climb, or left as thin branches when a
// figure's body goes. Its remnants are the components of the values above
// proposalThreshold, the seeds left out, inside the padded box: too small to
// have been asked (under minArea), peaking at no more than remnantPeak and
// standing on the mark's own response (reached from the seeds through values
// above the floor). Their pixels, to be cleared with the mark's; a speck or
// hair that peaks above remnantPeak, stands on clear ground or runs out of
// the box is its own.
inline constexpr float remnantPeak = 0.6f;
std::vector<int> plateauRemnants(std::span<const float> prob, const std::vector<int>& seeds,
                                 const std::vector<int>& box, int width, int height);
// Floods from the seeds down the mark's slopes and sets everything reached to 0.
int clearMark(std::span<float> prob, const std::vector<int>& seeds, const std::vector<int>& box, int width,
              int height);
// Then zeroes the values at or below the detector's floor connected to it.
int clearFaintRim(std::span<float> prob, const std::vector<int>& seeds, const std::vector<int>& box, int width,
                  int height);

// ---- The gate.
struct Stats {
    int candidates = 0;    // large components found, line bands included
    int vetoed = 0;        // candidates vetoed and cleared, figures included
    int figures = 0;       // vetoed unasked as figures (see figureBody)
    int vetoedPx = 0;      // map pixels the mark clearing set to 0
    int ms = 0;            // from just after the model load to the end
    int findMs = 0;        // finding and filtering candidates
    int loadMs = 0;        // main model load, 0 when loaded before or it took 4 ms or less
    float threshold = 0;   // veto threshold used
    int straightKept = 0;  // line bands left on the map unasked
    int networksKept = 0;  // networks of thin lines left on the map unasked (see isThinNetwork)
    int confirmKept = 0;   // first-model vetoes the confirm model overturned
    std::vector<std::vector<int>> vetoedBoxes;     // [x0, y0, x1, y1] per veto
    std::vector<std::vector<int>> vetoedPixels;    // pixel indices per veto
    std::vector<std::vector<float>> vetoedScores;  // map values at those pixels, before clearing

    // The one-line summary written to the debug log.
    std::string line() const;
};

// Asks the models about the large marks of `prob` (width × height values) and
// clears the vetoed ones in place. `rgba`: at least 4 × width × height bytes.
// Runs when enabled() or `force`. None when it did not run, was cancelled or
// the main model failed; `prob` is then unchanged.
std::optional<Stats> gate(std::vector<float>& prob, std::span<const std::uint8_t> rgba, int width, int height,
                          bool force = false, const ShouldContinue& shouldContinue = {});

// ---- Test hooks.
namespace testing {
// Forgets both loaded models, their failures and batch limits.
void resetModels();
// Points the crash guard at `dir` (none: no guard) with build number
// `build`, as at a fresh launch: strikes are counted again on next use.
void resetGuard(std::optional<std::filesystem::path> dir, std::string build);
}  // namespace testing

}  // namespace derodedo::Verifier
