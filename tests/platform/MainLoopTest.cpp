/*
 * Exercises the main loop, the timing helpers, task tickets, notifications and the path monitor.
 * Where a ManualLoop stands, work posted through the free functions of mainloop lands in it and
 * runs when the test calls turn or advance, so delays pass in virtual time without sleeping. That
 * loop has to be made before the first post or helper call that is to use it. The test without a
 * loop and the path monitor's run against real threads, so they poll an atomic until a deadline
 * before they judge.
 */
#include "platform/MainLoop.h"
#include "platform/Notifications.h"
#include "platform/PathMonitor.h"
#include "platform/Tasks.h"
#include "platform/Timing.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using derodedo::testing::eventDeadline;

using namespace derodedo;
using mainloop::ManualLoop;

TEST(MainLoopTest, TurnsRunWhatWasQueuedBeforeThemAndDelaysWaitForVirtualTime) {
    ManualLoop loop;
    std::vector<std::string> ran;
    mainloop::post([&] {
        ran.push_back("a");
        mainloop::post([&] { ran.push_back("posted during a"); });
    });
    mainloop::postAfter(0.5, [&] { ran.push_back("late"); });
    mainloop::postAfter(0.2, [&] { ran.push_back("early"); });
    EXPECT_EQ(loop.turn(), 1u);
    EXPECT_EQ(ran, (std::vector<std::string>{"a"}));
    // The inner post was made while the first turn ran, so it waits for this second one; a turn
    // that also ran new arrivals could go on forever with work that reposts itself.
    EXPECT_EQ(loop.turn(), 1u);
    EXPECT_EQ(loop.turn(), 0u);  // nothing due: delays wait
    double t0 = loop.now();
    // 0.3 s passes the delay of 0.2 but not that of 0.5; the second step reaches 0.6 and lets the
    // other one run, although it was posted first.
    loop.advance(0.3);
    EXPECT_EQ(ran.back(), "early");
    EXPECT_DOUBLE_EQ(mainloop::now(), t0 + 0.3);
    loop.advance(0.3);
    EXPECT_EQ(ran, (std::vector<std::string>{"a", "posted during a", "early", "late"}));
    EXPECT_EQ(loop.pending(), 0u);
}

TEST(MainLoopTest, WithoutALoopDelayedWorkArrivesThroughTheTimerThread) {
    std::atomic<bool> done{false};
    mainloop::postAfter(0.01, [&] { done = true; });
    // Ends as soon as the flag is up; the deadline turns a lost timer into a failed check instead
    // of a hang.
    for (const auto end = std::chrono::steady_clock::now() + eventDeadline; !done && std::chrono::steady_clock::now() < end;)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_TRUE(done);
    double a = mainloop::now(), b = mainloop::now();
    EXPECT_LE(a, b);
}

TEST(TimingTest, ThrottleStartsAtOnceThenDefersOneRetryPerWindow) {
    ManualLoop loop;
    Throttle throttle(0.033, 0.035);
    int starts = 0;
    // The closure hands itself to admit as the retry, so a deferred request comes back through the
    // same gate and counts a start when it is let in. It is captured by reference and has to
    // outlive the pending retry.
    std::function<void()> request = [&] {
        if (throttle.admit(request)) ++starts;
    };
    request();  // the first request never waits
    EXPECT_EQ(starts, 1);
    request();
    request();  // absorbed by the pending retry
    EXPECT_TRUE(throttle.pending());
    EXPECT_EQ(starts, 1);
    // At 0.034 s the 0.033 window is over, yet the retry is not due until 0.035; at 0.036 it has
    // run, and the two requests held back have become one start.
    loop.advance(0.034);
    EXPECT_EQ(starts, 1);
    loop.advance(0.002);
    EXPECT_EQ(starts, 2);
    EXPECT_FALSE(throttle.pending());
}

TEST(TimingTest, CoalescerRunsOnceAfterTheFirstRequestAndDebounceAfterTheLast) {
    ManualLoop loop;
    Coalescer coalesce(0.15);
    Debounce debounce(1.0);
    int coalesced = 0, debounced = 0;
    EXPECT_TRUE(coalesce.request([&] { ++coalesced; }));
    debounce.schedule([&] { ++debounced; });
    loop.advance(0.1);
    // False because a run is already waiting: this request neither adds a second run nor moves the
    // first.
    EXPECT_FALSE(coalesce.request([&] { ++coalesced; }));
    debounce.schedule([&] { ++debounced; });
    // The clock reads 0.16 here, past 0.15; counted from the second request the run would be due
    // at 0.25.
    loop.advance(0.06);
    EXPECT_EQ(coalesced, 1);  // 0.15 s after the first request, not the second
    // Now 1.06: the first schedule would have fired at 1.0, the restarted one is due at 1.1, which
    // the next step passes at 1.26.
    loop.advance(0.9);
    EXPECT_EQ(debounced, 0);  // restarted at 0.1 s
    loop.advance(0.2);
    EXPECT_EQ(debounced, 1);
    debounce.schedule([&] { ++debounced; });
    debounce.cancel();
    loop.advance(2);
    EXPECT_EQ(debounced, 1);
}

TEST(TimingTest, DelayedWorkOfAHelperThatIsGoneDoesNothing) {
    ManualLoop loop;
    int ran = 0;
    {
        auto t = std::make_unique<Throttle>(1.0, 1.0);
        // Uses up the immediate start, so that the next request has to be deferred and leaves a
        // retry behind.
        ASSERT_TRUE(t->admit([] {}));
        EXPECT_FALSE(t->admit([&] { ++ran; }));
        Coalescer c(0.5);
        c.request([&] { ++ran; });
        Debounce d(0.5);
        d.schedule([&] { ++ran; });
    }
    // Two seconds pass all three delays (1.0, 0.5 and 0.5) after the helpers are destroyed; the
    // counter lives outside the block, so a late call would show.
    loop.advance(2);
    EXPECT_EQ(ran, 0);
}

TEST(TasksTest, AReplacedOrCancelledTasksLateResultIsNotAdopted) {
    ManualLoop loop;
    TaskHandle handle;
    std::vector<int> adopted;
    auto run = [&](int value, double seconds) {
        // Each start makes the ticket before it stale. The ticket is copied into the delayed work,
        // which asks on arrival whether its own is still the one held.
        auto ticket = handle.start();
        // The work ignores its stop token, as work past its last check does.
        mainloop::postAfter(seconds, [&, ticket, value] {
            if (handle.holds(ticket)) adopted.push_back(value);
        });
    };
    run(1, 0.5);
    run(2, 0.1);  // replaces the first, finishes before it
    // At 0.1 s the second run still holds its ticket and 2 is adopted; at 0.5 s the first arrives
    // with a replaced ticket and 1 is dropped.
    loop.advance(1);
    EXPECT_EQ(adopted, (std::vector<int>{2}));

    run(3, 0.1);
    handle.cancel();
    loop.advance(1);
    EXPECT_EQ(adopted, (std::vector<int>{2}));
    EXPECT_TRUE(handle.empty());

    Generation gen;
    auto kept = gen.next();
    gen.bump();
    EXPECT_FALSE(gen.isCurrent(kept));
}

TEST(TasksTest, RaisedFlagIsLoweredWhenTheScopeThrows) {
    bool running = false;
    try {
        // The guard works on the caller's flag by reference, so unwinding lowers it before the
        // handler is entered.
        RaisedFlag guard(running);
        EXPECT_TRUE(running);
        throw std::runtime_error("work failed");
    } catch (const std::runtime_error&) {
    }
    EXPECT_FALSE(running);
}

TEST(NotificationsTest, ObserversOfANameGetItsObjectUntilTheyLeave) {
    std::vector<std::optional<bool>> seen;
    {
        // The observation lasts as long as sub, which is why the post after the block leaves no
        // entry.
        auto sub = notifications::observe("TestNote", [&](const std::optional<bool>& o) { seen.push_back(o); });
        notifications::post("TestNote", true);
        notifications::post("OtherNote", false);
        notifications::post("TestNote");
    }
    notifications::post("TestNote", false);
    EXPECT_EQ(seen, (std::vector<std::optional<bool>>{true, std::nullopt}));
}

TEST(PathMonitorTest, ReportsTheFirstStatusAndThenOnlyChanges) {
    std::atomic<int> calls{0};
    std::vector<bool> reports;
    std::mutex m;
    std::vector<bool> script{false, false, true, true, false};
    {
        PollingPathMonitor monitor(0.001, [&] {
            int i = calls++;
            // Polls past the end of the script repeat its last entry, so the index stays in range
            // however often the monitor asks.
            return script[std::min<std::size_t>(i, script.size() - 1)];
        });
        monitor.start([&](bool up) {
            std::lock_guard lock(m);
            reports.push_back(up);
        });
        // Eight polls go beyond the five scripted ones, so a repeated status that was wrongly
        // reported would have time to show up.
        for (const auto end = std::chrono::steady_clock::now() + eventDeadline; calls < 8 && std::chrono::steady_clock::now() < end;)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(reports, (std::vector<bool>{false, true, false}));
}
