// The workspace shades: their colours and titles, and the menus that set
// the state's shade.

#include "StateFixture.h"
#include "platform/Notifications.h"
#include "ui/kit/Translate.h"
#include "ui/theme/CanvasShade.h"

#include <QAction>
#include <QMenu>

#include <gtest/gtest.h>

using namespace derodedo;

namespace {

// Checks the workspace shades from their colours and titles through to the menus that set them.
// The menus are built from a weak reference to the state: choosing an item sets the state's shade,
// stores it and posts a notification, and a menu takes its check mark from the state when it is
// filled. The helpers below turn a menu into plain lists of titles so that its whole layout can be
// compared at once.
class CanvasShadeTest : public derodedo::testing::StateTest {};

// Separators are written as a dash, so one comparison covers both the items and their places.
QStringList titles(const QMenu& menu) {
    QStringList t;
    for (QAction* a : menu.actions()) t << (a->isSeparator() ? QStringLiteral("—") : a->text());
    return t;
}

// Gives a list so that two marked items, or none, would fail the comparison as well.
QStringList checked(const QMenu& menu) {
    QStringList t;
    for (QAction* a : menu.actions())
        if (a->isChecked()) t << a->text();
    return t;
}

// Null when no item has the title; the tests use the result directly, so the title must be in the
// menu.
QAction* item(const QMenu& menu, const QString& title) {
    for (QAction* a : menu.actions())
        if (a->text() == title) return a;
    return nullptr;
}

}  // namespace

TEST(CanvasShadeColours, EachShadeAndItsTitle) {
    struct Case {
        CanvasShade shade;
        double grey;
        const char* label;
    };
    const Case cases[] = {{CanvasShade::standard, 0.086, "Default (Dark)"},
                          {CanvasShade::midGray, 0.5, "Mid Gray"},
                          {CanvasShade::lightGray, 0.78, "Light Gray"},
                          {CanvasShade::white, 1.0, "White"}};
    for (const auto& c : cases) {
        // QColor stores rounded components and compares them exactly, so the expected grey is made
        // from floats through the same factory.
        const QColor g = QColor::fromRgbF(float(c.grey), float(c.grey), float(c.grey));
        EXPECT_EQ(canvasShadeColor(c.shade), g) << c.label;
        EXPECT_EQ(canvasShadeLabel(c.shade), QString(c.label));
    }
    EXPECT_EQ(canvasColor(), canvasShadeColor(CanvasShade::standard));
    // With no state to ask, the colour falls back to the standard shade.
    EXPECT_EQ(canvasShadedColor(nullptr), canvasColor());
    // Raw names are matched with their case, so a capital letter is enough to name no shade. A
    // test below uses this same string as bad item data.
    EXPECT_EQ(canvasShadeFromRaw("Standard"), std::nullopt);
    EXPECT_EQ(canvasShadeFromRaw("lightGray"), CanvasShade::lightGray);

    // Only the two grey titles are looked up.
    ui::setTranslator([](const std::string& key) { return "[" + key + "]"; });
    EXPECT_EQ(canvasShadeLabel(CanvasShade::midGray), "[Mid Gray]");
    EXPECT_EQ(canvasShadeLabel(CanvasShade::lightGray), "[Light Gray]");
    EXPECT_EQ(canvasShadeLabel(CanvasShade::standard), "Default (Dark)");
    EXPECT_EQ(canvasShadeLabel(CanvasShade::white), "White");
    // The translator is shared by the whole process, so it is removed before other tests read
    // titles.
    ui::setTranslator(nullptr);
}

TEST_F(CanvasShadeTest, TheContextMenuListsTheShadesUnderItsHeading) {
    auto state = make();
    auto menu = buildCanvasShadeMenu(state);
    ASSERT_TRUE(menu);
    EXPECT_EQ(titles(*menu), (QStringList{"Workspace Background", "—", "Default (Dark)", "Mid Gray", "Light Gray",
                                          "White"}));
    // The heading is an ordinary action at the top, disabled so that it cannot be chosen.
    EXPECT_FALSE(menu->actions()[0]->isEnabled());
    EXPECT_EQ(checked(*menu), QStringList{"Default (Dark)"});
}

TEST_F(CanvasShadeTest, ChoosingAShadeSetsStoresAndAnnouncesIt) {
    auto state = make();
    int posts = 0;
    // The handle stays in scope to the end, as posts are counted for both menus.
    auto sub = notifications::observe("derodedoCanvasShadeChanged", [&](const std::optional<bool>&) { ++posts; });
    auto menu = buildCanvasShadeMenu(state);
    item(*menu, "Light Gray")->trigger();
    EXPECT_EQ(state->canvasShade.get(), CanvasShade::lightGray);
    EXPECT_EQ(store->text("canvasShade"), "lightGray");
    EXPECT_EQ(posts, 1);
    EXPECT_EQ(canvasShadedColor(state), canvasShadeColor(CanvasShade::lightGray));
    EXPECT_EQ(checked(*buildCanvasShadeMenu(state)), QStringList{"Light Gray"});

    // The View menu's submenu: four items, no heading; refilled at each
    // showing, so its mark follows the state. The shade already set is set
    // (and announced) again.
    QMenu view;
    ASSERT_TRUE(fillCanvasShadeMenu(view, state, false));
    EXPECT_EQ(titles(view), (QStringList{"Default (Dark)", "Mid Gray", "Light Gray", "White"}));
    item(view, "Light Gray")->trigger();
    EXPECT_EQ(posts, 2);
    state->canvasShade = CanvasShade::white;
    // Filling replaces the earlier items: the menu still has 4 afterwards, not 8, and the mark has
    // moved to the shade set directly on the state.
    fillCanvasShadeMenu(view, state, false);
    EXPECT_EQ(view.actions().size(), 4);
    EXPECT_EQ(checked(view), QStringList{"White"});
}

TEST_F(CanvasShadeTest, WithTheStateGoneThereIsNoMenuAndItemsDoNothing) {
    auto state = make();
    std::weak_ptr<AppState> weak = state;
    auto menu = buildCanvasShadeMenu(weak);
    // Fetched while the state is alive. The menu owns the action and outlives the state, so the
    // item can still be triggered afterwards.
    QAction* white = item(*menu, "White");
    // An item whose data names no shade changes nothing.
    item(*menu, "Mid Gray")->setData(QStringLiteral("Standard"));
    item(*menu, "Mid Gray")->trigger();
    EXPECT_EQ(state->canvasShade.get(), CanvasShade::standard);

    state.reset();
    // Settling runs what is still queued on the loop after the test has let go of its reference.
    loop.settle();
    white->trigger();  // must not reach a dead state
    // A built menu comes back as null, while filling an existing one returns false and leaves it
    // empty.
    EXPECT_EQ(buildCanvasShadeMenu(weak), nullptr);
    QMenu view;
    EXPECT_FALSE(fillCanvasShadeMenu(view, weak, false));
    EXPECT_TRUE(view.actions().isEmpty());
}
