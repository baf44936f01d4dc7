#pragma once
// Tests that run the application's start-up sequence mark the first run as
// done before it starts: a first run opens the sample scan and starts the
// guided tour, which would add to the test's own roll.

#include "platform/UserDefaults.h"

namespace derodedo::testing {

inline void markWelcomeSeen(UserDefaults& defaults) { defaults.set("hasSeenWelcome", true); }

}  // namespace derodedo::testing
