#pragma once
// The stored forms of the look and the render map, inside the view and
// render-view records. Records read back from the store are outside input:
// a look without three curves of 256 values and a 12-value mix, or a map that
// is not usable, counts as absent.

#include "rawdng/RawLook.h"
#include "rawdng/RenderMap.h"

#include <nlohmann/json.hpp>

#include <optional>

namespace derodedo::records {

nlohmann::json toJSON(const RawLook& look);
std::optional<RawLook> lookFrom(const nlohmann::json& j);

nlohmann::json toJSON(const RenderMap& map);
// None for a missing or mistyped key, or a map that is not usable.
std::optional<RenderMap> mapFrom(const nlohmann::json& j);

// An integer stored as a JSON number with no fraction.
std::optional<long long> integer(const nlohmann::json& j);

}  // namespace derodedo::records
