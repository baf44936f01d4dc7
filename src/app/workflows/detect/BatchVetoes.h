#pragma once
// Marks the second look skipped while a batch detected a frame, parked by
// document id until the main thread adopts the frame's detection. Any
// thread.

#include "storage/VetoedMark.h"

#include <string>
#include <vector>

namespace derodedo::BatchVetoes {

// Replaces what was parked for the id.
void put(const std::string& id, std::vector<VetoedMark> marks);
// Removes and returns what was parked (empty when nothing).
std::vector<VetoedMark> take(const std::string& id);

}  // namespace derodedo::BatchVetoes
