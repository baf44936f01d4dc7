#pragma once
// File naming and export presets.

#include "imaging/PrintSize.h"

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string>
#include <vector>

namespace derodedo {

enum class ExportDestination { ask, beside, folder };
std::string rawValue(ExportDestination d);  // "ask", "beside", "folder"
std::optional<ExportDestination> exportDestinationFromRaw(const std::string& raw);

// One slot of an output file name.
struct NameSlot {
    enum class Kind { none, name, text, order, client, clientid, twin, n, date, folder };
    Kind kind = Kind::none;
    std::string text;

    // What the slot adds to the file-name template.
    std::string token() const;
    bool operator==(const NameSlot&) const = default;

    static std::string kindRaw(Kind k);  // the case name
    static std::optional<Kind> kindFromRaw(const std::string& raw);
};

// Named export settings.
struct ExportPreset {
    std::string name;
    std::string destination;  // raw value of an ExportDestination
    std::optional<std::string> folder;
    bool keepSubfolders = true;
    std::string format;  // raw value of an OutputFormat
    std::vector<NameSlot> slots;
    std::optional<PrintSize> printSize;
    bool operator==(const ExportPreset&) const = default;
};

// JSON with the field names as keys ("folder" and "printSize" left out
// when none). Decoding throws the JSON library's error on a missing key or
// a value of the wrong type.
void to_json(nlohmann::json& j, const NameSlot& s);
void from_json(const nlohmann::json& j, NameSlot& s);
void to_json(nlohmann::json& j, const ExportPreset& p);
void from_json(const nlohmann::json& j, ExportPreset& p);

// The template the slots build: their tokens joined, "{name}" when that is
// empty.
std::string templateFor(const std::vector<NameSlot>& slots);

}  // namespace derodedo
