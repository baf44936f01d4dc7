// Committing the hand corrections of chosen images for training, on real
// scans: refusals, the question, one run through every kind of image with
// its summary, evictions and a single completion, and the developer corpus
// with a census frame among the images.

#include "SessionFixture.h"

#include "contribute/CorrectionStore.h"
#include "platform/UserDefaults.h"

#include <fstream>

using namespace derodedo;
using namespace derodedo::testing;
namespace fs = std::filesystem;

namespace {

constexpr int W = 64, H = 48;  // writeScan's default size

class CommitTest : public SessionTest {
protected:
    std::vector<DocRef> openScans(const std::vector<std::string>& names) {
        std::vector<fs::path> files;
        for (const auto& n : names) files.push_back(writeScan(n));
        openAndSelect(files);
        return s->docs.get();
    }
    // Hand marks: `added` pixels brushed as dust from the top-left on.
    static void brush(const DocRef& d, std::size_t added) {
        d->userMask = std::vector<std::uint8_t>(W * H, 0);
        for (std::size_t i = 0; i < added; ++i) (*d->userMask)[i] = 1;
        d->hasEdits = true;
        d->editsCommitted = false;
    }
    void selectAll() {
        std::set<std::string> ids;
        for (const auto& d : s->docs.get()) ids.insert(d->id);
        s->selectedIDs = ids;
    }
    // Runs a commit of the selection and waits for its end.
    int commit(std::optional<std::set<std::string>> ids = std::nullopt) {
        int completions = 0;
        s->contributeSelected(ids, [&completions] { ++completions; });
        EXPECT_TRUE(pump([&] { return !s->committingCorrections.get(); }));
        loop.settle();
        return completions;
    }
    static std::string bytesOf(const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
};

}  // namespace

TEST_F(CommitTest, RefusalsAndTheQuestion) {
    launch();
    auto docs = openScans({"a.tif", "b.tif", "c.tif"});

    // Contributing off, no developer corpus.
    EXPECT_EQ(commit(), 1);
    EXPECT_EQ(s->statusMessage.get(), "Turn on \u201CContribute Corrections\u201D in Settings (Ctrl+,) first.");
    EXPECT_TRUE(log.contains("commit: refused\u2014contribute off and no dev corpus"));

    // A run in progress: only the completion.
    s->contributeTrainingData = true;
    s->committingCorrections = true;
    s->statusMessage = "before";
    int completions = 0;
    s->contributeSelected(std::nullopt, [&] { ++completions; });
    EXPECT_EQ(completions, 1);
    EXPECT_EQ(s->statusMessage.get(), "before");
    s->committingCorrections = false;

    // Nothing with uncommitted hand edits.
    EXPECT_EQ(commit(), 1);
    EXPECT_EQ(s->statusMessage.get(),
              "No brush-edited images in the selection\u2014corrections are your added/erased marks.");

    // Three selected, one already committed; the tour's sample is left out.
    for (const auto& d : docs) brush(d, 10);
    docs[2]->editsCommitted = true;
    auto sample = ImageDoc::make(writeScan("sample.jpg"));
    sample->isSample = true;
    sample->hasEdits = true, sample->editsCommitted = false;
    s->docs.modify([&](auto& list) { list.push_back(sample); });
    selectAll();
    alerts->script.push_back(answer(1));
    EXPECT_EQ(commit(), 1);
    ASSERT_EQ(alerts->shown.size(), 1u);
    EXPECT_EQ(alerts->shown[0].message, "Commit 2 images for training?");
    EXPECT_EQ(alerts->shown[0].informativeText,
              "This sends the corrections from 2 selected images (1 already-committed image will be skipped). Only "
              "the current image is committed if you select just it.");
    EXPECT_EQ(alerts->shown[0].buttons, (std::vector<std::string>{"Commit 2", "Cancel"}));
    EXPECT_EQ(s->statusMessage.get(), "Nothing committed.");
    EXPECT_TRUE(log.contains("commit: skipping 1 frame(s) already committed"));
    EXPECT_TRUE(log.contains("commit: 2 of 3 selected have uncommitted edits; dev=false contribute=true"));

    // Identifiers given (export, quit) are never asked about; one image
    // selected means the current image alone.
    EXPECT_EQ(commit(std::set<std::string>{docs[0]->id, docs[1]->id}), 1);
    s->selectedIDs = std::set<std::string>{docs[1]->id};
    EXPECT_EQ(commit(), 1);
    EXPECT_EQ(alerts->shown.size(), 1u);
    EXPECT_TRUE(log.contains("commit: 0 of 1 selected have uncommitted edits"));  // a, current, went above
}

TEST_F(CommitTest, ARunThroughEveryKindOfImage) {
    launch();
    auto docs = openScans({"saved.tif", "large.tif", "answers.tif", "unreadable.tif", "done.tif", "bare.tif"});
    const DocRef saved = docs[0], large = docs[1], answers = docs[2], unreadable = docs[3], done = docs[4],
                 bare = docs[5];
    std::map<std::string, std::string> before;
    for (const auto& d : docs) before[d->name()] = bytesOf(d->url);
    s->contributeTrainingData = true;

    brush(saved, 10);                         // the current image
    brush(large, std::size_t(W * H * 0.06));  // over 5 % added
    answers->hasEdits = true, answers->editsCommitted = false;
    VetoedMark overruled;
    overruled.box = {2, 2, 4, 4};
    overruled.px = {2 * W + 2, 2 * W + 3, 3 * W + 2};
    overruled.confirmed = false;  // the user had it repaired after all
    answers->vetoed = std::vector<VetoedMark>{overruled};
    answers->verdictsUnsent = true;
    brush(unreadable, 10);
    unreadable->hasDetection = true;  // but no map was ever stored
    brush(done, 10);
    done->editsCommitted = true;
    bare->hasEdits = true, bare->editsCommitted = false;  // edits said, no marks anywhere
    selectAll();
    const auto uploads = s->correctionUploadRequests;

    alerts->script.push_back(answer(0));
    EXPECT_EQ(commit(), 1);
    EXPECT_EQ(alerts->shown.back().buttons[0], "Commit 5");
    EXPECT_EQ(s->statusMessage.get(),
              "Committed 2 corrections for training\u2014uploading. Nothing written to your files. (1 skipped: "
              "brushed area too large to be dust.) (1 skipped: the saved detection couldn't be read\u2014re-run Detect "
              "and commit again.) Not saved: bare.tif: no edits to send.");
    EXPECT_EQ(s->correctionUploadRequests, uploads + 1);

    EXPECT_TRUE(saved->editsCommitted && saved->lastCommitSaved);
    EXPECT_TRUE(large->editsCommitted && !large->lastCommitSaved);
    EXPECT_TRUE(answers->editsCommitted && answers->lastCommitSaved);
    EXPECT_FALSE(answers->verdictsUnsent);
    EXPECT_FALSE(unreadable->editsCommitted);
    EXPECT_FALSE(bare->editsCommitted);
    EXPECT_TRUE(log.contains("commit: large.tif skipped\u2014brushed coverage 6.0% too large"));
    EXPECT_TRUE(log.contains("commit: bare.tif skipped\u2014scan=true userMask=false"));

    // Two samples; the answers went as an all-clear layer with the overruled
    // mark folded in as added dust.
    EXPECT_EQ(CorrectionStore::count(), 2);
    EXPECT_EQ(s->correctionCount.get(), 2);
    std::ifstream record(CorrectionStore::directory() / (CorrectionStore::sampleName(answers->url) + ".json"));
    auto meta = CorrectionStore::metaFromJSON({std::istreambuf_iterator<char>(record), {}});
    ASSERT_TRUE(meta);
    EXPECT_EQ(meta->addedPixels, 3);
    ASSERT_TRUE(meta->secondLook);
    EXPECT_EQ(meta->secondLook->at(0).verdict, "dust");

    // The pixels of every image but the current one are let go once tried;
    // an image with nothing to send keeps what it loaded.
    EXPECT_TRUE(saved->scan);
    EXPECT_FALSE(large->scan || answers->scan || unreadable->scan);
    EXPECT_TRUE(bare->scan);
    EXPECT_FALSE(done->scan);  // never loaded
    for (const auto& d : docs) EXPECT_EQ(bytesOf(d->url), before[d->name()]) << d->name();
    drain();
}

TEST_F(CommitTest, TheDeveloperCorpusTakesFullResolutionPairsAndCensusFramesStayOut) {
    const fs::path corpus = dir.path() / "dev" / "corpus";
    store->set("devDirectMode", true);
    store->set("devCorpusPath", corpus.string());
    launch();
    auto docs = openScans({"film.tif", "census.tif"});
    brush(docs[0], 10);
    brush(docs[1], 10);
    docs[1]->isCensus = true;
    selectAll();
    alerts->script.push_back(answer(0));
    EXPECT_EQ(commit(), 1);
    EXPECT_EQ(s->statusMessage.get(), "DEV\u20141 full-res pair \u2192 corpus.");
    EXPECT_TRUE(fs::exists(corpus / "dirty" / "film-dev.jpg"));
    EXPECT_TRUE(fs::exists(dir.path() / "dev" / "processed" / "masks" / "film-dev.png"));
    EXPECT_FALSE(fs::exists(corpus / "dirty" / "census-dev.jpg"));
    EXPECT_EQ(CorrectionStore::count(), 0);
    ASSERT_TRUE(pump([&] { return s->corpusStems->contains("film-dev"); }));

    // The census frame's marks go to the census folder after the debounce.
    loop.advance(1.0);
    ASSERT_TRUE(pump([&] { return fs::exists(dir.path() / "dev" / "census" / "census_gt.png"); }));
    EXPECT_FALSE(docs[1]->lastCommitSaved);
    drain();
}
