// The usage counters in virtual time: one write per burst, the file's exact
// shape, an unreadable file set aside, the hook idle until the launch
// installs it, counts written at quit; and the work timings.

#include "SessionFixture.h"

#include "app/workflows/app/Timings.h"
#include "app/workflows/contribute/Usage.h"
#include "platform/DebugLog.h"
#include "platform/Paths.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cmath>
#include <fstream>
#include <limits>
#include <sstream>
#include "Scratch.h"

using derodedo::testing::scratchRemove;

namespace fs = std::filesystem;

namespace derodedo::testing {
namespace {

// Whole UTC days since the Unix epoch. The integer division drops the time of day, so 86400 s and
// 172799 s both give 1.
std::int64_t today() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
               .count() /
           86400;
}

// Binary mode keeps the bytes as they are on disk, which the exact text comparisons below rely on.
// A file that cannot be opened reads as an empty string.
std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// The counters and the hook are static and outlive a test, so both are cleared on either side of
// each one. Otherwise counts from one test would show up in the next.
class UsageTest : public SessionTest {
protected:
    void SetUp() override {
        SessionTest::SetUp();
        Usage::forgetShared();
        usageHook = nullptr;
    }
    void TearDown() override {
        usageHook = nullptr;
        Usage::forgetShared();
        SessionTest::TearDown();
    }
    fs::path file() const { return Usage::file(); }
};

TEST_F(UsageTest, ABurstIsWrittenOnceFiveSecondsAfterItsFirstBump) {
    ASSERT_EQ(file().parent_path(), paths::appSupport());
    // Twenty bumps 0.24 s apart take 4.8 s. The advance after the loop brings the clock to 4.99 s
    // after the first bump, and the next one to 5.01 s. If each bump restarted the wait, the last
    // one, at 4.56 s, would hold the write back until 9.56 s.
    for (int i = 0; i < 20; ++i) {
        Usage::bump("detect.runs");
        loop.advance(0.24);
    }
    loop.advance(4.99 - 20 * 0.24);
    EXPECT_FALSE(fs::exists(file()));
    loop.advance(0.02);
    ASSERT_TRUE(fs::exists(file()));
    EXPECT_EQ(nlohmann::json::parse(read(file()))["detect.runs"], 20);

    // Taken away, the file comes back only with the next burst's save.
    scratchRemove(file());
    loop.advance(0.99);  // 6 s after the first bump
    Usage::bump("heal.px", 1500);
    loop.advance(4.99);
    EXPECT_FALSE(fs::exists(file()));
    loop.advance(0.02);
    ASSERT_TRUE(fs::exists(file()));
    const auto saved = nlohmann::json::parse(read(file()));
    // The file holding this count was deleted, so the 20 can only come from the counters in
    // memory: a save writes all of them, not just the latest burst.
    EXPECT_EQ(saved["detect.runs"], 20);
    EXPECT_EQ(saved["heal.px"], 1500);
    // Never a temporary file that looks like a store.
    for (const auto& e : fs::directory_iterator(file().parent_path()))
        if (e.path() != file()) { EXPECT_NE(e.path().extension(), ".json") << e.path(); }
}

TEST_F(UsageTest, ALaunchCountsItselfInstallsTheHookAndWritesTheExactShape) {
    launch();
    // Before the restore nothing has filled the hook: what comes through it
    // is lost.
    EXPECT_FALSE(usageHook);
    s->restoreSession();
    ASSERT_TRUE(usageHook);
    usageHook("perf.stall1s");
    // The two parts are joined with a dot, giving the key "thr.0.5".
    Usage::tally("thr", "0.5");
    EXPECT_EQ(Usage::shared().counters.get(),
              (Usage::Counters{{"launches", 1}, {"meta.firstDay", today()}, {"perf.stall1s", 1}, {"thr.0.5", 1}}));
    loop.advance(5);
    // Compared as raw text, not parsed, so key order, spacing and a trailing newline all matter.
    EXPECT_EQ(read(file()), R"({"launches":1,"meta.firstDay":)" + std::to_string(today()) +
                                R"(,"perf.stall1s":1,"thr.0.5":1})");

    // The next launch reads them back.
    Usage::forgetShared();
    // With the shared counters forgotten, this bump has to load the file first: the saved 1 plus 1
    // gives 2.
    Usage::bump("launches");
    EXPECT_EQ(Usage::shared().counters->at("launches"), 2);
}

TEST_F(UsageTest, AnUnreadableFileIsSetAsideBeforeItIsReplaced) {
    // Broken syntax, a top level that is no object, then values that are not integers. The last is
    // an integer, but beyond the signed 64-bit maximum of 9223372036854775807.
    const std::vector<std::string> unreadable = {"{broken", "[1,2]", R"({"a":1.5})", R"({"a":"1"})", R"({"a":true})",
                                                 R"({"a":18446744073709551615})"};
    for (const auto& text : unreadable) {
        SCOPED_TRACE(text);
        Usage::forgetShared();
        // Appending changes a path in place, hence the copy. Removing the last round's set-aside
        // file makes sure the one read below was made in this round.
        scratchRemove(fs::path(file()) += ".bad");
        // The temporary stream closes at the end of this statement, so the text is on disk before
        // the bump loads it.
        std::ofstream(file()) << text;
        Usage::bump("export.frames", 3);
        // Checked before the clock moves: the file is set aside when the counters load, not when
        // the save falls due.
        EXPECT_EQ(read(fs::path(file()) += ".bad"), text);
        loop.advance(5);
        EXPECT_EQ(read(file()), R"({"export.frames":3,"meta.firstDay":)" + std::to_string(today()) + "}");
    }
    EXPECT_TRUE(log.contains("usage: usage.json is unreadable\u2014set aside as usage.json.bad"));

    // The file's own shape comes back as it was, members in any order.
    Usage::forgetShared();
    // The stored first day, 20089, must survive the load and not be replaced by today.
    std::ofstream(file()) << R"({"launches":3,"meta.firstDay":20089,"detect.runs":12})";
    EXPECT_EQ(Usage::shared().counters.get(),
              (Usage::Counters{{"launches", 3}, {"meta.firstDay", 20089}, {"detect.runs", 12}}));
}

TEST_F(UsageTest, CountsOfTheLastSecondsAreWrittenAtQuit) {
    launch();
    Usage::bump("export.saveback");
    // The test does not advance the clock after the bump, so the write checked below is due to
    // quitting, not to the five-second wait.
    EXPECT_EQ(s->requestQuit(false), WriteBackFacet::QuitReply::now);
    ASSERT_TRUE(terminates());
    ASSERT_TRUE(fs::exists(file()));
    EXPECT_EQ(nlohmann::json::parse(read(file()))["export.saveback"], 1);
}

// ---- Timings

TEST(TimingsTest, Cases) {
    TempDir dir;
    UserDefaults store(dir / "defaults.json");
    using K = Timings::Kind;
    const double inf = std::numeric_limits<double>::infinity();
    std::vector<double> fortyFive, last40;
    for (int i = 1; i <= 45; ++i) fortyFive.push_back(i);
    // 7 to 45 is 39 values, and the new recording of 2 makes 40: of 46 samples the six oldest drop
    // out. Sorted, the 20th and 21st are 25 and 26, hence the median of 25.5.
    for (int i = 7; i <= 45; ++i) last40.push_back(i);
    last40.push_back(2);
    struct Record {
        double seconds;
        std::int64_t pixels;
    };
    struct Case {
        const char* what;
        std::optional<nlohmann::json> stored;
        std::vector<Record> records;
        std::vector<double> samples;
        std::optional<double> median;
    };
    std::vector<Record> fortyOne;
    // At one megapixel each, the sample equals the seconds. Of 1 to 41 the first drops out, and
    // the middle pair 21 and 22 gives 21.5.
    for (int i = 1; i <= 41; ++i) fortyOne.push_back({static_cast<double>(i), 1'000'000});
    std::vector<double> without1;
    for (int i = 2; i <= 41; ++i) without1.push_back(i);
    // A sample is seconds per megapixel: 12 s over 24 megapixels is 0.5, and 3 s over 2 is 1.5.
    // Zero, negative, infinite and NaN input leaves the stored list alone.
    const std::vector<Case> cases = {
        {"24 megapixels in 12 s", std::nullopt, {{12, 6000 * 4000}}, {0.5}, 0.5},
        {"nothing stored for bad input", nlohmann::json::array({1.0}),
         {{1, 0}, {0, 100}, {-1, 100}, {inf, 100}, {std::nan(""), 100}}, {1.0}, 1.0},
        {"41 recordings keep the newest 40", std::nullopt, fortyOne, without1, 21.5},
        {"a list of 45 is cut at the next recording", nlohmann::json(fortyFive), {{2, 1'000'000}}, last40, 25.5},
        {"a text element empties the list", nlohmann::json{1.0, "x"}, {}, {}, std::nullopt},
        {"and the next recording starts afresh", nlohmann::json{1.0, "x"}, {{3, 2'000'000}}, {1.5}, 1.5},
        {"median of three", nlohmann::json{3, 1, 2}, {}, {3, 1, 2}, 2},
        {"median of four", nlohmann::json{4, 1, 3, 2}, {}, {4, 1, 3, 2}, 2.5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Timings::reset(store);
        if (c.stored) store.setJSON(Timings::key(K::detect), *c.stored);
        for (const auto& r : c.records) Timings::record(store, K::detect, r.seconds, r.pixels);
        // Samples keep their stored order, while the median goes by size: 4, 1, 3, 2 gives (2 + 3)
        // / 2 = 2.5.
        EXPECT_EQ(Timings::samples(store, K::detect), c.samples);
        EXPECT_EQ(Timings::median(store, K::detect), c.median);
        // Each kind has its own list, so detect recordings must not appear under repair.
        EXPECT_TRUE(Timings::samples(store, K::repair).empty());
    }
    // Gives repair a sample too, so that the reset below has both kinds to clear; detect still
    // holds the last case's four.
    Timings::record(store, K::repair, 1, 1'000'000);
    EXPECT_EQ(Timings::key(K::repair), "timings.repair");
    EXPECT_TRUE(store.has("timings.repair"));
    Timings::reset(store);
    EXPECT_EQ(Timings::median(store, K::detect), std::nullopt);
    EXPECT_EQ(Timings::median(store, K::repair), std::nullopt);
}

}  // namespace
}  // namespace derodedo::testing
