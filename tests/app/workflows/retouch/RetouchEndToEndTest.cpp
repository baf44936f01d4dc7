// The retouch tools end to end on a repaired scan with the real live heal:
// an Add stroke heals, an Erase gives the scan's values back, a lasso loop
// marks and heals a speck, a clone copies; each undoes and redoes to the
// same bytes.

#include "RetouchFixture.h"

#include <gtest/gtest.h>

namespace derodedo::testing {
namespace {

class RetouchEndToEndTest : public RetouchTest {
protected:
    // A scan with three specks whose repair is the scan itself, current.
    DocRef repairedScan() {
        auto doc = openScan(160, 120, false, {{40, 40}, {110, 40}, {40, 90}});
        doc->cleanedImage = doc->scan->cgImage;
        doc->hasRepair = true;
        doc->repairVersion = doc->maskVersion;
        doc->repairThreshold = doc->threshold;
        s->showCleaned = true;
        return doc;
    }
    std::vector<std::uint8_t> picture(const DocRef& doc) { return *ViewFacet::rgbaBytes(*doc->ensureCleaned()); }
    void settled(const DocRef& doc) {
        ASSERT_TRUE(pump([&] { return !s->liveHealing->contains(doc->id) && s->queuedHeals[doc->id].empty() &&
                                      !s->lintWorking.get(); }));
    }
};

TEST_F(RetouchEndToEndTest, EachToolHealsAndEveryStepUndoesAndRedoesExactly) {
    auto doc = repairedScan();
    const auto start = picture(doc);

    // Add over the first speck: healed towards the film round it.
    s->tool = Tool::add;
    drag({{39, 40}, {41, 40}}, 3);
    settled(doc);
    EXPECT_GT(cleanedAt(doc, 40, 40)[0], 90);
    const auto added = picture(doc);
    ASSERT_TRUE(std::get<ImageDoc::Undo::Stroke>(doc->undoStack.back()).heal);

    // Erase it again: the scan's values come back.
    s->tool = Tool::erase;
    drag({{39, 40}, {41, 40}}, 3);
    settled(doc);
    EXPECT_EQ(cleanedAt(doc, 40, 40)[0], 20);
    const auto erased = picture(doc);

    // A lasso loop round the second speck.
    s->tool = Tool::lint;
    std::vector<Point> loop;
    for (int i = 0; i < 16; ++i)
        loop.push_back({110 + 12 * std::cos(2 * M_PI * i / 16), 40 + 12 * std::sin(2 * M_PI * i / 16)});
    drag(loop, 3);
    settled(doc);
    EXPECT_EQ((*doc->userMask)[40 * 160 + 110], 1);
    EXPECT_GT(cleanedAt(doc, 110, 40)[0], 90);
    const auto swept = picture(doc);

    // A clone of clean film over the third speck.
    s->tool = Tool::clone;
    held.option = true;
    drag({{80, 90}}, 4);
    held.option = false;
    s->cloneSoftness = 0.0;
    drag({{40, 90}}, 4);
    EXPECT_EQ(cleanedAt(doc, 40, 90)[0], 128);
    const auto cloned = picture(doc);

    const std::vector<std::vector<std::uint8_t>> states = {start, added, erased, swept, cloned};
    for (std::size_t i = states.size() - 1; i > 0; --i) {
        s->undoStroke();
        settled(doc);
        EXPECT_EQ(picture(doc), states[i - 1]) << "undo to state " << i - 1;
    }
    for (std::size_t i = 1; i < states.size(); ++i) {
        s->redoStroke();
        settled(doc);
        EXPECT_EQ(picture(doc), states[i]) << "redo to state " << i;
    }
    EXPECT_FALSE(doc->repairIsStale());
}

}  // namespace
}  // namespace derodedo::testing
