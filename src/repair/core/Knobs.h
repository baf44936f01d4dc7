#pragma once
// Every tuning value of the repair engine. Three kinds:
//  - constants;
//  - once-resolved knobs: read from the environment (DERODEDO_*), for some
//    the user defaults, else a compiled default, at first use, and kept for
//    the process;
//  - per-read switches: resolved afresh at every read, so a change of the
//    user defaults acts on the next repair without a restart.
//
// Each knob's recipe is a pure function of an environment lookup and a
// defaults store (namespace `recipe`), so the rules can be checked without
// touching the process; the knob itself applies the recipe to the process
// environment and the standard store.

#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace derodedo {
class UserDefaults;
}

namespace derodedo::Inpainter {

// ---- Text rules ------------------------------------------------------------

// An optional "+" or "-" then one or more decimal digits and nothing else;
// values beyond a signed 64-bit integer do not read.
std::optional<std::int64_t> parseIntegerText(std::string_view text);
// The whole text as a decimal floating-point number in the C locale (an
// exponent allowed); nothing else.
std::optional<double> parseRealText(std::string_view text);
std::optional<float> parseFloatText(std::string_view text);

// A lookup of one environment variable: none when it is not set.
using Env = std::function<std::optional<std::string>(const std::string&)>;
// The process environment.
const Env& processEnv();
// getenv as an optional.
std::optional<std::string> envValue(const char* key);
// Set (to any value, the empty text included)?
bool envPresent(const char* key);
// Set and exactly `value`?
bool envIs(const char* key, std::string_view value);

// Optional integer knob: an environment integer (non-empty) decides, 0 or
// less giving none; else a stored defaults value decides the same way; else
// the default.
std::optional<std::int64_t> resolveInt(const std::string& key, std::optional<std::int64_t> def,
                                       const Env& env, const UserDefaults& defaults);
std::optional<std::int64_t> resolveInt(const std::string& key, std::optional<std::int64_t> def);
// Boolean knob: a set variable is on unless "0"; else a stored defaults value
// as a boolean; else the default.
bool resolveBool(const std::string& key, bool def, const Env& env, const UserDefaults& defaults);
bool resolveBool(const std::string& key, bool def);

// ---- Constants ---------------------------------------------------------------

inline constexpr int lamaAreaThreshold = 600;
inline constexpr int lamaSpanThreshold = 48;
inline constexpr int lamaCoreRadius = 6;
// The film round a component, beyond its grain (surroundStructure): below
// this strength, and this peak, it is plain or soft film, sand's speckle or a
// fine weave, which the classical fills repair as well as the model or
// better; at the lines' strength or more and their coherence or more it holds
// lines and edges of the picture, which the model carries through a large
// hole where they cross it.
inline constexpr double lamaStructureStrength = 1.0;
inline constexpr double lamaStructurePeak = 2.0;
inline constexpr double lamaLinesStrength = 3.0;
inline constexpr double lamaLinesCoherence = 0.8;
// Below this coherence the structure round a component is speckle that runs
// no way, which the model fills better than the classical fills only from
// this strength (or the peak above) on.
inline constexpr double lamaSpeckleCoherence = 0.7;
inline constexpr double lamaSpeckleStrength = 1.5;
inline constexpr double prepShare = 0.1;
inline constexpr double filmEdgeToneGap = 45;
inline constexpr double filmEdgeBarrierDark = 45;
inline constexpr double filmEdgeBarrierLight = 235;
inline constexpr double filmEdgeReleaseLineLen = 40;
inline constexpr double tonalCoreSigma = 1;
inline constexpr double shoulderTol = 2.5;
inline constexpr int shoulderReach = 4;
inline constexpr int donorBlendCount = 2;
inline constexpr bool tightenDetections = false;
inline constexpr double detectionSeparation = 4;
inline constexpr double detectionKeepFloor = 0.4;
inline constexpr int detectionSkirtExtra = 0;
inline constexpr double stripeSigma = 5;
inline constexpr double stripeMinLevels = 6;
inline constexpr double stripeBrushMinLevels = 2.5;
inline constexpr double stripeBrushSigma = 2;
inline constexpr double stripeClip = 4;
inline constexpr double stripeOffsetRatio = 0.2;
inline constexpr int stripeFieldReach = 60;
inline constexpr int stripeFieldMax = 10;
inline constexpr double tvFlatSpread = 20;
// Film whose grain (luma levels, on the grain's own scale) is below this is
// soft, nearly grainless film: a hand stroke over it has no texture for the
// total-variation refinement to flatten, whatever its size.
inline constexpr double tvHandSoftGrain = 0.75;
inline constexpr int tvIterationCap = 300;
inline constexpr double tvStep = 0.2;
inline constexpr double tvEpsilon = 1;
inline constexpr double tvPinLambda = 0.5;
inline constexpr double tvBarSplit = 0.6;

// ---- Recipes (pure) ----------------------------------------------------------

namespace recipe {
std::int64_t fiberNearRidge(const Env& env);
std::int64_t haloLevel(const Env& env, const UserDefaults& defaults);
double haloMaxShare(const Env& env, std::int64_t haloLevel);
double haloRestRatio(const Env& env);
std::optional<float> refineKeepSure(const Env& env, const UserDefaults& defaults);
std::optional<std::int64_t> segmentLength(const Env& env, const UserDefaults& defaults);
std::optional<std::int64_t> tvHandStrokeMaxPx(const Env& env, const UserDefaults& defaults);
std::optional<std::int64_t> levelMatchMaxPx(const Env& env, const UserDefaults& defaults);
std::optional<double> postLevelCap(const Env& env);
double postFlatSpread(const Env& env);
bool postLevelFlatOnly(const Env& env);
bool postSideSplit(const Env& env);
bool postGrainEdgeX(const Env& env);
std::optional<float> grainNoiseSigma(const Env& env, const UserDefaults& defaults);
bool softRampEnabled(const Env& env);
double softRampCoherence(const Env& env);
double cloneChromaLimit(const Env& env);
double structMin(const Env& env);
double structWeight(const Env& env);
bool donorBlobCheck(const Env& env);
bool donorForeignCheck(const Env& env);
bool coreRouting(const Env& env);

bool refineBridges(const Env& env);
bool refineRidgeEnabled(const Env& env);
bool guidedToneEnabled(const Env& env, const UserDefaults& defaults);
bool small2xSkipsSoftRamp(const Env& env);
bool small2xEnabled(bool handStroke, const Env& env, const UserDefaults& defaults);
bool straddleRouting(const Env& env, const UserDefaults& defaults);
bool straddleSkipsPost(const Env& env, const UserDefaults& defaults);
bool straddleSoftOnly(const Env& env);
std::set<std::string> straddleSkipSet(const Env& env, const UserDefaults& defaults);
bool tvFallbackEnabled(const Env& env, const UserDefaults& defaults);
bool lineHoldbackEnabled(const Env& env, const UserDefaults& defaults);
bool perSideEnabled(const Env& env, const UserDefaults& defaults);
bool segmentMatchEnabled(const Env& env, const UserDefaults& defaults);
bool thinGrainEnabled(const Env& env);
bool tvEdgePinned(const Env& env, const UserDefaults& defaults);
bool lamaFlipReroll(const Env& env);
bool straddleWidensGrain(const Env& env);
bool localChromaEnabled(const Env& env, const UserDefaults& defaults);
bool grainDeficitEnabled(const Env& env, const UserDefaults& defaults);
bool grainAutoEnabled(const Env& env, const UserDefaults& defaults);
bool dlogDiffusionTone(const Env& env, const UserDefaults& defaults);
std::int64_t grainShapeMode(const Env& env, const UserDefaults& defaults);
}  // namespace recipe

// ---- Once-resolved knobs -------------------------------------------------------

std::int64_t fiberNearRidge();
std::int64_t haloLevel();
bool haloTightenEnabled();
double haloMaxShare();
double haloRestRatio();
std::optional<float> refineKeepSure();
std::optional<std::int64_t> segmentLength();
std::optional<std::int64_t> tvHandStrokeMaxPx();
std::optional<std::int64_t> levelMatchMaxPx();
std::optional<double> postLevelCap();
double postFlatSpread();
bool postLevelFlatOnly();
bool postSideSplit();
bool postGrainEdgeX();
std::optional<float> grainNoiseSigma();
bool softRampEnabled();
double softRampCoherence();
double cloneChromaLimit();
double structMin();
double structWeight();
bool donorBlobCheck();
bool donorForeignCheck();
bool coreRouting();

// ---- Per-read switches -----------------------------------------------------------

bool refineBridges();
bool refineRidgeEnabled();
bool guidedToneEnabled();
bool small2xSkipsSoftRamp();
bool small2xEnabled(bool handStroke);
bool straddleRouting();
bool straddleSkipsPost();
bool straddleSoftOnly();
std::set<std::string> straddleSkipSet();
bool tvFallbackEnabled();
bool lineHoldbackEnabled();
bool perSideEnabled();
bool segmentMatchEnabled();
bool thinGrainEnabled();
bool tvEdgePinned();
bool lamaFlipReroll();
bool straddleWidensGrain();
bool localChromaEnabled();
bool grainDeficitEnabled();
bool grainAutoEnabled();
bool dlogDiffusionTone();
std::int64_t grainShapeMode();
bool grainShapeEnabled();

}  // namespace derodedo::Inpainter
