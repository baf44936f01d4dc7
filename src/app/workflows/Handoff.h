#pragma once
// What the round trips with host editors recorded for a handed-over raw:
// the host's crop and the render it made. Answers none until the round
// trips are built; tests fill the lookups.

#include "rawdng/DNGRepair.h"

#include <filesystem>
#include <functional>
#include <optional>

namespace derodedo::Handoff {

using CropLookup = std::function<std::optional<DNGRepair::Crop>(const std::filesystem::path&)>;
using RenderLookup = std::function<std::optional<std::filesystem::path>(const std::filesystem::path&)>;

std::optional<DNGRepair::Crop> crop(const std::filesystem::path& url);
std::optional<std::filesystem::path> render(const std::filesystem::path& url);
// Replaces the lookups (empty: answer none). Main thread, before work
// that reads them starts.
void setLookups(CropLookup crop, RenderLookup render);

}  // namespace derodedo::Handoff
