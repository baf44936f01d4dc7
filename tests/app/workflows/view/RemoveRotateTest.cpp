// Taking images off the list and turning them: the busy guard, the question
// about unexported repairs and its counts, the neighbour that opens, the
// repair held only in memory; quarter turns, batch texts and undo entries.

#include "SessionFixture.h"

using namespace derodedo;
using namespace derodedo::testing;
namespace fs = std::filesystem;

namespace {

class RemoveRotateTest : public SessionTest {
protected:
    std::vector<DocRef> openFiles(int n) {
        std::vector<fs::path> files;
        for (int i = 0; i < n; ++i) files.push_back(writeScan("r" + std::to_string(i) + ".tif"));
        s->add(files);
        return s->docs.get();
    }
    std::vector<std::string> namesOf() const {
        std::vector<std::string> out;
        for (const auto& d : s->docs.get()) out.push_back(d->name());
        return out;
    }
};

}  // namespace

TEST_F(RemoveRotateTest, RemovingOpensTheNeighbourInPlaceOfTheCurrentImage) {
    launch();
    auto docs = openFiles(4);
    selectAndWait(docs[1]);
    s->accessOrder = {docs[0]->id, docs[1]->id, docs[2]->id};

    // A non-current image goes without disturbing the open one.
    s->removeFromList({docs[3]->id});
    EXPECT_EQ(s->currentID.get(), docs[1]->id);
    EXPECT_EQ(namesOf(), (std::vector<std::string>{"r0.tif", "r1.tif", "r2.tif"}));

    // The current one in the middle: the one after it moves into its place.
    s->removeFromList({docs[1]->id});
    EXPECT_EQ(s->currentID.get(), docs[2]->id);
    EXPECT_EQ(s->selectedIDs.get(), std::set<std::string>{docs[2]->id});
    EXPECT_EQ(s->accessOrder, (std::vector<std::string>{docs[0]->id, docs[2]->id}));
    EXPECT_TRUE(s->manifestSaveTask.pending());

    // The current last one: the new last opens.
    s->removeFromList({docs[2]->id});
    EXPECT_EQ(s->currentID.get(), docs[0]->id);

    // The selection in view: the last image goes, and the roll is empty.
    s->removeSelectionFromList();
    EXPECT_TRUE(s->docs->empty());
    EXPECT_FALSE(s->currentID.get());
    EXPECT_FALSE(s->overlayImage.get());
    EXPECT_EQ(s->statusMessage.get(), "Filmstrip empty\u2014open scans (\u2318O)");
    EXPECT_TRUE(alerts->shown.empty());
}

TEST_F(RemoveRotateTest, UnexportedRepairsAreAskedAboutAndBusyWorkRefuses) {
    launch();
    auto docs = openFiles(6);
    s->select(docs[0]->id);
    docs[1]->hasRepair = true;
    docs[3]->hasRepair = true;
    const std::set<std::string> five{docs[1]->id, docs[2]->id, docs[3]->id, docs[4]->id, docs[5]->id};

    // Busy: refused before any question.
    s->batchRunning = true;
    s->removeFromList(five);
    EXPECT_EQ(s->statusMessage.get(), "Finish or cancel the running operation first");
    EXPECT_TRUE(alerts->shown.empty());
    EXPECT_EQ(s->docs->size(), 6u);
    s->batchRunning = false;

    // Two of five carry repairs: the count is 2; Cancel leaves everything.
    alerts->script.push_back(AlertAnswer{1});
    s->removeFromList(five);
    ASSERT_EQ(alerts->shown.size(), 1u);
    EXPECT_EQ(alerts->shown[0].message,
              "2 images have repairs that haven't been exported. Remove them anyway?");
    EXPECT_EQ(alerts->shown[0].buttons, (std::vector<std::string>{"Remove Anyway", "Cancel"}));
    EXPECT_EQ(s->docs->size(), 6u);

    // One: named.
    s->removeFromList({docs[3]->id, docs[4]->id});
    EXPECT_EQ(alerts->shown.back().message,
              "\u201Cr3.tif\u201D has a repair that hasn't been exported. Remove it anyway?");
    EXPECT_EQ(s->docs->size(), 4u);
}

TEST_F(RemoveRotateTest, ARepairHeldOnlyInMemoryIsWrittenWhenItsImageLeaves) {
    launch();
    auto docs = openFiles(2);
    selectAndWait(docs[0]);
    DocRef held = docs[0];
    held->cleanedImage = held->scan->cgImage;
    held->hasRepair = true;
    alerts->script.push_back(AlertAnswer{0});
    s->removeFromList({held->id});
    drain();
    EXPECT_TRUE(log.contains("repairflush: r0.tif left the list with its repair in memory only")) << log.text();
    EXPECT_TRUE(pump([&] { return held->repairOnDisk; }));
}

TEST_F(RemoveRotateTest, QuarterTurnsSinglyAndInBatches) {
    launch();
    auto docs = openFiles(5);
    s->select(docs[0]->id);
    const auto fits = s->fitRequest.get();
    for (int i = 0; i < 4; ++i) s->rotateRight();
    EXPECT_EQ(docs[0]->rotation.get(), 0);
    EXPECT_EQ(s->fitRequest.get(), fits + 4);
    s->rotateLeft();
    EXPECT_EQ(docs[0]->rotation.get(), 270);
    EXPECT_TRUE(docs[0]->undoStack.empty());  // a single turn records no undo

    // In the grid with three selected: those three, each with an undo step.
    s->gridMode = true;
    s->selectedIDs = std::set<std::string>{docs[1]->id, docs[2]->id, docs[3]->id};
    docs[2]->redoStack.push_back(ImageDoc::Undo::Rotation{0});
    const auto before = s->fitRequest.get();
    s->rotateRight();
    EXPECT_EQ(s->statusMessage.get(), "Rotated 3 selected images clockwise (display only).");
    for (int i : {1, 2, 3}) {
        EXPECT_EQ(docs[i]->rotation.get(), 90);
        ASSERT_EQ(docs[i]->undoStack.size(), 1u);
        EXPECT_EQ(std::get<ImageDoc::Undo::Rotation>(docs[i]->undoStack[0]).before, 0);
        EXPECT_TRUE(docs[i]->redoStack.empty());
    }
    EXPECT_EQ(docs[4]->rotation.get(), 0);
    EXPECT_EQ(s->fitRequest.get(), before);  // the open image was left alone

    s->rotateBatch(-90, true);
    EXPECT_EQ(s->statusMessage.get(), "Rotated all 5 images counter-clockwise (display only).");
    EXPECT_EQ(docs[0]->rotation.get(), 180);
    EXPECT_EQ(s->fitRequest.get(), before + 1);

    // The grid's own buttons: an undo step; a fit only for the open image.
    s->rotateDoc(docs[4], 90);
    EXPECT_EQ(docs[4]->rotation.get(), 0);
    EXPECT_EQ(docs[4]->undoStack.size(), 2u);
    EXPECT_EQ(s->fitRequest.get(), before + 1);
    s->rotateDoc(docs[0], 90);
    EXPECT_EQ(s->fitRequest.get(), before + 2);
    EXPECT_TRUE(s->manifestSaveTask.pending());

    EXPECT_EQ(ViewFacet::turned(0, -90), 270);
    EXPECT_EQ(ViewFacet::turned(270, 180), 90);
}
