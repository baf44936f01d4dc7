/*
 * Checks how a document holds its map: in memory, only in the store, or not at all. Assigning a
 * map raises a generation number, and only a save marked with the current number allows
 * evictProbIfSaved to drop the map. probMap then reads it back from SessionStore when asked,
 * unless the stored map is gone or the scan file has changed.
 */
#include "document/ImageDoc.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

using namespace derodedo;
using derodedo::testing::TempDir;

namespace {

// A document of 40 × 25 pixels with a map of 1,000 values saved in the store.
struct Saved {
    TempDir dir;
    std::shared_ptr<ImageDoc> doc;
    ImageDoc::ProbMap map;
    std::string key;

    explicit Saved(bool withFile = false) {
        const auto path = dir / "scan.tif";
        if (withFile) std::ofstream(path) << "pixels";
        doc = ImageDoc::make(path);
        doc->width = 40;
        doc->height = 25;
        std::vector<float> values(1000);
        // A half float has 11 significant bits and i stays below 1024, so the read-back test can
        // compare the values with plain equality.
        for (std::size_t i = 0; i < values.size(); ++i) values[i] = static_cast<float>(i) / 1024.0f;  // exact in the stored half floats
        map = std::make_shared<const std::vector<float>>(std::move(values));
        key = SessionStore::key(path);
        doc->setProbMap(map);
        const auto gen = doc->probGeneration(map);
        EXPECT_EQ(gen, 1);
        EXPECT_TRUE(SessionStore::saveProb(*map, 40, 25, key));
        // Naming the generation ties the save to this map, so a map assigned in between would not
        // count as saved.
        doc->markProbSaved(gen);
    }
    ~Saved() { SessionStore::deleteProb(key); }
};

}  // namespace

TEST(ProbMapTest, ANewDocumentHasNoMapAndDoesNotTouchTheStore) {
    auto d = ImageDoc::make("/nowhere/a.tif");
    EXPECT_FALSE(d->hasProbMap());
    EXPECT_FALSE(d->probInMemory());
    EXPECT_EQ(d->evictProbIfSaved(), 0);
    EXPECT_FALSE(d->probMap());
    EXPECT_FALSE(d->probGeneration(std::make_shared<const std::vector<float>>(4)));
}

TEST(ProbMapTest, ASavedMapIsEvictedAndReadBackTransparently) {
    Saved s;
    // The return value is the memory freed: 1000 floats of 4 bytes.
    EXPECT_EQ(s.doc->evictProbIfSaved(), 4000);
    EXPECT_TRUE(s.doc->hasProbMap());
    EXPECT_FALSE(s.doc->probInMemory());

    auto back = s.doc->probMap();
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, *s.map);
    EXPECT_TRUE(s.doc->probInMemory());
    // The map read back counts as saved: it can go again without a new save.
    EXPECT_EQ(s.doc->evictProbIfSaved(), 4000);
    // The test's own pointer keeps the values alive, but the document let go of them in the
    // eviction, so they have no generation.
    EXPECT_EQ(s.doc->probGeneration(back), std::nullopt);  // no longer held
    EXPECT_TRUE(s.doc->probMap());
}

TEST(ProbMapTest, OnlyTheCurrentGenerationIsMarkedSaved) {
    Saved s;
    auto b = std::make_shared<const std::vector<float>>(1000, 0.5f);
    s.doc->setProbMap(b);
    EXPECT_EQ(s.doc->probGeneration(b), 2);
    // Generation 2 is current. If 1 were accepted, b could be dropped while the store holds only
    // the older values.
    s.doc->markProbSaved(1);  // the old map's save arrives late
    EXPECT_EQ(s.doc->evictProbIfSaved(), 0);
    // This is what probGeneration gives for a map the document does not hold, and marking it
    // changes nothing.
    s.doc->markProbSaved(std::nullopt);
    EXPECT_EQ(s.doc->evictProbIfSaved(), 0);

    // Identity, not equal values.
    auto copy = std::make_shared<const std::vector<float>>(*b);
    EXPECT_EQ(s.doc->probGeneration(copy), std::nullopt);

    // Assigning none raises the generation too.
    s.doc->setProbMap(ImageDoc::ProbMap{});
    EXPECT_FALSE(s.doc->hasProbMap());
    s.doc->setProbMap(b);
    // The fixture's map was 1, b was 2, the empty assignment 3, and b again is 4.
    EXPECT_EQ(s.doc->probGeneration(b), 4);
}

TEST(ProbMapTest, AMissingStoredMapIsReportedOnceAndNotRetried) {
    Saved s;
    ASSERT_EQ(s.doc->evictProbIfSaved(), 4000);
    SessionStore::deleteProb(s.key);
    // The failed read ends the claim: hasProbMap was true after the eviction and is false from
    // here on.
    EXPECT_FALSE(s.doc->probMap());
    EXPECT_FALSE(s.doc->hasProbMap());
    // Even with a map back in the store, the document does not look again.
    ASSERT_TRUE(SessionStore::saveProb(*s.map, 40, 25, s.key));
    EXPECT_FALSE(s.doc->probMap());
}

TEST(ProbMapTest, AMapOfAFileThatChangedWhileEvictedIsNotReadBack) {
    // A real file is needed so that there is something to change. The stored map itself stays
    // intact under its key, so the refusal comes from the edited scan.
    Saved s(true);
    ASSERT_EQ(s.doc->evictProbIfSaved(), 4000);
    std::ofstream(s.doc->url, std::ios::app) << " edited elsewhere";
    EXPECT_FALSE(s.doc->probMap());
    EXPECT_FALSE(s.doc->hasProbMap());
}

TEST(ProbMapTest, ConcurrentReadersShareOneReload) {
    Saved s;
    ASSERT_EQ(s.doc->evictProbIfSaved(), 4000);
    std::vector<ImageDoc::ProbMap> seen(8);
    std::vector<std::thread> readers;
    // The vector has its full size before the threads start and each thread writes only its own
    // slot, so the slots need no lock.
    for (std::size_t i = 0; i < seen.size(); ++i) readers.emplace_back([&, i] { seen[i] = s.doc->probMap(); });
    for (auto& t : readers) t.join();
    // Without this check, eight failed reads would pass as equal null pointers.
    ASSERT_TRUE(seen[0]);
    for (const auto& m : seen) EXPECT_EQ(m.get(), seen[0].get());
}

TEST(ProbMapTest, AMapAssignedWhileEvictedReplacesTheStoredOne) {
    Saved s;
    ASSERT_EQ(s.doc->evictProbIfSaved(), 4000);
    auto fresh = std::make_shared<const std::vector<float>>(1000, 0.25f);
    s.doc->setProbMap(fresh);
    EXPECT_EQ(s.doc->probMap().get(), fresh.get());
    // The store still holds the older map, so dropping the fresh one would lose it.
    EXPECT_EQ(s.doc->evictProbIfSaved(), 0);  // not saved yet
}
