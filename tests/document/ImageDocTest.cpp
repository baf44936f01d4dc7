/*
 * Checks the answers ImageDoc derives from its own fields, without decoding a picture. Tests make
 * a fresh document, set fields directly and ask it about staleness, exports, crops, tone, undo
 * steps or touched pixels; the paths serve as names. Two tests change settings shared by the whole
 * process, the default sensitivity and the resolved model, and put them back to a neutral state at
 * the end, because documents made by later tests would otherwise see them.
 */
#include "document/ImageDoc.h"

#include "imaging/ModelResolution.h"
#include "platform/UserDefaults.h"

#include <gtest/gtest.h>

#include <variant>

using namespace derodedo;

namespace {

// Makes a new document on every call, so two calls never share state.
std::shared_ptr<ImageDoc> doc(const char* path = "/scans/roll/frame 01.tif") { return ImageDoc::make(path); }

}  // namespace

TEST(ImageDocTest, ANewDocumentStartsEmpty) {
    auto d = doc();
    EXPECT_EQ(d->name(), "frame 01.tif");
    EXPECT_EQ(d->id.size(), 36u);
    EXPECT_NE(d->id, doc()->id);
    EXPECT_TRUE(d->editsCommitted);
    EXPECT_TRUE(d->repairFromLedgerOnly);
    EXPECT_EQ(d->displayScale, 1);
    EXPECT_FALSE(d->hasProbMap());
    EXPECT_FALSE(d->thumbnail.get());
    EXPECT_FALSE(d->cropRect.get());
    EXPECT_FALSE(d->cleanedURL());
    EXPECT_FALSE(d->scan);
    EXPECT_TRUE(d->undoStack.empty());
    EXPECT_TRUE(d->liveTouch8.empty());
    EXPECT_TRUE(d->adjust.isIdentity());
    EXPECT_EQ(d->width, 0);
}

TEST(ImageDocTest, ThresholdComesFromTheDefaultSensitivityWhenItIsANumber) {
    auto& defaults = UserDefaults::standard();
    // Clears what an earlier run may have stored, so the first check sees the fallback of 0.5.
    defaults.remove("defaultSensitivity");
    EXPECT_EQ(doc()->threshold, 0.5);
    defaults.set("defaultSensitivity", 0.35);
    EXPECT_EQ(doc()->threshold, 0.35);
    // The same value as text does not count as a number, so the fallback applies again.
    defaults.set("defaultSensitivity", "0.35");
    EXPECT_EQ(doc()->threshold, 0.5);
    defaults.remove("defaultSensitivity");
}

TEST(ImageDocTest, RotationsStemAndDetectorChoice) {
    // Orientations 3, 6 and 8 are plain turns. The mirrored ones tested here (2, 5 and 7) and the
    // value 9, outside the EXIF range, give 0.
    for (auto [o, r] : {std::pair{3, 180}, {6, 90}, {8, 270}, {1, 0}, {2, 0}, {5, 0}, {7, 0}, {9, 0}})
        EXPECT_EQ(ImageDoc::rotationForEXIF(o), r) << o;

    auto d = doc();
    d->rotation = 270;
    d->exifRotation = 180;
    // 270 + 180 = 450, which wraps to 90.
    EXPECT_EQ(d->displayRotation(), 90);

    // 1 and 2 force the choice; 0 and an unknown value such as 3 leave it open. The pair type is
    // spelled out because nullopt and bool would not deduce to one type.
    for (auto [v, want] : {std::pair<int, std::optional<bool>>{0, std::nullopt}, {1, true}, {2, false}, {3, std::nullopt}}) {
        d->fineOverride = v;
        EXPECT_EQ(d->fineChoice(), want) << v;
    }

    // Only the last extension is removed. A raw file keeps its extension in lower case within the
    // stem, so neg.DNG and neg.tif do not lead to the same name.
    EXPECT_EQ(doc("/a/b.c.tif")->devStem(), "b.c-dev");
    auto raw = doc("/a/neg.DNG");
    EXPECT_EQ(raw->devStem(), "neg-dng-dev");
    // A stem that was set is returned as it is, with no suffix added.
    raw->setDevStem("kept");
    EXPECT_EQ(raw->devStem(), "kept");
}

TEST(ImageDocTest, PublishedFieldsAnnounceChanges) {
    auto d = doc();
    int notified = 0;
    auto sub = d->observe([&] { ++notified; });
    d->hasRepair = false;  // equal values announce too
    d->straighten = 1.5;
    d->threshold = 0.7;  // plain field: silent
    EXPECT_EQ(notified, 2);
}

TEST(ImageDocTest, RepairStaleness) {
    // The loop sets maskVersion to 4, so a repairVersion of 4 is current and 3 is behind. With a
    // detection, a missing version or threshold counts as stale, and a threshold may drift by
    // 0.004 but not by 0.006. Without a detection the threshold is ignored, and with no edits
    // either, even version 1 is not stale.
    struct Case {
        bool hasRepair, hasDetection, hasEdits, ledgerOnly;
        std::optional<std::int64_t> repairVersion;
        std::optional<double> repairThreshold;
        double threshold;
        bool stale;
    } cases[] = {
        {false, true, true, false, std::nullopt, std::nullopt, 0.5, false},
        {true, true, false, false, 4, 0.500, 0.504, false},
        {true, true, false, false, 4, 0.500, 0.506, true},
        {true, true, false, false, std::nullopt, 0.5, 0.5, true},
        {true, true, false, false, 3, 0.5, 0.5, true},
        {true, true, false, false, 4, std::nullopt, 0.5, true},
        {true, false, false, true, 1, std::nullopt, 0.5, false},   // touch-ups only
        {true, false, true, true, 4, std::nullopt, 0.9, false},    // hand marks, no detection
        {true, false, true, true, 3, std::nullopt, 0.9, true},
    };
    for (const auto& c : cases) {
        auto d = doc();
        d->hasRepair = c.hasRepair;
        d->hasDetection = c.hasDetection;
        d->hasEdits = c.hasEdits;
        d->repairFromLedgerOnly = c.ledgerOnly;
        d->maskVersion = 4;
        d->repairVersion = c.repairVersion;
        d->repairThreshold = c.repairThreshold;
        d->threshold = c.threshold;
        // The pointer difference prints the index of the failing case.
        EXPECT_EQ(d->repairIsStale(), c.stale) << &c - cases;
    }
}

TEST(ImageDocTest, DetectionStalenessFollowsTheModelInUse) {
    auto d = doc();
    d->hasDetection = true;
    d->detectModel = "20240101-1200";
    // With no model resolved there is nothing to compare the detection with, so it is not stale.
    ModelResolution::setResolvedModel("none");
    EXPECT_FALSE(d->detectionIsStale());
    ModelResolution::setResolvedModel("20250101-0900");
    EXPECT_TRUE(d->detectionIsStale());
    ModelResolution::setResolvedModel("20240101-1200");
    EXPECT_FALSE(d->detectionIsStale());
    // A detection that recorded no model is not stale under the bundled one.
    d->detectModel.reset();
    ModelResolution::setResolvedModel("bundled");
    EXPECT_FALSE(d->detectionIsStale());
    ModelResolution::setResolvedModel("none");
}

TEST(ImageDocTest, ExportStamps) {
    auto d = doc();
    d->repairEpoch = 5;
    // The export was made from repair 3 while the document is at 5, so it is not current until
    // restampExport brings the stamp up to 5.
    d->noteExport("/out/a.tif", 3);
    EXPECT_EQ(d->exportedRepairEpoch, 3);
    EXPECT_FALSE(d->exportIsCurrent());
    d->restampExport();
    EXPECT_TRUE(d->exportIsCurrent());
    EXPECT_FALSE(d->returnedToHost.get());  // not a host's document

    auto host = doc();
    // For a document opened by a host, returnedToHost follows the exported URL: setting one turns
    // it on, clearing it turns it off.
    host->viaOpenEvent = true;
    host->setExportedURL(std::filesystem::path("/out/b.tif"));
    EXPECT_TRUE(host->returnedToHost.get());
    host->setExportedURL(std::nullopt);
    EXPECT_FALSE(host->returnedToHost.get());
    host->restampExport();  // nothing exported: nothing stamped
    EXPECT_FALSE(host->exportIsCurrent());

    // A repair counts as saved if it is on disk or if an export carries the current repairEpoch.
    // Raising the epoch makes the earlier export too old.
    auto unsaved = doc();
    unsaved->hasRepair = true;
    EXPECT_TRUE(unsaved->hasUnexportedRepair());
    unsaved->repairOnDisk = true;
    EXPECT_FALSE(unsaved->hasUnexportedRepair());
    unsaved->repairOnDisk = false;
    unsaved->noteExport("/out/c.tif", unsaved->repairEpoch);
    EXPECT_FALSE(unsaved->hasUnexportedRepair());
    unsaved->repairEpoch += 1;
    EXPECT_TRUE(unsaved->hasUnexportedRepair());
}

TEST(ImageDocTest, CropPixels) {
    using R = gfx::Rect;
    const auto W2 = PictureGeometry::straightenedSize(4000, 3000, 2);
    // Crops are fractions of the picture: 0.1 x 4000 = 400 and 0.25 x 3000 = 750. Parts outside
    // are cut off, so x from -0.1 to 1.1 becomes 0 to 4000. A full crop yields nothing without an
    // angle, but with one it yields the whole straightened canvas, whose size differs from the
    // photo's. An empty picture or a crop 7 pixels wide yields nothing.
    struct Case {
        std::optional<R> crop;
        double angle;
        std::int64_t w, h;
        std::optional<R> expected;
    } cases[] = {
        {std::nullopt, 0, 4000, 3000, std::nullopt},
        {R{0, 0, 1, 1}, 0, 4000, 3000, std::nullopt},
        {R{0, 0, 1, 1}, 0, 0, 3000, std::nullopt},
        {R{0, 0, 1, 1}, 2, 4000, 3000, R{0, 0, W2.width, W2.height}},
        {R{0.1, 0.2, 0.5, 0.25}, 0, 4000, 3000, R{400, 600, 2000, 750}},
        {R{0, 0, 7.0 / 4000, 0.5}, 0, 4000, 3000, std::nullopt},   // 7 px wide
        {R{-0.1, 0, 1.2, 0.5}, 0, 4000, 3000, R{0, 0, 4000, 1500}},
        {R{0.9, 0.9, 0.5, 0.5}, 0, 4000, 3000, R{3600, 2700, 400, 300}},
    };
    for (const auto& c : cases) {
        const auto got = ImageDoc::cropPixels(c.crop, c.angle, c.w, c.h);
        // Has to stop the test on a mismatch, because the checks below dereference both values.
        ASSERT_EQ(got.has_value(), c.expected.has_value()) << &c - cases;
        if (got) {
            EXPECT_EQ(got->x, c.expected->x) << &c - cases;
            EXPECT_EQ(got->y, c.expected->y) << &c - cases;
            EXPECT_EQ(got->width, c.expected->width) << &c - cases;
            EXPECT_EQ(got->height, c.expected->height) << &c - cases;
        }
    }

    auto d = doc();
    d->width = 400;
    d->height = 300;
    const R whole{0, 0, 1, 1};
    EXPECT_EQ(d->cropFittedToPhoto(whole).width, 1);  // straighten 0: unchanged
    d->straighten = 4;
    const auto canvas = d->straightenedSize();
    // Covers the whole canvas in canvas pixels. The photo lies tilted in it, so the crop must
    // shrink until the photo's quad contains it.
    const R all{0, 0, canvas.width, canvas.height};
    const R fitted = d->cropFittedToPhoto(all);
    EXPECT_LT(fitted.width, canvas.width);
    EXPECT_TRUE(PictureGeometry::quadContains(d->straightenedPhotoQuad(), fitted));
}

TEST(ImageDocTest, ToneQueries) {
    using CP = AdjustmentState::CurvePoint;
    auto d = doc();
    // Channels outside the list answer true instead of being used as an index.
    EXPECT_TRUE(d->levelsOwnsChannel(7));
    EXPECT_TRUE(d->levelsOwnsChannel(-1));
    EXPECT_FALSE(d->levelsResettable());
    // A curve with just its two end points still belongs to the levels; the third point added
    // below makes it a real channel curve.
    d->adjust.curves[2] = {CP(0, 0), CP(1, 1)};
    EXPECT_TRUE(d->levelsResettable());
    EXPECT_TRUE(d->levelsOwnsChannel(2));
    d->adjust.curves[2].push_back(CP(0.5f, 0.6f));
    EXPECT_FALSE(d->levelsResettable());
    EXPECT_FALSE(d->levelsOwnsChannel(2));
    EXPECT_TRUE(d->hasChannelCurve());
    // Leaves curves[0] alone, so channel 2 now lies past the end and is treated as having no
    // curve.
    d->adjust.curves.resize(1);  // a decoded record with fewer curves
    EXPECT_FALSE(d->levelsResettable());
    EXPECT_TRUE(d->levelsOwnsChannel(2));

    // The gray answer survives the pixels.
    auto g = doc();
    // This false, given without a scan, is not remembered: the answer turns true once a gray scan
    // is there, and that one outlasts the scan.
    EXPECT_FALSE(g->sourceIsGray());
    ScanImage gray;
    gray.sourceSpace = gfx::ColorSpace::genericGray();
    g->scan = gray;
    EXPECT_TRUE(g->sourceIsGray());
    g->scan.reset();
    EXPECT_TRUE(g->sourceIsGray());
    EXPECT_TRUE(g->isNeutral());
    g->adjust.splitShadowSat = 10;
    EXPECT_FALSE(g->isNeutral());
}

TEST(ImageDocTest, RepairMarkStepsBecomeStrokes) {
    auto d = doc();
    using U = ImageDoc::Undo;
    RepairPixelPatch before, after;
    before.p8.push_back({5, 1, 2, 3});
    after.p8.push_back({5, 9, 9, 9});
    const ImageDoc::MaskBytes full{{10, 0}, {11, 2}}, display{{1, 0}};
    d->undoStack = {U::Stroke{2, {{3, 0}}, {}, std::nullopt},
                    U::RepairMark{7, {{10, 0.8f}}, full, display, ImageDoc::Heal{before, after}}, U::Tone{}};
    d->redoStack = {U::RepairMark{8, {}, full, display, std::nullopt}, U::Rotation{90}};
    // Turns each RepairMark into a Stroke of value 1 in its old place, on both stacks. The mask
    // bytes and the optional heal are carried over, while the mark's first two fields are dropped.
    // Other steps stay untouched, so the undo order is unchanged.
    d->detachRepairMarkUndo();

    ASSERT_EQ(d->undoStack.size(), 3u);
    EXPECT_EQ(std::get<U::Stroke>(d->undoStack[0]).value, 2);
    // std::get throws if the step is of another kind, which fails the test.
    const auto& converted = std::get<U::Stroke>(d->undoStack[1]);
    EXPECT_EQ(converted, (U::Stroke{1, full, display, ImageDoc::Heal{before, after}}));
    EXPECT_TRUE(std::holds_alternative<U::Tone>(d->undoStack[2]));
    ASSERT_EQ(d->redoStack.size(), 2u);
    EXPECT_EQ(std::get<U::Stroke>(d->redoStack[0]), (U::Stroke{1, full, display, std::nullopt}));
    EXPECT_EQ(std::get<U::Rotation>(d->redoStack[1]).before, 90);

    auto empty = doc();
    empty->detachRepairMarkUndo();
    EXPECT_TRUE(empty->undoStack.empty());
}

TEST(ImageDocTest, TouchUpPatchAndClearing) {
    auto d = doc();
    EXPECT_TRUE(d->touchUpPatch().isEmpty());
    d->liveTouch8 = {{1, {1, 2, 3}}, {2, {4, 5, 6}}, {9, {7, 8, 9}}};
    auto patch = d->touchUpPatch();
    EXPECT_EQ(patch.p8.size(), 3u);
    EXPECT_TRUE(patch.p16.empty());
    bool found = false;
    // Searches the patch, so the test does not depend on the order of its entries.
    for (const auto& e : patch.p8) found |= e == RepairPixelPatch::Entry8{2, 4, 5, 6};
    EXPECT_TRUE(found);

    d->liveTouch16 = {{1, {100, 200, 300}}};
    d->ledgerDisplaced.push_back({{1}, {}, {}});
    d->leveledPx = {4};
    d->bridgedPixels = {5};
    d->absorbedPixels = {6};
    d->ledgerW = 40;
    d->ledgerH = 30;
    d->pendingLedgerRebuild = true;
    // A new document starts with true here, so a clear that reset the flag would be noticed.
    d->repairFromLedgerOnly = false;
    d->clearTouchUps();
    EXPECT_TRUE(d->liveTouch8.empty() && d->liveTouch16.empty() && d->ledgerDisplaced.empty());
    EXPECT_TRUE(d->leveledPx.empty() && d->bridgedPixels.empty() && d->absorbedPixels.empty());
    // Clearing drops the pixel records but leaves the ledger's size, the pending rebuild and the
    // origin of the repair alone.
    EXPECT_EQ(d->ledgerW, 40);
    EXPECT_EQ(d->ledgerH, 30);
    EXPECT_TRUE(d->pendingLedgerRebuild);
    EXPECT_FALSE(d->repairFromLedgerOnly);
}

TEST(ImageDocTest, DrawnReachAndExaminedGeometry) {
    auto d = doc();
    d->bridgedPixels = {1, 2};
    d->absorbedPixels = {3};
    // With no visible reach set, the result is the bridged and absorbed pixels together.
    EXPECT_EQ(d->drawnReach(), (ImageDoc::PixelSet{1, 2, 3}));
    d->visibleReach = ImageDoc::PixelSet{2, 3, 9};
    d->visibleMargin = {7};
    // Pixel 1 is drawn but not visible and 9 is visible but not drawn, so both drop out; 2 and 3
    // remain, and the margin adds 7.
    EXPECT_EQ(d->drawnReach(), (ImageDoc::PixelSet{2, 3, 7}));

    // The examined size is an eighth, rounded up: 8 gives 1, 9 gives 2 and 4000 gives 500.
    for (auto [w, ew] : {std::pair<std::int64_t, std::int64_t>{1, 1}, {8, 1}, {9, 2}, {4000, 500}}) {
        d->width = w;
        d->height = w;
        EXPECT_EQ(d->examinedW(), ew);
        EXPECT_EQ(d->examinedH(), ew);
    }
}
