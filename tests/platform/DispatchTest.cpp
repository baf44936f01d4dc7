#include "platform/Dispatch.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

using namespace derodedo::dispatch;

TEST(Dispatch, ConcurrentPerformVisitsEveryIndexOnce) {
    for (std::size_t n : {0u, 1u, 2u, 7u, 1000u}) {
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
    EXPECT_EQ(ran.load(), 100);
}

TEST(Dispatch, SerialQueueRunsInOrderOneAtATime) {
    SerialQueue q("derodedo.test");
    std::vector<int> order;
    std::atomic<int> inside{0};
    bool overlapped = false;
    for (int i = 0; i < 200; ++i) {
        q.async([&, i] {
            if (inside.fetch_add(1) != 0) overlapped = true;
            order.push_back(i);
            inside.fetch_sub(1);
        });
    }
    int seen = -1;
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
    EXPECT_THROW(q.sync([] { throw std::logic_error("y"); }), std::logic_error);
}
