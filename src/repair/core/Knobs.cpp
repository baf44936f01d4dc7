/*
 * Settles the engine's tuning values from environment variables and stored user defaults. Text
 * parsers feed a few small readers; the functions in `recipe` build on both and hold each knob's
 * rule and fallback, taking their sources as arguments; the functions of the same names after them
 * supply the process environment and the standard store. Wherever both sources are read, the
 * environment is asked first. One group of knobs keeps its first answer for the life of the
 * process, while the other resolves again on each call and so follows later changes.
 */
#include "repair/core/Knobs.h"

#include "platform/UserDefaults.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

namespace derodedo::Inpainter {

// ---- Text rules ------------------------------------------------------------

std::optional<std::int64_t> parseIntegerText(std::string_view text) {
    if (text.empty()) return std::nullopt;
    bool negative = false;
    std::size_t i = 0;
    if (text[0] == '+' || text[0] == '-') {
        negative = text[0] == '-';
        i = 1;
    }
    // A lone sign has no digits, so it is refused rather than read as zero.
    if (i == text.size()) return std::nullopt;
    // Accumulate negatively so that the most negative value reads too.
    std::int64_t value = 0;
    constexpr std::int64_t lowest = std::numeric_limits<std::int64_t>::min();
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (c < '0' || c > '9') return std::nullopt;
        const int d = c - '0';
        // Tests before multiplying, since signed overflow is undefined. The division truncates
        // toward zero, which makes the bound exact: with d = 8 it is -922337203685477580, and that
        // value passes and lands on the lowest integer; with d = 9 it is -922337203685477579, so
        // the same value is refused.
        if (value < (lowest + d) / 10) return std::nullopt;
        value = value * 10 - d;
    }
    if (!negative) {
        // The lowest value has no positive counterpart: "-9223372036854775808" reads, but the same
        // digits without the minus are refused.
        if (value == lowest) return std::nullopt;
        value = -value;
    }
    return value;
}

namespace {

// Reads the whole text as one number, whatever the locale. Leading blanks, trailing characters
// ("1.5x") and values outside T's range give nullopt, while "inf" and "nan" are accepted, so
// callers that need a finite or positive number must test for it.
template <typename T>
std::optional<T> parseFloating(std::string_view text) {
    if (text.empty()) return std::nullopt;
    // A leading "+" reads like the platform's number parsing does.
    if (text[0] == '+') {
        text.remove_prefix(1);
        // The parser below takes a minus sign itself, so without this test "+-1" would read as -1.
        if (text.empty() || text[0] == '+' || text[0] == '-') return std::nullopt;
    }
    T value{};
    const char* first = text.data();
    const char* last = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(first, last, value, std::chars_format::general);
    // A successful parse may stop early; comparing the end pointer is what refuses trailing text.
    if (ec != std::errc() || ptr != last) return std::nullopt;
    return value;
}

// True for a stored boolean as well as for integers and reals; any other kind, such as text, is
// not a number here. Two switches below use this to decide whether a stored value counts.
bool isNumber(const UserDefaults& d, const std::string& key) {
    switch (d.kind(key)) {
        case UserDefaults::Kind::boolean:
        case UserDefaults::Kind::integer:
        case UserDefaults::Kind::real:
            return true;
        default:
            return false;
    }
}

// A non-empty environment value read as an integer.
std::optional<std::int64_t> envInteger(const Env& env, const std::string& key) {
    auto v = env(key);
    if (!v || v->empty()) return std::nullopt;
    // Absent, empty and unreadable all come out as nullopt, so a mistyped number makes callers
    // fall back just as if the variable were not set.
    return parseIntegerText(*v);
}

// Zero, negative, infinite and NaN values pass through unchanged; a recipe that can't use them has
// to filter them itself.
std::optional<double> envReal(const Env& env, const std::string& key) {
    auto v = env(key);
    if (!v) return std::nullopt;
    return parseRealText(*v);
}

// The default-on switch: only the exact text "0" turns it off. An absent or empty variable,
// "false" or "00" all leave it on.
bool onUnlessZero(const Env& env, const std::string& key) {
    auto v = env(key);
    return !(v && *v == "0");
}

// The default-off switch: only the exact text "1" turns it on, so "true" or "01" leaves it off.
bool onlyForOne(const Env& env, const std::string& key) {
    auto v = env(key);
    return v && *v == "1";
}

// Set: on only for "1"; absent: the defaults' boolean (false when missing).
bool oneElseDefaultsBool(const Env& env, const UserDefaults& d, const std::string& key) {
    // A variable that is set decides alone, even when empty: "" means off and the defaults are not
    // asked.
    if (auto v = env(key)) return *v == "1";
    return d.boolean(key);
}

}  // namespace

std::optional<double> parseRealText(std::string_view text) { return parseFloating<double>(text); }
// Parsed directly as float rather than narrowed from double, so a number too large for float, such
// as 1e39, is refused.
std::optional<float> parseFloatText(std::string_view text) { return parseFloating<float>(text); }

// Copies the text, so the result doesn't depend on the environment's own storage. A variable set
// to nothing gives an empty string, which is distinct from nullopt.
std::optional<std::string> envValue(const char* key) {
    const char* v = std::getenv(key);
    if (!v) return std::nullopt;
    return std::string(v);
}

bool envPresent(const char* key) { return std::getenv(key) != nullptr; }

bool envIs(const char* key, std::string_view value) {
    const char* v = std::getenv(key);
    // The null test must come first, because a string view can't be compared with a null pointer.
    return v && value == v;
}

// Only the reader function is kept, not any value: each call through it asks the environment
// again. The per-read switches depend on this.
const Env& processEnv() {
    static const Env env = [](const std::string& key) { return envValue(key.c_str()); };
    return env;
}

// A positive number is the setting, and nullopt is the answer for an explicit zero or negative
// one. With def = 500 and nothing stored, "200" gives 200, "0" gives nullopt, and "abc" falls
// through to give 500.
std::optional<std::int64_t> resolveInt(const std::string& key, std::optional<std::int64_t> def, const Env& env,
                                       const UserDefaults& defaults) {
    if (auto v = envInteger(env, key)) {
        if (*v > 0) return *v;
        return std::nullopt;
    }
    // The default applies only when the key is missing from the store; a stored zero or negative
    // number gives nullopt instead.
    if (!defaults.has(key)) return def;
    const std::int64_t stored = defaults.integer(key);
    if (stored > 0) return stored;
    return std::nullopt;
}

std::optional<std::int64_t> resolveInt(const std::string& key, std::optional<std::int64_t> def) {
    return resolveInt(key, def, processEnv(), UserDefaults::standard());
}

// Any set text but "0" means true, the empty string and "false" included. A stored value goes by
// the store's own boolean reading instead, and `def` counts only when neither source has the key.
bool resolveBool(const std::string& key, bool def, const Env& env, const UserDefaults& defaults) {
    if (auto v = env(key)) return *v != "0";
    if (defaults.has(key)) return defaults.boolean(key);
    return def;
}

bool resolveBool(const std::string& key, bool def) {
    return resolveBool(key, def, processEnv(), UserDefaults::standard());
}

// ---- Recipes -------------------------------------------------------------------

namespace recipe {

std::int64_t fiberNearRidge(const Env& env) { return envInteger(env, "DERODEDO_FIBER_NEAR").value_or(4); }

// The two sources use different keys. The level is passed on unfiltered; zero and below count as
// off in haloTightenEnabled.
std::int64_t haloLevel(const Env& env, const UserDefaults& defaults) {
    if (auto v = envInteger(env, "DERODEDO_HALO")) return *v;
    return defaults.integer("haloTighten");
}

// A readable environment value overrides the level altogether. Otherwise level 2 and up gives 0.7,
// and any lower level 0.35. The level is a parameter so that the caller decides which reading of
// it applies.
double haloMaxShare(const Env& env, std::int64_t level) {
    if (auto v = envReal(env, "DERODEDO_HALO_SHARE")) return *v;
    return level >= 2 ? 0.7 : 0.35;
}

double haloRestRatio(const Env& env) { return envReal(env, "DERODEDO_HALO_RESTRATIO").value_or(1.25); }

// Readable environment text settles the matter: above zero it is the value, otherwise the result
// is nullopt. Unreadable text moves on to the store, and 0.99 is reached only when the store lacks
// the key too.
std::optional<float> refineKeepSure(const Env& env, const UserDefaults& defaults) {
    const std::string key = "DERODEDO_REFINE_KEEP_SURE";
    if (auto text = env(key)) {
        if (auto v = parseFloatText(*text)) {
            if (*v > 0) return *v;  // NaN fails the comparison
            return std::nullopt;
        }
    }
    if (defaults.has(key)) {
        const float v = static_cast<float>(defaults.real(key));
        if (v > 0) return v;
        return std::nullopt;
    }
    return 0.99f;
}

// With no default number, a setting missing from both sources gives the same nullopt as an
// explicit zero.
std::optional<std::int64_t> segmentLength(const Env& env, const UserDefaults& defaults) {
    return resolveInt("DERODEDO_SEGMENT_LEN", std::nullopt, env, defaults);
}

// Unset gives 500, but an explicit zero gives nullopt, so the two cases are not interchangeable.
std::optional<std::int64_t> tvHandStrokeMaxPx(const Env& env, const UserDefaults& defaults) {
    return resolveInt("DERODEDO_TV_HANDSTROKE_MAXPX", 500, env, defaults);
}

std::optional<std::int64_t> levelMatchMaxPx(const Env& env, const UserDefaults& defaults) {
    return resolveInt("DERODEDO_LEVEL_MAXPX", 500, env, defaults);
}

std::optional<double> postLevelCap(const Env& env) {
    const double v = envReal(env, "DERODEDO_POST_LEVELCAP").value_or(4.0);
    // Zero, a negative number and NaN all fail this comparison and give nullopt; an unset or
    // unreadable variable has already become 4.0.
    if (v > 0) return v;
    return std::nullopt;
}

double postFlatSpread(const Env& env) { return envReal(env, "DERODEDO_POST_FLAT_SPREAD").value_or(10.0); }
bool postLevelFlatOnly(const Env& env) { return onUnlessZero(env, "DERODEDO_POST_LEVEL_FLAT"); }
bool postSideSplit(const Env& env) { return onlyForOne(env, "DERODEDO_POST_SIDE"); }
bool postGrainEdgeX(const Env& env) { return onUnlessZero(env, "DERODEDO_POST_GRAIN_EDGEX"); }

// Follows the same order as refineKeepSure but has no built-in number: when neither source holds a
// value above zero, the result is nullopt.
std::optional<float> grainNoiseSigma(const Env& env, const UserDefaults& defaults) {
    const std::string key = "DERODEDO_GRAIN_SIGMA";
    if (auto text = env(key)) {
        if (auto v = parseFloatText(*text)) {
            if (*v > 0) return *v;
            return std::nullopt;
        }
    }
    const float v = static_cast<float>(defaults.real(key));
    if (v > 0) return v;
    return std::nullopt;
}

bool softRampEnabled(const Env& env) { return onlyForOne(env, "DERODEDO_SOFTCLONE"); }
double softRampCoherence(const Env& env) { return envReal(env, "DERODEDO_SOFTCOH").value_or(0.7); }
double cloneChromaLimit(const Env& env) { return envReal(env, "DERODEDO_CLONE_CHROMA").value_or(4.0); }

// Returns infinity, which no finite number reaches, when the variable is unset, unreadable, NaN or
// not above zero.
double structMin(const Env& env) {
    if (auto v = envReal(env, "DERODEDO_CLONE_STRUCTMIN"); v && *v > 0) return *v;
    return std::numeric_limits<double>::infinity();
}

double structWeight(const Env& env) { return envReal(env, "DERODEDO_CLONE_STRUCTW").value_or(4.0); }
bool donorBlobCheck(const Env& env) { return onUnlessZero(env, "DERODEDO_DONOR_BLOB"); }
bool donorForeignCheck(const Env& env) { return onUnlessZero(env, "DERODEDO_DONOR_FOREIGN"); }
bool coreRouting(const Env& env) { return onlyForOne(env, "DERODEDO_CORE_ROUTE"); }

bool refineBridges(const Env& env) { return onUnlessZero(env, "DERODEDO_REFINE_BRIDGE"); }
bool refineRidgeEnabled(const Env& env) { return onlyForOne(env, "DERODEDO_REFINE_RIDGE"); }

bool guidedToneEnabled(const Env& env, const UserDefaults& defaults) {
    return oneElseDefaultsBool(env, defaults, "DERODEDO_GUIDEDTONE");
}

bool small2xSkipsSoftRamp(const Env& env) { return onlyForOne(env, "DERODEDO_SMALL2X_SOFT"); }

// Both sources are first reduced to one text, then judged together: "0" is off, "1" is on, and
// anything else follows handStroke. So an environment value of "auto", or an empty one, acts as if
// nothing were set.
bool small2xEnabled(bool handStroke, const Env& env, const UserDefaults& defaults) {
    const std::string key = "DERODEDO_SMALL2X";
    std::string text;
    if (auto v = env(key)) {
        text = *v;
    } else if (!defaults.has(key)) {
        return handStroke;
    } else if (isNumber(defaults, key)) {
        text = defaults.boolean(key) ? "1" : "0";
    } else {
        // A stored value that isn't a number switches this off, even if it is the text "1"; only
        // the environment's text is read literally.
        text = "0";
    }
    if (text == "0") return false;
    if (text == "1") return true;
    return handStroke;
}

bool straddleRouting(const Env& env, const UserDefaults& defaults) {
    const std::string key = "DERODEDO_STRADDLE";
    if (auto v = env(key)) return *v != "0";
    // Stored text is passed over here and the default of true stands, unlike resolveBool, which
    // takes the store's boolean for any key it has.
    if (isNumber(defaults, key)) return defaults.boolean(key);
    return true;
}

bool straddleSkipsPost(const Env& env, const UserDefaults& defaults) {
    return oneElseDefaultsBool(env, defaults, "DERODEDO_STRADDLE_POST");
}

bool straddleSoftOnly(const Env& env) { return onUnlessZero(env, "DERODEDO_STRADDLE_SOFTONLY"); }

std::set<std::string> straddleSkipSet(const Env& env, const UserDefaults& defaults) {
    std::set<std::string> out;
    // The list matters only while straddleSkipsPost is on; otherwise the set is empty whatever the
    // list says.
    if (!straddleSkipsPost(env, defaults)) return out;
    // The default list stands in for an absent variable only. One set to nothing yields an empty
    // set.
    const std::string text = env("DERODEDO_STRADDLE_SKIP").value_or("tone,tv,level,grain");
    auto isBlank = [](char c) { return c == ' ' || c == '\t'; };
    std::size_t start = 0;
    // The start may equal the size, after a trailing comma or with empty text; that last piece is
    // empty and is dropped. For "tone, tv" the pieces are "tone" and " tv", the latter trimmed to
    // "tv", and start then becomes 9, past the size of 8.
    while (start <= text.size()) {
        std::size_t comma = text.find(',', start);
        if (comma == std::string::npos) comma = text.size();
        std::string piece = text.substr(start, comma - start);
        if (!piece.empty()) {
            std::size_t a = 0, b = piece.size();
            while (a < b && isBlank(piece[a])) ++a;
            while (b > a && isBlank(piece[b - 1])) --b;
            out.insert(piece.substr(a, b - a));
        }
        start = comma + 1;
    }
    return out;
}

// Same rule as resolveBool with a default of true, written out because the store's key differs
// from the environment's.
bool tvFallbackEnabled(const Env& env, const UserDefaults& defaults) {
    if (auto v = env("DERODEDO_TV")) return *v != "0";
    if (defaults.has("derodedoTVFallback")) return defaults.boolean("derodedoTVFallback");
    return true;
}

bool lineHoldbackEnabled(const Env& env, const UserDefaults& defaults) {
    return resolveBool("DERODEDO_LINE_HOLDBACK", true, env, defaults);
}

bool perSideEnabled(const Env& env, const UserDefaults& defaults) {
    return resolveBool("DERODEDO_LAMA_PERSIDE", false, env, defaults);
}

bool segmentMatchEnabled(const Env& env, const UserDefaults& defaults) {
    return oneElseDefaultsBool(env, defaults, "DERODEDO_SEGMATCH");
}

bool thinGrainEnabled(const Env& env) { return onlyForOne(env, "DERODEDO_THIN_GRAIN"); }

bool tvEdgePinned(const Env& env, const UserDefaults& defaults) {
    return resolveBool("DERODEDO_TV_EDGEPIN", true, env, defaults);
}

bool lamaFlipReroll(const Env& env) { return onUnlessZero(env, "DERODEDO_LAMA_FLIP"); }
bool straddleWidensGrain(const Env& env) { return onlyForOne(env, "DERODEDO_STRADDLE_GRAIN"); }

bool localChromaEnabled(const Env& env, const UserDefaults& defaults) {
    return resolveBool("DERODEDO_LOCAL_CHROMA", true, env, defaults);
}
bool grainDeficitEnabled(const Env& env, const UserDefaults& defaults) {
    return resolveBool("DERODEDO_GRAIN_DEFICIT", true, env, defaults);
}
bool grainAutoEnabled(const Env& env, const UserDefaults& defaults) {
    return resolveBool("DERODEDO_GRAIN_AUTO", true, env, defaults);
}
bool dlogDiffusionTone(const Env& env, const UserDefaults& defaults) {
    return resolveBool("DERODEDO_DIFFUSION_TONE_LOG", true, env, defaults);
}

std::int64_t grainShapeMode(const Env& env, const UserDefaults& defaults) {
    const std::string key = "DERODEDO_GRAIN_SHAPE";
    // Text that is set but isn't an integer, the empty string included, gives mode 1, whereas mode
    // 2 is the answer when neither source has the key.
    if (auto v = env(key)) return parseIntegerText(*v).value_or(1);
    if (defaults.has(key)) return defaults.integer(key);
    return 2;
}

}  // namespace recipe

// ---- Once-resolved knobs ------------------------------------------------------

namespace {
const UserDefaults& store() { return UserDefaults::standard(); }
}  // namespace

// The static is initialised on the first call, and the language makes that step safe between
// threads. A later change to the environment or the store has no effect until the process
// restarts; the same holds for the other functions of this group that keep a static.
std::int64_t fiberNearRidge() {
    static const std::int64_t v = recipe::fiberNearRidge(processEnv());
    return v;
}
std::int64_t haloLevel() {
    static const std::int64_t v = recipe::haloLevel(processEnv(), store());
    return v;
}
bool haloTightenEnabled() { return haloLevel() > 0; }
double haloMaxShare() {
    // Takes the level already fixed by haloLevel(), so the default share can't follow a different
    // level from the one haloTightenEnabled tests.
    static const double v = recipe::haloMaxShare(processEnv(), haloLevel());
    return v;
}
double haloRestRatio() {
    static const double v = recipe::haloRestRatio(processEnv());
    return v;
}
std::optional<float> refineKeepSure() {
    // A nullopt is kept like any other answer, so a knob found off on the first call stays off.
    static const std::optional<float> v = recipe::refineKeepSure(processEnv(), store());
    return v;
}
std::optional<std::int64_t> segmentLength() {
    static const std::optional<std::int64_t> v = recipe::segmentLength(processEnv(), store());
    return v;
}
std::optional<std::int64_t> tvHandStrokeMaxPx() {
    static const std::optional<std::int64_t> v = recipe::tvHandStrokeMaxPx(processEnv(), store());
    return v;
}
std::optional<std::int64_t> levelMatchMaxPx() {
    static const std::optional<std::int64_t> v = recipe::levelMatchMaxPx(processEnv(), store());
    return v;
}
std::optional<double> postLevelCap() {
    static const std::optional<double> v = recipe::postLevelCap(processEnv());
    return v;
}
double postFlatSpread() {
    static const double v = recipe::postFlatSpread(processEnv());
    return v;
}
bool postLevelFlatOnly() {
    static const bool v = recipe::postLevelFlatOnly(processEnv());
    return v;
}
bool postSideSplit() {
    static const bool v = recipe::postSideSplit(processEnv());
    return v;
}
bool postGrainEdgeX() {
    static const bool v = recipe::postGrainEdgeX(processEnv());
    return v;
}
std::optional<float> grainNoiseSigma() {
    static const std::optional<float> v = recipe::grainNoiseSigma(processEnv(), store());
    return v;
}
bool softRampEnabled() {
    static const bool v = recipe::softRampEnabled(processEnv());
    return v;
}
double softRampCoherence() {
    static const double v = recipe::softRampCoherence(processEnv());
    return v;
}
double cloneChromaLimit() {
    static const double v = recipe::cloneChromaLimit(processEnv());
    return v;
}
double structMin() {
    static const double v = recipe::structMin(processEnv());
    return v;
}
double structWeight() {
    static const double v = recipe::structWeight(processEnv());
    return v;
}
bool donorBlobCheck() {
    static const bool v = recipe::donorBlobCheck(processEnv());
    return v;
}
bool donorForeignCheck() {
    static const bool v = recipe::donorForeignCheck(processEnv());
    return v;
}
bool coreRouting() {
    static const bool v = recipe::coreRouting(processEnv());
    return v;
}

// ---- Per-read switches ---------------------------------------------------------

bool refineBridges() { return recipe::refineBridges(processEnv()); }
// Nothing is kept here, so two calls within one run can differ if a source changes between them.
// Code that needs one answer across several steps should call once and hold the result.
bool refineRidgeEnabled() { return recipe::refineRidgeEnabled(processEnv()); }
bool guidedToneEnabled() { return recipe::guidedToneEnabled(processEnv(), store()); }
bool small2xSkipsSoftRamp() { return recipe::small2xSkipsSoftRamp(processEnv()); }
// The answer depends on the stroke passed in, so a single kept value could not serve both cases.
bool small2xEnabled(bool handStroke) { return recipe::small2xEnabled(handStroke, processEnv(), store()); }
bool straddleRouting() { return recipe::straddleRouting(processEnv(), store()); }
bool straddleSkipsPost() { return recipe::straddleSkipsPost(processEnv(), store()); }
bool straddleSoftOnly() { return recipe::straddleSoftOnly(processEnv()); }
// Builds a new set on each call; inside a loop, fetch it once beforehand.
std::set<std::string> straddleSkipSet() { return recipe::straddleSkipSet(processEnv(), store()); }
bool tvFallbackEnabled() { return recipe::tvFallbackEnabled(processEnv(), store()); }
bool lineHoldbackEnabled() { return recipe::lineHoldbackEnabled(processEnv(), store()); }
bool perSideEnabled() { return recipe::perSideEnabled(processEnv(), store()); }
bool segmentMatchEnabled() { return recipe::segmentMatchEnabled(processEnv(), store()); }
bool thinGrainEnabled() { return recipe::thinGrainEnabled(processEnv()); }
bool tvEdgePinned() { return recipe::tvEdgePinned(processEnv(), store()); }
bool lamaFlipReroll() { return recipe::lamaFlipReroll(processEnv()); }
bool straddleWidensGrain() { return recipe::straddleWidensGrain(processEnv()); }
bool localChromaEnabled() { return recipe::localChromaEnabled(processEnv(), store()); }
bool grainDeficitEnabled() { return recipe::grainDeficitEnabled(processEnv(), store()); }
bool grainAutoEnabled() { return recipe::grainAutoEnabled(processEnv(), store()); }
bool dlogDiffusionTone() { return recipe::dlogDiffusionTone(processEnv(), store()); }
std::int64_t grainShapeMode() { return recipe::grainShapeMode(processEnv(), store()); }
// Any mode but zero counts as enabled, negative ones included. The mode is resolved anew here,
// separately from a caller's own grainShapeMode() call.
bool grainShapeEnabled() { return grainShapeMode() != 0; }

}  // namespace derodedo::Inpainter
