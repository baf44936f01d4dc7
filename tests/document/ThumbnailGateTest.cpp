#include "document/ThumbnailGate.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace derodedo;
using namespace std::chrono_literals;

namespace {

// A gate whose admitted work waits in a list until the test runs it, on a
// clock the test moves.
struct Harness {
    std::vector<ThumbnailGate::Work> launched;
    std::vector<std::string> log;
    ThumbnailGate::Clock::time_point now{};
    std::vector<int> started;
    ThumbnailGate gate{4, ThumbnailGate::Options{[this](ThumbnailGate::Work w) { launched.push_back(std::move(w)); },
                                                 [this] { return now; },
                                                 [this](const std::string& line) { log.push_back(line); }}};

    void request(int n) {
        gate.run([this, n] { started.push_back(n); });
    }
    // Runs the k-th launched work to its end.
    // (A copy: running it may launch more work into the list.)
    void finish(std::size_t k) {
        ThumbnailGate::Work w = launched.at(k);
        w();
    }
};

}  // namespace

TEST(ThumbnailGateTest, FourDecodeAtOnceAndTheRestWaitInOrder) {
    Harness h;
    for (int i = 0; i < 6; ++i) h.request(i);
    EXPECT_EQ(h.launched.size(), 4u);
    EXPECT_EQ(h.gate.active(), 4);
    EXPECT_EQ(h.gate.waitingCount(), 2u);

    h.finish(0);
    ASSERT_EQ(h.launched.size(), 5u);  // the fifth starts when the first ends
    EXPECT_EQ(h.gate.waitingCount(), 1u);
    for (std::size_t k = 1; k < 5; ++k) h.finish(k);
    ASSERT_EQ(h.launched.size(), 6u);
    h.finish(5);
    EXPECT_EQ(h.started, (std::vector<int>{0, 1, 2, 3, 4, 5}));
    EXPECT_EQ(h.gate.active(), 0);
}

TEST(ThumbnailGateTest, AFullResolutionLoadHoldsTheGateAndLongHoldsAreLogged) {
    Harness h;
    h.gate.beginForeground();
    for (int i = 0; i < 3; ++i) h.request(i);
    h.now += 11s;
    h.request(3);
    EXPECT_TRUE(h.launched.empty());
    ASSERT_EQ(h.log.size(), 1u);
    EXPECT_EQ(h.log[0], "thumb gate: STALLED -- a full-res load has held thumbnails for 11 s; 4 waiting, 0 decoding");

    h.now += 1s;
    h.gate.endForeground();
    ASSERT_EQ(h.log.size(), 2u);
    EXPECT_EQ(h.log[1], "thumb gate: full-res load held thumbnails for 12 s (4 were waiting)");
    EXPECT_EQ(h.launched.size(), 4u);
    for (std::size_t k = 0; k < 4; ++k) h.finish(k);
    EXPECT_EQ(h.started, (std::vector<int>{0, 1, 2, 3}));

    // A new long hold warns once, however many arrive; a short one is silent.
    h.gate.beginForeground();
    h.now += 20s;
    h.request(4);
    h.request(5);
    EXPECT_EQ(h.log.size(), 3u);
    h.gate.endForeground();
    EXPECT_EQ(h.log.size(), 4u);
    h.gate.beginForeground();
    h.now += 2s;
    h.gate.endForeground();
    EXPECT_EQ(h.log.size(), 4u);
}

TEST(ThumbnailGateTest, HoldsNestAndRunningDecodesFinish) {
    Harness h;
    h.request(0);
    h.gate.beginForeground();
    h.gate.beginForeground();
    h.request(1);
    h.finish(0);  // a decode already running ends normally but admits nobody
    EXPECT_EQ(h.launched.size(), 1u);
    h.gate.endForeground();
    EXPECT_EQ(h.launched.size(), 1u);
    h.gate.endForeground();
    EXPECT_EQ(h.launched.size(), 2u);

    h.gate.endForeground();  // unmatched: stays at 0
    EXPECT_EQ(h.gate.foreground(), 0);
    h.request(2);
    EXPECT_EQ(h.launched.size(), 3u);
}
