/*
 * Pins down how text settings become values for the repair. The recipe functions get their
 * environment through envOf, a fixed table, so the process's own variables play no part, and many
 * also read a UserDefaults store. The fixture builds a directory and a store for each test. Within
 * a test, stored values stay in force for the expectations after them, so the order of the lines
 * matters: a check of a built-in default has to come before the set call that would hide it.
 */
#include "repair/core/Knobs.h"

#include "TestSupport.h"
#include "platform/UserDefaults.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>

namespace derodedo::Inpainter {
namespace {

// An environment made of a fixed table.
Env envOf(std::map<std::string, std::string> values) {
    // The table is captured by value, so the lookup stays valid after envOf returns. A missing key
    // gives nullopt while a key set to "" gives empty text; several rules below depend on that
    // difference.
    return [values](const std::string& key) -> std::optional<std::string> {
        auto it = values.find(key);
        if (it == values.end()) return std::nullopt;
        return it->second;
    };
}

class KnobsTest : public ::testing::Test {
protected:
    testing::TempDir dir;
    // Must stay below dir: members are built in order of declaration, and the store's path is made
    // from the directory. On teardown the store goes first.
    UserDefaults defaults{dir / "defaults.json"};
};

TEST(KnobTextRules, IntegersAndReals) {
    EXPECT_EQ(parseIntegerText("42"), 42);
    EXPECT_EQ(parseIntegerText("+7"), 7);
    EXPECT_EQ(parseIntegerText("-3"), -3);
    // The lowest 64-bit value has a magnitude one above the highest, so reading the digits as a
    // positive number and then negating would overflow. The same digits without the minus sign are
    // refused below.
    EXPECT_EQ(parseIntegerText("-9223372036854775808"), std::numeric_limits<std::int64_t>::min());
    for (const char* bad : {"", "+", "-", " 4", "4 ", "4x", "1.5", "9223372036854775808", "0x10"})
        EXPECT_FALSE(parseIntegerText(bad).has_value()) << bad;
    // Compared exactly, without a tolerance: the parser has to give the very double that the
    // compiler makes of the literal.
    EXPECT_EQ(parseRealText("0.8"), 0.8);
    EXPECT_EQ(parseRealText("1e-2"), 0.01);
    EXPECT_EQ(parseRealText("+2.5"), 2.5);
    // The whole text has to be a number: "0.7x" is not cut down to 0.7, and a decimal comma is
    // refused.
    for (const char* bad : {"", "abc", "0.7x", " 1", "1,5", "--1"}) EXPECT_FALSE(parseRealText(bad).has_value()) << bad;
}

TEST_F(KnobsTest, ResolveIntFollowsEnvironmentThenDefaultsThenDefault) {
    const std::string key = "DERODEDO_LEVEL_MAXPX";
    EXPECT_EQ(recipe::levelMatchMaxPx(envOf({}), defaults), 500);
    // Zero and negative numbers are valid settings that lift the limit, so they end the search
    // here instead of falling through as a word does.
    EXPECT_EQ(recipe::levelMatchMaxPx(envOf({{key, "0"}}), defaults), std::nullopt);
    EXPECT_EQ(recipe::levelMatchMaxPx(envOf({{key, "-5"}}), defaults), std::nullopt);
    EXPECT_EQ(recipe::levelMatchMaxPx(envOf({{key, "800"}}), defaults), 800);
    // A word or the empty text falls through to the defaults, then the default.
    EXPECT_EQ(recipe::levelMatchMaxPx(envOf({{key, "many"}}), defaults), 500);
    EXPECT_EQ(recipe::levelMatchMaxPx(envOf({{key, ""}}), defaults), 500);
    // With 0 stored, the unreadable "many" now lands on the store and lifts the limit, where the
    // same text gave 500 before.
    defaults.set(key, 0);
    EXPECT_EQ(recipe::levelMatchMaxPx(envOf({{key, "many"}}), defaults), std::nullopt);
    defaults.set(key, 1200);
    EXPECT_EQ(recipe::levelMatchMaxPx(envOf({}), defaults), 1200);
    EXPECT_EQ(recipe::segmentLength(envOf({}), defaults), std::nullopt);
}

TEST_F(KnobsTest, BooleanTextRules) {
    // On unless "0": the words false and no, and the empty text, count as on.
    EXPECT_TRUE(recipe::donorBlobCheck(envOf({})));
    EXPECT_TRUE(recipe::donorBlobCheck(envOf({{"DERODEDO_DONOR_BLOB", "false"}})));
    EXPECT_TRUE(recipe::donorBlobCheck(envOf({{"DERODEDO_DONOR_BLOB", ""}})));
    EXPECT_FALSE(recipe::donorBlobCheck(envOf({{"DERODEDO_DONOR_BLOB", "0"}})));
    // On only for "1".
    EXPECT_FALSE(recipe::refineRidgeEnabled(envOf({{"DERODEDO_REFINE_RIDGE", "true"}})));
    EXPECT_TRUE(recipe::refineRidgeEnabled(envOf({{"DERODEDO_REFINE_RIDGE", "1"}})));
    EXPECT_FALSE(recipe::straddleWidensGrain(envOf({{"DERODEDO_STRADDLE_GRAIN", "true"}})));
    // resolveBool: environment, then a stored defaults value, then the default.
    EXPECT_TRUE(recipe::lineHoldbackEnabled(envOf({}), defaults));
    defaults.set("DERODEDO_LINE_HOLDBACK", false);
    EXPECT_FALSE(recipe::lineHoldbackEnabled(envOf({}), defaults));
    // The environment outranks the stored false, and "no" is not "0", so the switch is on again.
    EXPECT_TRUE(recipe::lineHoldbackEnabled(envOf({{"DERODEDO_LINE_HOLDBACK", "no"}}), defaults));
    // The TV switch reads its own defaults key.
    EXPECT_TRUE(recipe::tvFallbackEnabled(envOf({}), defaults));
    defaults.set("derodedoTVFallback", false);
    EXPECT_FALSE(recipe::tvFallbackEnabled(envOf({}), defaults));
    // The environment name differs from the stored key, so a rename of one must leave the other
    // alone.
    EXPECT_TRUE(recipe::tvFallbackEnabled(envOf({{"DERODEDO_TV", "yes"}}), defaults));
}

TEST_F(KnobsTest, StraddleSwitchesAndSkipSet) {
    // A stored string is not a number: straddle routing stays on.
    defaults.set("DERODEDO_STRADDLE", "0");
    EXPECT_TRUE(recipe::straddleRouting(envOf({}), defaults));
    // The number 0 switches routing off, where the text "0" just above did not.
    defaults.set("DERODEDO_STRADDLE", 0);
    EXPECT_FALSE(recipe::straddleRouting(envOf({}), defaults));
    EXPECT_TRUE(recipe::straddleRouting(envOf({{"DERODEDO_STRADDLE", "off"}}), defaults));

    // The skip list has no effect until DERODEDO_STRADDLE_POST is "1".
    EXPECT_TRUE(recipe::straddleSkipSet(envOf({{"DERODEDO_STRADDLE_SKIP", "tv"}}), defaults).empty());
    const auto on = envOf({{"DERODEDO_STRADDLE_POST", "1"}});
    EXPECT_EQ(recipe::straddleSkipSet(on, defaults), (std::set<std::string>{"tone", "tv", "level", "grain"}));
    const auto list = envOf({{"DERODEDO_STRADDLE_POST", "1"}, {"DERODEDO_STRADDLE_SKIP", " tv ,,\tgrain, ,"}});
    // Splitting at the commas leaves " tv ", "", a tab with grain, " " and "". Names lose the
    // blanks and tabs round them, and an empty name ends up in the set.
    EXPECT_EQ(recipe::straddleSkipSet(list, defaults), (std::set<std::string>{"tv", "grain", ""}));
    const auto empty = envOf({{"DERODEDO_STRADDLE_POST", "1"}, {"DERODEDO_STRADDLE_SKIP", ""}});
    // A list set to empty text skips nothing, whereas an unset list, as in the first case with the
    // switch on, skips all four passes.
    EXPECT_TRUE(recipe::straddleSkipSet(empty, defaults).empty());
}

TEST_F(KnobsTest, OnceResolvedRecipes) {
    EXPECT_EQ(recipe::haloLevel(envOf({{"DERODEDO_HALO", "-3"}}), defaults), -3);
    // The default share follows the level: 0.35 at -3 but 0.7 at 2. A share from the environment
    // replaces either.
    EXPECT_EQ(recipe::haloMaxShare(envOf({}), -3), 0.35);
    EXPECT_EQ(recipe::haloMaxShare(envOf({}), 2), 0.7);
    EXPECT_EQ(recipe::haloMaxShare(envOf({{"DERODEDO_HALO_SHARE", "0.5"}}), 2), 0.5);
    defaults.set("haloTighten", 2);
    EXPECT_EQ(recipe::haloLevel(envOf({}), defaults), 2);

    // The float suffix matters: 0.99f widened to double does not equal 0.99.
    EXPECT_EQ(recipe::refineKeepSure(envOf({}), defaults), 0.99f);
    EXPECT_EQ(recipe::refineKeepSure(envOf({{"DERODEDO_REFINE_KEEP_SURE", "0"}}), defaults), std::nullopt);
    EXPECT_EQ(recipe::refineKeepSure(envOf({{"DERODEDO_REFINE_KEEP_SURE", "abc"}}), defaults), 0.99f);
    defaults.set("DERODEDO_REFINE_KEEP_SURE", 0.9);
    EXPECT_EQ(recipe::refineKeepSure(envOf({{"DERODEDO_REFINE_KEEP_SURE", "abc"}}), defaults), 0.9f);

    EXPECT_EQ(recipe::grainNoiseSigma(envOf({{"DERODEDO_GRAIN_SIGMA", "0.8"}}), defaults), 0.8f);
    defaults.set("DERODEDO_GRAIN_SIGMA", 1.5);
    // "-1" reads as a number and so turns the grain off despite the stored 1.5; "x" does not, and
    // the stored value applies.
    EXPECT_EQ(recipe::grainNoiseSigma(envOf({{"DERODEDO_GRAIN_SIGMA", "-1"}}), defaults), std::nullopt);
    EXPECT_EQ(recipe::grainNoiseSigma(envOf({{"DERODEDO_GRAIN_SIGMA", "x"}}), defaults), 1.5f);

    // Unset and "0" both give infinity, a minimum that no finite measure reaches.
    EXPECT_TRUE(std::isinf(recipe::structMin(envOf({}))));
    EXPECT_TRUE(std::isinf(recipe::structMin(envOf({{"DERODEDO_CLONE_STRUCTMIN", "0"}}))));
    EXPECT_EQ(recipe::structMin(envOf({{"DERODEDO_CLONE_STRUCTMIN", "3"}})), 3.0);
    EXPECT_EQ(recipe::softRampCoherence(envOf({{"DERODEDO_SOFTCOH", "0.8x"}})), 0.7);
    EXPECT_EQ(recipe::postLevelCap(envOf({{"DERODEDO_POST_LEVELCAP", "0"}})), std::nullopt);
    EXPECT_EQ(recipe::postLevelCap(envOf({})), 4.0);
    EXPECT_EQ(recipe::fiberNearRidge(envOf({{"DERODEDO_FIBER_NEAR", "-2"}})), -2);
}

TEST_F(KnobsTest, GrainShapeAndSmall2x) {
    EXPECT_EQ(recipe::grainShapeMode(envOf({}), defaults), 2);
    EXPECT_EQ(recipe::grainShapeMode(envOf({{"DERODEDO_GRAIN_SHAPE", "3"}}), defaults), 3);
    // A set but unreadable value gives 1, neither the unset default of 2 nor the 0 that takes an
    // explicit "0".
    EXPECT_EQ(recipe::grainShapeMode(envOf({{"DERODEDO_GRAIN_SHAPE", "off"}}), defaults), 1);
    EXPECT_EQ(recipe::grainShapeMode(envOf({{"DERODEDO_GRAIN_SHAPE", ""}}), defaults), 1);
    EXPECT_EQ(recipe::grainShapeMode(envOf({{"DERODEDO_GRAIN_SHAPE", "0"}}), defaults), 0);

    // Without a setting only hand strokes use the 2x prepass.
    EXPECT_TRUE(recipe::small2xEnabled(true, envOf({}), defaults));
    EXPECT_FALSE(recipe::small2xEnabled(false, envOf({}), defaults));
    EXPECT_TRUE(recipe::small2xEnabled(false, envOf({{"DERODEDO_SMALL2X", "1"}}), defaults));
    EXPECT_FALSE(recipe::small2xEnabled(true, envOf({{"DERODEDO_SMALL2X", "0"}}), defaults));
    EXPECT_TRUE(recipe::small2xEnabled(true, envOf({{"DERODEDO_SMALL2X", "maybe"}}), defaults));
    defaults.set("DERODEDO_SMALL2X", true);
    // The store is asked before the hand-stroke rule, so a stored true reaches other masks too.
    EXPECT_TRUE(recipe::small2xEnabled(false, envOf({}), defaults));
    defaults.set("DERODEDO_SMALL2X", "1");  // not a number: reads as "0"
    EXPECT_FALSE(recipe::small2xEnabled(true, envOf({}), defaults));
}

}  // namespace
}  // namespace derodedo::Inpainter
