// The road of one image: the display grid, the off-main load with what it
// reads of the store, adoption and its pixel verdicts, the reading of what
// is missing, the reattachment of the index's record, the raw view's facts
// and the clearing of skipped marks' rims.

#include "SessionFixture.h"

#include "storage/RepairPatch.h"

using namespace derodedo;
using namespace derodedo::testing;

namespace {

// Exercises the way from a file on disk to an open document. The DisplayGrid and RedClash tests
// call LoadingFacet's pure functions with no session; the tests on this fixture write scans, save
// work under the file's SessionStore key, record it in EditsIndex, then add or select the document
// and read its flags and the log. The order counts: stored work, its digest and any change of the
// file's date must be in place before add(), because a document's record is already judged when
// add() returns.
class LoadingTest : public SessionTest {};

// The mask is row by row, so `at` is y * w + x and must be below w * h; the write is unchecked.
// The value 1 stands for a painted mark, as opposed to 2, a hand erasure.
std::vector<std::uint8_t> maskWith(std::int64_t w, std::int64_t h, std::int64_t at) {
    std::vector<std::uint8_t> m(static_cast<std::size_t>(w * h), 0);
    m[static_cast<std::size_t>(at)] = 1;
    return m;
}

}  // namespace

// The scale is the smallest whole divisor that brings the longer side within the limit, and the
// sizes round up so that a partial last cell still exists. For 6000 × 4000 and a limit of 2200,
// 6000 / 2200 rounds up to 3, giving 2000 × 1334. A side of exactly 2200 stays at scale 1, while
// 2201 already halves.
TEST(DisplayGrid, ScaleAndSizeFollowTheLongerSide) {
    struct Case {
        std::int64_t w, h, scale, gw, gh;
    } cases[] = {{6000, 4000, 3, 2000, 1334}, {2200, 1000, 1, 2200, 1000}, {2201, 100, 2, 1101, 50}, {1, 1, 1, 1, 1}};
    for (const auto& c : cases) {
        auto g = LoadingFacet::displayGrid(c.w, c.h, 2200);
        EXPECT_EQ(g.scale, c.scale) << c.w << "x" << c.h;
        EXPECT_EQ(g.width, c.gw);
        EXPECT_EQ(g.height, c.gh);
    }
}

TEST(DisplayGrid, MapsPoolByMaximumAndMarksByTheLastNonZeroByte) {
    // 5 × 3 pixels on a scale-2 grid of 3 × 2 cells: the last column and row
    // cover fewer pixels.
    LoadingFacet::DisplayGrid g{2, 3, 2};
    // Index 1 is pixel (1,0) and index 5 is pixel (0,1); both fall in cell 0, so the pool must
    // keep 0.9 and drop 0.4 whatever order it meets them in.
    std::vector<float> prob(15, 0.0f);
    prob[1] = 0.4f;
    prob[5] = 0.9f;   // (0,1) → cell 0
    prob[14] = 0.7f;  // (4,2) → cell 5
    auto pooled = LoadingFacet::poolMax(prob, 5, 3, g);
    EXPECT_EQ(pooled, (std::vector<float>{0.9f, 0, 0, 0, 0, 0.7f}));
    std::vector<std::uint8_t> mask(15, 0);
    mask[0] = 1;
    // Index 6 is pixel (1,1). A maximum would also give 2 here, but the rule is the last non-zero
    // byte: a zero that follows must not wipe out a mark in the cell.
    mask[6] = 2;  // later in pixel order, same cell: wins
    mask[14] = 1;
    EXPECT_EQ(LoadingFacet::poolLastMark(mask, 5, g), (std::vector<std::uint8_t>{2, 0, 0, 0, 0, 1}));
}

// An image with no pixels has no share of red to work out, so the answer has to be false without a
// division. The other two cases sit on either side of the limit: 100 × 10 is 1000 pixels, so 200
// red ones are exactly a fifth and 201 are just over.
TEST(RedClash, SmallImagesAreReadWholeAndEmptyOnesAreNeverRed) {
    auto scanOf = [](std::size_t w, std::size_t h, std::size_t redPixels) {
        ScanImage scan;
        scan.width = w;
        scan.height = h;
        // Filling all four channels with 90 makes a grey background, so the pixels painted below
        // are the whole red count.
        auto bytes = std::make_shared<std::vector<std::uint8_t>>(w * h * 4, 90);
        for (std::size_t i = 0; i < redPixels; ++i) {
            (*bytes)[i * 4] = 200;
            (*bytes)[i * 4 + 1] = 40;
            (*bytes)[i * 4 + 2] = 40;
        }
        scan.rgba = bytes;
        return scan;
    };
    EXPECT_FALSE(LoadingFacet::redClashOf(scanOf(0, 0, 0)));
    EXPECT_FALSE(LoadingFacet::redClashOf(scanOf(100, 10, 200)));  // exactly a fifth is not more
    EXPECT_TRUE(LoadingFacet::redClashOf(scanOf(100, 10, 201)));
}

TEST_F(LoadingTest, ALoadReadsWhatWasAskedAndAllStoredWorkWhenThePixelsMatch) {
    auto file = writeScan("a.tif", 40, 30);
    const std::string key = SessionStore::key(file);
    std::vector<float> map(40 * 30, 0.1f);
    map[5] = 0.75f;
    ASSERT_TRUE(SessionStore::saveProb(map, 40, 30, key));
    ASSERT_TRUE(SessionStore::saveMask(maskWith(40, 30, 7), key));
    // Taken from the same decoded pixels that the load will hash, so a match below depends on the
    // pixels and not on the file's bytes or date.
    const std::string digest = RepairPatch::pixelDigest(ScanImage::load(file));

    // With both flags off and no digest to compare, stored work is left unread even though it
    // exists. The pixel hash is still worked out, and pixelsMatched stays empty, which means "not
    // asked" rather than "different".
    auto plain = LoadingFacet::loadEverything(file, key, false, false, 2200, std::nullopt);
    EXPECT_FALSE(plain.probMap);
    EXPECT_FALSE(plain.userMask);
    EXPECT_FALSE(plain.pixelsMatched);
    EXPECT_EQ(plain.pixelHash, digest);

    // Passing the recorded digest changes the outcome although both flags are still off: equal
    // pixels bring in the map and the marks together, along with the marks' display copy.
    auto matched = LoadingFacet::loadEverything(file, key, false, false, 2200, digest);
    ASSERT_TRUE(matched.pixelsMatched);
    EXPECT_TRUE(*matched.pixelsMatched);
    ASSERT_TRUE(matched.probMap);
    EXPECT_EQ((*matched.probMap)[5], 0.75f);
    ASSERT_TRUE(matched.userMask);
    EXPECT_EQ((*matched.userMask)[7], 1);
    ASSERT_TRUE(matched.displayUser);

    // A digest of the right size but other pixels gives a definite false, and neither the map nor
    // the marks may come through, since they belong to another picture.
    auto other = LoadingFacet::loadEverything(file, key, false, false, 2200, std::string("0000000000000000-40x30"));
    ASSERT_TRUE(other.pixelsMatched);
    EXPECT_FALSE(*other.pixelsMatched);
    EXPECT_FALSE(other.probMap);
    EXPECT_FALSE(other.userMask);

    // A map stored for another size and marks that do not decode are lost.
    ASSERT_TRUE(SessionStore::saveProb(std::vector<float>(20 * 30, 0.2f), 20, 30, key));
    { std::ofstream(SessionStore::payloadURL(key, "mask"), std::ios::binary | std::ios::trunc) << "garbage"; }
    // Here the flags ask for both payloads outright, so a failed read has to be reported as lost
    // instead of passing as absent. The stored map is 20 × 30 against an image of 40 × 30, and no
    // display map may be built from it.
    auto lost = LoadingFacet::loadEverything(file, key, true, true, 2200, std::nullopt);
    EXPECT_TRUE(lost.probLost);
    EXPECT_TRUE(lost.maskLost);
    EXPECT_FALSE(lost.displayProb);
}

TEST_F(LoadingTest, AdoptionSettlesTheTurnAndJudgesTheStoredWorkByItsPixels) {
    launch();
    auto same = writeScan("same.tif");
    auto changed = writeScan("changed.tif");
    // Work saved for both, then `changed` gets other pixels.
    for (const auto& f : {same, changed}) {
        const std::string key = SessionStore::key(f);
        ASSERT_TRUE(SessionStore::saveProb(std::vector<float>(64 * 48, 0.8f), 64, 48, key));
        ASSERT_TRUE(SessionStore::saveMask(maskWith(64, 48, 3), key));
        // The digest must be recorded before `changed` is rewritten below; taken afterwards it
        // would describe the new pixels and both files would match.
        EditsIndex::record(f, key, 64, 48, std::nullopt, RepairPatch::pixelDigest(ScanImage::load(f)), false);
    }
    // The size stays 64 × 48, so the stored map and marks would still fit and the pixels alone can
    // tell the two pictures apart.
    writeScan("changed.tif", 64, 48, {{40, 30}});
    touchBy(same, 10);  // a metadata edit: same pixels, new date
    touchBy(changed, 10);

    s->add({same, changed});
    auto a = docNamed("same.tif"), b = docNamed("changed.tif");
    // Adding the files does not decide the matter: the moved date leaves a pending pixelMatch on
    // both documents, and selecting one is what loads its pixels and settles it.
    ASSERT_TRUE(a->pixelMatch);
    ASSERT_TRUE(b->pixelMatch);
    // Turned before the load, to show that adoption leaves a turn alone when the file brings none.
    a->rotation = 90;
    selectAndWait(a);
    EXPECT_FALSE(a->pixelMatch);
    EXPECT_TRUE(a->hasDetection.get());
    EXPECT_TRUE(a->hasEdits);
    ASSERT_TRUE(a->userMask);
    EXPECT_EQ((*a->userMask)[3], 1);
    EXPECT_EQ(a->rotation.get(), 90);  // the file has no turn of its own
    EXPECT_TRUE(log.contains("edits: same.tif\u2014same pixels as when its work was saved; reattached"));

    selectAndWait(b);
    EXPECT_TRUE(b->staleRecord);
    EXPECT_FALSE(b->hasDetection.get());
    EXPECT_FALSE(b->userMask);
    EXPECT_TRUE(log.contains("edits: changed.tif\u2014different pixels from when its work was saved; opened fresh"));
    // Nothing of the earlier work was deleted by the verdict.
    EXPECT_TRUE(SessionStore::hasMaskFile(SessionStore::key(changed)));
}

// The document claims a detection that its file cannot supply. The load must withdraw the claim,
// mark the repair as lacking its detection and tell the user, and the message must still stand
// once the image has settled.
TEST_F(LoadingTest, AMapThatWillNotReadClearsDetectionAndSaysSoWhenTheImageSettles) {
    launch();
    auto file = writeScan("frame.tif");
    s->add({file});
    auto doc = s->docs->front();
    doc->hasDetection = true;
    doc->hasRepair = true;
    doc->repairOnDisk = true;
    // The repair it claims is on disk; only the map is damaged.
    RepairPixelPatch patch;
    patch.p8.push_back({0, 1, 2, 3});
    ASSERT_TRUE(SessionStore::saveRepairPatch(patch, false, SessionStore::key(file), 64, 48));
    {
        // The inner scope closes the stream, so the damaged bytes are on disk before the load
        // opens the file.
        std::ofstream out(SessionStore::payloadURL(SessionStore::key(file), "prob"), std::ios::binary);
        out << "truncated";
    }
    selectAndWait(doc);
    EXPECT_FALSE(doc->hasDetection.get());
    EXPECT_TRUE(doc->repairLacksDetection);
    EXPECT_NE(s->statusMessage->find("frame.tif: its saved detection could not be read"), std::string::npos)
        << s->statusMessage.get();
    EXPECT_TRUE(log.contains("load: frame.tif\u2014its saved detection was refused"));
}

// The flag hasEdits is a claim taken from the record, and hydration checks it against the disk.
// Without a width and height a stored mask could not be checked for size, so the claim has to
// survive that first call; with 64 × 48 known and no mask stored, it is withdrawn and logged.
TEST_F(LoadingTest, HydrationReadsOnlyWhatIsMissing) {
    launch();
    auto file = writeScan("h.tif");
    s->add({file});
    auto doc = s->docs->front();
    doc->hasEdits = true;
    s->hydrateEdits(doc);  // size not known yet: nothing changes
    EXPECT_TRUE(doc->hasEdits);
    doc->width = 64;
    doc->height = 48;
    s->hydrateEdits(doc);
    EXPECT_FALSE(doc->hasEdits);
    EXPECT_TRUE(log.contains("edits: h.tif\u2014brush edits recorded, none on disk"));
}

// Three outcomes for a record whose file has a new date. Half a second is within tolerance and the
// work attaches at once. A full second with a stored pixel hash parks the record until the pixels
// can be compared. A full second without a hash leaves nothing to compare, so the record is stale.
TEST_F(LoadingTest, AFileFindsItsRecordAtOnceUnlessItsDateOrSizeMoved) {
    launch();
    struct Case {
        double moved;
        bool withHash;
        bool attached, parked, stale;
    } cases[] = {{0.5, true, true, false, false}, {1.0, true, false, true, false}, {1.0, false, false, false, true}};
    int n = 0;
    for (const auto& c : cases) {
        auto file = writeScan("r" + std::to_string(n++) + ".tif");
        setTime(file, 1700000000);  // whole seconds: the dates compare exactly
        const std::string key = SessionStore::key(file);
        ASSERT_TRUE(SessionStore::saveProb(std::vector<float>(64 * 48, 0.3f), 64, 48, key));
        // "abc-64x48" is no real digest. It serves because no image is opened here: having a hash
        // is enough to park the record.
        EditsIndex::record(file, key, 64, 48, std::nullopt,
                           c.withHash ? std::optional<std::string>("abc-64x48") : std::nullopt, false);
        touchBy(file, c.moved);
        s->add({file});
        auto doc = s->docs->back();
        EXPECT_EQ(doc->hasDetection.get(), c.attached) << c.moved;
        EXPECT_EQ(doc->pixelMatch.has_value(), c.parked) << c.moved;
        EXPECT_EQ(doc->staleRecord, c.stale) << c.moved;
    }
}

// Calls adoptRawView directly with made-up views, so the DNG on disk needs no real content. The
// aspect is width over height before the turn, held between 0.4 and 2.5: 6000 / 1000 is 6 and
// becomes 2.5. EXIF orientation 6 becomes a turn of 90.
TEST_F(LoadingTest, ARawViewCarriesItsAspectTurnAndCropOnce) {
    launch();
    auto dng = dir / "roll" / "f.dng";
    std::filesystem::create_directories(dng.parent_path());
    { std::ofstream(dng) << "x"; }
    s->add({dng});
    auto doc = s->docs->front();
    ScanImage view;
    view.width = 6000;
    view.height = 1000;
    view.rawRenderView = true;
    view.exifOrientation = 6;
    s->adoptRawView(view, doc);
    EXPECT_EQ(doc->headerAspect.get(), 2.5);
    EXPECT_EQ(doc->exifRotation.get(), 90);

    struct Case {
        std::size_t w, h;
        double before;
        // A small difference leaves the aspect as it was, so rounding in the render does not shift
        // the layout: 1.504 against 1.5 keeps 1.5, while 1.506 replaces it. The last row, 0.25, is
        // raised to the lower bound of 0.4.
        double after;
    } aspects[] = {{1504, 1000, 1.5, 1.5}, {1506, 1000, 1.5, 1.506}, {1000, 4000, 1.0, 0.4}};
    for (const auto& c : aspects) {
        doc->headerAspect = c.before;
        view.width = c.w;
        view.height = c.h;
        s->adoptRawView(view, doc);
        EXPECT_NEAR(*doc->headerAspect.get(), c.after, 1e-9) << c.w;
    }

    // A crop the raw editor recorded is placed on first open; a touched crop
    // is never overridden; a crop placed from the render is not placed
    // again.
    ScanImage first;
    first.width = 100;
    first.height = 100;
    first.rawCropOnFirstOpen = gfx::Rect{0.1, 0.1, 0.5, 0.5};
    first.rawStraightenOnFirstOpen = 1.25;
    first.rawCropIsFromHost = true;
    first.rawCropFromRender = true;
    s->adoptRawView(first, doc);
    ASSERT_TRUE(doc->cropRect.get());
    EXPECT_EQ(doc->straighten.get(), 1.25);
    EXPECT_TRUE(doc->rawCropPlaced);
    EXPECT_TRUE(log.contains("dng: f.dng opens with the host's crop, straightened 1.25 deg"));
    // Moved without setting cropTouched, so rawCropPlaced is what keeps the second adoption from
    // putting the crop back to 0.1.
    doc->cropRect = gfx::Rect{0.2, 0.2, 0.3, 0.3};
    s->adoptRawView(first, doc);
    EXPECT_EQ(doc->cropRect.get()->x, 0.2);
    doc->cropTouched = true;
    first.rawPreviewChanged = true;
    s->adoptRawView(first, doc);
    EXPECT_EQ(doc->cropRect.get()->x, 0.2);
    EXPECT_EQ(s->statusMessage.get(), "f.dng changed in your raw editor, so Derodedo made its view again.");

    // Not raw and no raw flags: nothing changes.
    auto tif = writeScan("plain.tif");
    s->add({tif});
    auto plain = s->docs->back();
    // No raw flag is set, so even a valid size of 64 × 48 must not produce an aspect.
    ScanImage ordinary;
    ordinary.width = 64;
    ordinary.height = 48;
    s->adoptRawView(ordinary, plain);
    EXPECT_FALSE(plain->headerAspect.get());
    EXPECT_FALSE(plain->rawPositive.get());
}

TEST_F(LoadingTest, RimsOfSkippedMarksAreClearedOnlyAroundQualifyingMarks) {
    launch();
    auto file = writeScan("rim.tif", 200, 200, {});
    s->add({file});
    auto doc = s->docs->front();
    doc->width = doc->height = 200;
    EnginesFacet::computeDisplayDims(*doc);
    std::vector<float> map(200 * 200, 0.0f);
    // A mark at (50..60, 50..60) with a faint tail running out to the right.
    for (int y = 50; y <= 60; ++y)
        for (int x = 50; x <= 60; ++x) map[static_cast<std::size_t>(y * 200 + x)] = 0.9f;
    // Row 55 runs from the mark's edge at 60 out to 90 at 0.3, fainter than the mark and outside
    // its box.
    for (int x = 61; x <= 90; ++x) map[static_cast<std::size_t>(55 * 200 + x)] = 0.3f;
    doc->setProbMap(map);
    s->buildDisplayProb(*doc);
    auto before = doc->probMap();

    VetoedMark skipped;
    skipped.box = {50, 50, 60, 60};
    // Row 55, column 55, the middle of the box, written as an index into the 200-wide map.
    skipped.px = {55 * 200 + 55};
    VetoedMark answered = skipped;
    answered.confirmed = false;  // repaired after all: not a skipped mark
    VetoedMark whole = skipped;
    whole.whole = true;
    // Two marks at the same spot, each failing for a different reason: one is no longer confirmed,
    // the other is flagged whole. Neither may cause the map to be rebuilt.
    doc->vetoed = {answered, whole};
    s->clearSkippedRims(*doc);
    EXPECT_EQ(doc->probMap(), before);  // nothing qualified: the very same map

    doc->vetoed = {skipped};
    s->clearSkippedRims(*doc);
    auto after = doc->probMap();
    ASSERT_NE(after, before);
    EXPECT_EQ((*after)[55 * 200 + 55], 0.0f);
    EXPECT_TRUE(log.contains("skippedrims: rim.tif"));
    // The display map has to follow the full map, or the overlay would go on showing the cleared
    // mark. Using 55, 55 on both works because a 200-pixel image has a display grid of scale 1.
    EXPECT_EQ((*doc->displayProb)[55 * doc->displayW + 55], 0.0f);

    // Another size than the document: nothing changes.
    doc->setProbMap(std::vector<float>(100, 0.9f));
    auto small = doc->probMap();
    s->clearSkippedRims(*doc);
    EXPECT_EQ(doc->probMap(), small);
}
