#pragma once
// File names from name slots: the template's tokens, the slots that spell
// a template, and the stem of one exported file. Plain functions of their
// arguments; any thread.

#include "app/state/ExportTypes.h"

#include <ctime>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace derodedo::NameSlots {

constexpr std::size_t slotCount = 4;

// The label of a kind in the slot pop-up and the unused-field note.
std::string label(NameSlot::Kind kind);
// All kinds in their pop-up order.
const std::vector<NameSlot::Kind>& allKinds();
// Without "/", ":" and control characters (general categories Cc and Cf).
std::string sanitizeTemplate(const std::string& text);
// The four slots that spell a template.
std::vector<NameSlot> slotsFrom(const std::string& templ);
// The file name without extension for one source: never empty.
std::string exportStem(const std::string& templ, const std::filesystem::path& source, std::int64_t index,
                       std::int64_t count, const std::map<std::string, std::string>& fields = {},
                       std::time_t date = std::time(nullptr));
// Keeps the numbers (characters with a numeric value), at most 8: what a
// sequence-number slot accepts as typed.
std::string sequenceDigits(const std::string& typed);
// Trims spaces (general category Zs) and tabs from both ends; line breaks stay.
std::string trimBlanks(const std::string& text);

}  // namespace derodedo::NameSlots
