#pragma once
// The corpus stem under which the corrections of an image are filed: the file
// name without its extension, then "-dng-dev" for a raw scan or "-dev".

#include <filesystem>
#include <string>

namespace derodedo::DevStem {

std::string forURL(const std::filesystem::path& url);

}  // namespace derodedo::DevStem
