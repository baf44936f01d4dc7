/*
 * Checks the record of tone settings on its own, with no pixels involved: its way into JSON and
 * back, what decoding does with missing, null and wrongly typed values, how normalize rounds, and
 * what the activity queries answer. The tests start from default states, which are the identity,
 * and set a few fields, so that a changed answer can be traced to them. States are compared whole
 * with ==, and floats that normalize has rounded to decimals are compared with a tolerance.
 */
#include "tone/AdjustmentState.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

using namespace derodedo;
using CP = AdjustmentState::CurvePoint;

TEST(AdjustmentStateTest, JSONRoundTripKeepsEveryFieldInOrder) {
    const AdjustmentState neutral;
    EXPECT_TRUE(neutral.isIdentity());
    EXPECT_EQ(neutral.curves.size(), 4u);

    // ordered_json keeps the keys in the order of the text. Plain nlohmann::json would sort them
    // by name, and the check below would no longer see the written order.
    const auto keys = nlohmann::ordered_json::parse(neutral.encodeJSON());
    std::vector<std::string> order;
    for (auto it = keys.begin(); it != keys.end(); ++it) order.push_back(it.key());
    EXPECT_EQ(order, (std::vector<std::string>{"blackPoint", "whitePoint", "gamma", "outputBlack", "outputWhite",
                                               "saturation", "vibrance", "curves", "exposure", "contrast", "whites",
                                               "blacks", "highlights", "shadows", "warmth", "tint", "splitShadowHue",
                                               "splitShadowSat", "splitHighlightHue", "splitHighlightSat",
                                               "splitBalance"}));

    AdjustmentState s;
    s.blackPoint = 12;
    s.gamma = 1.1f;
    s.outputBlack = 3.7f;
    s.exposure = -0.33f;
    s.tint = 5;
    s.splitShadowSat = 20;
    s.splitBalance = -40;
    // Curves 1 and 2 stay empty between two filled ones, so the round trip also has to keep empty
    // channels in their places.
    s.curves[0] = {CP(0, 0), CP(0.5f, 0.6f), CP(1, 1)};
    s.curves[3] = {CP(0.25f, 0.2f)};
    const std::string text = s.encodeJSON();
    // 1.1f widened to double is about 1.10000002, so the encoder has to write the short decimal
    // form of the float. The comma in the pattern proves that no further digits follow.
    EXPECT_NE(text.find("\"gamma\":1.1,"), std::string::npos) << text;
    EXPECT_EQ(AdjustmentState::decodeJSON(text), s);
    EXPECT_FALSE(s.isIdentity());
}

TEST(AdjustmentStateTest, DecodingTakesDefaultsForMissingKeysAndFailsOnWrongTypes) {
    EXPECT_EQ(AdjustmentState::decodeJSON("{}"), AdjustmentState());
    // A null at the top level counts as a missing key, and an unknown key is skipped without an
    // error.
    EXPECT_EQ(AdjustmentState::decodeJSON(R"({"gamma":null,"future":[1,2]})"), AdjustmentState());

    const auto onlyExposure = AdjustmentState::decodeJSON(R"({"exposure":1.5})");
    AdjustmentState expected;
    expected.exposure = 1.5f;
    EXPECT_EQ(onlyExposure, expected);
    EXPECT_EQ(onlyExposure.curves.size(), 4u);

    // A shorter list replaces the four default curves and is not padded, so code that indexes
    // curves has to check the size first. One point in channel 1 is enough for the queries to see
    // a channel curve.
    const auto two = AdjustmentState::decodeJSON(R"({"curves":[[],[{"x":0.2,"y":0.3}]]})");
    ASSERT_EQ(two.curves.size(), 2u);
    EXPECT_FALSE(two.isIdentity());
    EXPECT_TRUE(two.hasChannelCurve());
    EXPECT_TRUE(two.addsColor());

    // Inside a curve point neither coordinate may be missing or null, unlike the fields of the
    // record itself.
    for (const char* bad : {R"({"gamma":"1"})", R"({"exposure":true})", R"({"curves":{}})",
                            R"({"curves":[[{"x":0.5}]]})", R"({"curves":[[{"x":0.5,"y":null}]]})", "[]"})
        EXPECT_THROW(AdjustmentState::decodeJSON(bad), nlohmann::json::exception) << bad;
}

TEST(AdjustmentStateTest, NormalizeRoundsToTheControlsPrecision) {
    AdjustmentState s;
    s.blackPoint = 12.5f;
    s.gamma = 1.234f;
    s.exposure = 0.333f;
    s.outputBlack = 3.7f;
    s.splitShadowHue = 300;
    // 0.3 rounds to strength 0, and a toning without strength gets its default hue back, here 220
    // in place of 300.
    s.splitShadowSat = 0.3f;
    s.splitHighlightHue = 10;
    s.splitHighlightSat = 7.6f;
    s.splitBalance = 40;
    s.normalize();
    // The half goes up: 12.5 becomes 13, where rounding to even would give 12.
    EXPECT_EQ(s.blackPoint, 13);
    EXPECT_FLOAT_EQ(s.gamma, 1.23f);
    EXPECT_FLOAT_EQ(s.exposure, 0.33f);
    EXPECT_FLOAT_EQ(s.outputBlack, 3.7f);
    EXPECT_EQ(s.splitShadowHue, 220);
    EXPECT_EQ(s.splitHighlightHue, 10);  // its strength stays: the hue stays
    EXPECT_EQ(s.splitHighlightSat, 8);
    EXPECT_EQ(s.splitBalance, 40);

    // 0.4 rounds to 0 as well. With both strengths at 0 the balance has nothing to weigh and
    // returns to 0; above, the highlight strength of 8 kept it at 40.
    s.splitHighlightSat = 0.4f;
    s.normalize();
    EXPECT_EQ(s.splitHighlightHue, 40);
    EXPECT_EQ(s.splitBalance, 0);
}

TEST(AdjustmentStateTest, ActivityQueries) {
    AdjustmentState s;
    EXPECT_FALSE(s.levelsActive());
    EXPECT_FALSE(s.hasChannelCurve());
    EXPECT_FALSE(s.addsColor());

    s.outputWhite = 200;  // the output levels are not the levels the engine applies
    EXPECT_FALSE(s.levelsActive());
    EXPECT_FALSE(s.isIdentity());
    s = AdjustmentState();
    s.gamma = 0.9f;
    EXPECT_TRUE(s.levelsActive());

    s = AdjustmentState();
    // A single point on the diagonal already makes the curves active, although it bends nothing.
    // Index 0 does not count as a channel curve.
    s.curves[0] = {CP(0.5f, 0.5f)};
    EXPECT_TRUE(s.curvesActive());
    EXPECT_FALSE(s.hasChannelCurve());
    EXPECT_FALSE(s.addsColor());
    EXPECT_FALSE(s.isIdentity());

    s.curves[2] = {CP(0.5f, 0.4f)};
    EXPECT_TRUE(s.hasChannelCurve());
    EXPECT_TRUE(s.addsColor());

    s = AdjustmentState();
    s.warmth = 30;
    // Warmth and saturation count as colour work, but addsColor turns true only with the split
    // strength set below.
    s.saturation = 1.5f;
    EXPECT_TRUE(s.colorActive());
    EXPECT_FALSE(s.addsColor());
    s.splitHighlightSat = 10;
    EXPECT_TRUE(s.addsColor());
    EXPECT_TRUE(s.splitActive());

    AdjustmentState oneCurve;
    // With one curve in the list the query must not reach for indices 1 to 3.
    oneCurve.curves.resize(1);
    EXPECT_FALSE(oneCurve.hasChannelCurve());
}
