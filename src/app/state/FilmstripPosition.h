#pragma once
// The side of the canvas on which the filmstrip stands.

#include <optional>
#include <string>
#include <vector>

namespace derodedo {

enum class FilmstripPosition { left, right, top, bottom };

namespace filmstrip {

// "left", "right", "top", "bottom"; also the position's id.
std::string rawValue(FilmstripPosition p);
// Exactly the four raw values, in lower case; none for anything else.
std::optional<FilmstripPosition> fromRaw(const std::string& raw);
// The raw value with its first letter in upper case (not translated).
std::string label(FilmstripPosition p);
const std::vector<FilmstripPosition>& allCases();

}  // namespace filmstrip
}  // namespace derodedo
