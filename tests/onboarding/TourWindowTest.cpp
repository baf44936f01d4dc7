// The guided tour over the real main window: every card's counter, texts and
// buttons, Return and the arrows, Skip Tour; a click through the hole on
// Detect runs Detect on the sample and moves the tour on; a stroke on the
// sample moves it from the brush to the repair; the contribute checkbox;
// targets that move or hide; where the card stands; and each card drawn.

#include "TourWindowFixture.h"

#include "app/shell/Menus.h"
#include "onboarding/FeedbackView.h"
#include "onboarding/TourTexts.h"
#include "onboarding/WelcomeView.h"
#include "ui/inspector/InspectorView.h"
#include "ui/kit/TourAnchors.h"
#include "ui/tone/AdjustPanel.h"

#include <QCheckBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>

using namespace derodedo;
using namespace derodedo::testing;
using onboarding::TourOverlay;

namespace {

const std::vector<std::string> kTitles = {
    "Welcome to Derodedo\u2122", "Your scans line up here", "Detect the dust", "Adjust sensitivity", "Fix by hand",
    "Apply the repair", "Export\u2014or send it back", "The Hot Folder", "The Tone panel", "Help Derodedo be better"};

TEST_F(TourWindowTest, EachCardItsCounterTextsAndButtons) {
    startOnSample();
    EXPECT_EQ(s->docs->size(), 1u);
    EXPECT_FALSE(store->boolean("hasSeenWelcome"));
    for (int i = 0; i < tourStepCount; ++i) {
        const auto st = static_cast<TourStep>(i);
        s->tourStep = st;
        turn();
        SCOPED_TRACE(kTitles[i]);
        ASSERT_TRUE(overlay()->isVisible());
        ASSERT_TRUE(card()->isVisible());
        EXPECT_EQ(card()->counterLabel()->text().toStdString(), std::to_string(i + 1) + " of 10");
        EXPECT_EQ(card()->titleLabel()->text().toStdString(), kTitles[i]);
        EXPECT_FALSE(card()->bodyLabel()->text().isEmpty());
        // Key glyphs read in this platform's names.
        EXPECT_FALSE(card()->bodyLabel()->text().contains(QChar(0x2318)));
        EXPECT_EQ(card()->backButton()->isVisible(), st != TourStep::welcome);
        EXPECT_EQ(card()->contributeBox()->isVisible(), st == TourStep::contribute);
        EXPECT_EQ(card()->primaryButton()->text().toStdString(),
                  st == TourStep::contribute ? "Start Retouching" : "Continue");
        EXPECT_EQ(card()->promptLabel()->isVisible(), onboarding::tourPrompt(st).has_value());
        EXPECT_TRUE(card()->skipButton()->isVisible());
        // Steps without a control on screen: a centred card, no hole.
        const bool anchored = onboarding::tourAnchorName(st).has_value();
        EXPECT_EQ(overlay()->target().has_value(), anchored);
        if (!anchored) {
            EXPECT_EQ(QRectF(card()->geometry()).center().toPoint(),
                      QPointF(overlay()->width() / 2.0, overlay()->height() / 2.0).toPoint());
        }
        // The card stays inside the window.
        EXPECT_TRUE(overlay()->rect().contains(card()->geometry()));
    }
}

TEST_F(TourWindowTest, ReturnAndArrowsMoveTheTourAndSkipEndsIt) {
    startOnSample();
    key(Qt::Key_Return);
    EXPECT_EQ(step(), TourStep::filmstrip);
    key(Qt::Key_Right);
    EXPECT_EQ(step(), TourStep::detect);
    key(Qt::Key_Down);
    EXPECT_EQ(step(), TourStep::sensitivity);
    EXPECT_EQ(card()->counterLabel()->text().toStdString(), "4 of 10");
    key(Qt::Key_Left);
    key(Qt::Key_Up);
    EXPECT_EQ(step(), TourStep::filmstrip);
    // With Shift or Alt the arrows are the filmstrip's again.
    key(Qt::Key_Right, Qt::ShiftModifier);
    EXPECT_EQ(step(), TourStep::filmstrip);
    QTest::mouseClick(card()->backButton(), Qt::LeftButton);
    turn();
    EXPECT_EQ(step(), TourStep::welcome);
    // Back at the first step does nothing.
    key(Qt::Key_Left);
    EXPECT_EQ(step(), TourStep::welcome);

    // Return typed into a text field is the field's.
    auto* field = new QLineEdit(content());
    field->show();
    field->setFocus();
    turn();
    QTest::keyClick(field, Qt::Key_Return);
    turn();
    EXPECT_EQ(step(), TourStep::welcome);
    delete field;
    turn();

    QTest::mouseClick(card()->skipButton(), Qt::LeftButton);
    turn();
    EXPECT_FALSE(step());
    EXPECT_FALSE(overlay()->isVisible());
    EXPECT_FALSE(card()->isVisible());
    EXPECT_TRUE(store->boolean("hasSeenWelcome"));
}

TEST_F(TourWindowTest, TheLastCardStoresTheContributeChoiceAndEndsTheTour) {
    startOnSample();
    s->tourStep = TourStep::contribute;
    turn();
    ASSERT_FALSE(s->contributeTrainingData.get());
    EXPECT_FALSE(card()->contributeBox()->isChecked());
    QTest::mouseClick(card()->contributeBox(), Qt::LeftButton);
    turn();
    EXPECT_TRUE(s->contributeTrainingData.get());
    EXPECT_TRUE(store->boolean("contributeTrainingData"));
    EXPECT_TRUE(store->boolean("contributeAsked"));
    key(Qt::Key_Return);
    EXPECT_FALSE(step());
    EXPECT_TRUE(store->boolean("hasSeenWelcome"));
}

TEST_F(TourWindowTest, ShowingTheLastCardAsksNothing) {
    startOnSample();
    s->tourStep = TourStep::contribute;
    turn();
    s->tourStep = TourStep::tone;
    turn();
    EXPECT_FALSE(store->storedBool("contributeAsked").has_value());
    EXPECT_FALSE(store->storedBool("contributeTrainingData").has_value());
}

TEST_F(TourWindowTest, ClickingThroughTheHoleRunsDetectAndMovesOn) {
    startOnSample();
    s->tourStep = TourStep::detect;
    turn();
    QWidget* detect = ui::tourAnchor("detect");
    ASSERT_TRUE(detect);
    ASSERT_TRUE(overlay()->target());
    EXPECT_EQ(*overlay()->target(), inOverlay(detect));
    // Before detection the prompt asks for it; the body says whether Detect
    // runs by itself.
    EXPECT_TRUE(card()->promptLabel()->text().startsWith("Press Ctrl+D"));
    s->detectOnSelect = false;
    turn();
    EXPECT_TRUE(card()->bodyLabel()->text().startsWith("This button runs Detect."));
    s->detectOnSelect = true;
    turn();
    EXPECT_TRUE(card()->bodyLabel()->text().startsWith("Detect runs on its own as each image opens"));
    s->detectOnSelect = false;
    turn();
    clickThrough(detect);
    ASSERT_TRUE(until([&] { return step() == TourStep::sensitivity; }, 300));
    EXPECT_TRUE(s->current()->hasDetection.get());
    // Back on the detect card, the prompt says it already ran.
    s->tourStep = TourStep::detect;
    turn();
    EXPECT_TRUE(card()->promptLabel()->text().startsWith("It already ran on this image"));
}

// While Detect runs its button gives way to the progress row: the card and
// its ring stay there, not in the middle of the canvas over the marks.
TEST_F(TourWindowTest, WhileDetectRunsTheCardStaysByItsProgressRow) {
    startOnSample();
    s->tourStep = TourStep::detect;
    turn();
    s->detecting = true;
    turn();
    QWidget* working = ui::tourAnchor("detect.working");
    ASSERT_TRUE(working && working->isVisible());
    ASSERT_FALSE(ui::tourAnchor("detect")->isVisible());
    ASSERT_TRUE(overlay()->target());
    EXPECT_EQ(*overlay()->target(), inOverlay(working));
    s->detecting = false;
    turn();
    ASSERT_TRUE(overlay()->target());
    EXPECT_EQ(*overlay()->target(), inOverlay(ui::tourAnchor("detect")));
}

// The detect card names the colour the marks are drawn in on this image:
// the chosen one, or for "Auto" orange, and cyan on a red-heavy image.
TEST_F(TourWindowTest, TheDetectCardNamesTheColourOfTheMarks) {
    startOnSample();
    const struct {
        std::int64_t choice;
        bool redHeavy;
        const char* colour;
    } cases[] = {{0, false, "orange"}, {0, true, "cyan"}, {2, false, "red"},
                 {3, false, "cyan"},   {4, false, "green"}, {5, true, "white"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.colour);
        s->overlayColorChoice = c.choice;
        s->current()->redClash = c.redHeavy;
        s->tourStep = TourStep::sensitivity;
        turn();
        s->tourStep = TourStep::detect;
        turn();
        EXPECT_TRUE(card()->bodyLabel()->text().contains(QString(" in %1;").arg(c.colour)))
            << card()->bodyLabel()->text().toStdString();
        EXPECT_FALSE(c.colour != std::string("orange") && card()->bodyLabel()->text().contains("orange"));
    }
}

// The repair card promises the inpainting model only while Repair has it:
// none ships with these tests, so the card speaks of the classical fills,
// and a model in hand (or a failed load) turns the words with it.
TEST_F(TourWindowTest, TheRepairCardSaysOnlyWhatRepairWillDo) {
    startOnSample();
    ASSERT_EQ(s->lamaEngine, nullptr);
    s->lamaLoadFailed = true;
    s->tourStep = TourStep::apply;
    turn();
    const QString body = card()->bodyLabel()->text();
    EXPECT_FALSE(body.contains("model")) << body.toStdString();
    EXPECT_TRUE(body.contains("long fibers are filled along their length from the film beside them"))
        << body.toStdString();

    onboarding::TourFacts facts;
    for (bool model : {false, true}) {
        facts.repairModel = model;
        const std::string text = onboarding::bodyText(TourStep::apply, facts);
        EXPECT_EQ(text.find("a model that reconstructs texture") != std::string::npos, model) << text;
        EXPECT_NE(text.find("P flips before and after"), std::string::npos) << text;
    }
}

// The tone step rings the tone panel where it shows: the panel is brought
// into the inspector's view, and the ring stays inside that view.
TEST_F(TourWindowTest, TheToneStepRingsThePanelInView) {
    startOnSample();
    ui::AdjustPanel* panel = content()->adjustPanel();
    panel->setExpanded(true);
    auto* inspector = content()->inspector();
    turn();
    inspector->verticalScrollBar()->setValue(0);
    turn();
    ASSERT_GT(inOverlay(panel).bottom(), inOverlay(inspector->viewport()).bottom());
    s->tourStep = TourStep::tone;
    turn();
    ASSERT_TRUE(overlay()->target());
    const QRectF target = *overlay()->target();
    const QRectF view = inOverlay(inspector->viewport());
    EXPECT_TRUE(view.contains(target)) << target.top() << ".." << target.bottom() << " in " << view.top() << ".."
                                       << view.bottom();
    EXPECT_TRUE(inOverlay(panel).contains(target));
    EXPECT_GT(target.height(), view.height() / 3);
}

TEST_F(TourWindowTest, AStrokeOnTheSampleMovesTheBrushStepOn) {
    startOnSample();
    s->tourStep = TourStep::brush;
    turn();
    QWidget* add = ui::tourAnchor("tool-Add");
    ASSERT_TRUE(add && overlay()->target());
    EXPECT_EQ(*overlay()->target(), inOverlay(add));
    clickThrough(add);
    ASSERT_EQ(s->tool.get(), Tool::add);
    QWidget* canvas = content()->canvasArea();
    const QPoint from = inWindow(canvas, canvas->rect().center());
    QTest::mousePress(window->windowHandle(), Qt::LeftButton, {}, from);
    for (int dx = 4; dx <= 40; dx += 4) QTest::mouseMove(window->windowHandle(), from + QPoint(dx, dx / 2));
    QTest::mouseRelease(window->windowHandle(), Qt::LeftButton, {}, from + QPoint(40, 20));
    ASSERT_TRUE(until([&] { return step() == TourStep::apply; }));
}

TEST_F(TourWindowTest, TargetsFollowTheirControlsAsTheyMoveOrHide) {
    startOnSample();
    s->tourStep = TourStep::filmstrip;
    turn();
    ASSERT_TRUE(overlay()->target());
    EXPECT_EQ(*overlay()->target(), inOverlay(ui::tourAnchor("filmstrip")));
    // The filmstrip moves to the bottom: a bar across the window, the card above it.
    s->filmstripPosition = FilmstripPosition::bottom;
    ASSERT_TRUE(until([&] {
        QWidget* strip = ui::tourAnchor("filmstrip");
        return strip && strip->isVisible() && overlay()->target() && *overlay()->target() == inOverlay(strip);
    }));
    const QRectF strip = *overlay()->target();
    EXPECT_GT(strip.width(), 0.6 * overlay()->width());
    const QPointF c = QRectF(card()->geometry()).center();
    EXPECT_NEAR(c.x(), overlay()->width() / 2.0, 1);
    EXPECT_LT(card()->geometry().bottom(), strip.top());
    const QPointF want = TourOverlay::cardCentre(overlay()->size(), strip);
    EXPECT_NEAR(card()->geometry().top(), want.y() - card()->height() / 2.0, 1);
    // The grid hides the filmstrip: no target, a centred card.
    s->gridMode = true;
    ASSERT_TRUE(until([&] { return !overlay()->target(); }));
    s->gridMode = false;
    ASSERT_TRUE(until([&] { return overlay()->target().has_value(); }));
}

TEST_F(TourWindowTest, TheOverlayCoversTheExportBarAndTakesNoClicks) {
    startOnSample();
    s->tourStep = TourStep::export_;
    turn();
    EXPECT_EQ(overlay()->geometry(), content()->rect());
    QWidget* exportButton = ui::tourAnchor("export");
    ASSERT_TRUE(exportButton && overlay()->target());
    EXPECT_EQ(*overlay()->target(), inOverlay(exportButton));
    EXPECT_TRUE(overlay()->rect().contains(overlay()->target()->toRect()));
    // The layer is not what a click at the control finds.
    const QPoint at = inWindow(exportButton, exportButton->rect().center());
    QWidget* hit = window->childAt(at);
    EXPECT_NE(hit, overlay());
}

TEST_F(TourWindowTest, HelpItemsStartTheTourOrRaiseTheirSheets) {
    shell::Menus& menus = *window->menus();
    menus.refresh();
    for (const char* item : {"Getting Started", "Open Sample Scan", "Send Feedback\u2026"})
        EXPECT_TRUE(menus.action(item)->isEnabled()) << item;
    // The sample without the tour, then Getting Started on it.
    menus.action("Open Sample Scan")->trigger();
    ASSERT_TRUE(until([&] { return s->current() && s->current()->isSample; }));
    EXPECT_FALSE(step());
    menus.action("Getting Started")->trigger();
    turn();
    EXPECT_EQ(step(), TourStep::welcome);
    EXPECT_EQ(s->docs->size(), 1u);
    QTest::mouseClick(card()->skipButton(), Qt::LeftButton);
    turn();

    menus.action("Send Feedback\u2026")->trigger();
    ASSERT_TRUE(until([&] { return qobject_cast<onboarding::FeedbackView*>(content()->sheets()->currentSheet()); }));
    content()->sheets()->currentSheet()->reject();
    ASSERT_TRUE(until([&] { return !content()->sheets()->currentSheet() && !s->showFeedback.get(); }));

    // A build without the sample: Getting Started shows the welcome pages.
    TempDir empty;
    ::setenv("DERODEDO_RESOURCES", empty.path().c_str(), 1);
    menus.action("Getting Started")->trigger();
    const bool shown =
        until([&] { return qobject_cast<onboarding::WelcomeView*>(content()->sheets()->currentSheet()); });
    ::unsetenv("DERODEDO_RESOURCES");
    ASSERT_TRUE(shown);
    EXPECT_FALSE(step());
    QTest::keyClick(content()->sheets()->currentSheet(), Qt::Key_Escape);
    ASSERT_TRUE(until([&] { return !content()->sheets()->currentSheet(); }));
    EXPECT_FALSE(s->showWelcome.get());
    EXPECT_TRUE(store->boolean("hasSeenWelcome"));
}

TEST_F(TourWindowTest, Screenshots) {
    startOnSample();
    const QString dir = DERODEDO_PNG_DIR;
    QDir().mkpath(dir);
    for (int i = 0; i < tourStepCount; ++i) {
        s->tourStep = static_cast<TourStep>(i);
        turn();
        for (double dpr : {1.0, 2.0}) {
            const QString file = QString("%1/tour-%2-%3x.png").arg(dir).arg(i + 1, 2, 10, QChar('0')).arg(int(dpr));
            EXPECT_TRUE(shot(dpr).save(file)) << file.toStdString();
        }
    }
}

}  // namespace
