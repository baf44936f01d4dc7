// The tone panel driven through its real widgets in the main window: drags,
// readouts, headers, curves, the read-outs and the buttons, with their undo
// steps, drag flags and the canvas following.

#include "PanelFixture.h"

#include "app/workflows/contribute/Usage.h"

#include "ui/theme/AccentSlider.h"
#include "ui/tone/CurveEditor.h"
#include "ui/tone/ReadOuts.h"
#include "ui/tone/ValueFieldRing.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QToolButton>

namespace derodedo::testing {
namespace {

using S = ToneSection;

// The point is in the widget's own coordinates, as QTest's mouse calls take it, so it can be
// passed on without mapping.
QPoint centre(QWidget* w) { return w->rect().center(); }

// Builds the ContentView itself where the other tests go through open(), so the panel is met as a
// first launch leaves it. The header click must then unfold it with only the default sections, and
// folding it again must drop the clip preview's arming.
TEST_F(PanelTest, FirstRunShowsTheDefaultSectionsAndFoldsOnTheHeader) {
    launch();
    openAndSelect({colourScan("a.tif")});
    view = std::make_unique<ui::ContentView>(s, nullptr);
    view->resize(1280, 1400);
    view->show();
    settle();
    EXPECT_FALSE(panel().expanded());  // nothing stored: folded
    EXPECT_FALSE(panel().summary()->isVisible());
    QTest::mouseClick(panel().header(), Qt::LeftButton);
    settle();
    EXPECT_TRUE(panel().expanded());
    EXPECT_EQ(panel().shownSections(), (std::vector<S>{S::histogram, S::light, S::curves, S::levels, S::color, S::split}));
    EXPECT_EQ(panel().summary()->text(), "no adjustments");
    EXPECT_EQ(content(S::curves), nullptr);  // folded to its header
    EXPECT_TRUE(panel().previewToggle()->isVisible());
    EXPECT_FALSE(panel().hiddenLine()->isVisible());
    EXPECT_TRUE(s->clipArmed);

    // The value is written straight into the document, past commitAdjust, so objectWillChange()
    // has to announce it by hand before the header can react.
    s->current()->adjust.exposure = 0.5f;
    s->objectWillChange();
    panel().setExpanded(false);
    settle();
    EXPECT_TRUE(panel().headerAdjusted()->isVisible());
    EXPECT_FALSE(s->clipArmed);  // a folded panel never arms the clip preview
}

// Walks one document through three states: a raw that is merely in the list shows no notice,
// viaOpenEvent brings the notice up, and folding the panel takes it away.
TEST_F(PanelTest, TheDngNoticeShowsForRawsOpenedByRequestOrOverwritten) {
    open({colourScan("a.tif")});
    EXPECT_FALSE(panel().dngNotice()->isVisible());
    // A raw stand-in: the notice reads only where it came from.
    auto raw = ImageDoc::make(dir.path() / "r.dng");
    raw->width = 64;
    raw->height = 48;
    ScanImage scan;
    scan.width = 64;
    scan.height = 48;
    // Four bytes a pixel, so 64 × 48 × 4 = 12288 bytes. The buffer has to agree with the width and
    // height set above, since the canvas draws from it.
    scan.rgba = std::make_shared<const std::vector<std::uint8_t>>(64 * 48 * 4, 128);
    raw->scan = scan;
    // Pushing the document into the list by hand skips the normal opening path, so viaOpenEvent
    // keeps its initial value until the test sets it.
    s->docs.modify([&](auto& d) { d.push_back(raw); });
    s->select(raw->id);
    settle();
    ASSERT_EQ(s->current(), raw);
    EXPECT_FALSE(panel().dngNotice()->isVisible());
    raw->viaOpenEvent = true;
    raw->objectWillChange();
    settle();
    EXPECT_TRUE(panel().dngNotice()->isVisible());
    panel().setExpanded(false);
    // There is no settle() after the fold: the notice has to be gone as soon as setExpanded()
    // returns.
    EXPECT_FALSE(panel().dngNotice()->isVisible());
}

// Makes two gestures, a slider drag and a curve drag, and then undoes them in reverse. The undo
// depth rises by one for each gesture, however many mouse moves it holds.
TEST_F(PanelTest, SliderDragIsOneUndoStepAndTheCanvasFollows) {
    open({colourScan("a.tif")});
    // A histogram means that a first render has finished. Without this wait, the picture saved
    // next could be an undrawn canvas, and the later comparison would pass on the first render
    // alone.
    ASSERT_TRUE(awaitRender([&] { return s->histogram.get().has_value(); }));
    const QImage before = canvasPixels();
    auto* exposure = row(S::light, "Exposure");
    ASSERT_TRUE(exposure);
    QWidget* slider = exposure->slider();
    const std::size_t depth = undoDepth();
    const QPoint from = centre(slider);
    QTest::mousePress(slider, Qt::LeftButton, {}, from);
    // Two moves are sent so that the flags can be read in mid-drag, and so that a step per move
    // would show as a depth of two instead of one.
    QTest::mouseMove(slider, from + QPoint(20, 0));
    EXPECT_TRUE(s->toneDragging.get());
    // A slider drag raises levelsDragging as well, even in Light. Scrubbing a readout raises
    // toneDragging alone, as the scrub test checks.
    EXPECT_TRUE(s->levelsDragging.get());
    QTest::mouseMove(slider, from + QPoint(40, 0));
    QTest::mouseRelease(slider, Qt::LeftButton, {}, from + QPoint(40, 0));
    EXPECT_FALSE(s->toneDragging.get());
    EXPECT_FALSE(s->levelsDragging.get());
    const float exp = s->current()->adjust.exposure;
    EXPECT_GT(exp, 0.5f);
    // Rounding to hundredths must change nothing: 0.73 gives 73 and then 0.73 again, while 0.734
    // would come back as 0.73 and fail.
    EXPECT_FLOAT_EQ(exp, std::round(exp * 100) / 100);  // hundredths only
    EXPECT_EQ(undoDepth(), depth + 1);
    EXPECT_TRUE(s->manifestSaveTask.pending());  // a crash keeps the drag
    // Tone is no brush edit: no brush badge, and a later session load does
    // not miss brush marks that were never made.
    EXPECT_FALSE(s->current()->hasEdits);
    EXPECT_TRUE(awaitRender([&] { return canvasPixels() != before; }));
    settle();
    EXPECT_EQ(exposure->readout()->shownText().toStdString(), tonemath::formatted(exp, 2));

    // A curve drag: the canvas follows it too, one step again.
    QTest::mouseClick(panel().group(S::curves)->header(), Qt::LeftButton);
    settle();
    auto* editor = dynamic_cast<ui::CurveEditor*>(content(S::curves));
    ASSERT_TRUE(editor);
    // Taken after the exposure drag has been drawn, so a difference from it can only come from the
    // curve.
    const QImage mid = canvasPixels();
    auto* plot = editor->plot();
    // Grabs the curve's upper right end one pixel inside the plot, since at() maps curve
    // coordinates to pixels, and moves it to about (0.75, 0.75). The end itself moves, so the list
    // holds two points and not three.
    drag(plot, plot->at({1, 1}) .toPoint() - QPoint(1, -1), QPoint(plot->width() * 3 / 4, plot->height() / 4));
    EXPECT_EQ(undoDepth(), depth + 2);
    EXPECT_EQ(s->current()->adjust.curves[0].size(), 2u);
    EXPECT_FALSE(s->current()->hasEdits);
    EXPECT_TRUE(awaitRender([&] { return canvasPixels() != mid; }));

    // Each undo lands where its gesture began.
    s->undoStroke();
    EXPECT_TRUE(s->current()->adjust.curves[0].empty());
    // Undoing the curve must leave the earlier exposure exactly as it was; only the second undo
    // takes that back.
    EXPECT_EQ(s->current()->adjust.exposure, exp);
    s->undoStroke();
    EXPECT_EQ(s->current()->adjust.exposure, 0);
}

// At 1280×800 the Exposure track is short; a Shift drag gives at least 30 px
// an EV, and the reset icon that the first movement brings to the Light
// header does not push the slider from under the pointer.
TEST_F(PanelTest, AShiftDragIsFineAndTheFirstMovementKeepsTheSliderInPlace) {
    open({colourScan("a.tif")}, {1280, 800});
    auto* exposure = row(S::light, "Exposure");
    ASSERT_TRUE(exposure);
    auto* slider = exposure->slider();
    // The reset icon has to start hidden, or the drag would not bring it up and the check on the
    // slider's place would prove nothing.
    ASSERT_FALSE(panel().group(S::light)->resetButton()->isVisible());
    // The position is taken relative to the whole view, so a shift of any parent between the
    // slider and the view shows up too.
    const QPoint placed = slider->mapTo(view.get(), QPoint(0, 0));
    const QPoint from = centre(slider);
    // QTest::mouseMove takes no modifiers, so the events are built by hand. As in real Qt events,
    // a move has no button of its own but lists the left one as held, and a release names the left
    // button but lists none as held.
    auto send = [&](QEvent::Type type, QPoint at, Qt::KeyboardModifiers mods) {
        QMouseEvent e(type, QPointF(at), QPointF(slider->mapToGlobal(at)),
                      type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton,
                      type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, mods);
        QApplication::sendEvent(slider, &e);
    };
    send(QEvent::MouseButtonPress, from, Qt::ShiftModifier);
    send(QEvent::MouseMove, from + QPoint(30, 0), Qt::ShiftModifier);
    // Lets the layout run while the button is still down, because the header changes during the
    // drag and that is when the slider could move.
    settle();
    const float fine = s->current()->adjust.exposure;
    EXPECT_GT(fine, 0.0f);
    EXPECT_LE(fine, 1.0f) << "30 px of a Shift drag must move at most 1 EV";
    EXPECT_TRUE(panel().group(S::light)->resetButton()->isVisible());
    EXPECT_EQ(slider->mapTo(view.get(), QPoint(0, 0)), placed) << "the panel moved under the pointer";
    send(QEvent::MouseButtonRelease, from + QPoint(30, 0), Qt::ShiftModifier);
    settle();
    // Checked once more after the release, as the layout gets another chance to move the slider
    // when the gesture ends.
    EXPECT_EQ(slider->mapTo(view.get(), QPoint(0, 0)), placed);
}

// Stats count the tone groups a live gesture changed, once a gesture, as
// they count a typed value: a drag on Levels and a curve drawn.
TEST_F(PanelTest, LiveGesturesCountTheToneGroupsTheyChange) {
    // The counters are shared, so they are dropped before anything is opened. Otherwise counts
    // from an earlier test could add to the exact numbers expected below.
    Usage::forgetShared();
    open({colourScan("a.tif")});
    // A name that was never counted has no entry in the map, so it reads as zero and can be
    // compared like the rest.
    auto count = [](const char* name) {
        const auto& c = Usage::shared().counters.get();
        const auto it = c.find(name);
        return it == c.end() ? std::int64_t(0) : it->second;
    };
    // The header click toggles, so it is sent only when Levels is folded; on an open section it
    // would remove the rows needed next.
    if (!content(S::levels)) QTest::mouseClick(panel().group(S::levels)->header(), Qt::LeftButton);
    settle();
    auto* black = row(S::levels, "Black");
    ASSERT_TRUE(black);
    const QPoint from = centre(black->slider());
    drag(black->slider(), from, from + QPoint(30, 0));
    // Asserted before the counts, because a drag that changed nothing would say nothing about
    // counting.
    ASSERT_GT(s->current()->adjust.blackPoint, 0);
    EXPECT_EQ(count("tone.levels"), 1);
    // Only the group whose values changed is counted, not each group in the panel.
    EXPECT_EQ(count("tone.light"), 0);

    QTest::mouseClick(panel().group(S::curves)->header(), Qt::LeftButton);
    settle();
    auto* editor = dynamic_cast<ui::CurveEditor*>(content(S::curves));
    ASSERT_TRUE(editor);
    auto* plot = editor->plot();
    const QPoint mid(plot->width() / 2, plot->height() / 2);
    drag(plot, mid, mid + QPoint(0, -plot->height() / 4));
    ASSERT_FALSE(s->current()->adjust.curves[0].empty());
    EXPECT_EQ(count("tone.curves"), 1);
    // The curve must not count Levels a second time, although Levels still holds its changed black
    // point.
    EXPECT_EQ(count("tone.levels"), 1);
}

// The preview needs three things at once: Levels open, a drag under way and Alt held. The test
// takes away the drag first and then the open section, and the preview must go each time.
TEST_F(PanelTest, AltDuringALevelsDragShowsTheClipPreview) {
    open({colourScan("a.tif")});
    auto* white = row(S::levels, "White");
    auto* hint = ui::levelsHint(content(S::levels));
    auto* hist = dynamic_cast<ui::HistogramSection*>(content(S::histogram));
    ASSERT_TRUE(white && hint && hist);
    EXPECT_EQ(hint->text(), "hold Alt while dragging to show clipping");
    QWidget* slider = white->slider();
    // Starts 8 px in from the right end and moves to 20 px in, which is a 12 px drag to the left.
    QTest::mousePress(slider, Qt::LeftButton, {}, QPoint(slider->width() - 8, slider->height() / 2));
    QTest::mouseMove(slider, QPoint(slider->width() - 20, slider->height() / 2));
    KeyEvent alt;
    alt.modifiers.option = true;
    // Alt arrives after the last mouse move, so the preview has to follow the key itself and
    // cannot wait for the pointer to move again.
    s->modifierWatchEvent(alt);
    settle();
    EXPECT_TRUE(s->clipPreview.get());
    EXPECT_EQ(hint->text(), "showing clipped darks and lights");
    EXPECT_TRUE(hist->view()->armed());
    // No Alt release has been sent at this point, so it is the end of the drag alone that clears
    // the preview.
    QTest::mouseRelease(slider, Qt::LeftButton, {}, QPoint(slider->width() - 20, slider->height() / 2));
    settle();
    EXPECT_FALSE(s->clipPreview.get());
    EXPECT_FALSE(hist->view()->armed());

    // With Levels folded the panel disarms, and Alt shows nothing.
    QTest::mouseClick(panel().group(S::levels)->header(), Qt::LeftButton);
    settle();
    EXPECT_FALSE(s->clipArmed);
    // The pointer is fetched anew from Light, which is still open; the White slider went away with
    // the folded Levels content.
    slider = row(S::light, "Whites")->slider();
    QTest::mousePress(slider, Qt::LeftButton, {}, centre(slider));
    s->modifierWatchEvent(alt);
    EXPECT_FALSE(s->clipPreview.get());
    QTest::mouseRelease(slider, Qt::LeftButton, {}, centre(slider));
    // An event without modifiers lets go of Alt, so the session does not end with the key still
    // counted as held.
    s->modifierWatchEvent(KeyEvent{});
}

// Goes through each way out of the field in turn: Return, Tab, Shift+Tab and lost focus commit the
// text, while Escape drops it. Each part relies on the Contrast value that the part before it left
// behind.
TEST_F(PanelTest, ReadoutTypesStepsTabsAndCancels) {
    open({colourScan("a.tif")});
    auto* contrast = row(S::light, "Contrast");
    auto* readout = contrast->readout();
    QTest::mouseClick(readout, Qt::LeftButton);
    EXPECT_FALSE(readout->editing());  // a click waits for a possible second
    // The field opens only once the double-click time has run out, so the wait is that interval
    // plus 50 ms of slack.
    QTest::qWait(QApplication::doubleClickInterval() + 50);
    settle();
    ASSERT_TRUE(readout->editing());
    QLineEdit* f = readout->field();
    f->selectAll();
    // The comma and the letter are refused as they are typed, which leaves 12.6.
    QTest::keyClicks(f, "1,2.6x");
    EXPECT_EQ(f->text(), "12.6");
    const std::size_t depth = undoDepth();
    QTest::keyClick(f, Qt::Key_Return);
    // Contrast holds whole numbers, so the typed 12.6 is rounded to 13 rather than cut to 12.
    EXPECT_EQ(s->current()->adjust.contrast, 13);
    EXPECT_EQ(undoDepth(), depth + 1);
    EXPECT_FALSE(readout->editing());

    // Escape keeps the value.
    readout->open();
    settle();
    readout->field()->setText("40");
    QTest::keyClick(readout->field(), Qt::Key_Escape);
    EXPECT_EQ(s->current()->adjust.contrast, 13);

    // Arrows commit each step and keep the field open; Shift steps ten.
    readout->open();
    settle();
    QTest::keyClick(readout->field(), Qt::Key_Up);
    // From 13, Up gives 14; Shift+Down then takes off ten and gives 4, which the open field has to
    // show as well.
    EXPECT_EQ(s->current()->adjust.contrast, 14);
    QTest::keyClick(readout->field(), Qt::Key_Down, Qt::ShiftModifier);
    EXPECT_EQ(s->current()->adjust.contrast, 4);
    EXPECT_EQ(readout->field()->text(), "4");

    // Tab opens the next readout in reading order, Shift+Tab comes back.
    readout->field()->setText("7");
    QTest::keyClick(readout->field(), Qt::Key_Tab);
    settle();
    // Tab commits the 7 before it moves on, so leaving by keyboard loses nothing.
    EXPECT_EQ(s->current()->adjust.contrast, 7);
    auto* highlights = row(S::light, "Highlights")->readout();
    EXPECT_TRUE(highlights->editing());
    EXPECT_FALSE(readout->editing());
    QTest::keyClick(highlights->field(), Qt::Key_Backtab, Qt::ShiftModifier);
    settle();
    EXPECT_TRUE(readout->editing());

    // Focus going elsewhere applies the typed text.
    readout->field()->setText("-5");
    auto* exposureField = row(S::light, "Exposure")->readout();
    exposureField->open();
    settle();
    // Focus is moved explicitly, so that the Contrast field really loses it and has to commit its
    // -5.
    exposureField->field()->setFocus();
    settle();
    EXPECT_EQ(s->current()->adjust.contrast, -5);
    QTest::keyClick(exposureField->field(), Qt::Key_Escape);
}

// Hides the other sections so that Blacks is the last readout, then crosses the end of the ring in
// both directions.
TEST_F(PanelTest, TabAfterTheLastReadoutWrapsToTheFirst) {
    open({colourScan("a.tif")});
    // Only Light open: its six readouts are the ring.
    for (S hide : {S::histogram, S::curves, S::levels, S::color, S::split}) panel().toneLayout().setVisible(hide, false);
    settle();
    auto* blacks = row(S::light, "Blacks")->readout();
    blacks->open();
    settle();
    QTest::keyClick(blacks->field(), Qt::Key_Tab);
    settle();
    EXPECT_TRUE(row(S::light, "Exposure")->readout()->editing());
    QTest::keyClick(row(S::light, "Exposure")->readout()->field(), Qt::Key_Backtab, Qt::ShiftModifier);
    settle();
    EXPECT_TRUE(blacks->editing());
    QTest::keyClick(blacks->field(), Qt::Key_Escape);
}

// On a black-and-white scan, adding a tint raises a question. The scrub has to run to its end as
// one step first, and only then may the alert appear and take the value back.
TEST_F(PanelTest, ScrubIsOneLiveStepThatHoldsTheToneDrag) {
    open({greyScan("g.tif")});
    auto* strength = row(S::split, "Strength");
    ASSERT_TRUE(strength);
    auto* readout = strength->readout();
    const std::size_t depth = undoDepth();
    QTest::mousePress(readout, Qt::LeftButton, {}, QPoint(2, 5));
    // The pointer goes 33 px to the right and then back to 22 px. The value follows the distance
    // from the press, so it falls from 15 to 10 and the moves do not add up.
    QTest::mouseMove(readout, QPoint(2 + 33, 5));
    EXPECT_TRUE(s->toneDragging.get());
    EXPECT_FALSE(s->levelsDragging.get());
    settle();
    EXPECT_TRUE(alerts->shown.empty());  // the grey-scan question waits for the end
    QTest::mouseMove(readout, QPoint(2 + 22, 5));
    // The answer is queued before the release, because the release is what leads to the question
    // and the script must be ready by then.
    alerts->script.push_back(answer(1));  // Cancel
    QTest::mouseRelease(readout, Qt::LeftButton, {}, QPoint(2 + 22, 5));
    EXPECT_FALSE(s->toneDragging.get());
    // The step exists as soon as the button is up, before the question has been shown and
    // answered.
    EXPECT_EQ(undoDepth(), depth + 1);
    EXPECT_TRUE(s->manifestSaveTask.pending());
    settle();
    ASSERT_EQ(alerts->shown.size(), 1u);
    EXPECT_EQ(alerts->shown[0].message, "Add color to a black-and-white scan?");
    EXPECT_EQ(s->current()->adjust.splitShadowSat, 0);  // Cancel took it back
    // The scrub's value: 100 × 22 ÷ 220.
    s->undoStroke();
    EXPECT_EQ(s->current()->adjust.splitShadowSat, 0);
}

TEST_F(PanelTest, DoubleClickResetsARowAsOneStep) {
    open({colourScan("a.tif")});
    // Both values go in with one commit, so a reset that also touched Exposure would be caught by
    // the check on 1.25.
    s->commitAdjust([](AdjustmentState& a) {
        a.whites = 30;
        a.exposure = 1.25f;
    });
    settle();
    const std::size_t depth = undoDepth();
    auto* whites = row(S::light, "Whites");
    QTest::mouseDClick(whites->label(), Qt::LeftButton);
    EXPECT_EQ(s->current()->adjust.whites, 0);
    EXPECT_EQ(s->current()->adjust.exposure, 1.25f);
    EXPECT_EQ(undoDepth(), depth + 1);
    // On the slider: the first click stays a short drag, the second resets.
    auto* slider = row(S::light, "Exposure")->slider();
    // No steps are counted for the slider, since the first click is a drag of its own; only the
    // final value matters here.
    QTest::mouseClick(slider, Qt::LeftButton, {}, QPoint(slider->width() - 10, 5));
    QTest::mouseDClick(slider, Qt::LeftButton, {}, QPoint(slider->width() - 10, 5));
    EXPECT_EQ(s->current()->adjust.exposure, 0);
    // Already neutral: no step.
    const std::size_t after = undoDepth();
    QTest::mouseDClick(whites->label(), Qt::LeftButton);
    EXPECT_EQ(undoDepth(), after);
}

// Works on one curve from the untouched identity, stored as an empty list, through adding, moving
// and removing a point, and then covers resets and points that pass each other.
TEST_F(PanelTest, CurveClickAddsAndDragsAltClickRemoves) {
    open({colourScan("a.tif")});
    QTest::mouseClick(panel().group(S::curves)->header(), Qt::LeftButton);
    settle();
    auto* editor = dynamic_cast<ui::CurveEditor*>(content(S::curves));
    ASSERT_TRUE(editor);
    auto* plot = editor->plot();
    const std::size_t depth = undoDepth();
    // A still press on a handle writes nothing.
    QTest::mousePress(plot, Qt::LeftButton, {}, plot->at({0, 0}).toPoint() + QPoint(1, -1));
    QTest::mouseRelease(plot, Qt::LeftButton, {}, plot->at({0, 0}).toPoint() + QPoint(1, -1));
    EXPECT_TRUE(s->current()->adjust.curves[0].empty());
    EXPECT_EQ(undoDepth(), depth);

    const QPoint mid(plot->width() / 2, plot->height() / 2);
    // Starting at the middle and going up a quarter of the height puts the point at (0.5, 0.5 +
    // 0.25). The first edit also writes the two ends, which makes three points.
    drag(plot, mid, mid + QPoint(0, -plot->height() / 4));
    auto pts = s->current()->adjust.curves[0];
    ASSERT_EQ(pts.size(), 3u);
    // The tolerance covers rounding to whole pixels when the plot is halved and quartered.
    EXPECT_NEAR(pts[1].x, 0.5, 0.01);
    EXPECT_NEAR(pts[1].y, 0.75, 0.01);
    EXPECT_EQ(undoDepth(), depth + 1);
    EXPECT_TRUE(s->manifestSaveTask.pending());
    // Past the edge: the point sits on it.
    drag(plot, plot->at(pts[1]).toPoint(), QPoint(plot->width() / 2, -40));
    EXPECT_EQ(s->current()->adjust.curves[0][1].y, 1);

    // Alt-click on an end removes nothing; on the interior point, removes it.
    QTest::mouseClick(plot, Qt::LeftButton, Qt::AltModifier, plot->at({1, 1}).toPoint() + QPoint(-1, 1));
    EXPECT_EQ(s->current()->adjust.curves[0].size(), 3u);
    const std::size_t before = undoDepth();
    QTest::mouseClick(plot, Qt::LeftButton, Qt::AltModifier,
                      plot->at(s->current()->adjust.curves[0][1]).toPoint());
    EXPECT_TRUE(s->current()->adjust.curves[0].empty());  // the two ends left are the identity
    EXPECT_EQ(undoDepth(), before + 1);
    s->undoStroke();
    EXPECT_EQ(s->current()->adjust.curves[0].size(), 3u);

    // Reset, and Reset All with Alt held at the click.
    editor->chooseChannel(2);
    // Moving right and down leaves the diagonal, so the channel's curve is no longer the identity
    // and is really stored.
    drag(plot, mid, mid + QPoint(10, 10));
    settle();
    EXPECT_FALSE(s->current()->adjust.curves[2].empty());
    // The label follows optionHeld, while the click carries Alt in its own modifiers, so the test
    // supplies both.
    s->optionHeld = true;
    settle();
    EXPECT_EQ(editor->resetButton()->text(), "Reset All");
    QTest::keyPress(editor->resetButton(), Qt::Key_Alt);
    QTest::mouseClick(editor->resetButton(), Qt::LeftButton, Qt::AltModifier);
    QTest::keyRelease(editor->resetButton(), Qt::Key_Alt);
    // Channel 0 still has its three points from the undo and channel 2 its new curve, so this
    // passes only if the reset reached more than the channel on show.
    EXPECT_FALSE(s->current()->adjust.curvesActive());
    s->optionHeld = false;
    settle();

    // A point dragged past its neighbour keeps its place in the list.
    editor->chooseChannel(0);
    QTest::mouseClick(plot, Qt::LeftButton, {}, mid);
    drag(plot, plot->at({0, 0}).toPoint() + QPoint(1, -1), QPoint(plot->width() * 3 / 4, plot->height() - 1));
    const auto passed = s->current()->adjust.curves[0];
    ASSERT_EQ(passed.size(), 3u);
    // The first point is now near x = 0.75 and the second still near 0.5. Code that reads this
    // list therefore cannot take it to be sorted by x.
    EXPECT_GT(passed[0].x, passed[1].x);
}

// Clicks the same channel button twice with different answers: the second choice leaves the editor
// on channel 0, the first lets the switch happen.
TEST_F(PanelTest, ChoosingAChannelOnAGreyScanAsksFirst) {
    open({greyScan("g.tif")});
    QTest::mouseClick(panel().group(S::curves)->header(), Qt::LeftButton);
    settle();
    auto* editor = dynamic_cast<ui::CurveEditor*>(content(S::curves));
    ASSERT_TRUE(editor);
    alerts->script.push_back(answer(1));
    QTest::mouseClick(editor->channelButton(1), Qt::LeftButton);
    settle();
    ASSERT_EQ(alerts->shown.size(), 1u);
    EXPECT_EQ(alerts->shown[0].informativeText,
              "This is a grayscale image. Adjusting a single channel would change it to a color file.");
    EXPECT_EQ(editor->channel(), 0);
    alerts->script.push_back(answer(0));
    QTest::mouseClick(editor->channelButton(1), Qt::LeftButton);
    settle();
    EXPECT_EQ(editor->channel(), 1);
    // Folding the section makes a new editor: RGB again.
    QTest::mouseClick(panel().group(S::curves)->header(), Qt::LeftButton);
    settle();
    QTest::mouseClick(panel().group(S::curves)->header(), Qt::LeftButton);
    settle();
    EXPECT_EQ(dynamic_cast<ui::CurveEditor*>(content(S::curves))->channel(), 0);
}

TEST_F(PanelTest, HeadersFoldResetAndHide) {
    open({colourScan("a.tif")});
    // Two Split values and one Light value are set, to show that a section's reset clears all of
    // its own values in one step and leaves other sections alone.
    s->commitAdjust([](AdjustmentState& a) {
        a.splitShadowSat = 30;
        a.splitBalance = 10;
        a.exposure = 0.5f;
    });
    settle();
    auto* split = panel().group(S::split);
    ASSERT_TRUE(split->resetButton()->isVisible());
    EXPECT_FALSE(panel().group(S::color)->resetButton()->isVisible());
    const std::size_t depth = undoDepth();
    QTest::mouseClick(split->resetButton(), Qt::LeftButton);
    settle();
    AdjustmentState expected;
    expected.exposure = 0.5f;
    // The whole state is compared, so a reset that disturbed any other compared field would fail
    // as well.
    EXPECT_EQ(s->current()->adjust, expected);
    EXPECT_EQ(undoDepth(), depth + 1);
    EXPECT_TRUE(s->manifestSaveTask.pending());
    EXPECT_FALSE(split->resetButton()->isVisible());
    EXPECT_FALSE(s->current()->hasEdits);

    // Fold and open again.
    QTest::mouseClick(split->header(), Qt::LeftButton);
    settle();
    EXPECT_TRUE(panel().toneLayout().collapsed->count(S::split));
    EXPECT_EQ(content(S::split), nullptr);
    QTest::mouseClick(split->header(), Qt::LeftButton);
    settle();
    EXPECT_NE(content(S::split), nullptr);

    // The context menu hides Light; the line names it and Show brings it back.
    QMenu* menu = panel().group(S::light)->contextMenu();
    // popup() returns at once, unlike exec(), so the test can go on and trigger the action itself.
    // trigger() does not close the menu, which is why close() follows.
    menu->popup(QPoint(10, 10));
    QAction* hide = menu->actions().value(0);
    ASSERT_TRUE(hide);
    EXPECT_EQ(hide->text(), "Hide Light");
    hide->trigger();
    menu->close();
    settle();
    EXPECT_EQ(panel().group(S::light), nullptr);
    EXPECT_TRUE(panel().hiddenLine()->isVisible());
    EXPECT_EQ(panel().hiddenText()->text(), "Light is hidden but still applied.");
    QTest::mouseClick(panel().showHidden(), Qt::LeftButton);
    settle();
    // The group is looked up again, because hiding the section made group() return null and an
    // earlier pointer cannot be relied on.
    EXPECT_NE(panel().group(S::light), nullptr);
    EXPECT_FALSE(panel().hiddenLine()->isVisible());
}

TEST_F(PanelTest, ColorButtonsAndTheGreyScanNote) {
    open({colourScan("a.tif"), greyScan("g.tif")});
    auto* color = content(S::color);
    auto* pick = color->button("Pick Neutral");
    ASSERT_TRUE(pick);
    QTest::mouseClick(pick, Qt::LeftButton);
    EXPECT_TRUE(s->pickingNeutral.get());
    // The button is a toggle: a second click while picking ends it and reports that in the status
    // line.
    QTest::mouseClick(pick, Qt::LeftButton);
    EXPECT_FALSE(s->pickingNeutral.get());
    EXPECT_EQ(s->statusMessage.get(), "Neutral sample canceled.");
    s->commitAdjust([](AdjustmentState& a) {
        a.saturation = 1.4f;
        a.warmth = 20;
    });
    settle();
    const std::size_t depth = undoDepth();
    QTest::mouseClick(color->button("Desaturate fully"), Qt::LeftButton);
    EXPECT_EQ(s->current()->adjust.saturation, 0);
    EXPECT_EQ(s->current()->adjust.warmth, 20);
    QTest::mouseClick(color->button("Desaturate fully"), Qt::LeftButton);
    // The second click finds the saturation already at zero, so the two clicks together make only
    // one step.
    EXPECT_EQ(undoDepth(), depth + 1);

    selectAndWait(docNamed("g.tif"));
    settle();
    // The content is fetched again after the change of document, and the color controls are then
    // checked on the grey scan.
    color = content(S::color);
    EXPECT_FALSE(color->row("Warmth")->isEnabled());
    EXPECT_FALSE(color->button("Pick Neutral")->isEnabled());
    EXPECT_TRUE(color->findChild<QLabel*>() != nullptr);
    bool noteShown = false;
    // The note is found by its opening words among the labels, and it has to be visible, since a
    // hidden label with the same text would not count.
    for (auto* l : color->findChildren<QLabel*>())
        noteShown |= l->isVisible() && l->text().startsWith("No effect on a black-and-white scan");
    EXPECT_TRUE(noteShown);
}

TEST_F(PanelTest, AutoLevelsWithItsClipMenuAndRemoveColorCast) {
    open({colourScan("a.tif")});
    auto* levels = content(S::levels);
    auto* menuButton = ui::levelsClipMenu(levels);
    EXPECT_EQ(menuButton->text(), "0.10%");
    QMenu* menu = menuButton->menu();
    QAction* none = nullptr;
    QAction* perChannel = nullptr;
    for (QAction* a : menu->actions()) {
        // Only the start is compared, so the entry is found even if its text goes on after the
        // figure.
        if (a->text().startsWith("0%")) none = a;
        if (a->text() == "Stretch each channel separately") perChannel = a;
    }
    ASSERT_TRUE(none && perChannel);
    none->trigger();
    settle();
    EXPECT_EQ(menuButton->text(), "no clip");
    perChannel->trigger();
    settle();
    const std::size_t depth = undoDepth();
    QTest::mouseClick(levels->button("Auto"), Qt::LeftButton);
    settle();
    EXPECT_EQ(undoDepth(), depth + 1);
    const auto& a = s->current()->adjust;
    // With each channel stretched separately, Auto writes into the channel values and the shared
    // black point stays at zero.
    EXPECT_EQ(a.blackPoint, 0);
    EXPECT_TRUE(a.hasChannelCurve());
    bool channelRows = false;
    for (const char* name : {"R Black", "G Black", "B Black"})
        channelRows |= levels->row(name) && levels->row(name)->isVisible();
    EXPECT_TRUE(channelRows);
    QTest::mouseClick(levels->button("Reset"), Qt::LeftButton);
    settle();
    EXPECT_FALSE(s->current()->adjust.hasChannelCurve());

    QTest::mouseClick(content(S::split)->button("Remove Color Cast"), Qt::LeftButton);
    // The measuring goes on after the click returns, so events are processed until the status line
    // moves on. Which result it reports is left open; the next check only wants some text there.
    EXPECT_TRUE(pump([&] {
        QCoreApplication::processEvents();
        return s->statusMessage.get() != "Measuring the shadows\u2026";
    }));
    EXPECT_FALSE(s->statusMessage.get().empty());
}

}  // namespace
}  // namespace derodedo::testing
