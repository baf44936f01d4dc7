#include "platform/Dispatch.h"
#include "platform/Team.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

using namespace derodedo::dispatch;

// Loop after loop, as a solver's sweeps: every call runs once, and each loop
// sees everything the previous one wrote, whichever thread wrote it. Some
// gaps between loops are long enough for the helpers to fall asleep.
TEST(Team, LoopsSeeTheirPredecessorsWrites) {
    Team team(workerCount());
    for (std::size_t n : {0u, 1u, 3u, 64u, 1000u}) {
        SCOPED_TRACE(n);
        std::vector<int> a(n, 0), b(n, 0);
        std::vector<std::atomic<int>> runs(n);
        int wrong = 0;
        for (int round = 1; round <= 200; ++round) {
            std::atomic<int> bad{0};
            team.run(n, [&](std::size_t i) {
                runs[i].fetch_add(1, std::memory_order_relaxed);
                // Reads a neighbour written by the previous loop.
                if (a[(i + 1) % n] != round - 1) bad.fetch_add(1, std::memory_order_relaxed);
                b[i] = round;
            });
            std::swap(a, b);
            wrong += bad.load();
            if (round % 50 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        EXPECT_EQ(wrong, 0);
        for (std::size_t i = 0; i < n; ++i) EXPECT_EQ(runs[i].load(), 200) << i;
    }
}

TEST(Team, RethrowsAfterTheLoopAndGoesOn) {
    Team team(workerCount());
    std::atomic<int> ran{0};
    EXPECT_THROW(team.run(100,
                          [&](std::size_t i) {
                              ran.fetch_add(1);
                              if (i == 17) throw std::runtime_error("boom");
                          }),
                 std::runtime_error);
    EXPECT_EQ(ran.load(), 100);
    std::atomic<int> again{0};
    team.run(50, [&](std::size_t) { again.fetch_add(1); });
    EXPECT_EQ(again.load(), 50);
}

// Teams made inside a loop wider than the pool: their helpers cannot join
// while every pool thread is busy, yet each team's loops finish on its
// caller, and the helpers still queued return once the teams are gone.
TEST(Team, FinishesWhenThePoolIsSaturated) {
    std::atomic<long> total{0};
    const std::size_t outer = workerCount() * 3;
    concurrentPerform(outer, [&](std::size_t) {
        Team team(workerCount());
        for (int round = 0; round < 20; ++round) team.run(30, [&](std::size_t) { total.fetch_add(1); });
    });
    EXPECT_EQ(total.load(), static_cast<long>(outer * 20 * 30));
}

// With the pool idle, the helpers asked for do join and take calls.
TEST(Team, HelpersJoinAnIdlePool) {
    if (workerCount() < 2) GTEST_SKIP() << "one pool thread";
    Team team(2);
    const auto caller = std::this_thread::get_id();
    std::atomic<bool> helped{false};
    for (int round = 0; round < 100000 && !helped.load(); ++round)
        team.run(16, [&](std::size_t) {
            if (std::this_thread::get_id() != caller) helped = true;
            std::this_thread::sleep_for(std::chrono::microseconds(50));
        });
    EXPECT_TRUE(helped.load());
    EXPECT_GE(team.joined(), 1u);
    EXPECT_LE(team.joined(), 2u);
}
