// The change effects of each group of fields, equal-value writes included.

#include "StateFixture.h"
#include "UsageRecorder.h"

#include "platform/DebugLog.h"
#include "platform/Notifications.h"

#include <map>

using namespace derodedo;
using namespace derodedo::testing;

// Adds nothing to StateTest but a suite name of its own. Time is moved with loop.advance and
// loop.turn, which lets the tests compare start times exactly.
class EffectsTest : public StateTest {};

// ---- Sensitivity and mark overlay

TEST_F(EffectsTest, ThresholdTakesTheFloorFollowsTheSelectionAndSavesOnlyOnAChange) {
    auto s = make();
    auto docs = addDocs(*s, 3);
    s->select(docs[0]->id);
    s->click(docs[2]->id, KeyModifiers{.shift = true});  // a, b, c selected, c current
    // Lets work started by the selection run out, so that the starts and saves seen below belong
    // to the threshold writes.
    loop.advance(2);
    int saves = 0;
    s->onSaved = [&](const WriteBackFacet::SavedNote& n) { saves += n.kind == WriteBackFacet::SavedNote::Kind::manifest; };
    // This yields a start time, not a count, so a restart shows only if the loop has moved on
    // since the earlier start.
    auto overlayStarts = [&] { return s->overlayKick.lastStart(); };

    auto before = overlayStarts();
    s->threshold = 0.01;
    // The floor is the float nearest 0.05 widened to a double, slightly above the double 0.05.
    // That is why writing 0.05 further down still counts as below the floor.
    EXPECT_EQ(s->threshold.get(), 0.05000000074505806);
    for (const auto& d : docs) EXPECT_EQ(d->threshold, 0.05000000074505806);
    EXPECT_NE(overlayStarts(), before);
    // The save is delayed and then runs on a queue, so both the time and the drain are needed
    // before counting. Raising 0.01 to the floor must not add a second save.
    loop.advance(1.1);
    SessionStore::saveQueue().drain();
    EXPECT_EQ(saves, 1);

    before = overlayStarts();
    s->threshold = 0.05000000074505806;  // the same value: observers only
    loop.advance(2);
    EXPECT_EQ(overlayStarts(), before);
    s->threshold = 0.05;  // below the floor: the floor is written and carried on with
    loop.advance(2);
    EXPECT_NE(overlayStarts(), before);

    // A filter hiding two of the three leaves the others alone.
    s->filmstripFilter = "c.tif";
    s->threshold = 0.7;
    EXPECT_EQ(docs[2]->threshold, 0.7);
    EXPECT_EQ(docs[0]->threshold, 0.05000000074505806);

    // While a document is adopted, no document follows the slider.
    s->switching = true;
    // With switching set, the slider moves to 0.9 while the document keeps its 0.7. Otherwise
    // adopting a document could write its value into the others selected.
    s->threshold = 0.9;
    s->switching = false;
    EXPECT_EQ(docs[2]->threshold, 0.7);
}

TEST_F(EffectsTest, DefaultSensitivityIsStoredAndReachesTheThresholdOnlyWithoutDetectionOrStickiness) {
    auto s = make();
    auto docs = addDocs(*s, 1);
    s->select(docs[0]->id);
    struct Case {
        bool detection;
        bool sticky;
        bool follows;
    };
    // The threshold is put back to 0.4 in each round because the first case leaves it at 0.6. The
    // default is stored in all three rounds, whether or not the threshold follows it.
    for (Case c : {Case{false, false, true}, Case{true, false, false}, Case{false, true, false}}) {
        docs[0]->hasDetection = c.detection;
        s->stickySensitivity = c.sticky;
        s->threshold = 0.4;
        s->defaultSensitivity = 0.6;
        EXPECT_EQ(*store->storedReal("defaultSensitivity"), 0.6);
        EXPECT_EQ(s->threshold.get(), c.follows ? 0.6 : 0.4) << c.detection << c.sticky;
    }
    // Stickiness is still on from the last case, so this looks at the store alone: the default is
    // raised to the same floor as the threshold before it is stored.
    s->defaultSensitivity = 0.05;
    EXPECT_EQ(*store->storedReal("defaultSensitivity"), 0.05000000074505806);
}

TEST_F(EffectsTest, OverlaySwitchAnnouncesTwiceAndRefreshesTheDetailEvenUnchanged) {
    auto s = make();
    loop.advance(1);
    auto detailBefore = s->detailKick.lastStart();
    auto before = s->changeCount();
    s->showOverlay = true;  // already on
    // The counter is read around a single write, so the 2 comes from that write alone, although
    // the value did not change.
    EXPECT_EQ(s->changeCount() - before, 2u);
    EXPECT_NE(s->detailKick.lastStart(), detailBefore);
    EXPECT_FALSE(store->has("showOverlay"));  // the controls store it, not the property

    s->showCleaned = true;  // unchanged: no tone render, no threshold view
    // Minus infinity is the start time of a throttle that has not run, so this proves no tone
    // render since the state was made.
    EXPECT_EQ(s->adjustThrottle.lastStart(), -std::numeric_limits<double>::infinity());
}

// ---- Tool and brush

TEST_F(EffectsTest, ToolChangesCountChosenToolsAndSwapBrushSlots) {
    std::vector<std::string> usage;
    UsageRecorder recorder{usage};
    auto s = make();

    s->tool = Tool::hand;  // the same tool: only the crash context
    EXPECT_EQ(store->text("crashCtxTool"), "Hand");
    EXPECT_EQ(s->statusMessage.get(), ProgressFacet::startPrompt);

    s->tool = Tool::add;
    s->tool = Tool::hand;
    s->tool = Tool::add;
    // Add is chosen twice but counted once: going through the hand neither counts as a choice nor
    // as leaving Add.
    EXPECT_EQ(usage, (std::vector<std::string>{"tool.selected.Add"}));
    s->tool = Tool::smart;
    EXPECT_EQ(s->statusMessage.get(), "Heal (J)");
    // A stroke marks the tool as used. Heal is therefore left without an abandoned entry, while
    // Add and Erase, each left for another counted tool without a stroke, get one.
    s->stroke({{10, 10}});
    s->tool = Tool::erase;
    s->tool = Tool::add;
    EXPECT_EQ(usage, (std::vector<std::string>{"tool.selected.Add", "tool.abandoned.Add", "tool.selected.Heal",
                                               "tool.selected.Erase", "tool.abandoned.Erase", "tool.selected.Add"}));

    // The Space-bar hand standing in: a status, a slot swap, no count.
    usage.clear();
    s->toolBeforeSpace = Tool::add;
    s->tool = Tool::clone;
    s->toolBeforeSpace.reset();
    EXPECT_TRUE(usage.empty());
    EXPECT_EQ(s->statusMessage.get(), "Clone (S)");
}

TEST_F(EffectsTest, SeparateBrushSizesKeepOneRadiusForEraseAndWriteNothingWhileSwapping) {
    auto s = make();
    s->tool = Tool::add;
    s->brushRadius = 20;
    // Written to the store behind the state's back, so the 5 read after the switch to Erase can
    // only have come from there. Heal then brings back 20, because it shares its slot with Add.
    store->set("brushRadiusErase", 5.0);
    s->tool = Tool::erase;
    EXPECT_EQ(s->brushRadius.get(), 5);
    s->tool = Tool::smart;
    EXPECT_EQ(s->brushRadius.get(), 20);
    EXPECT_EQ(*store->storedReal("brushRadiusAdd"), 20);
    EXPECT_EQ(*store->storedReal("brushRadiusErase"), 5);

    // With no radius stored for Erase, the switch keeps the 20 in use and stores nothing. A slot
    // is created only once the radius itself is written, as with 7 below.
    store->remove("brushRadiusErase");
    s->tool = Tool::erase;
    EXPECT_EQ(s->brushRadius.get(), 20);
    EXPECT_FALSE(store->has("brushRadiusErase"));
    s->brushRadius = 7;
    EXPECT_EQ(*store->storedReal("brushRadiusErase"), 7);

    // Joining the sizes keeps the radius in use, 7. From then on the Add slot takes the writes
    // even with Erase in hand, so the 9 is still there after the switch to Add.
    s->separateBrushSizes = false;
    EXPECT_EQ(s->brushRadius.get(), 7);
    s->brushRadius = 9;
    EXPECT_EQ(*store->storedReal("brushRadiusAdd"), 9);
    s->tool = Tool::add;
    EXPECT_EQ(s->brushRadius.get(), 9);
}

TEST_F(EffectsTest, BrushRadiusBoundsFollowTheCurrentImage) {
    struct Case {
        std::int64_t w, h;
        double radius, max, inUse;
    };
    auto s = make();
    EXPECT_EQ(s->brushRadiusMax(), 64);
    // The upper bound lies between 64 and 512 and grows with the image: 6000 by 4000 gives 120, so
    // a radius of 500 is used as 120. At the lower end 0 and -5 are both used as 1.
    for (Case c : {Case{2000, 1500, 12, 64, 12}, Case{6000, 4000, 500, 120, 120}, Case{40000, 30000, 600, 512, 512},
                   Case{3000, 2000, 200, 64, 64}, Case{3000, 2000, 0, 64, 1}, Case{3000, 2000, -5, 64, 1}}) {
        // Clears the image of the round before, so the bound is taken from this case's image
        // alone.
        s->startNewSession();
        auto docs = addDocs(*s, 1, c.w, c.h);
        s->select(docs[0]->id);
        s->brushRadius = c.radius;
        EXPECT_EQ(s->brushRadiusMax(), c.max) << c.w;
        EXPECT_EQ(s->brushRadiusInUse(), c.inUse) << c.w << " " << c.radius;
    }
}

// ---- Export settings

TEST_F(EffectsTest, NameSlotsRewriteTheTemplate) {
    using Kd = NameSlot::Kind;
    struct Case {
        std::vector<NameSlot> slots;
        std::string tmpl;
    };
    auto s = make();
    // A slot of kind none adds nothing even if it carries text, as the "x" shows, and slots that
    // yield nothing at all fall back to {name}. A counter writes its start only when it has one:
    // {n=101} against {n}.
    for (const auto& c : {Case{{{Kd::none, ""}, {Kd::text, ""}, {Kd::none, "x"}, {Kd::none, ""}}, "{name}"},
                          Case{{{Kd::name, ""}, {Kd::text, "-"}, {Kd::n, "101"}, {Kd::none, ""}}, "{name}-{n=101}"},
                          Case{{{Kd::order, ""}, {Kd::client, ""}, {Kd::clientid, ""}, {Kd::twin, ""}},
                               "{order}{client}{clientid}{twin}"},
                          Case{{{Kd::date, ""}, {Kd::n, ""}, {Kd::folder, ""}, {Kd::none, ""}}, "{date}{n}{folder}"}}) {
        s->nameSlots = c.slots;
        EXPECT_EQ(s->exportNameTemplate.get(), c.tmpl);
        EXPECT_EQ(store->text("exportNameTemplate"), c.tmpl);
    }
    // The suffix is a separate setting; writing it must leave a template built from slots as it
    // was.
    s->exportSuffix = "_other";
    EXPECT_EQ(s->exportNameTemplate.get(), "{date}{n}{folder}");
}

TEST_F(EffectsTest, PresetsAreSavedReplacedAppliedAndDeleted) {
    auto s = make();
    s->exportDestination = ExportDestination::beside;
    s->exportFormat = OutputFormat::png;
    // Names are trimmed before they are compared, so the second save, as "Lab", replaces this
    // preset instead of adding one. The name of blanks trims to nothing and is not saved, which
    // leaves one preset, in jpeg.
    s->saveExportPreset("  Lab  ");
    s->exportFormat = OutputFormat::jpeg;
    s->saveExportPreset("Lab");
    s->saveExportPreset("   ");
    ASSERT_EQ(s->exportPresets->size(), 1u);
    EXPECT_EQ(s->exportPresets->at(0).format, "jpeg");
    EXPECT_EQ(s->exportPresetName.get(), "Lab");

    // A copy with values the state does not know, as a preset from elsewhere might hold. An
    // unknown destination becomes folder rather than keeping beside, and a missing print size
    // resets to the default instead of leaving the 150 set here.
    ExportPreset p = s->exportPresets->at(0);
    p.name = "Odd";
    p.format = "webp";
    p.destination = "nowhere";
    p.printSize.reset();
    s->exportPrintSize = PrintSize(PrintSize::Mode::tag, 150);
    s->applyExportPreset(p);
    EXPECT_EQ(s->exportFormat->rawValue(), "jpeg");  // an unknown format leaves it
    EXPECT_EQ(s->exportDestination.get(), ExportDestination::folder);
    EXPECT_EQ(s->exportPrintSize.get(), PrintSize());
    EXPECT_EQ(s->exportPresetName.get(), "Odd");

    // Applying the copy left its own name as the chosen one. Lab is chosen again so that deleting
    // it also has to clear the chosen name.
    s->exportPresetName = "Lab";
    s->deleteExportPreset("Lab");
    EXPECT_TRUE(s->exportPresets->empty());
    EXPECT_FALSE(s->exportPresetName.get());
}

// ---- Layout and zoom

TEST_F(EffectsTest, ZoomMovesTheTonePreviewBetweenCubeAndRenderOnlyWhenThePathChanges) {
    auto s = make();
    s->zoomPercent = 50;  // no image: nothing
    auto docs = addDocs(*s, 1, 10000, 8000);
    s->select(docs[0]->id);
    loop.advance(1);
    const double quiet = s->adjustThrottle.lastStart();

    s->zoomPercent = 100;  // identity tone: nothing
    docs[0]->adjust.exposure = 0.5f;
    s->zoomPercent = 100;  // 10000 × 2 is past the texture limit, and no cube is held
    EXPECT_EQ(s->adjustThrottle.lastStart(), quiet);

    s->toneCube = ToneCube{};
    s->zoomPercent = 100;  // a cube held where the render applies
    // No time has passed since the write, so a start equal to now means the render was begun by
    // the write itself, which also drops the cube.
    EXPECT_EQ(s->adjustThrottle.lastStart(), loop.now());
    EXPECT_FALSE(s->toneCube.get());
    // Moves time on, so that an unwanted start from the next zoom would show as a different time.
    loop.advance(0.2);
    const double rendered = s->adjustThrottle.lastStart();
    s->zoomPercent = 50;  // fits now, but a scan without pixels has no colour space for the cube
    EXPECT_EQ(s->adjustThrottle.lastStart(), rendered);

    s->filmstripPosition = FilmstripPosition::left;
    // With the key removed, its return shows that writing an equal value still stores it.
    store->remove("filmstripPosition");
    s->filmstripPosition = FilmstripPosition::left;
    EXPECT_EQ(store->text("filmstripPosition"), "left");
}

// ---- Progress, sheets and sessions

TEST_F(EffectsTest, StartingABatchStopsTheSecondWaveOnlyOnTheRisingEdge) {
    auto s = make();
    // Gives the state a wave to stop. On the rising edge the token moves by one, the progress flag
    // falls and the task is emptied.
    s->secondWaveTask.start();
    s->busy->secondLook = true;
    auto token = s->secondWaveToken.value();
    s->batchRunning = true;
    EXPECT_EQ(s->secondWaveToken.value(), token + 1);
    EXPECT_FALSE(s->busy->secondLook.get());
    EXPECT_TRUE(s->secondWaveTask.empty());

    s->secondWaveTask.start();
    // Neither a repeated true nor the falling edge may touch the wave, so the task started just
    // before must still be held afterwards.
    s->batchRunning = true;  // already running
    s->batchRunning = false;
    EXPECT_FALSE(s->secondWaveTask.empty());
    s->secondWaveTask.cancel();
    token = s->secondWaveToken.value();
    // A rising edge with nothing to stop leaves the token alone, so it counts stopped waves and
    // not started batches.
    s->batchRunning = true;  // no wave held
    EXPECT_EQ(s->secondWaveToken.value(), token);
}

TEST_F(EffectsTest, TermsGateRunsTheHeldServicesOnce) {
    auto s = make();
    int ran = 0;
    s->afterTermsAccepted = [&] { ++ran; };
    s->showTermsGate = true;
    s->acceptTerms();
    // The second acceptance must not run the services again; the counter stays at 1.
    s->acceptTerms();
    EXPECT_EQ(ran, 1);
    EXPECT_FALSE(s->showTermsGate.get());
}

TEST_F(EffectsTest, SessionBrowserOpensOnceClosesItsSheetAndFallsBackWithoutAWindow) {
    auto s = make();
    s->showSessionPicker = true;  // no window: back to false
    EXPECT_FALSE(s->showSessionPicker.get());

    int opened = 0, ended = 0;
    auto sheet = std::make_shared<int>(1);
    // Stands in for the window. The state keeps the returned token in pickerSheet and hands the
    // same one to endSheet, which is how a sheet is matched to its end.
    s->ui().presentSessionPicker = [&] {
        ++opened;
        return UIToken(sheet);
    };
    s->ui().endSheet = [&](const UIToken& t) { ended += t == sheet; };
    // The first write opens the sheet. The second finds one held with the flag already on, so no
    // other is opened.
    s->showSessionPicker = true;
    s->showSessionPicker = true;
    EXPECT_EQ(opened, 1);
    EXPECT_EQ(s->pickerSheet, sheet);
    s->showSessionPicker = false;
    EXPECT_EQ(ended, 1);
    EXPECT_FALSE(s->pickerSheet);

    // A stale sheet is ended by the next request, which leaves the flag off.
    s->pickerSheet = sheet;
    // The flag is off while a sheet is still held, so the request is spent on ending that sheet:
    // ended goes from 1 to 2, and a further request would be needed to open the browser.
    s->showSessionPicker = true;
    EXPECT_FALSE(s->showSessionPicker.get());
    EXPECT_EQ(ended, 2);
}

// ---- Panels, tone drags, developer capture

TEST_F(EffectsTest, ToneDragEndRendersAndAsksAHeldQuestionOnTheNextTurn) {
    auto s = make();
    s->toneDragging = false;  // false to false
    const double quiet = s->adjustThrottle.lastStart();
    s->toneDragging = true;
    EXPECT_EQ(s->adjustThrottle.lastStart(), quiet);
    s->toneDragging = false;  // the end of a drag without an image
    loop.advance(1);

    auto docs = addDocs(*s, 1);
    s->select(docs[0]->id);
    // The end of the drag starts the render at once but leaves this question for the next turn of
    // the loop, so it must still be pending right after the write and gone after one turn.
    docs[0]->grayColorPending = true;
    loop.advance(1);
    s->toneDragging = true;
    s->toneDragging = false;
    EXPECT_EQ(s->adjustThrottle.lastStart(), loop.now());
    EXPECT_TRUE(docs[0]->grayColorPending);
    loop.turn();
    EXPECT_FALSE(docs[0]->grayColorPending);  // asked (and, on a colour scan, dropped)
}

TEST_F(EffectsTest, PanelsToggleOutsideTheTourAndTheGridAndCaptureReportsItsState) {
    auto s = make();
    s->tourStep = TourStep::brush;
    s->togglePanels();
    s->tourStep = std::nullopt;
    s->gridMode = true;
    s->togglePanels();
    s->gridMode = false;
    EXPECT_FALSE(s->panelsHidden.get());
    s->togglePanels();
    EXPECT_EQ(s->statusMessage.get(), "Panels hidden. Press Tab to show them.");
    s->togglePanels();
    EXPECT_EQ(s->statusMessage.get(), "Panels shown.");

    // Turning capture off does three things: it tells the user, stores the choice and withholds
    // the corpus location.
    s->devCaptureEnabled = false;
    EXPECT_EQ(s->statusMessage.get(), "DEV\u2014corrections capture PAUSED (nothing goes to corpus).");
    EXPECT_EQ(store->storedBool("devCaptureEnabled"), false);
    EXPECT_FALSE(s->devCorpusURL());

    // The clipping preview needs the drag as well as the other two flags: ending the drag hides it
    // although both are still set.
    s->clipArmed = true;
    s->optionHeld = true;
    s->levelsDragging = true;
    EXPECT_TRUE(s->clipPreview.get());
    s->levelsDragging = false;
    EXPECT_FALSE(s->clipPreview.get());
}

// ---- Passes, shade, crop, sync, tone clipboard, before chip

TEST_F(EffectsTest, ShadeAnnouncesEveryWriteAndFineDefaultFollowsTheLongEdge) {
    auto s = make();
    int notes = 0;
    auto sub = notifications::observe(PassesFacet::canvasShadeChanged, [&](const std::optional<bool>&) { ++notes; });
    s->canvasShade = CanvasShade::standard;
    EXPECT_EQ(notes, 1);
    EXPECT_EQ(store->text("canvasShade"), "standard");

    struct Case {
        bool fine, autoFine;
        std::int64_t w, h;
        bool expected;
    };
    ImageDoc doc("/x.tif");
    // The longer edge decides and must exceed 8000: 8000 by 8000 stays off, while 6000 by 8001 is
    // on despite its smaller area. Fine set by hand wins at any size, as 100 by 100 shows.
    for (Case c : {Case{false, true, 9000, 6000, true}, Case{false, true, 8000, 8000, false},
                   Case{false, true, 6000, 8001, true}, Case{true, false, 100, 100, true},
                   Case{false, false, 9000, 9000, false}}) {
        s->fineDetect = c.fine;
        s->fineAutoDetect = c.autoFine;
        doc.width = c.w;
        doc.height = c.h;
        EXPECT_EQ(s->fineDefault(doc), c.expected) << c.w << "x" << c.h;
    }
}

TEST_F(EffectsTest, CropShapeWritesReshapeEveryTimeAndSyncOptionsStoreAnInteger) {
    auto s = make();
    // Writes back the value already there; the key found in the store below shows that an equal
    // value is stored too.
    s->cropCustomW = s->cropCustomW.get();
    s->cropRatioFlipped = false;
    s->cropAutoFrame = true;  // no reshape
    auto docs = addDocs(*s, 1, 400, 400);
    s->select(docs[0]->id);
    // The rectangle is in fractions of the image. On a square image its width over height is also
    // the ratio in pixels, so a ratio of 0.8 can be checked directly as 1 / 0.8 = 1.25.
    docs[0]->cropRect = gfx::Rect{0.25, 0.25, 0.5, 0.5};
    s->cropRatio = 0.8;  // reshaped to 5:4 around the same centre
    ASSERT_TRUE(docs[0]->cropRect.get());
    EXPECT_NEAR(docs[0]->cropRect.get()->width / docs[0]->cropRect.get()->height, 1.25, 1e-9);
    EXPECT_TRUE(store->has("cropCustomW"));
    s->syncOptions = SyncOptions{SyncOptions::crop | SyncOptions::detector};
    EXPECT_EQ(store->kind("syncOptions"), UserDefaults::Kind::integer);
    // The two options are joined into one number and stored as an integer, so changing their bits
    // would change the meaning of stored settings.
    EXPECT_EQ(store->storedInteger("syncOptions"), 80);

    s->showCleaned = true;
    s->beforeChipReleased();  // no press: nothing
    EXPECT_TRUE(s->showCleaned.get());
    s->beforeChipPressed();
    // A repeated press must not remember the view again: it would record the lowered false, and
    // the release would then fail to bring the cleaned view back.
    s->beforeChipPressed();  // held already
    EXPECT_FALSE(s->showCleaned.get());
    s->beforeChipReleased();
    EXPECT_TRUE(s->showCleaned.get());
    EXPECT_FALSE(s->beforeHeld.get());
}

TEST_F(EffectsTest, HistogramWritesRecomputeTheClippedShares) {
    auto s = make();
    Histogram h{std::vector<int>(256, 0), std::vector<int>(256, 0), std::vector<int>(256, 0), std::vector<int>(256, 0)};
    h.r[0] = 3;
    h.g[0] = 5;
    h.b[255] = 7;
    s->histogram = h;  // an empty picture: counts over 1
    // Each end takes the largest channel, not the sum: the dark end has 3, 5 and 0, giving 5, and
    // the bright end 0, 0 and 7, giving 7. With no luma counts the divisor is held at 1, which
    // avoids dividing by zero.
    EXPECT_EQ(s->clipCounts.get(), (ClipCounts{5, 7}));
    // The luma bins add up to the number of pixels: 256 bins of one make 256, so the shares become
    // 5/256 and 7/256.
    h.luma.assign(256, 1);
    s->histogram = h;
    EXPECT_EQ(s->clipCounts.get(), (ClipCounts{5.0 / 256, 7.0 / 256}));
    // A histogram with a bin missing is not measured at all; both shares become zero.
    h.luma.resize(255);
    s->histogram = h;
    EXPECT_EQ(s->clipCounts.get(), ClipCounts{});
    // Sets shares other than zero first, so that clearing the histogram afterwards has something
    // to reset.
    s->histogram = Histogram{h.r, h.g, h.b, std::vector<int>(256, 1)};
    s->histogram = std::nullopt;
    EXPECT_EQ(s->clipCounts.get(), ClipCounts{});
}

// ---- Documents, heals, closed images

TEST_F(EffectsTest, EveryCurrentImageWritePublishesItsHealingAndRestartsThePrefetch) {
    auto s = make();
    auto docs = addDocs(*s, 2);
    s->select(docs[0]->id);
    s->liveHealing.modify([&](auto& ids) { ids.insert(docs[0]->id); });
    // Queueing heals publishes nothing by itself. The waiting count of 2 appears only with the
    // next write to liveHealing, so code that changes the queue must see to that.
    s->queuedHeals[docs[0]->id].resize(2);
    s->liveHealing.modify([&](auto& ids) { ids.insert(docs[0]->id); });  // already there: publishes again
    EXPECT_EQ(s->busy->healing.get(), 1);
    EXPECT_EQ(s->busy->healWaiting.get(), 2);

    auto prefetches = s->prefetchTask.generation();
    s->currentID = docs[0]->id;  // the same value
    EXPECT_EQ(s->prefetchTask.generation(), prefetches + 1);
    // An id that matches no image leaves no current image, and both counts fall to zero although
    // the first image's heals are still recorded.
    s->currentID = std::string("no-such-image");
    EXPECT_FALSE(s->current());
    EXPECT_EQ(s->busy->healing.get(), 0);
    EXPECT_EQ(s->busy->healWaiting.get(), 0);
}

TEST_F(EffectsTest, ClosedImagesTakeTheirRecordsAlongAndAnEmptiedRollSaysSo) {
    auto s = make();
    auto docs = addDocs(*s, 2);
    s->select(docs[1]->id);
    // These records are keyed by image id outside the documents, so closing an image has to remove
    // them separately. The second image's entry shows that only the closed one's go.
    s->repairAllSnapVersion[docs[0]->id] = 3;
    s->lintSweeps[docs[0]->id].push_back({});
    s->repairAllSnapVersion[docs[1]->id] = 4;
    s->removeFromList({docs[0]->id});
    EXPECT_FALSE(s->repairAllSnapVersion.contains(docs[0]->id));
    EXPECT_FALSE(s->lintSweeps.contains(docs[0]->id));
    EXPECT_TRUE(s->repairAllSnapVersion.contains(docs[1]->id));
    EXPECT_EQ(s->currentID.get(), docs[1]->id);

    s->removeFromList({docs[1]->id});
    EXPECT_TRUE(s->docs->empty());
    EXPECT_TRUE(s->selectedIDs->empty());
    EXPECT_FALSE(s->currentID.get());
    // The status holds the raw key glyph; turning it into this platform's key name is left to
    // displayText.
    EXPECT_EQ(s->statusMessage.get(), "Filmstrip empty\u2014open scans (\u2318O)");
}

TEST_F(EffectsTest, SelectionKeepsTheCurrentImageSelectedAndShiftExtendsFromTheCurrentOne) {
    auto s = make();
    auto docs = addDocs(*s, 4);
    s->select(docs[1]->id);
    EXPECT_EQ(s->selectedIDs.get(), std::set<std::string>{docs[1]->id});
    s->select(docs[2]->id, true);
    EXPECT_EQ(s->selectedIDs->size(), 2u);
    s->selectionAnchor.reset();
    // The range replaces the selection instead of adding to it: it runs from the third image to
    // the fourth, and the second, selected before, drops out.
    s->click(docs[3]->id, KeyModifiers{.shift = true});  // no anchor: from the current image
    EXPECT_EQ(s->selectedIDs.get(), (std::set<std::string>{docs[2]->id, docs[3]->id}));
    EXPECT_EQ(s->currentID.get(), docs[3]->id);
    // Taking the current image out of the selection passes the role to one still selected, here
    // the third, so the current image remains part of the selection.
    s->click(docs[3]->id, KeyModifiers{.command = true});
    EXPECT_EQ(s->currentID.get(), docs[2]->id);  // the current image left the selection
    s->click(docs[2]->id, KeyModifiers{.command = true});
    EXPECT_EQ(s->selectedIDs.get(), std::set<std::string>{docs[2]->id});  // the last one stays
}

TEST_F(EffectsTest, ChangedRectanglesOfTheRepairedImageAreUnitedUntilTheCanvasTakesThem) {
    auto s = make();
    auto docs = addDocs(*s, 2);
    s->select(docs[0]->id);
    // A rectangle is noted before the tick is raised, and the canvas asks with the tick it draws.
    // Two notes without a read between them are united: 0 to 10 and 20 to 25 give one rectangle of
    // 25 by 25.
    s->noteCleanedDirty({0, 0, 10, 10}, docs[0]->id);
    bump(s->cleanedTick);
    s->noteCleanedDirty({20, 20, 5, 5}, docs[0]->id);
    bump(s->cleanedTick);
    auto r = s->baseDirty(s->cleanedTick.get());
    ASSERT_TRUE(r);
    EXPECT_EQ(r->width, 25);
    EXPECT_EQ(r->height, 25);

    s->noteCleanedDirty({40, 40, 2, 2}, docs[0]->id);  // after the take: replaces
    bump(s->cleanedTick);
    // Remembered to show that refused reads do not count as a take; otherwise the waiting
    // rectangle would be lost to the canvas.
    auto taken = s->baseDirtyReadTick;
    EXPECT_FALSE(s->baseDirty(s->cleanedTick.get() - 1));  // another tick
    s->showCleaned = true;
    EXPECT_FALSE(s->baseDirty(s->cleanedTick.get()));  // recorded in the other view
    s->showCleaned = false;
    s->select(docs[1]->id);
    EXPECT_FALSE(s->baseDirty(s->cleanedTick.get()));  // another image
    EXPECT_EQ(s->baseDirtyReadTick, taken);
    s->select(docs[0]->id);
    // The right tick, view and image together release the rectangle. Its width of 2 shows that it
    // outlived the refused reads and was not united with the 25 taken earlier.
    EXPECT_EQ(s->baseDirty(s->cleanedTick.get())->width, 2);
}

TEST_F(EffectsTest, CancellingABatchRaisesItsFlagAndANewRunGetsAFreshOne) {
    auto s = make();
    // Shares the flag object, as a running batch can. Cancelling sets the flag on that object, so
    // whoever holds it sees the stop.
    auto first = s->batchCancel;
    s->cancelBatch();
    EXPECT_TRUE(first->isSet());
    EXPECT_TRUE(s->batchTask.empty());
    // A new object rather than a reset flag: clearing the shared one would also take back the stop
    // for a run that still holds it.
    s->batchCancel = std::make_shared<LiveHeal::Cancel>();
    EXPECT_FALSE(s->batchCancel->isSet());
}
