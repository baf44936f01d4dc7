// The canvas area on a real state: what the canvas is given (base picture,
// tone cube, insets, skipped rings and their answers), which state the area
// shows, the empty state asking for the Open panel, the option bar's height
// and the zoom requests answered once each.

#include "ViewerFixture.h"

#include "ui/canvas/ScanCanvas.h"
#include "ui/window/CanvasArea.h"
#include "ui/window/FilmstripModel.h"
#include "ui/window/OptionBar.h"

#include <QPushButton>
#include <QTest>

using namespace derodedo;
using namespace derodedo::testing;
using namespace derodedo::ui;

namespace {

class ViewerCanvasTest : public ViewerTest {
protected:
    void SetUp() override {
        ui.openPanel = [this](const UIHooks::OpenRequest&, std::function<void(std::vector<std::string>)>) {
            ++panels;
        };
    }
    int panels = 0;
};

}  // namespace

TEST_F(ViewerCanvasTest, BasePictureAndToneCubeFollowTheViewChoices) {
    auto s = make();
    auto docs = addDocs(*s, 1, 64, 48);
    s->select(docs[0]->id);
    loop.settle();
    auto doc = docs[0];
    const auto scanPic = solidPicture(64, 48, 200, 200, 200);
    const auto spots = solidPicture(64, 48, 255, 0, 0);
    const auto adjusted = solidPicture(64, 48, 0, 255, 0);
    const auto cleaned = solidPicture(64, 48, 0, 0, 255);
    doc->scan->cgImage = scanPic;
    ToneCube cube;
    cube.size = 2;
    s->toneCube = cube;
    struct Row {
        bool visualize, spotsPresent, showAdjusted, adjustedPresent, showCleaned, cleanedPresent;
        const char* role;
        bool cube;
    };
    const Row rows[] = {
        // The threshold view wins and never takes the cube.
        {true, true, true, true, true, true, "spots", false},
        // Without its picture it falls through.
        {true, false, true, true, true, true, "adjusted", true},
        {false, false, true, false, true, true, "cleaned", true},
        {false, false, false, true, true, false, "scan", false},
        {false, false, false, false, false, true, "scan", false},
    };
    for (const Row& r : rows) {
        s->spotsImage = r.spotsPresent ? spots : nullptr;
        s->visualizeSpots = r.visualize;
        s->adjustedBase = r.adjustedPresent ? adjusted : nullptr;
        s->showAdjusted = r.showAdjusted;
        s->showCleaned = r.showCleaned;
        doc->cleanedImage = r.cleanedPresent ? cleaned : nullptr;
        const auto in = canvas::canvasInputsFrom(*s);
        EXPECT_EQ(in.baseRole, r.role);
        const std::string role = r.role;
        const gfx::ImageRef want = role == "spots" ? spots : role == "adjusted" ? adjusted : role == "cleaned" ? cleaned : scanPic;
        EXPECT_EQ(in.baseImage, want) << r.role;
        EXPECT_EQ(in.toneCube.has_value(), r.cube) << r.role;
        if (r.visualize) {
            EXPECT_FALSE(in.baseDirty.has_value());
        }
    }
}

TEST_F(ViewerCanvasTest, InsetsOverlaysAndBrushSuspension) {
    auto s = make();
    auto docs = addDocs(*s, 2, 64, 48);
    s->select(docs[0]->id);
    loop.settle();
    s->optionsBarHeight = 36;
    struct Row {
        Tool tool;
        std::optional<Tool> beforeSpace;
        double top, cover;
    };
    const Row rows[] = {
        // Every fit keeps the bars' band clear; only a tool's own bar covers.
        {Tool::crop, {}, 36, 36},
        {Tool::lint, {}, 36, 36},
        {Tool::clone, {}, 36, 36},
        {Tool::add, {}, 36, 0},
        {Tool::hand, Tool::crop, 36, 0},
    };
    for (const Row& r : rows) {
        s->tool = r.tool;
        s->toolBeforeSpace = r.beforeSpace;
        const auto in = canvas::canvasInputsFrom(*s);
        EXPECT_EQ(in.topInset, r.top) << rawValue(r.tool);
        EXPECT_EQ(in.barCover, r.cover) << rawValue(r.tool);
    }
    s->toolBeforeSpace.reset();

    // Hidden marks take their pictures with them; coverage needs its switch.
    s->overlayImage = solidPicture(64, 48, 255, 0, 0);
    s->coverageImage = solidPicture(64, 48, 0, 255, 0);
    s->showOverlay = false;
    s->showCoverage = false;
    auto in = canvas::canvasInputsFrom(*s);
    EXPECT_FALSE(in.overlayImage);
    EXPECT_FALSE(in.coverageImage);
    s->showOverlay = true;
    s->showCoverage = true;
    s->coverageImage = solidPicture(64, 48, 0, 255, 0);
    in = canvas::canvasInputsFrom(*s);
    EXPECT_TRUE(in.overlayImage);
    EXPECT_TRUE(in.coverageImage);

    // Only a repair of this image suspends brushing here.
    s->inpainting = true;
    s->repairingDocID = docs[1]->id;
    EXPECT_FALSE(canvas::canvasInputsFrom(*s).brushSuspended);
    s->repairingDocID = docs[0]->id;
    EXPECT_TRUE(canvas::canvasInputsFrom(*s).brushSuspended);
    s->inpainting = false;
    EXPECT_FALSE(canvas::canvasInputsFrom(*s).brushSuspended);

    // The canvas reports zoom as a factor.
    canvas::callbacksTo(s).onZoom(1.5);
    EXPECT_DOUBLE_EQ(s->zoomPercent.get(), 150);
}

TEST_F(ViewerCanvasTest, SkippedRingsMapToTheVetoedListAndStaleAnswersDrop) {
    auto s = make();
    auto docs = addDocs(*s, 1, 200, 100);
    s->select(docs[0]->id);
    loop.settle();
    auto doc = docs[0];
    VetoedMark answered, malformed, a, b;
    answered.box = {1, 1, 4, 4};
    answered.confirmed = false;
    malformed.box = {1, 2, 3};
    a.box = {10, 20, 19, 24};
    b.box = {50, 60, 50, 60};
    doc->vetoed = std::vector<VetoedMark>{answered, malformed, a, b};
    auto rings = canvas::openSkips(*s);
    ASSERT_EQ(rings.size(), 2u);
    EXPECT_EQ(rings[0].vetoedIndex, 2u);
    EXPECT_EQ(rings[0].rect.x, 10);
    EXPECT_EQ(rings[0].rect.width, 10);  // inclusive box
    EXPECT_EQ(rings[0].rect.height, 5);
    EXPECT_EQ(rings[1].vetoedIndex, 3u);
    EXPECT_EQ(rings[1].rect.width, 1);
    EXPECT_EQ(canvas::canvasInputsFrom(*s).skippedRings.size(), 2u);

    // Ring 1 is the fourth mark; an index past the list does nothing.
    auto cb = canvas::callbacksTo(s);
    cb.onConfirmSkipped(7);
    cb.onConfirmSkipped(-1);
    for (std::size_t i = 1; i < 4; ++i) EXPECT_FALSE(doc->vetoed.get()[i].confirmed.has_value()) << i;
    cb.onConfirmSkipped(1);
    EXPECT_EQ(doc->vetoed.get()[3].confirmed, std::optional<bool>(true));
    EXPECT_FALSE(doc->vetoed.get()[2].confirmed.has_value());

    // Hidden marks or a straightened picture show no rings.
    s->showOverlay = false;
    EXPECT_TRUE(canvas::openSkips(*s).empty());
    s->showOverlay = true;
    doc->straighten = 0.5;
    EXPECT_TRUE(canvas::openSkips(*s).empty());
    EXPECT_TRUE(canvas::canvasInputsFrom(*s).skippedRings.empty());
}

TEST_F(ViewerCanvasTest, AreaShowsEachStateAndTheEmptyStateAsksForTheOpenPanel) {
    auto s = make();
    auto& v = build(s);
    CanvasArea* area = v.canvasArea();
    EXPECT_EQ(area->shown(), CanvasAreaState::empty);

    // A double click anywhere on the empty area, a click on the drop zone;
    // a single click beside the zone does nothing.
    QTest::mouseDClick(area->emptyState(), Qt::LeftButton, {}, QPoint(8, 8));
    EXPECT_EQ(panels, 1);
    QTest::mouseClick(area->emptyState(), Qt::LeftButton, {}, QPoint(8, 8));
    EXPECT_EQ(panels, 1);
    QTest::mouseClick(area->emptyState()->dropZone(), Qt::LeftButton);
    EXPECT_EQ(panels, 2);
    // The zone's rounded corner is outside its shape.
    QTest::mouseClick(area->emptyState()->dropZone(), Qt::LeftButton, {}, QPoint(1, 1));
    EXPECT_EQ(panels, 2);

    s->restoringSession = true;
    settle();
    EXPECT_EQ(area->shown(), CanvasAreaState::restoring);

    auto docs = addDocs(*s, 2, 640, 480);
    s->select(docs[0]->id);
    settle();
    EXPECT_EQ(area->shown(), CanvasAreaState::canvas);
    EXPECT_TRUE(area->canvas()->isVisible());

    docs[1]->scan.reset();
    docs[1]->thumbnail = solidPicture(64, 48, 90, 120, 200);
    s->currentID = docs[1]->id;
    s->loadingImage = true;
    settle();
    EXPECT_EQ(area->shown(), CanvasAreaState::loading);
    EXPECT_TRUE(area->loadingState()->hasPreview());
    EXPECT_EQ(area->loadingState()->badgeText(), "Opening b.tif\u2026");
    docs[1]->thumbnail = nullptr;
    settle();
    EXPECT_EQ(area->loadingState()->badgeText(), "b.tif");

    s->loadingImage = false;
    settle();
    EXPECT_EQ(area->shown(), CanvasAreaState::unreadable);
    EXPECT_EQ(area->unreadableState()->title(), "Couldn't open b.tif");
}

// An image whose file cannot be read offers, beside the reason, the way to
// take it off the list; the filmstrip cell marks it with a badge and the
// tooltip says why and how.
TEST_F(ViewerCanvasTest, AnUnreadableImageSaysWhyAndCanBeRemoved) {
    auto s = make();
    auto& v = build(s);
    auto* area = v.canvasArea();
    auto docs = addDocs(*s, 2, 640, 480);
    // Pictures made in memory: no file to make a thumbnail of.
    docs[0]->thumbnail = solidPicture(64, 48, 90, 120, 200);
    docs[1]->thumbnail = solidPicture(64, 48, 120, 120, 120);
    docs[1]->scan.reset();
    docs[1]->loadTrouble = ImageDoc::LoadTrouble::damaged;
    docs[1]->loadFailed = true;
    s->currentID = docs[1]->id;
    s->loadingImage = false;
    settle();
    ASSERT_EQ(area->shown(), CanvasAreaState::unreadable);
    EXPECT_EQ(area->unreadableState()->reason().toStdString(), "The file is damaged: its picture can't be read.");
    const std::string tooltip = ui::cellTooltip(*docs[1], false);
    EXPECT_NE(tooltip.find("FILE DAMAGED"), std::string::npos);
    EXPECT_NE(tooltip.find("Remove from List"), std::string::npos);
    EXPECT_EQ(ui::cellTroubleWord(*docs[1]), "damaged");
    EXPECT_EQ(ui::cellTroubleWord(*docs[0]), "");

    QPushButton* remove = area->unreadableState()->removeButton();
    ASSERT_TRUE(remove->isVisible());
    QTest::mouseClick(remove, Qt::LeftButton);
    settle();
    ASSERT_EQ(s->docs->size(), 1u);
    EXPECT_EQ(s->docs->front(), docs[0]);
    EXPECT_EQ(s->current(), docs[0]);
}

// A repair that no longer covers the image's marks (hand heals on a
// detected image, or marks changed since) is not called repaired: its cell
// says it is out of date and how to bring it up to date.
TEST_F(ViewerCanvasTest, AnOutOfDateRepairIsNotCalledRepaired) {
    auto s = make();
    auto docs = addDocs(*s, 1, 64, 48);
    ImageDoc& d = *docs[0];
    d.hasDetection = true;
    d.threshold = 0.5;
    d.hasRepair = true;
    d.repairVersion = d.maskVersion;
    d.repairThreshold = 0.5;
    EXPECT_NE(ui::cellTooltip(d, false).find("Repaired (P compares"), std::string::npos);
    EXPECT_NE(ui::cellAccessibleLabel(d, false, false).find(", repaired"), std::string::npos);
    d.repairVersion.reset();
    const std::string tip = ui::cellTooltip(d, false);
    EXPECT_EQ(tip.find("Repaired (P compares"), std::string::npos);
    EXPECT_NE(tip.find("Repair out of date"), std::string::npos);
    EXPECT_NE(tip.find("Repair All"), std::string::npos);
    EXPECT_NE(ui::cellAccessibleLabel(d, false, false).find("repair out of date"), std::string::npos);
}

TEST_F(ViewerCanvasTest, OptionBarHeightIsRecordedOnlyWhenPositive) {
    auto s = make();
    auto& v = build(s);
    OptionBar* bar = v.canvasArea()->optionBar();
    s->optionsBarHeight = 0;
    s->tool = Tool::crop;
    settle();
    ASSERT_TRUE(bar->isVisible());
    const int shown = bar->height();
    ASSERT_GT(shown, 0);
    EXPECT_EQ(s->optionsBarHeight.get(), shown);
    // A bar that goes away (another tool) leaves the last height.
    s->tool = Tool::hand;
    settle();
    EXPECT_FALSE(bar->isVisible());
    EXPECT_EQ(s->optionsBarHeight.get(), shown);
}

TEST_F(ViewerCanvasTest, RequestCountersAreAnsweredOnce) {
    auto s = make();
    auto docs = addDocs(*s, 2, 3000, 2000);
    for (auto& d : docs) d->scan->cgImage = solidPicture(3000, 2000, 150, 150, 150);
    s->select(docs[0]->id);
    loop.settle();
    auto& v = build(s);
    auto* canvas = v.canvasArea()->canvas();
    ASSERT_EQ(v.canvasArea()->shown(), CanvasAreaState::canvas);
    canvas->setMagnification(1);
    s->zoomInRequest = s->zoomInRequest.get() + 1;
    settle();
    const double once = canvas->transform().magnification;
    EXPECT_GT(once, 1);
    // Other changes redraw the area; the request is not answered again.
    s->overlayOpacity = 0.5;
    s->statusMessage = "something else";
    settle();
    EXPECT_DOUBLE_EQ(canvas->transform().magnification, once);
    s->fitRequest = s->fitRequest.get() + 1;
    settle();
    const double fitted = canvas->transform().magnification;
    EXPECT_LT(fitted, 1);
    canvas->setMagnification(2);
    s->statusMessage = "again";
    settle();
    EXPECT_DOUBLE_EQ(canvas->transform().magnification, 2);
}
