#pragma once
// Zip archives made in memory for tests.

#include <string>
#include <utility>
#include <vector>

namespace derodedo::testing {

// A zip archive (deflated entries) holding each (name, bytes) pair; a name
// with a "/" lies in a folder.
std::string makeZip(const std::vector<std::pair<std::string, std::string>>& entries);

}  // namespace derodedo::testing
