// The Panels pane beside the real main window: the tone panel's section
// order and shown sections, the reset, and the Hot Folder section's
// visibility and place, each felt by the inspector, the tone panel and the
// View menu.

#include "SettingsFixture.h"

#include "app/shell/Menus.h"
#include "settings/PanelsPane.h"
#include "settings/Panes.h"
#include "settings/SettingsKit.h"
#include "ui/inspector/HotFolderSection.h"
#include "ui/inspector/InspectorView.h"
#include "ui/tone/AdjustPanel.h"

#include <QDropEvent>
#include <cctype>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMimeData>
#include <QToolButton>

namespace derodedo::testing {
namespace {

using settings::PanelsPane;

// One letter per section: Histogram, Vectorscope, Light, Curves, lEvels,
// cOlor, Split. The default order reads "HVLCEOS".
std::string letters(const std::vector<ToneSection>& order) {
    static const char* const code = "HVLCEOS";
    std::string out;
    for (ToneSection s : order) out += code[static_cast<int>(s)];
    return out;
}

TEST(PanelsRulesTest, UpAndDownSwapNeighboursAndNothingOutsideTheList) {
    struct Case {
        int i, delta;
        std::optional<std::string> want;
    };
    for (const Case& c : {Case{2, -1, "HLVCEOS"}, Case{0, +1, "VHLCEOS"}, Case{6, -1, "HVLCESO"},
                          Case{0, -1, std::nullopt}, Case{6, +1, std::nullopt}, Case{-1, +1, std::nullopt},
                          Case{7, -1, std::nullopt}}) {
        const auto got = settings::movedBy(toneSection::allCases(), c.i, c.delta);
        EXPECT_EQ(got ? std::optional(letters(*got)) : std::nullopt, c.want) << c.i << " by " << c.delta;
    }
}

TEST(PanelsRulesTest, ADropPlacesTheRowsBeforeTheDestinationInTheirOrder) {
    struct Case {
        std::set<int> offsets;
        int destination;
        const char* want;
    };
    for (const Case& c : {
             Case{{6}, 0, "SHVLCEO"},    // the last row to the top
             Case{{0}, 7, "VLCEOSH"},    // the first to the end
             Case{{2}, 4, "HVCLEOS"},    // Light just before Levels
             Case{{2}, 2, "HVLCEOS"},    // onto itself
             Case{{2}, 3, "HVLCEOS"},    // just below itself
             Case{{0, 2}, 5, "VCEHLOS"},  // two rows keep their order
             Case{{1, 5}, 0, "VOHLCES"},
             Case{{3}, 99, "HVLEOSC"},   // past the end: the end
             Case{{}, 3, "HVLCEOS"},
             Case{{9}, 0, "HVLCEOS"},    // no such row
         })
        EXPECT_EQ(letters(settings::movedTo(toneSection::allCases(), c.offsets, c.destination)), c.want)
            << "destination " << c.destination;
}

class PanelsPaneTest : public SettingsWindowTest {
protected:
    PanelsPane* panels() { return static_cast<PanelsPane*>(showPane(settings::makePanelsPane)); }
    ToneLayout& layout() { return ToneLayout::shared(s->settings().store()); }
    ui::AdjustPanel* tonePanel() { return window->content()->adjustPanel(); }
    ui::InspectorView* inspector() { return window->content()->inspector(); }

    // The rows as the pane shows them, one letter per row, lower case when
    // the row is unchecked.
    static std::string rows(PanelsPane* p) {
        std::string out;
        for (const auto& r : p->rows()) {
            const auto section = toneSection::allCases();
            char c = '?';
            for (ToneSection s : section)
                if (r.shown->text() == settings::shown(toneSection::label(s))) c = letters({s})[0];
            out += r.shown->isChecked() ? c : static_cast<char>(std::tolower(c));
        }
        return out;
    }
    std::string stored(const char* key) {
        const auto j = defaultsFile();
        return j.contains(key) ? j[key].get<std::string>() : "(absent)";
    }
    // The View menu's Tone Panel items as they read when the menu opens.
    std::map<std::string, bool> viewMenuChecks() {
        QMenu* view = window->menus()->menu("View");
        Q_EMIT view->aboutToShow();
        std::map<std::string, bool> out;
        for (QAction* a : window->menus()->action("Tone Panel")->menu()->actions())
            if (a->isCheckable()) out[a->objectName().toStdString()] = a->isChecked();
        return out;
    }
    // An image with its tone panel open, so the panel shows its sections.
    void openTonePanel() {
        addDocs(*s, 1);
        s->select(s->docs->front()->id);
        tonePanel()->setExpanded(true);
        turn();
    }
};

TEST_F(PanelsPaneTest, AFreshInstallShowsTheDefaultLayout) {
    PanelsPane* p = panels();
    EXPECT_EQ(rows(p), "HvLCEOS");
    EXPECT_FALSE(p->resetButton()->isEnabled());
    EXPECT_TRUE(p->showHotFolder()->isChecked());
    EXPECT_FALSE(p->belowTone()->isChecked());
    EXPECT_TRUE(p->belowTone()->isEnabled());
    ASSERT_EQ(p->rows().size(), 7u);
    EXPECT_FALSE(p->rows().front().up->isEnabled());
    EXPECT_TRUE(p->rows().front().down->isEnabled());
    EXPECT_TRUE(p->rows().back().up->isEnabled());
    EXPECT_FALSE(p->rows().back().down->isEnabled());
    EXPECT_EQ(p->list()->height(), 28 * 7 + 8);
    for (const auto& r : p->rows()) EXPECT_FALSE(r.handle->pixmap().isNull());
}

TEST_F(PanelsPaneTest, CheckingSectionsShowsThemInThePanelAndTheMenuAndResetRestores) {
    openTonePanel();
    PanelsPane* p = panels();
    layout().collapsed = std::set<ToneSection>{ToneSection::light};
    turn();

    click(p->rows()[1].shown);  // Vectorscope on
    EXPECT_TRUE(p->resetButton()->isEnabled());
    click(p->rows()[2].shown);  // Light off
    EXPECT_EQ(rows(p), "HVlCEOS");
    EXPECT_EQ(stored("toneSectionHidden"), "light");
    EXPECT_EQ(letters(tonePanel()->shownSections()), "HVCEOS");
    auto menu = viewMenuChecks();
    EXPECT_TRUE(menu["Vectorscope"]);
    EXPECT_FALSE(menu["Light"]);

    // Every section may go, the last one too: none of the boxes is held.
    for (const auto& r : p->rows()) {
        EXPECT_TRUE(r.shown->isEnabled());
        if (r.shown->isChecked()) click(r.shown);
    }
    EXPECT_EQ(rows(p), "hvlceos");
    EXPECT_TRUE(tonePanel()->shownSections().empty());

    click(p->resetButton());
    EXPECT_EQ(rows(p), "HvLCEOS");
    EXPECT_FALSE(p->resetButton()->isEnabled());
    EXPECT_EQ(stored("toneSectionHidden"), "scope");
    EXPECT_EQ(stored("toneSectionOrder"), "histogram,scope,light,curves,levels,color,split");
    EXPECT_EQ(stored("toneSectionCollapsed"), "light");  // folded stays folded
    EXPECT_EQ(letters(tonePanel()->shownSections()), "HLCEOS");
    EXPECT_FALSE(viewMenuChecks()["Vectorscope"]);

    // A change made elsewhere shows here.
    for (QAction* a : window->menus()->action("Tone Panel")->menu()->actions())
        if (a->objectName() == "Curves") a->trigger();
    turn();
    EXPECT_EQ(rows(p), "HvLcEOS");
}

TEST_F(PanelsPaneTest, UpAndDownMoveSectionsInThePanel) {
    openTonePanel();
    PanelsPane* p = panels();
    click(p->rows()[2].up);  // Light above the vectorscope
    EXPECT_EQ(rows(p), "HLvCEOS");
    EXPECT_TRUE(p->resetButton()->isEnabled());
    EXPECT_EQ(stored("toneSectionOrder"), "histogram,light,scope,curves,levels,color,split");
    EXPECT_EQ(letters(tonePanel()->shownSections()), "HLCEOS");
    click(p->rows()[6].up);
    EXPECT_EQ(letters(tonePanel()->shownSections()), "HLCESO");

    click(p->rows()[5].down);
    click(p->rows()[1].down);  // and back
    EXPECT_EQ(rows(p), "HvLCEOS");
    EXPECT_FALSE(p->resetButton()->isEnabled());

    // A request outside the list assigns nothing, so nothing is written.
    const int persists = layout().persists();
    p->move(0, -1);
    p->move(6, +1);
    EXPECT_EQ(layout().persists(), persists);
    EXPECT_EQ(rows(p), "HvLCEOS");
}

TEST_F(PanelsPaneTest, DraggingTheLastRowToTheTop) {
    openTonePanel();
    PanelsPane* p = panels();
    QListWidget* list = p->list();
    const QModelIndex last = list->model()->index(6, 0);
    list->setCurrentIndex(last);
    std::unique_ptr<QMimeData> rowsData(list->model()->mimeData({last}));
    const QPoint top = list->visualRect(list->model()->index(0, 0)).topLeft() + QPoint(20, 3);
    QDropEvent drop(top, Qt::MoveAction, rowsData.get(), Qt::LeftButton, Qt::NoModifier);
    static_cast<settings::SectionList*>(list)->dropEvent(&drop);
    EXPECT_TRUE(drop.isAccepted());
    turn();
    EXPECT_EQ(rows(p), "SHvLCEO");
    EXPECT_EQ(stored("toneSectionOrder"), "split,histogram,scope,light,curves,levels,color");
    EXPECT_EQ(letters(tonePanel()->shownSections()), "SHLCEO");
    EXPECT_EQ(list->count(), 7);  // the rows stay; they follow the layout

    // The lower half of a row drops below it.
    const QRect second = list->visualRect(list->model()->index(1, 0));
    auto* sections = static_cast<settings::SectionList*>(list);
    EXPECT_EQ(sections->destinationAt(second.center() + QPoint(0, 4)), 2);
    EXPECT_EQ(sections->destinationAt(second.center() - QPoint(0, 4)), 1);
    EXPECT_EQ(sections->destinationAt(QPoint(20, list->height() + 40)), 7);
}

TEST_F(PanelsPaneTest, TheHotFolderSectionHidesAndMovesInTheInspector) {
    PanelsPane* p = panels();
    ASSERT_TRUE(inspector()->hotFolder());
    EXPECT_EQ(inspector()->hotFolderPlace(), 0);

    click(p->belowTone());
    EXPECT_EQ(defaultsFile()["hotFolderBelowTone"], true);
    EXPECT_EQ(inspector()->hotFolderPlace(), 1);

    click(p->showHotFolder());
    EXPECT_EQ(defaultsFile()["hideHotFolder"], true);
    EXPECT_EQ(inspector()->hotFolderPlace(), -1);
    EXPECT_FALSE(p->belowTone()->isEnabled());
    EXPECT_TRUE(p->belowTone()->isChecked());  // kept while disabled

    click(p->showHotFolder());
    EXPECT_EQ(defaultsFile()["hideHotFolder"], false);
    EXPECT_TRUE(p->belowTone()->isEnabled());
    EXPECT_EQ(inspector()->hotFolderPlace(), 1);  // the earlier place again

    // The inspector's own menu moves it back; the pane follows, and so does
    // the inspector when the key is written by anyone else.
    std::unique_ptr<QMenu> menu(inspector()->hotFolder()->headerMenu());
    menu->actions()[0]->trigger();
    turn();
    EXPECT_EQ(inspector()->hotFolderPlace(), 0);
    EXPECT_FALSE(p->belowTone()->isChecked());
    store->set("hotFolderBelowTone", true);
    turn();
    EXPECT_EQ(inspector()->hotFolderPlace(), 1);
    EXPECT_TRUE(p->belowTone()->isChecked());
}

TEST_F(PanelsPaneTest, Screenshots) {
    PanelsPane* p = panels();
    click(p->rows()[1].shown);
    shoot(p, "panels");
}

}  // namespace
}  // namespace derodedo::testing
