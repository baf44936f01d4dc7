// When a notice from the manifest is due, how versions compare, and how a
// due notice reaches the interface.

#include "models/FeedNotice.h"

#include "platform/MainLoop.h"
#include "platform/UserDefaults.h"

#include "TestSupport.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace derodedo;
using derodedo::testing::TempDir;

namespace {

// 2025-03-10 12:00:00 UTC.
const auto noon = std::chrono::system_clock::time_point(std::chrono::seconds(1741608000));

// The initialisers run in the order id, text, below, until, platform. With the last three unset,
// only the text and the list of ids already shown can hold this notice back, so each test sets
// just the condition it is about.
FeedNotice notice() { return {"n1", "Hello", std::nullopt, std::nullopt, std::nullopt}; }

}  // namespace

// older(a, b) is a strict "less than", so equal versions give false both ways round, as the pair
// "2.0" and "2" shows: a missing number counts as 0.
TEST(FeedNotice, VersionsCompareNumberByNumber) {
    struct Case {
        const char* a;
        const char* b;
        bool older;
    };
    // Numbers are compared as numbers: "1.10" is newer than "1.9" because 10 > 9, though a text
    // comparison would say the opposite. "1.4.2 (57)" is older than "1.5" at the second number, 4
    // < 5, so what follows it no longer matters. Text without a number reads as 0, hence "abc" is
    // older than "0.1" but not older than "0".
    for (const Case& c : {Case{"1.4.2 (57)", "1.5", true}, Case{"1.5", "1.4.2 (57)", false},
                          Case{"1.10", "1.9", false}, Case{"1.9", "1.10", true}, Case{"2.0", "2", false},
                          Case{"2", "2.0", false}, Case{"v2", "3", true}, Case{"v2", "2", false},
                          Case{"abc", "0.1", true}, Case{"abc", "0", false}, Case{"", "0", false},
                          Case{"2.9.1", "3.0", true}, Case{"3.0", "3.0", false}, Case{"1..2", "1.3", true},
                          Case{"99999999999999999999", "1", true},  // too large for 64 bits: reads as 0
                          Case{"0.1.0", "0.2", true}})
        EXPECT_EQ(FeedNotice::older(c.a, c.b), c.older) << c.a << " < " << c.b;
}

TEST(FeedNotice, WhenANoticeIsDue) {
    TempDir dir;
    UserDefaults defaults(dir / "d.json");
    // The one id on record as shown. Only the "already shown" row takes this id; the others keep
    // "n1" and so pass that condition.
    defaults.setStringArray(FeedNotice::shownKey, {"old"});
    struct Case {
        const char* name;
        FeedNotice notice;
        std::string appVersion;
        bool applies;
    };
    // Returns a changed copy of the plain notice, so no row can affect another.
    auto with = [](auto change) {
        FeedNotice n = notice();
        change(n);
        return n;
    };
    // A condition that can't be read does not hold a notice back: "next week", "09/03/2025" and 30
    // February all count as no end date. An empty build version reads as 0, so it lies below
    // "0.5". The platform rows expect the tests to run on Linux.
    const std::vector<Case> table = {
        {"plain", notice(), "0.1.0", true},
        {"this platform in any case", with([](FeedNotice& n) { n.platform = "Linux"; }), "0.1.0", true},
        {"another platform", with([](FeedNotice& n) { n.platform = "mac"; }), "0.1.0", false},
        {"already shown", with([](FeedNotice& n) { n.id = "old"; }), "0.1.0", false},
        {"until today", with([](FeedNotice& n) { n.until = "2025-03-10"; }), "0.1.0", true},
        {"until yesterday", with([](FeedNotice& n) { n.until = "2025-03-09"; }), "0.1.0", false},
        {"until not a date", with([](FeedNotice& n) { n.until = "next week"; }), "0.1.0", true},
        {"until in another order", with([](FeedNotice& n) { n.until = "09/03/2025"; }), "0.1.0", true},
        {"until a day that does not exist", with([](FeedNotice& n) { n.until = "2025-02-30"; }), "0.1.0", true},
        {"below, older build", with([](FeedNotice& n) { n.below = "3.0"; }), "2.9.1", true},
        {"below, same build", with([](FeedNotice& n) { n.below = "3.0"; }), "3.0", false},
        {"below, no build version", with([](FeedNotice& n) { n.below = "0.5"; }), "", true},
        {"empty text", with([](FeedNotice& n) { n.text.clear(); }), "0.1.0", false},
    };
    for (const Case& c : table) EXPECT_EQ(c.notice.applies(defaults, noon, c.appVersion), c.applies) << c.name;

    // Due to the very end of its day in UTC.
    const FeedNotice lastDay = with([](FeedNotice& n) { n.until = "2025-03-10"; });
    // This is noon plus 43200 seconds, which is midnight at the start of 11 March. That instant
    // itself still counts as the last day; one second later the notice is over.
    EXPECT_TRUE(lastDay.applies(defaults, std::chrono::system_clock::time_point(std::chrono::seconds(1741651200)),
                                "0.1.0"));
    EXPECT_FALSE(lastDay.applies(
        defaults, std::chrono::system_clock::time_point(std::chrono::seconds(1741651201)), "0.1.0"));
}

TEST(FeedNotice, DecodesOnlyItsShape) {
    // The unknown key "extra" is ignored, so a manifest may gain keys without older builds losing
    // the notice.
    auto n = FeedNotice::decode(nlohmann::json::parse(
        R"({"id":"a","text":"b","below":"2.0","until":"2025-01-01","platform":"linux","extra":1})"));
    ASSERT_TRUE(n);
    EXPECT_EQ(*n, (FeedNotice{"a", "b", "2.0", "2025-01-01", "linux"}));
    // A null condition counts as an absent one.
    EXPECT_TRUE(FeedNotice::decode(nlohmann::json::parse(R"({"id":"a","text":"b","below":null})")));
    // id and text are required and must be strings. A condition of the wrong type, such as the
    // number 20250101, rejects the whole notice rather than just that condition.
    for (const char* bad : {R"({"text":"b"})", R"({"id":"a"})", R"({"id":1,"text":"b"})",
                            R"({"id":"a","text":"b","until":20250101})", R"([])", R"("notice")"})
        EXPECT_FALSE(FeedNotice::decode(nlohmann::json::parse(bad))) << bad;
}

TEST(FeedNotice, ADueNoticeReachesTheHookOnTheMainLoop) {
    mainloop::ManualLoop loop;
    std::vector<std::string> shown;
    // With no hook set the offer must simply vanish: the hook set afterwards must not receive it,
    // which the single "n1" expected below confirms.
    FeedNotice::offer(notice());  // no state to show it: dropped
    loop.settle();

    // The hook refers to the local list, so it must be taken out again before this test returns;
    // the empty hook set near the end does that too.
    FeedNotice::setShowHook([&](const FeedNotice& n) { shown.push_back(n.id); });
    FeedNotice::offer(notice());
    FeedNotice late = notice();
    late.id = "late";
    late.platform = "mac";
    FeedNotice::offer(late);  // not due: never posted
    EXPECT_TRUE(shown.empty());
    // One pending call for two offers: the due one waits for the loop, and the other was turned
    // away inside offer().
    EXPECT_EQ(loop.pending(), 1u);
    loop.settle();
    EXPECT_EQ(shown, std::vector<std::string>{"n1"});

    FeedNotice::offer(notice());
    // The call is already posted at this point, so the hook has to be looked up when the call
    // runs, not when the notice is offered. Otherwise the list would grow to two.
    FeedNotice::setShowHook({});  // the state went before the main loop turned
    loop.settle();
    EXPECT_EQ(shown.size(), 1u);
}
