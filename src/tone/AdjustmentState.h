#pragma once
// The tone settings of one image: input levels, light, four tone curves,
// colour and split toning. A plain value: copied, compared, stored as JSON.
// The default value is the neutral state, under which every tone pass leaves
// the picture unchanged.

#include <nlohmann/json_fwd.hpp>

#include <string>
#include <string_view>
#include <vector>

namespace derodedo {

struct AdjustmentState {
    struct CurvePoint {
        float x = 0;  // input, 0…1
        float y = 0;  // output, 0…1
        CurvePoint() = default;
        CurvePoint(float x, float y) : x(x), y(y) {}
        bool operator==(const CurvePoint&) const = default;
    };
    using Curve = std::vector<CurvePoint>;

    float blackPoint = 0;
    float whitePoint = 255;
    float gamma = 1;
    float outputBlack = 0;
    float outputWhite = 255;
    float saturation = 1;
    float vibrance = 0;
    // Master, red, green, blue. A decoded record may hold another number;
    // a missing curve means an unchanged channel.
    std::vector<Curve> curves = std::vector<Curve>(4);
    float exposure = 0;
    float contrast = 0;
    float whites = 0;
    float blacks = 0;
    float highlights = 0;
    float shadows = 0;
    float warmth = 0;
    float tint = 0;
    float splitShadowHue = 220;
    float splitShadowSat = 0;
    float splitHighlightHue = 40;
    float splitHighlightSat = 0;
    float splitBalance = 0;

    // Numbers compare exactly as floats, curves list by list, point by point.
    bool operator==(const AdjustmentState&) const = default;

    bool isIdentity() const;

    // Rounds every control to the precision its slider shows, and sends the
    // hues (and the balance) of unused split toning back to their defaults.
    void normalize();
    AdjustmentState normalized() const;

    bool levelsActive() const;
    bool lightActive() const;
    bool localToneActive() const;
    bool curvesActive() const;
    bool hasChannelCurve() const;
    bool colorActive() const;
    bool splitActive() const;
    bool addsColor() const;

    // JSON with the field names as keys. Decoding takes missing keys (and
    // nulls) as defaults, ignores unknown keys and throws the JSON library's
    // error for a value of the wrong type or a curve point without "x" or "y".
    std::string encodeJSON() const;
    static AdjustmentState decodeJSON(std::string_view text);
};

void to_json(nlohmann::json& j, const AdjustmentState& s);
void from_json(const nlohmann::json& j, AdjustmentState& s);

}  // namespace derodedo
