/*
 * Checks the session manifest as text and as a file: encoding with a fixed key order, decoding
 * that drops damaged parts while keeping the rest, and saving and loading session.json. The text
 * tests pass strings straight to encodeSession and decodeSession, and the StoreTest ones go
 * through the store directory. Saves carry generation numbers, so a late older save can't replace
 * a newer one, and the save queue runs them in the order they were added.
 */
#include "StoreTestSupport.h"
#include "platform/Dispatch.h"
#include "storage/SessionStore.h"

#include <nlohmann/json.hpp>

namespace derodedo {
namespace {

namespace SS = SessionStore;
using testing::StoreTest;

// The span only points into the string, so the string must outlive it. Passing a temporary works
// in these tests because it lives until the end of the decode call's full expression.
std::span<const std::uint8_t> bytesOf(const std::string& s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Sets every field named in the key-order list further down, with values picked to be hard to
// write and read back exactly.
SS::DocRecord fullRecord() {
    SS::DocRecord r;
    r.path = "/Volumes/Film/roll 7/scan_001.tif";
    r.threshold = 0.62;
    r.hasDetection = true;
    r.detectModel = "DustDetector";
    r.hasEdits = true;
    r.cleanedPath = "/tmp/x.tif";
    r.editsCommitted = false;
    r.rotation = 3;
    r.sourceKind = 1;
    r.fineOverride = 2;
    r.ledgerRepair = true;
    r.usedDetection = false;
    // The sum is 0.30000000000000004 as a double, so it survives only if numbers are written with
    // enough digits. The last crop value tests the same thing.
    r.repairThreshold = 0.1 + 0.2;
    r.adjust.emplace(nlohmann::json::parse(R"({"exposure":0.25,"curves":[[0,0],[1,1]],"name":"a\/b"})"));
    r.crop = std::vector<double>{0.1, 0.2, 0.5, 0.6000000000000001};
    r.straighten = -1.5;
    r.exportedPath = "/out/scan_001.jpg";
    r.cleanedW = 6000;
    r.cleanedH = 4000;
    // Larger than 32 bits can hold, as is the file ID below.
    r.fileSize = 123456789012;
    r.fileModified = StoreDate{726000000.123456789};
    r.fileID = 9876543210;
    r.repairLostReason = "the saved repair is gone (x.repair)";
    r.cleanedSize = 42;
    // A negative date value must survive as well.
    r.cleanedModified = StoreDate{-5.5};
    return r;
}

TEST(SessionManifest, EncodesKeysInOrderCompactWithEscapedSlashes) {
    SS::Session s;
    SS::DocRecord r;
    r.path = "/a/b.tif";
    r.threshold = 0.5;
    s.docs.push_back(r);
    s.currentPath = "/a/b.tif";
    s.savedAt = StoreDate{10};
    // Path, threshold and the two flags are written even at their defaults, while optional fields
    // that are not set leave no key at all. The empty session below likewise has only its docs
    // array.
    EXPECT_EQ(SS::encodeSession(s),
              R"({"docs":[{"path":"\/a\/b.tif","threshold":0.5,"hasDetection":false,"hasEdits":false}],)"
              R"("currentPath":"\/a\/b.tif","savedAt":10})");
    SS::Session empty;
    EXPECT_EQ(SS::encodeSession(empty), R"({"docs":[]})");
}

TEST(SessionManifest, FullRecordRoundTripsByteExact) {
    SS::Session s;
    s.docs = {fullRecord(), fullRecord()};
    // Quotes, a tab and a non-ASCII letter all have to be escaped or passed through so that they
    // read back the same.
    s.docs[1].path = "/Volumes/Film/é \"quoted\"\ttab.tif";
    s.currentPath = s.docs[1].path;
    s.savedAt = StoreDate{1e9 / 3};
    auto text = SS::encodeSession(s);
    ASSERT_TRUE(text);
    auto back = SS::decodeSession(bytesOf(*text));
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, s);
    // Comparing the text as well as the values shows that loading and saving again doesn't alter
    // the file.
    EXPECT_EQ(SS::encodeSession(*back), text);
    // The field order of the first record follows the table.
    const std::vector<std::string> order{"path", "threshold", "hasDetection", "detectModel", "hasEdits",
                                         "cleanedPath", "editsCommitted", "rotation", "sourceKind", "fineOverride",
                                         "ledgerRepair", "usedDetection", "repairThreshold", "adjust", "crop",
                                         "straighten", "exportedPath", "cleanedW", "cleanedH", "fileSize",
                                         "fileModified", "fileID", "repairLostReason", "cleanedSize",
                                         "cleanedModified"};
    std::size_t at = 0;
    for (const auto& k : order) {
        // The search resumes at the previous key's position, so each key has to be found at or
        // after the one before it.
        auto pos = text->find("\"" + k + "\":", at);
        ASSERT_NE(pos, std::string::npos) << k;
        at = pos;
    }
}

TEST(SessionManifest, NonFiniteNumbersAreNotWritten) {
    SS::Session s;
    s.docs.push_back(fullRecord());
    // JSON has no way to write NaN, so one such number makes the whole encode return nothing
    // instead of a file that can't be read.
    s.docs[0].threshold = std::nan("");
    EXPECT_FALSE(SS::encodeSession(s));
}

TEST(SessionManifest, ReadingIsStrictOnTypesAndLenientOnPresence) {
    // An unknown key is ignored, a null optional field reads as absent, and 2.0 passes as a whole
    // number while 1.5 does not. A wrong type, a missing required field or a size of
    // 18446744073709551615, too large for a signed 64-bit integer, costs the record. Without a
    // docs array there is nothing to keep, so the whole file is refused.
    struct Case {
        const char* text;
        std::optional<std::size_t> docs;  // none: the file is unreadable
        std::size_t dropped;
    } cases[] = {
        {R"({"docs":[]})", 0, 0},
        {R"({"docs":[{"path":"\/a","threshold":1,"hasDetection":true,"hasEdits":false,"future":{"x":1}}]})", 1, 0},
        {R"({"docs":[{"path":"/a","threshold":1,"hasDetection":true,"hasEdits":false,"adjust":null,"rotation":2.0}]})", 1, 0},
        // One damaged record costs that record only.
        {R"({"docs":[{"path":"a","threshold":1,"hasDetection":true,"hasEdits":false},{"path":"b","threshold":1,"hasDetection":true}]})", 1, 1},
        {R"({"docs":[{"path":"a","threshold":1,"hasDetection":true,"hasEdits":false,"crop":"x"}]})", 0, 1},
        {R"({"docs":[{"path":"a","threshold":"1","hasDetection":true,"hasEdits":false}]})", 0, 1},
        {R"({"docs":[{"path":"a","threshold":1,"hasDetection":1,"hasEdits":false}]})", 0, 1},
        {R"({"docs":[{"path":"a","threshold":1,"hasDetection":true,"hasEdits":false,"rotation":1.5}]})", 0, 1},
        {R"({"docs":[{"path":"a","threshold":1,"hasDetection":true,"hasEdits":false,"adjust":[1]}]})", 0, 1},
        {R"({"docs":[{"path":"a","threshold":1,"hasDetection":true,"hasEdits":false,"crop":[1,null]}]})", 0, 1},
        {R"({"docs":[{"path":"a","threshold":1,"hasDetection":true,"hasEdits":false,"fileSize":18446744073709551615}]})", 0, 1},
        {R"({"docs":[7,{"path":"a","threshold":1,"hasDetection":true,"hasEdits":false}]})", 1, 1},
        // Unreadable as a whole.
        {R"({"docs":{}})", std::nullopt, 0},
        {R"({"currentPath":"a"})", std::nullopt, 0},
        {R"([])", std::nullopt, 0},
        {R"({"docs":[)", std::nullopt, 0},
        {"", std::nullopt, 0},
        {"\xff\xfe", std::nullopt, 0},
    };
    for (const auto& c : cases) {
        // No case expects 99, so a decode that succeeds without setting the count is caught.
        std::size_t dropped = 99;
        auto s = SS::decodeSession(bytesOf(c.text), &dropped);
        ASSERT_EQ(s.has_value(), c.docs.has_value()) << c.text;
        if (s) {
            EXPECT_EQ(s->docs.size(), *c.docs) << c.text;
            EXPECT_EQ(dropped, c.dropped) << c.text;
        }
    }
    auto s = SS::decodeSession(bytesOf(R"({"docs":[],"currentPath":5,"savedAt":"x"})"));
    ASSERT_TRUE(s);  // a damaged top-level field is dropped alone
    EXPECT_FALSE(s->currentPath);
    EXPECT_FALSE(s->savedAt);
}

// The session's name and the view of its current image follow the three
// fields every manifest has; a file without them (all files written before
// they were kept) reads as no name and a fitted view, and a damaged one
// loses only what is damaged.
TEST(SessionManifest, TheNameAndTheViewRoundTripAndOldOrDamagedOnesReadAsNone) {
    SS::Session s;
    s.docs = {fullRecord()};
    s.currentPath = s.docs[0].path;
    s.savedAt = StoreDate{10};
    s.sessionLabel = "Test roll";
    // The second path is not among the session's docs; the list must come back as it was, without
    // being matched against them.
    s.sessionLabelDocs = {s.docs[0].path, "/gone/b.tif"};
    s.view = SS::SessionView{262.5, 1234.25, 87.0 / 3};
    auto text = SS::encodeSession(s);
    ASSERT_TRUE(text);
    EXPECT_NE(text->find(R"("savedAt":10,"sessionLabel":"Test roll","sessionLabelDocs":[)"), std::string::npos);
    EXPECT_NE(text->find(R"("view":{"zoomPercent":262.5,"center":[1234.25,)"), std::string::npos);
    auto back = SS::decodeSession(bytesOf(*text));
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, s);

    // Within the list only the bad element goes: "/a", 3, "/b" leaves two paths. A label of the
    // wrong type takes its list with it, but a bad list leaves the label. The view is kept or
    // dropped as a whole, and needs a numeric zoom above 0 and a center with two numbers.
    struct Case {
        const char* text;
        std::optional<std::string> label;
        std::size_t labelDocs;
        bool view;
    } cases[] = {
        {R"({"docs":[],"currentPath":"\/a"})", std::nullopt, 0, false},
        {R"({"docs":[],"sessionLabel":"R","sessionLabelDocs":["\/a",3,"\/b"]})", "R", 2, false},
        {R"({"docs":[],"sessionLabel":"R","sessionLabelDocs":"\/a"})", "R", 0, false},
        {R"({"docs":[],"sessionLabel":7,"sessionLabelDocs":["\/a"]})", std::nullopt, 0, false},
        {R"({"docs":[],"view":{"zoomPercent":50,"center":[1,2]}})", std::nullopt, 0, true},
        {R"({"docs":[],"view":{"zoomPercent":0,"center":[1,2]}})", std::nullopt, 0, false},
        {R"({"docs":[],"view":{"zoomPercent":50,"center":[1]}})", std::nullopt, 0, false},
        {R"({"docs":[],"view":{"zoomPercent":"50","center":[1,2]}})", std::nullopt, 0, false},
        {R"({"docs":[],"view":[50,1,2]})", std::nullopt, 0, false},
    };
    for (const auto& c : cases) {
        auto read = SS::decodeSession(bytesOf(c.text));
        // None of this damage may make the file unreadable, since its docs array is intact.
        ASSERT_TRUE(read) << c.text;
        EXPECT_EQ(read->sessionLabel, c.label) << c.text;
        EXPECT_EQ(read->sessionLabelDocs.size(), c.labelDocs) << c.text;
        EXPECT_EQ(read->view.has_value(), c.view) << c.text;
    }
}

TEST(SessionManifest, TruncatedFilesNeverThrow) {
    SS::Session s;
    s.docs = {fullRecord(), fullRecord()};
    auto text = *SS::encodeSession(s);
    // Tries every proper prefix, from no bytes up to all but the closing brace. An exception would
    // fail the test, and no prefix may pass for the complete two-record session.
    for (std::size_t n = 0; n < text.size(); ++n) {
        auto part = SS::decodeSession(bytesOf(text.substr(0, n)));
        EXPECT_FALSE(part && part->docs.size() == 2) << n;
    }
}

TEST_F(StoreTest, SaveStampsSavedAtAndLoadReadsItBack) {
    SS::Session s;
    s.docs.push_back(fullRecord());
    // Taken before the save, so that the stamp can't be earlier than it.
    const StoreDate before = StoreDate::now();
    SS::save(s);
    auto back = SS::load();
    ASSERT_TRUE(back);
    ASSERT_TRUE(back->savedAt);
    EXPECT_GE(*back->savedAt, before);
    // Only the docs are compared, because the loaded session has a savedAt that this one was never
    // given.
    EXPECT_EQ(back->docs, s.docs);
    EXPECT_TRUE(std::filesystem::exists(store / "session.json"));
}

TEST_F(StoreTest, LoadOfMissingOrDamagedFileIsNone) {
    // Nothing has been saved in this store yet; the next lines put a cut-off JSON text in place
    // and expect the same answer.
    EXPECT_FALSE(SS::load());
    writeFile(store / "session.json", "{\"docs\":[");
    EXPECT_FALSE(SS::load());
}

TEST_F(StoreTest, OlderGenerationNeverOverwritesNewer) {
    const int g1 = SS::nextSaveGeneration();
    const int g2 = SS::nextSaveGeneration();
    EXPECT_EQ(g2, g1 + 1);
    SS::Session five, four;
    SS::DocRecord r;
    r.path = "five";
    five.docs.push_back(r);
    r.path = "four";
    four.docs.push_back(r);
    // The numbers are counted from g2, so they lie above both that were just handed out. The save
    // with g2 + 2 comes second but is older than g2 + 3, so it must leave the file as it is.
    SS::save(five, g2 + 3);
    SS::save(four, g2 + 2);
    auto back = SS::load();
    ASSERT_TRUE(back);
    EXPECT_EQ(back->docs.at(0).path, "five");
    // A newer generation still writes.
    SS::save(four, g2 + 4);
    EXPECT_EQ(SS::load()->docs.at(0).path, "four");
}

TEST_F(StoreTest, QueuedSavesRunInOrder) {
    for (int i = 0; i < 20; ++i) {
        // The number is taken when the save is queued, not when it runs, so generations rise in
        // queue order. The lambda copies the session and the number because both locals are gone
        // by the time it may run.
        const int g = SS::nextSaveGeneration();
        SS::Session s;
        SS::DocRecord r;
        r.path = std::to_string(i);
        s.docs.push_back(r);
        SS::saveQueue().async([s, g] { SS::save(s, g); });
    }
    // Waits for the queued saves; loading earlier could find an older session or no file.
    SS::saveQueue().drain();
    EXPECT_EQ(SS::load()->docs.at(0).path, "19");
    EXPECT_EQ(SS::saveQueue().label(), "derodedo.session.save");
}

}  // namespace
}  // namespace derodedo
