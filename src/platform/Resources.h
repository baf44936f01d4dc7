#pragma once
// Where the application's bundled resources (models, legal texts, the sample
// scan, plug-in templates) are found.

#include <filesystem>
#include <optional>
#include <string>

namespace derodedo::resources {

// The resources folder, decided at every call: $DERODEDO_RESOURCES when set
// and not empty; else <folder of the executable>/../share/derodedo/resources
// when that folder exists (an installed build); else the source tree's
// resources/ folder (a development build run from its build folder).
std::filesystem::path directory();

// The file <directory>/<subdirectory>/<name>.<extension> when it exists.
std::optional<std::filesystem::path> url(const std::string& name, const std::string& extension,
                                         const std::string& subdirectory = {});

}  // namespace derodedo::resources
