/*
 * Exercises the parallel loop, the dependency graph, the serial queue and the prioritised
 * background jobs under concurrency and exceptions. Loop and graph calls return after their bodies
 * have finished, so results are checked right after them; queued blocks need sync() or drain()
 * first, and pool jobs are awaited with a deadline. Bodies on pool threads share atomics or data
 * under a mutex.
 */
#include "platform/Dispatch.h"
#include "platform/TaskGraph.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <new>
#include <set>
#include <string>
#include <stdexcept>
#include <thread>
#include <vector>

using derodedo::testing::eventDeadline;

using namespace derodedo::dispatch;

TEST(Dispatch, ConcurrentPerformVisitsEveryIndexOnce) {
    for (std::size_t n : {0u, 1u, 2u, 7u, 1000u}) {
        // With n = 0 there is no counter to touch, so the body must not be called at all.
        std::vector<std::atomic<int>> hits(n);
        concurrentPerform(n, [&](std::size_t i) { hits[i].fetch_add(1); });
        for (std::size_t i = 0; i < n; ++i) EXPECT_EQ(hits[i].load(), 1) << "n=" << n << " i=" << i;
    }
}

TEST(Dispatch, NestedConcurrentPerformFinishesWhenPoolIsSaturated) {
    // Outer loop wider than the pool, each body running an inner loop: the
    // caller-participates rule must keep this from deadlocking.
    std::atomic<int> total{0};
    std::size_t outer = workerCount() * 3;
    concurrentPerform(outer, [&](std::size_t) {
        concurrentPerform(50, [&](std::size_t) { total.fetch_add(1); });
    });
    EXPECT_EQ(total.load(), static_cast<int>(outer * 50));
}

TEST(Dispatch, ConcurrentPerformRethrowsAfterAllFinish) {
    std::atomic<int> ran{0};
    EXPECT_THROW(concurrentPerform(100,
                                   [&](std::size_t i) {
                                       ran.fetch_add(1);
                                       if (i == 17) throw std::runtime_error("boom");
                                   }),
                 std::runtime_error);
    // The exception from index 17 reaches the caller only after the other 99 bodies have run too;
    // it does not cut the loop short.
    EXPECT_EQ(ran.load(), 100);
}

// A call starts only once everything it waits for has finished, every call
// runs once, and one lane is plain index order; dependency shapes: none, a
// chain, a fan-in and a seeded random graph.
TEST(Dispatch, PerformGraphHonoursEveryDependency) {
    const std::size_t n = 300;
    std::vector<std::pair<const char*, std::vector<std::vector<std::size_t>>>> graphs;
    graphs.push_back({"independent", std::vector<std::vector<std::size_t>>(n)});
    std::vector<std::vector<std::size_t>> chain(n), fanIn(n), random(n);
    // In all four shapes a call waits only for lower indices. That rules out cycles and makes
    // plain index order valid for a single lane.
    for (std::size_t i = 1; i < n; ++i) chain[i] = {i - 1};
    for (std::size_t i = 0; i + 1 < n; ++i) fanIn[n - 1].push_back(i);
    std::uint32_t state = 99;
    for (std::size_t i = 1; i < n; ++i)
        for (int k = 0; k < 3; ++k) {
            // Unsigned arithmetic wraps by definition and the seed is fixed, so each run builds
            // the same graph. `state % i` stays below i, and repeats are possible: call 1 lists
            // call 0 three times, so duplicate dependencies are covered.
            state = state * 1664525u + 1013904223u;
            random[i].push_back(state % i);
        }
    graphs.push_back({"chain", chain});
    graphs.push_back({"fan-in", fanIn});
    graphs.push_back({"random", random});
    for (const auto& [name, after] : graphs)
        for (std::size_t lanes : {1u, 2u, 8u}) {
            SCOPED_TRACE(std::string(name) + " lanes " + std::to_string(lanes));
            std::vector<std::atomic<int>> runs(n), done(n);
            std::atomic<int> violations{0};
            std::mutex orderMutex;
            std::vector<std::size_t> order;
            performGraph(n, after, [&](std::size_t i) {
                for (std::size_t j : after[i])
                    if (!done[j].load()) violations.fetch_add(1);
                runs[i].fetch_add(1);
                // Giving up the processor now and then varies how the lanes interleave.
                if (i % 7 == 0) std::this_thread::yield();
                {
                    std::lock_guard lock(orderMutex);
                    order.push_back(i);
                }
                // Set as the last step, so a dependent call that starts while this body is still
                // running counts as a violation.
                done[i].store(1);
            }, lanes);
            EXPECT_EQ(violations.load(), 0);
            for (std::size_t i = 0; i < n; ++i) EXPECT_EQ(runs[i].load(), 1) << i;
            if (lanes == 1) {
                for (std::size_t i = 0; i < n; ++i) EXPECT_EQ(order[i], i);
            }
        }
}

TEST(Dispatch, PerformGraphFinishesNestedAndRethrows) {
    // Graphs inside a loop wider than the pool still finish.
    std::atomic<int> total{0};
    std::vector<std::vector<std::size_t>> after(40);
    // Two separate chains, even and odd indices: at most two calls are ready at a time, far fewer
    // than the 8 lanes.
    for (std::size_t i = 2; i < after.size(); ++i) after[i] = {i - 2};
    concurrentPerform(workerCount() * 2, [&](std::size_t) {
        performGraph(after.size(), after, [&](std::size_t) { total.fetch_add(1); }, 8);
    });
    EXPECT_EQ(total.load(), static_cast<int>(workerCount() * 2 * after.size()));

    std::atomic<int> ran{0};
    EXPECT_THROW(performGraph(after.size(), after,
                              [&](std::size_t i) {
                                  ran.fetch_add(1);
                                  if (i == 5) throw std::runtime_error("boom");
                              },
                              4),
                 std::runtime_error);
    // Calls 7, 9, 11 and so on wait, directly or through others, for the throwing call 5, and
    // still run: a failure counts as finished.
    EXPECT_EQ(ran.load(), static_cast<int>(after.size()));
}

// Once nothing else is free to start, a long call's own parallel loop must
// find the pool's threads: lanes with nothing to do leave instead of waiting.
TEST(Dispatch, PerformGraphFreesIdleLanesForANestedLoop) {
    if (workerCount() < 2) GTEST_SKIP() << "one pool thread";
    std::atomic<int> quickDone{0};
    std::set<std::thread::id> threads;
    std::mutex threadsMutex;
    // An empty dependency list means that all 9 calls are free to start. Call 0 spins until the 8
    // quick ones are done, so its inner loop begins when the other lanes have no work left.
    performGraph(9, {}, [&](std::size_t i) {
        if (i > 0) {
            quickDone.fetch_add(1);
            return;
        }
        while (quickDone.load() < 8) std::this_thread::yield();
        concurrentPerform(64, [&](std::size_t) {
            {
                std::lock_guard lock(threadsMutex);
                threads.insert(std::this_thread::get_id());
            }
            // The pause keeps the 64 indices from being used up by one thread before another can
            // join.
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        });
    }, 9);
    EXPECT_GE(threads.size(), 2u);
}

TEST(Dispatch, SerialQueueRunsInOrderOneAtATime) {
    SerialQueue q("derodedo.test");
    std::vector<int> order;
    std::atomic<int> inside{0};
    // This flag and `order` need no lock because the queue runs one block at a time; the atomic
    // counter would reveal an overlap.
    bool overlapped = false;
    for (int i = 0; i < 200; ++i) {
        q.async([&, i] {
            if (inside.fetch_add(1) != 0) overlapped = true;
            order.push_back(i);
            inside.fetch_sub(1);
        });
    }
    int seen = -1;
    // The block waits behind the 200 queued before it, so it sees the full size, and the checks
    // after it read finished data.
    q.sync([&] { seen = static_cast<int>(order.size()); });
    EXPECT_EQ(seen, 200);
    EXPECT_FALSE(overlapped);
    for (int i = 0; i < 200; ++i) EXPECT_EQ(order[i], i);
}

TEST(Dispatch, SerialQueueSurvivesAThrowingBlock) {
    SerialQueue q("derodedo.test.throw");
    bool after = false;
    q.async([] { throw std::runtime_error("x"); });
    q.async([&] { after = true; });
    q.drain();
    EXPECT_TRUE(after);
    // Unlike async(), whose exception is dropped, sync() hands the exception to its caller.
    EXPECT_THROW(q.sync([] { throw std::logic_error("y"); }), std::logic_error);
}

// A job that throws (out of memory, say) is dropped; the program and every
// pool thread go on, so later jobs still run.
TEST(Dispatch, AJobThatThrowsIsDroppedAndThePoolGoesOn) {
    std::atomic<int> ran{0};
    // One more than the pool has threads: if a throwing job cost its thread, none would be left
    // for the later jobs. `throw 7` covers exceptions not derived from std::exception.
    const auto n = static_cast<int>(workerCount()) + 1;
    for (int i = 0; i < n; ++i) {
        async(Priority::userInitiated, [] { throw std::bad_alloc(); });
        async(Priority::utility, [] { throw 7; });
    }
    for (int i = 0; i < n; ++i) async(Priority::background, [&] { ++ran; });
    // The deadline turns a stalled pool into a failed check instead of a hang.
    const auto until = std::chrono::steady_clock::now() + eventDeadline;
    while (ran < n && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_EQ(ran, n);
}
