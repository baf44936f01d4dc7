/*
 * Checks how a changed Published field reaches its listeners: didSet with the old value, sink with
 * the new one, and observe on the owning object without a value. With no scheduler set, object
 * observers are called during the set itself. With the ManualLoop below installed, the
 * notification is queued and the changes of one turn share it. The scheduler is global to the
 * process, so the loop is made before the model changes and takes itself out again at its end.
 */
#include "platform/Published.h"

#include <gtest/gtest.h>

#include <deque>
#include <optional>
#include <string>

using namespace derodedo;

namespace {

struct Model final : ObservableObject {
    // Each field is given its owner, so that setting it can announce the change through the
    // object.
    Published<int> count{*this, 0};
    Published<std::optional<std::string>> title{*this};
};

// An event loop the test turns by hand.
struct ManualLoop {
    std::deque<mainloop::Work> queue;
    ManualLoop() {
        // The scheduler keeps a pointer to this loop, so the loop must stay where it is until its
        // destructor clears the scheduler.
        mainloop::setScheduler([this](mainloop::Work w) { queue.push_back(std::move(w)); });
    }
    ~ManualLoop() { mainloop::setScheduler(nullptr); }
    void turn() {
        // Taking the queue out first leaves work posted during the turn for the next one, and
        // keeps the iteration clear of new arrivals. The clear is needed because a moved-from
        // deque is not guaranteed to be empty.
        auto now = std::move(queue);
        queue.clear();
        for (auto& w : now) w();
    }
};

}  // namespace

TEST(PublishedTest, EverySetAnnouncesAndNotifiesAtOnceWithoutAnEventLoop) {
    Model m;
    int notified = 0;
    auto sub = m.observe([&] { ++notified; });
    m.count = 3;
    m.count = 3;  // an equal value still announces
    EXPECT_EQ(m.count.get(), 3);
    EXPECT_EQ(notified, 2);
    EXPECT_EQ(m.changeCount(), 2u);

    sub.reset();
    m.count = 4;
    EXPECT_EQ(notified, 2);
}

TEST(PublishedTest, DidSetGetsTheOldValueAndTheStreamTheNewOne) {
    Model m;
    std::vector<int> olds, news;
    m.count.didSet([&](const int& old) { olds.push_back(old); });
    auto s = m.count.sink([&](const int& v) { news.push_back(v); });
    m.count = 5;
    // Counts as one set: didSet sees 5 and the sink 7. The assignment after it sets 7 over 7 and
    // is still reported to both.
    m.count.modify([](int& v) { v += 2; });
    m.count = 7;
    EXPECT_EQ(olds, (std::vector<int>{0, 5, 7}));
    EXPECT_EQ(news, (std::vector<int>{5, 7, 7}));
}

TEST(PublishedTest, ChangesOfOneTurnCoalesceIntoOneNotification) {
    ManualLoop loop;
    Model m;
    int notified = 0;
    auto sub = m.observe([&] { ++notified; });
    m.count = 1;
    m.title = std::string("a");
    m.count = 2;
    EXPECT_EQ(notified, 0);
    // Three changes over two fields have queued a single piece of work, which later notifies once.
    EXPECT_EQ(loop.queue.size(), 1u);
    loop.turn();
    EXPECT_EQ(notified, 1);
    m.count = 3;
    loop.turn();
    EXPECT_EQ(notified, 2);
    loop.turn();
    EXPECT_EQ(notified, 2);
}

TEST(PublishedTest, AnObjectGoneBeforeItsTurnIsNotAnnounced) {
    ManualLoop loop;
    int notified = 0;
    Subscription sub;
    {
        Model m;
        sub = m.observe([&] { ++notified; });
        m.count = 1;
    }
    // The queued work outlives the model, so it has to notice that its object is gone before it
    // touches it.
    loop.turn();
    EXPECT_EQ(notified, 0);
    sub.reset();  // after the object: harmless
}

TEST(PublishedTest, ASubscriptionEndedByAnEarlierObserverOfTheSameRoundIsNotCalled) {
    // The first observer tears down the owner of the second, as a window
    // rebuilt on a change drops the old widget's subscription.
    Model m;
    std::vector<std::string> calls;
    // Held through a pointer so that the first observer can destroy this subscription in the
    // middle of a round.
    auto second = std::make_unique<Subscription>();
    Subscription first = m.count.sink([&](const int&) {
        calls.push_back("first");
        second.reset();
    });
    *second = m.count.sink([&](const int&) { calls.push_back("second"); });
    m.count = 1;
    EXPECT_EQ(calls, std::vector<std::string>{"first"});
    m.count = 2;
    EXPECT_EQ(calls, (std::vector<std::string>{"first", "first"}));
}
