/*
 * Turns tone settings into JSON and back, rounds them to a fixed precision and answers which
 * groups of settings differ from neutral. Both encoders share one template, and the two field
 * visitors serve writing and reading alike, so a key is spelled in one place. Decoding fills a
 * fresh default state and hands it over only when the whole record has been read.
 */
#include "tone/AdjustmentState.h"

#include <nlohmann/json.hpp>

#include <charconv>
#include <cmath>

namespace derodedo {

namespace {

// Halves go away from zero: 2.5 becomes 3 and -2.5 becomes -3.
float whole(float v) { return std::round(v); }

// The float as the double with the same shortest decimal form, so 0.1f is
// written "0.1" rather than "0.10000000149011612" and reads back as 0.1f.
double shortest(float v) {
    // Infinity and NaN pass through; the JSON library writes them as null, which a number field
    // reads back as its default.
    if (!std::isfinite(v)) return v;
    char buf[32];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
    if (ec != std::errc()) return v;
    double d = v;
    std::from_chars(buf, end, d);
    return d;
}
// Two decimals, halves away from zero: 0.456 becomes 0.46.
float hundredths(float v) { return std::round(v * 100.0f) / 100.0f; }

// An index past the end counts as a curve without points, so lists of fewer than four curves can
// be asked too.
bool curveHasPoints(const std::vector<AdjustmentState::Curve>& curves, std::size_t i) {
    return i < curves.size() && !curves[i].empty();
}

// Visits every number field with its key, in the record's order; `curves`
// sits between "vibrance" and "exposure" and is handled by the callers.
template <class S, class F>
void eachNumberBeforeCurves(S& s, F&& f) {
    // These strings are the keys of stored records. Renaming one makes older records fall back to
    // the default for that field, because a missing key is no error.
    f("blackPoint", s.blackPoint);
    f("whitePoint", s.whitePoint);
    f("gamma", s.gamma);
    f("outputBlack", s.outputBlack);
    f("outputWhite", s.outputWhite);
    f("saturation", s.saturation);
    f("vibrance", s.vibrance);
}

template <class S, class F>
void eachNumberAfterCurves(S& s, F&& f) {
    f("exposure", s.exposure);
    f("contrast", s.contrast);
    f("whites", s.whites);
    f("blacks", s.blacks);
    f("highlights", s.highlights);
    f("shadows", s.shadows);
    f("warmth", s.warmth);
    f("tint", s.tint);
    f("splitShadowHue", s.splitShadowHue);
    f("splitShadowSat", s.splitShadowSat);
    f("splitHighlightHue", s.splitHighlightHue);
    f("splitHighlightSat", s.splitHighlightSat);
    f("splitBalance", s.splitBalance);
}

// J is either the sorted or the ordered JSON type. The order of insertion here shows only in the
// ordered one.
template <class J>
void encode(J& j, const AdjustmentState& s) {
    j = J::object();
    auto put = [&j](const char* key, float v) { j[key] = shortest(v); };
    eachNumberBeforeCurves(s, put);
    J curves = J::array();
    for (const auto& curve : s.curves) {
        J points = J::array();
        for (const auto& p : curve) {
            J point = J::object();
            point["x"] = shortest(p.x);
            point["y"] = shortest(p.y);
            points.push_back(std::move(point));
        }
        curves.push_back(std::move(points));
    }
    j["curves"] = std::move(curves);
    eachNumberAfterCurves(s, put);
}

// Uses the library's own error type, id and wording for a mismatched type, so callers can handle
// both alike.
[[noreturn]] void wrongType(const nlohmann::json& v, const std::string& what) {
    throw nlohmann::json::type_error::create(302, "type must be " + what + ", but is " + std::string(v.type_name()),
                                             &v);
}

// A number strictly: the library would also turn a boolean into one.
float number(const nlohmann::json& v) {
    if (!v.is_number()) wrongType(v, "number");
    return v.get<float>();
}

}  // namespace

// Exact comparison, curves included: an empty curves list differs from the default four empty
// curves, and a straight curve with points is not neutral either.
bool AdjustmentState::isIdentity() const { return *this == AdjustmentState(); }

// outputBlack, outputWhite and the curves keep their exact values.
void AdjustmentState::normalize() {
    blackPoint = whole(blackPoint);
    whitePoint = whole(whitePoint);
    gamma = hundredths(gamma);
    saturation = hundredths(saturation);
    vibrance = hundredths(vibrance);
    exposure = hundredths(exposure);
    contrast = whole(contrast);
    whites = whole(whites);
    blacks = whole(blacks);
    highlights = whole(highlights);
    shadows = whole(shadows);
    warmth = whole(warmth);
    tint = whole(tint);
    splitShadowHue = whole(splitShadowHue);
    splitShadowSat = whole(splitShadowSat);
    splitHighlightHue = whole(splitHighlightHue);
    splitHighlightSat = whole(splitHighlightSat);
    splitBalance = whole(splitBalance);
    // Tested after rounding, so a strength of 0.4 has already become 0 and its hue returns to the
    // default. States that differ only in the hue of an unused split then compare equal.
    if (splitShadowSat == 0) splitShadowHue = 220;
    if (splitHighlightSat == 0) splitHighlightHue = 40;
    if (splitShadowSat == 0 && splitHighlightSat == 0) splitBalance = 0;
}

AdjustmentState AdjustmentState::normalized() const {
    AdjustmentState copy = *this;
    copy.normalize();
    return copy;
}

// Only the input side counts here; outputBlack and outputWhite are not looked at.
bool AdjustmentState::levelsActive() const { return blackPoint != 0 || whitePoint != 255 || gamma != 1; }

bool AdjustmentState::lightActive() const {
    return exposure != 0 || contrast != 0 || whites != 0 || blacks != 0 || highlights != 0 || shadows != 0;
}

// A subset of lightActive: whenever this is true, that is true as well.
bool AdjustmentState::localToneActive() const { return highlights != 0 || shadows != 0; }

bool AdjustmentState::curvesActive() const {
    for (const auto& c : curves)
        if (!c.empty()) return true;
    return false;
}

bool AdjustmentState::hasChannelCurve() const {
    // Index 0, the master curve, does not count as a channel curve.
    return curves.size() >= 2 && (curveHasPoints(curves, 1) || curveHasPoints(curves, 2) || curveHasPoints(curves, 3));
}

bool AdjustmentState::colorActive() const { return saturation != 1 || vibrance != 0 || warmth != 0 || tint != 0; }

// Hues and balance have no say while both strengths are 0.
bool AdjustmentState::splitActive() const { return splitShadowSat != 0 || splitHighlightSat != 0; }

// Channel curves and split toning count; saturation, vibrance, warmth and tint do not.
bool AdjustmentState::addsColor() const {
    return curveHasPoints(curves, 1) || curveHasPoints(curves, 2) || curveHasPoints(curves, 3) || splitShadowSat != 0 ||
           splitHighlightSat != 0;
}

void to_json(nlohmann::json& j, const AdjustmentState& s) { encode(j, s); }

void from_json(const nlohmann::json& j, AdjustmentState& out) {
    if (!j.is_object()) wrongType(j, "object");
    // Filled apart from out, so an exception halfway leaves the caller's state as it was.
    AdjustmentState s;
    auto take = [&j](const char* key, float& field) {
        auto it = j.find(key);
        if (it != j.end() && !it->is_null()) field = number(*it);
    };
    eachNumberBeforeCurves(s, take);
    if (auto it = j.find("curves"); it != j.end() && !it->is_null()) {
        if (!it->is_array()) wrongType(*it, "array");
        // A present list replaces the default four curves, whatever its length; [] leaves none.
        s.curves.clear();
        s.curves.reserve(it->size());
        for (const auto& points : *it) {
            if (!points.is_array()) wrongType(points, "array");
            AdjustmentState::Curve curve;
            curve.reserve(points.size());
            for (const auto& p : points) {
                if (!p.is_object()) wrongType(p, "object");
                // Both coordinates are required: at() throws for a missing one.
                curve.emplace_back(number(p.at("x")), number(p.at("y")));
            }
            s.curves.push_back(std::move(curve));
        }
    }
    eachNumberAfterCurves(s, take);
    out = std::move(s);
}

std::string AdjustmentState::encodeJSON() const {
    // Keeps the keys in the order encode adds them, starting with "blackPoint"; the plain json
    // type of to_json sorts them by name.
    nlohmann::ordered_json j;
    encode(j, *this);
    return j.dump();
}

AdjustmentState AdjustmentState::decodeJSON(std::string_view text) {
    // Malformed text throws from parse, a wrong type from from_json, which get calls.
    return nlohmann::json::parse(text).get<AdjustmentState>();
}

}  // namespace derodedo
