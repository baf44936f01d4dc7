// The progress model: one per state, at rest when made, and its changes reach
// its own observers only, so a progress tick redraws the progress views and
// not every view of the state.

#include "StateFixture.h"

using namespace derodedo;
using namespace derodedo::testing;

namespace {

class BusyProgressTest : public StateTest {};

TEST_F(BusyProgressTest, StartsAtRestAndStaysTheStatesOne) {
    auto s = make();
    const BusyProgress& b = *s->busy;
    EXPECT_EQ(b.detect.get(), 0.0);
    EXPECT_EQ(b.repair.get(), 0.0);
    EXPECT_EQ(b.healing.get(), 0);
    EXPECT_EQ(b.healWaiting.get(), 0);
    EXPECT_TRUE(b.repairStage.get().empty());
    EXPECT_FALSE(b.secondLook.get());
    const BusyProgress* first = s->busy.get();
    s->busy->repair = 0.5;
    loop.settle();
    EXPECT_EQ(s->busy.get(), first);
}

TEST_F(BusyProgressTest, EveryAssignmentNotifiesItsObserversButNotTheStates) {
    auto s = make();
    int busyTurns = 0, stateTurns = 0;
    auto a = s->busy->observe([&] { ++busyTurns; });
    auto b = s->observe([&] { ++stateTurns; });

    // Equal values included: the model skips no write; writers throttle.
    s->busy->detect = 0.0;
    loop.settle();
    EXPECT_EQ(busyTurns, 1);
    s->busy->repairStage = std::string();
    loop.settle();
    EXPECT_EQ(busyTurns, 2);

    // Several writes in one turn reach the observers once.
    s->busy->repair = 0.3;
    s->busy->repairStage = std::string("Repairing");
    s->busy->healing = 1;
    s->busy->healWaiting = 2;
    s->busy->secondLook = true;
    loop.settle();
    EXPECT_EQ(busyTurns, 3);
    EXPECT_EQ(stateTurns, 0);

    // The values are stored as given, neither clamped nor checked.
    s->busy->repair = 1.5;
    s->busy->healWaiting = -1;
    EXPECT_EQ(s->busy->repair.get(), 1.5);
    EXPECT_EQ(s->busy->healWaiting.get(), -1);
}

}  // namespace
