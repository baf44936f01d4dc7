// Turning frames upright from their faces: own verdicts, faceless frames
// following their roll, the summary line, the stop, and a real face read
// through the thumbnail the finder is shown.

#include "SessionFixture.h"

#include "app/workflows/view/ViewFacet.h"
#include "platform/faces/FaceFixture.h"

#include <map>

using namespace derodedo;
using namespace derodedo::testing;
namespace fs = std::filesystem;

namespace {

using Verdict = std::optional<std::pair<int, double>>;

// The tests swap the face finder for a table of verdicts keyed by file name, run the batch to its
// end and compare rotations, undo steps and the summary. A test that injects nothing gets the real
// finder.
class AutoRotateTest : public SessionTest {
protected:
    void TearDown() override {
        // The guesser is reached through a static function and outlives the fixture; left in
        // place, it would answer for later tests, including the one that needs the real finder.
        ViewFacet::orientationGuesser() = nullptr;
        SessionTest::TearDown();
    }
    // Each file answers with its own verdict; the turn asked with is kept.
    void inject(std::map<std::string, Verdict> verdicts) {
        // The lambda holds its own share of the record instead of `this`, so a call that ends
        // after the fixture is gone still writes to live memory.
        auto asked = asked_;
        ViewFacet::orientationGuesser() = [verdicts, asked](const fs::path& url, int turn) -> Verdict {
            {
                // The lock covers the shared record alone; the verdicts are the lambda's own copy
                // and are not changed after capture.
                std::lock_guard lock(asked->first);
                asked->second[url.filename().string()] = turn;
            }
            // A file missing from the table gets the same answer as a frame without a face.
            auto v = verdicts.find(url.filename().string());
            return v == verdicts.end() ? std::nullopt : v->second;
        };
    }
    // Throws if the finder was not asked about `name`, so a skipped frame fails the test instead
    // of reading as turn 0.
    int askedTurn(const std::string& name) {
        std::lock_guard lock(asked_->first);
        return asked_->second.at(name);
    }
    // If autoRotate refuses to start, batchRunning is already false and this returns true at once;
    // callers have to check the summary or the rotations as well.
    bool runAndWait() {
        s->autoRotate();
        return pump([&] { return !s->batchRunning.get(); });
    }
    // A mutex can be neither copied nor moved, so the pair is built in place and shared by
    // pointer.
    std::shared_ptr<std::pair<std::mutex, std::map<std::string, int>>> asked_ =
        std::make_shared<std::pair<std::mutex, std::map<std::string, int>>>();
};

// Follows the number of turned frames in the summary, and is absent when nothing was turned.
const std::string stepsHint = "\u2014\u2325\u2190 \u2325\u2192 steps through just those, \u2318Z undoes one";

}  // namespace

TEST_F(AutoRotateTest, OwnVerdictsAndRollConsensusTurnTheFrames) {
    struct Frame {
        std::string name;
        Verdict verdict;
        int rotation;  // after the run
    };
    struct Case {
        const char* what;
        std::vector<Frame> frames;
        std::string summary;
    };
    // The name before the number tells the rolls apart. Frames b_1 to b_3 agree on 270, so b_4
    // follows them while c_1 stays; 90, 90, 180 is no agreement, and two verdicts are too few. A
    // follower is counted twice: b gives 3 own turns + 1 follower = "turned 4", and also "1 had no
    // face".
    const Case cases[] = {
        {"own faces; too few guesses for the roll to lead",
         {{"a_01.tif", std::pair{90, 1.0}, 90}, {"a_02.tif", std::pair{0, 1.0}, 0}, {"a_03.tif", std::nullopt, 0}},
         "Auto-Rotate: turned 1" + stepsHint + " \u00B7 read 1 as already upright \u00B7 1 had nothing to go on"},
        {"a faceless frame follows its agreeing roll; another roll does not lead it",
         {{"b_1.tif", std::pair{270, 1.0}, 270},
          {"b_2.tif", std::pair{270, 0.5}, 270},
          {"b_3.tif", std::pair{270, 2.0}, 270},
          {"b_4.tif", std::nullopt, 270},
          {"c_1.tif", std::nullopt, 0}},
         "Auto-Rotate: turned 4" + stepsHint +
             " \u00B7 read 0 as already upright \u00B7 1 had no face and followed the roll \u00B7 1 had nothing to go on"},
        {"an upright roll: the follower counts as followed and as upright",
         {{"d_1.tif", std::pair{0, 1.0}, 0},
          {"d_2.tif", std::pair{0, 1.0}, 0},
          {"d_3.tif", std::pair{0, 1.0}, 0},
          {"d_4.tif", std::nullopt, 0}},
         "Auto-Rotate: turned nothing \u00B7 read 4 as already upright \u00B7 1 had no face and followed the roll"},
        {"a split roll leads nobody",
         {{"e_1.tif", std::pair{90, 1.0}, 90},
          {"e_2.tif", std::pair{90, 1.0}, 90},
          {"e_3.tif", std::pair{180, 1.0}, 180},
          {"e_4.tif", std::nullopt, 0}},
         "Auto-Rotate: turned 3" + stepsHint + " \u00B7 read 0 as already upright \u00B7 1 had nothing to go on"},
    };
    launch();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Emptying the list keeps the counts to this case and lets docs[i] match frames[i] below.
        // The ids are gathered first, so the list is not changed while it is being walked.
        s->removeFromList([&] {
            std::set<std::string> all;
            for (const auto& d : s->docs.get()) all.insert(d->id);
            return all;
        }());
        std::vector<fs::path> files;
        std::map<std::string, Verdict> verdicts;
        for (const auto& f : c.frames) {
            files.push_back(writeScan(f.name));
            verdicts[f.name] = f.verdict;
        }
        s->add(files);
        // Has to come before the run, or the finder would still answer from the previous case's
        // table.
        inject(verdicts);
        ASSERT_TRUE(runAndWait());
        EXPECT_EQ(s->autoRotateSummary.get(), c.summary);
        std::vector<std::string> turned;
        const auto docs = s->docs.get();
        ASSERT_EQ(docs.size(), c.frames.size());
        for (std::size_t i = 0; i < docs.size(); ++i) {
            SCOPED_TRACE(c.frames[i].name);
            EXPECT_EQ(docs[i]->rotation.get(), c.frames[i].rotation);
            // A frame that was not turned must not gain an undo step, whether it was read as
            // upright or had nothing to go on.
            if (c.frames[i].rotation == 0) {
                EXPECT_TRUE(docs[i]->undoStack.empty());
                continue;
            }
            turned.push_back(docs[i]->id);
            ASSERT_EQ(docs[i]->undoStack.size(), 1u);
            EXPECT_EQ(std::get<ImageDoc::Undo::Rotation>(docs[i]->undoStack[0]).before, 0);
        }
        // The ids are expected in list order, followers included; for the all-upright roll the
        // list must be empty.
        EXPECT_EQ(s->autoRotateTurnedIDs, turned);
        EXPECT_FALSE(s->batchIsRotate.get());
        EXPECT_EQ(s->batchTotal.get(), 0);
    }
}

TEST_F(AutoRotateTest, TheFinderSeesTheFrameAsDisplayedAndTheTurnAdds) {
    launch();
    s->add({writeScan("f1.tif")});
    auto doc = s->docs.get()[0];
    doc->rotation = 90;
    // Planted so that the run has a redo step to discard; going forward to it after a new turn
    // would restore a state from another history.
    doc->redoStack.push_back(ImageDoc::Undo::Rotation{0});
    inject({{"f1.tif", std::pair{270, 1.0}}});
    ASSERT_TRUE(runAndWait());
    EXPECT_EQ(askedTurn("f1.tif"), 90);  // as displayed before the run
    EXPECT_EQ(doc->rotation.get(), 0);  // 90 + 270, taken into 0...359
    // The frame ends at 0 but was turned, so it owes an undo step, unlike a frame that was upright
    // from the start. What counts is the turn, not the final angle.
    ASSERT_EQ(doc->undoStack.size(), 1u);
    EXPECT_EQ(std::get<ImageDoc::Undo::Rotation>(doc->undoStack[0]).before, 90);
    EXPECT_TRUE(doc->redoStack.empty());
}

TEST_F(AutoRotateTest, StoppingTurnsNothingAndRefusalsStartNothing) {
    launch();
    s->add({writeScan("g1.tif"), writeScan("g2.tif")});
    // Both verdicts ask for a turn, so a frame handled in spite of the stop would show up as 90.
    inject({{"g1.tif", std::pair{90, 1.0}}, {"g2.tif", std::pair{90, 1.0}}});
    // Stands for the result of an earlier run, which a stopped run must leave in place.
    s->autoRotateTurnedIDs = {"earlier"};

    // Busy or switched off: nothing starts.
    s->batchRunning = true;
    s->autoRotate();
    // batchRunning was raised by hand and proves nothing here; batchIsRotate would give away a run
    // that had started.
    EXPECT_FALSE(s->batchIsRotate.get());
    // Lowered again so that the next refusal is due to the switch and not to the busy flag.
    s->batchRunning = false;
    s->autoRotateEnabled = false;
    EXPECT_FALSE(s->autoRotateOffered());
    s->autoRotate();
    EXPECT_FALSE(s->batchRunning.get());
    s->autoRotateEnabled = true;

    // Stopped while the first frame is away: the run ends at once.
    s->autoRotate();
    // The flags are up as soon as the call returns, before the loop has turned, so the cancel
    // below meets a run that is under way.
    EXPECT_TRUE(s->batchIsRotate.get());
    EXPECT_EQ(s->batchTotal.get(), 2);
    s->cancelBatch();
    ASSERT_TRUE(pump([&] { return !s->batchRunning.get(); }));
    // The first image's load may land after the stop: it leaves the line.
    waitForLoads();
    EXPECT_EQ(s->statusMessage.get(), "Auto-Rotate stopped.");
    EXPECT_FALSE(s->autoRotateSummary.get());
    EXPECT_EQ(s->autoRotateTurnedIDs, std::vector<std::string>{"earlier"});
    EXPECT_EQ(s->batchTotal.get(), 0);
    for (const auto& d : s->docs.get()) EXPECT_EQ(d->rotation.get(), 0);
}

TEST_F(AutoRotateTest, ASidewaysFaceComesUpright) {
    RGBAPicture face = placedOn(loadFaceFixture(), 300, 300, 70, 60);
    ASSERT_GT(face.width, 0);
    // One clockwise quarter is undone by three more, hence the 270 expected at the end.
    face = turnedClockwise(face);
    auto picture = gfx::Image::copying(std::size_t(face.width), std::size_t(face.height), std::size_t(face.width) * 4,
                                       gfx::PixelFormat{8, 32, gfx::AlphaInfo::premultipliedLast, gfx::ByteOrder::defaultOrder},
                                       gfx::ColorSpace::sRGB(), face.rgba.data(), face.rgba.size());
    const fs::path file = dir.path() / "scans" / "portrait.tif";
    fs::create_directories(file.parent_path());
    ScanImage::write(picture, file, std::nullopt, nullptr, std::nullopt, std::nullopt, std::nullopt);

    // The finder's own picture, shown as displayed, turns by exact quarters.
    auto shown = ViewFacet::orientationThumbnail(file, 90);
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->width(), 300u);
    EXPECT_FALSE(ViewFacet::orientationThumbnail(dir.path() / "missing.tif", 0));

    launch();
    s->add({file});
    ASSERT_TRUE(runAndWait());
    EXPECT_EQ(s->docs.get()[0]->rotation.get(), 270);
    EXPECT_EQ(s->autoRotateSummary.get(), "Auto-Rotate: turned 1" + stepsHint + " \u00B7 read 0 as already upright");
}

TEST_F(AutoRotateTest, TheFinderPictureTurnsByExactQuarters) {
    // 3 × 2 pixels, each its own grey: a b c / d e f.
    const std::vector<std::uint8_t> greys{10, 20, 30, 40, 50, 60};
    std::vector<std::uint8_t> px;
    // Equal colour channels mean that one byte per pixel is enough to recognise it later.
    for (auto g : greys) px.insert(px.end(), {g, g, g, 255});
    auto picture = gfx::Image::copying(3, 2, 12, gfx::PixelFormat{}, gfx::ColorSpace::sRGB(), px.data(), px.size());
    const fs::path file = dir.path() / "scans" / "tiny.tif";
    fs::create_directories(file.parent_path());
    ScanImage::write(picture, file, std::nullopt, nullptr, std::nullopt, std::nullopt, std::nullopt);

    struct Case {
        int turn;
        std::size_t w, h;
        std::vector<std::uint8_t> rows;  // the greys, row after row
    };
    // A turn of 90 is clockwise: the left column read upwards becomes the top row, d a = 40, 10,
    // and width and height swap. For 270 the right column read downwards comes first, c f = 30,
    // 60.
    for (const auto& c : {Case{0, 3, 2, {10, 20, 30, 40, 50, 60}}, Case{90, 2, 3, {40, 10, 50, 20, 60, 30}},
                          Case{180, 3, 2, {60, 50, 40, 30, 20, 10}}, Case{270, 2, 3, {30, 60, 20, 50, 10, 40}}}) {
        auto shown = ViewFacet::orientationThumbnail(file, c.turn);
        ASSERT_TRUE(shown) << c.turn;
        ASSERT_EQ(shown->width(), c.w) << c.turn;
        ASSERT_EQ(shown->height(), c.h) << c.turn;
        std::vector<std::uint8_t> got;
        // Rows are stepped by bytesPerRow, which may be larger than 4 * w. The comparison is
        // exact, so any blending between neighbouring pixels would fail it.
        for (std::size_t y = 0; y < c.h; ++y)
            for (std::size_t x = 0; x < c.w; ++x) got.push_back(shown->bytes()[y * shown->bytesPerRow() + x * 4]);
        EXPECT_EQ(got, c.rows) << c.turn;
    }
}
