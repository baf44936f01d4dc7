#pragma once
// How libtorch's OpenMP workers wait between parallel regions.
//
// libgomp reads its wait settings from the environment once, as it loads,
// before main. By default an idle worker spins for a few milliseconds after
// every parallel region; with one prediction after another and other work
// between them, the intra-op workers then burn every core the rest of the
// program wants. A short spin keeps them awake between the operations of one
// prediction and lets them sleep soon after it.

namespace derodedo::ml {

// The spin count the program runs with unless the user chose one (libgomp
// counts about 100 000 spins a millisecond; its own default is 300 000).
inline constexpr const char* shortSpinCount = "10000";

// True when the user set neither OMP_WAIT_POLICY nor GOMP_SPINCOUNT.
bool openMPWaitsUnchosen();

// Call first in main(). When the waits are unchosen, sets GOMP_SPINCOUNT to
// the short count and starts the program again in place with the same
// arguments, so that the runtime reads it; returns when there is nothing to
// do or the restart failed (the program then runs with the runtime's waits).
void settleOpenMPWaits(char** argv);

}  // namespace derodedo::ml
