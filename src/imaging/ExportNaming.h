#pragma once
// Names for exported files that never overwrite anything.

#include <filesystem>
#include <optional>
#include <set>
#include <string>

namespace derodedo::ExportNaming {

// The URL itself when neither claimed in this run nor on disk, else the first
// free "<base>-<n>.<ext>" for n = 1…999; the result is added to `claimed`.
// None when all 999 are taken.
std::optional<std::filesystem::path> unique(const std::filesystem::path& url, std::set<std::string>& claimed);

// Whether sub-folders between this base folder and a source are recreated
// under the destination: never for the root or a folder directly under it.
bool mirrorsTree(const std::filesystem::path& folder);

}  // namespace derodedo::ExportNaming
