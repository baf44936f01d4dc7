// The tone sections and their stored layout: loading, migration, and what
// each change writes.

#include "ui/tone/ToneLayout.h"

#include "platform/UserDefaults.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <memory>

namespace derodedo {
namespace {

using S = ToneSection;
using Order = std::vector<S>;

// Each test gets its own folder and a store on defaults.json inside it. dir is declared before
// store because the store's initializer builds its path from dir, and members are destroyed in
// reverse, so the store goes before the folder does.
class ToneLayoutTest : public ::testing::Test {
protected:
    testing::TempDir dir;
    std::unique_ptr<UserDefaults> store = std::make_unique<UserDefaults>(dir / "defaults.json");
    // Flushes first so that the second store reads from the file what the first one holds. The
    // first store stays open, so a test can still read both.
    std::unique_ptr<UserDefaults> relaunch() {
        store->flush();
        return std::make_unique<UserDefaults>(dir / "defaults.json");
    }
};

TEST_F(ToneLayoutTest, FirstRunShowsTheDefaultsAndStoresThem) {
    // Constructing the layout already writes: both flags checked below are in the store before any
    // section has been changed.
    ToneLayout layout(*store);
    EXPECT_EQ(layout.order.get(), toneSection::allCases());
    EXPECT_EQ(layout.hidden.get(), std::set<S>{S::scope});
    EXPECT_EQ(layout.collapsed.get(), std::set<S>{S::curves});
    EXPECT_TRUE(store->boolean(ToneLayout::splitMovedKey));
    EXPECT_TRUE(store->boolean(ToneLayout::scopeIntroducedKey));
    // The next launch finds what this one showed, though nothing changed.
    auto next = relaunch();
    ToneLayout again(*next);
    EXPECT_EQ(again.hidden.get(), std::set<S>{S::scope});
    EXPECT_EQ(again.order.get(), toneSection::allCases());
}

struct LoadCase {
    const char* name;
    const char* stored;
    // False leaves the flag out of the store, which is how a layout from before the split move
    // looks; it is not stored as false.
    bool splitMoved;
    Order expected;
};

class ToneLayoutLoad : public ToneLayoutTest, public ::testing::WithParamInterface<LoadCase> {};

TEST_P(ToneLayoutLoad, CompletesAndMigratesTheStoredOrder) {
    const auto& c = GetParam();
    store->set(ToneLayout::orderKey, c.stored);
    // The flag has to be in place before the layout is built, since the constructor does the
    // migrating.
    if (c.splitMoved) store->set(ToneLayout::splitMovedKey, true);
    ToneLayout layout(*store);
    EXPECT_EQ(layout.order.get(), c.expected);
    // Mend: what loading made is what the next launch reads.
    auto next = relaunch();
    EXPECT_EQ(ToneLayout(*next).order.get(), c.expected);
}

// The expected orders fit one rule: a missing section goes right behind the one that precedes it
// in histogram, scope, light, curves, levels, color, split. From "levels,light" comes histogram,
// scope, levels, color, split, light, curves; without the flag, split then moves to the end. With
// the flag it stays where it was stored, as in the third case.
INSTANTIATE_TEST_SUITE_P(
    Orders, ToneLayoutLoad,
    ::testing::Values(
        LoadCase{"britishAndUnknown", "light,colour,bogus", true,
                 {S::histogram, S::scope, S::light, S::curves, S::levels, S::color, S::split}},
        LoadCase{"splitMovedToTheEnd", "levels,light", false,
                 {S::histogram, S::scope, S::levels, S::color, S::light, S::curves, S::split}},
        LoadCase{"splitKeptWhereTheUserPutIt", "split,light,levels", true,
                 {S::histogram, S::scope, S::split, S::light, S::curves, S::levels, S::color}},
        LoadCase{"emptyPiecesDropped", ",,curves,,", true,
                 {S::histogram, S::scope, S::light, S::curves, S::levels, S::color, S::split}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ToneLayoutTest, HiddenAndCollapsedFollowWhatIsStored) {
    store->set(ToneLayout::scopeIntroducedKey, true);
    // A stored empty text means that nothing is folded. It differs from a missing key, which gives
    // the default of folded curves.
    store->set(ToneLayout::collapsedKey, "");
    ToneLayout layout(*store);
    EXPECT_TRUE(layout.hidden->empty());
    EXPECT_TRUE(layout.collapsed->empty());
}

TEST_F(ToneLayoutTest, ResetLayoutKeepsTheFoldedSections) {
    ToneLayout layout(*store);
    layout.collapsed = std::set<S>{S::curves, S::light};
    layout.order = Order{S::split, S::light, S::histogram, S::scope, S::curves, S::levels, S::color};
    // Empties the hidden set, so that scope being hidden again afterwards can only come from
    // resetLayout.
    layout.showAll();
    layout.resetLayout();
    EXPECT_EQ(layout.order.get(), toneSection::allCases());
    EXPECT_EQ(layout.hidden.get(), std::set<S>{S::scope});
    EXPECT_EQ((layout.collapsed.get()), (std::set<S>{S::curves, S::light}));
    // The stored text follows the order of the sections, not the order in which the set was
    // written above.
    EXPECT_EQ(store->text(ToneLayout::collapsedKey), "light,curves");
}

TEST_F(ToneLayoutTest, EveryChangePersistsOnceEvenWithoutADifference) {
    ToneLayout layout(*store);
    // Taken after construction, because loading may persist too; only the difference counts.
    const int before = layout.persists();
    // Light is visible already, so the sets stay the same, yet the change still counts as one
    // persist.
    layout.setVisible(S::light, true);
    EXPECT_EQ(layout.persists(), before + 1);
    EXPECT_TRUE(layout.isVisible(S::light));
    layout.setVisible(S::light, false);
    // Scope is in the text because the first run hides it by default.
    EXPECT_EQ(store->text(ToneLayout::hiddenKey), "scope,light");
    EXPECT_EQ(layout.visible(), (Order{S::histogram, S::curves, S::levels, S::color, S::split}));
}

TEST(ToneSectionTest, ResetTouchesOnlyItsOwnFields) {
    AdjustmentState a;
    a.outputBlack = 10;
    a.exposure = 0.5f;
    a.splitShadowSat = 30;
    a.splitBalance = 10;
    a.splitShadowHue = 200;
    toneSection::reset(S::levels, a);
    EXPECT_EQ(a.outputBlack, 0);
    EXPECT_EQ(a.exposure, 0.5f);
    toneSection::reset(S::split, a);
    AdjustmentState expected;
    expected.exposure = 0.5f;
    // Comparing the whole state also covers the split hue and balance, and any field a reset
    // should have left alone.
    EXPECT_EQ(a, expected);
}

// isActive reacts to any field of the section off its neutral value, while changesImage asks for
// an effect: a split balance without saturation, or output levels alone, pass the first and fail
// the second.
TEST(ToneSectionTest, HeaderActivityIsWiderThanTheStatesOwnTests) {
    AdjustmentState a;
    a.splitBalance = 20;
    EXPECT_TRUE(toneSection::isActive(S::split, a));
    EXPECT_FALSE(toneSection::changesImage(S::split, a));
    AdjustmentState b;
    b.outputWhite = 240;
    EXPECT_TRUE(toneSection::isActive(S::levels, b));
    EXPECT_FALSE(toneSection::changesImage(S::levels, b));
    EXPECT_FALSE(toneSection::isActive(S::histogram, b));
    EXPECT_EQ(toneSection::named("colour"), S::color);
    // Names are matched with their case, so only the lower-case spellings are found.
    EXPECT_EQ(toneSection::named("Color"), std::nullopt);
}

}  // namespace
}  // namespace derodedo
