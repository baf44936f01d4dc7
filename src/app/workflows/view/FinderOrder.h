#pragma once
// The file manager's order of names: case ignored, runs of digits by their
// value, in the user's locale; a stable sort. The Open panel's folders and
// the hot folder's sheet of watched folders list names in it.

#include <filesystem>
#include <vector>

namespace derodedo {

void sortFinderLike(std::vector<std::filesystem::path>& files);

}  // namespace derodedo
