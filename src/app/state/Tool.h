#pragma once
// The ten canvas tools, in tool-strip order.

#include <array>
#include <optional>
#include <string>

namespace derodedo {

enum class Tool { hand, zoom, add, smart, erase, reroll, line, lint, clone, crop };

// The display name, which is also the stored name: "Hand", "Zoom", "Add",
// "Heal", "Erase", "Re-heal", "Scratch", "Dedu Rariv", "Clone", "Crop".
std::string rawValue(Tool tool);
std::optional<Tool> toolFromRaw(const std::string& raw);
// The one-letter shortcut: H, Z, B, J, E, R, K, L, S, C.
std::string toolKey(Tool tool);
// The painting tools: add, smart, erase, reroll, line, lint, clone.
bool isBrush(Tool tool);
// The icon's symbol name ("hand.raised", "magnifyingglass", …).
std::string toolSymbol(Tool tool);
// The ten tools in tool-strip order.
const std::array<Tool, 10>& allTools();

}  // namespace derodedo
