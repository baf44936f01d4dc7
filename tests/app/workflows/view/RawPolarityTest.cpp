// Raw polarity: which images switch, the question when work would be lost,
// one polarity file that cannot be written, and what a raw coming back
// from a host keeps of its stored work. The raw files are never decoded.

#include "SessionFixture.h"

#include "rawdng/DNGRepair.h"
#include "storage/FileOps.h"

using namespace derodedo;
using namespace derodedo::testing;
namespace fs = std::filesystem;

namespace {

class RawPolarityTest : public SessionTest {
protected:
    fs::path raw(const std::string& name) {
        const fs::path p = dir.path() / "scans" / name;
        fs::create_directories(p.parent_path());
        std::ofstream(p) << "II*";
        return p;
    }
    void selectOnly(std::vector<DocRef> docs) {
        std::set<std::string> ids;
        for (const auto& d : docs) ids.insert(d->id);
        s->selectedIDs = ids;
    }
    static void put(const fs::path& url, const std::string& suffix, const std::string& text = "x") {
        storefs::writeAtomically(SessionStore::payloadURL(SessionStore::key(url), suffix), text);
    }
    static bool has(const fs::path& url, const std::string& suffix) {
        return storefs::exists(SessionStore::payloadURL(SessionStore::key(url), suffix));
    }
    ~RawPolarityTest() override { DNGRepair::hostRenderLookup.reset(); }
};

}  // namespace

TEST_F(RawPolarityTest, OnlyRawImagesShowingTheOtherPolaritySwitchAndWorkIsAskedAbout) {
    launch();
    auto a = raw("a.dng"), b = raw("b.dng");
    auto jpeg = writeScan("c.jpg");
    put(b, "rawpolarity", "positive");
    put(a, "rawview", R"({"positive": false})");
    ASSERT_TRUE(DNGRepair::showsPositive(b)) << DNGRepair::polarityFile(b) << fs::exists(DNGRepair::polarityFile(b));
    // Into the list as they are, none selected or loaded.
    s->docs.modify([&](auto& list) {
        for (const auto& f : {a, b, jpeg}) list.push_back(ImageDoc::make(f));
    });
    auto docs = s->docs.get();
    for (const auto& d : docs) d->rawPositive = std::nullopt;  // not known until viewed

    // Already negative: nothing at all.
    selectOnly({docs[0]});
    s->setRawPolarity(ViewFacet::Polarity::negative);
    EXPECT_TRUE(alerts->shown.empty());

    selectOnly(docs);
    // Of the three only a.dng switches; no work, no question; single forms.
    s->setRawPolarity(ViewFacet::Polarity::positive);
    EXPECT_TRUE(alerts->shown.empty());
    EXPECT_EQ(s->statusMessage.get(), "a.dng shows as a positive.");
    EXPECT_TRUE(DNGRepair::showsPositive(a));
    EXPECT_EQ(docs[0]->rawPositive.get(), true);
    EXPECT_FALSE(has(a, "rawview"));  // the view goes: decoded afresh
    EXPECT_EQ(*storefs::readAll(DNGRepair::polarityFile(a)), std::vector<std::uint8_t>({'p', 'o', 's', 'i', 't', 'i', 'v', 'e'}));

    // A brush mark: asked first; Cancel leaves it and steps the tick.
    docs[0]->hasEdits = true;
    const auto tick = s->rawPolarityTick.get();
    alerts->script.push_back(AlertAnswer{1, false, {}, {}, 0});
    s->setRawPolarity(ViewFacet::Polarity::negative);
    ASSERT_EQ(alerts->shown.size(), 1u);
    EXPECT_EQ(alerts->shown[0].message, "Show 2 images as negatives?");
    EXPECT_EQ(alerts->shown[0].buttons, (std::vector<std::string>{"Show as Negative", "Cancel"}));
    EXPECT_FALSE(alerts->shown[0].suppressionCheckbox);
    EXPECT_EQ(s->rawPolarityTick.get(), tick + 1);
    EXPECT_TRUE(docs[0]->hasEdits);

    // Busy: refused.
    s->detecting = true;
    s->setRawPolarity(ViewFacet::Polarity::negative);
    EXPECT_EQ(s->statusMessage.get(), "Finish or cancel the running operation first");
    EXPECT_EQ(s->rawPolarityTick.get(), tick + 2);
    s->detecting = false;

    // One of two polarity files cannot be written: the other switches.
    scratchRemove(DNGRepair::polarityFile(b));
    fs::create_directories(DNGRepair::polarityFile(b) / "blocked");
    docs[1]->rawPositive = true;  // as shown
    pendCorrection(a);
    s->setRawPolarity(ViewFacet::Polarity::negative);
    EXPECT_NE(alerts->shown[1].informativeText.find("\n\nCorrections saved for training from this work will be withdrawn too."),
              std::string::npos);
    EXPECT_EQ(alerts->shown.back().message, "Could not save that choice for 1 of 2 images. Those images were not changed.");
    EXPECT_FALSE(DNGRepair::showsPositive(a));
    EXPECT_FALSE(docs[0]->hasEdits);
    EXPECT_EQ(docs[1]->rawPositive.get(), true);
    EXPECT_TRUE(log.contains("dng: b.dng: the choice could not be saved: "));
    EXPECT_EQ(s->rawPolarityTick.get(), tick + 3);
    // The choice outlives both resets.
    s->resetDocs({docs[0]->id});
    EXPECT_TRUE(has(a, "rawpolarity"));
    drain();
}

TEST_F(RawPolarityTest, ARawBackFromTheHostKeepsHealsOrStartsOverOnItsRender) {
    launch();
    auto a = raw("h.dng");
    EXPECT_EQ(ViewFacet::freshenForHostRender(a), ViewFacet::HostRenderFreshen::none);  // no render
    DNGRepair::hostRenderLookup.set([](const fs::path&) { return std::optional<fs::path>("/render.tif"); });
    EXPECT_EQ(ViewFacet::freshenForHostRender(a), ViewFacet::HostRenderFreshen::none);  // nothing stored
    EXPECT_EQ(ViewFacet::freshenForHostRender(writeScan("n.tif")), ViewFacet::HostRenderFreshen::none);

    put(a, "ledger");
    put(a, "prob");
    EXPECT_EQ(ViewFacet::freshenForHostRender(a), ViewFacet::HostRenderFreshen::keptHandWork);
    EXPECT_TRUE(log.contains("handoff: h.dng has heals; keeps its view and marks"));
    EXPECT_TRUE(has(a, "prob"));

    scratchRemove(SessionStore::payloadURL(SessionStore::key(a), "ledger"));
    put(a, "mask");
    EXPECT_EQ(ViewFacet::freshenForHostRender(a), ViewFacet::HostRenderFreshen::startedOver);
    EXPECT_FALSE(has(a, "prob"));
    EXPECT_TRUE(has(a, "mask"));
    EXPECT_TRUE(log.contains("handoff: h.dng takes the host's render, brush work kept (dropped prob)"));

    scratchRemove(SessionStore::payloadURL(SessionStore::key(a), "mask"));
    put(a, "rawview", "{}");
    EXPECT_EQ(ViewFacet::freshenForHostRender(a), ViewFacet::HostRenderFreshen::startedOver);
    EXPECT_TRUE(log.contains("handoff: h.dng starts over on the host's render (dropped rawview)"));
    EXPECT_FALSE(has(a, "rawview"));
}
