/*
 * Converts the state's enumerations, name slots and export presets to and from the texts that are
 * stored or shown. The readers of a single value give none for a text they don't know, whereas the
 * JSON readers throw. A preset is written and read through its slots' own conversions, and a list
 * of slots also builds the template text.
 */
#include "app/state/ExportTypes.h"
#include "app/state/FilmstripPosition.h"
#include "app/state/StateTypes.h"
#include "app/state/Tool.h"

#include <nlohmann/json.hpp>

#include <array>
#include <cctype>

namespace derodedo {

// ---- Tool

namespace {
struct ToolRow {
    Tool tool;
    const char* raw;
    const char* key;
    const char* symbol;
};
// Rows follow the order of Tool, since the lookups below use the tool's numeric value as the
// index: Tool::smart is 3 and so finds "Heal". A row out of place would give tools each other's
// names and keys.
constexpr std::array<ToolRow, 10> kTools{{
    {Tool::hand, "Hand", "H", "hand.raised"},
    {Tool::zoom, "Zoom", "Z", "magnifyingglass"},
    {Tool::add, "Add", "B", "paintbrush.pointed"},
    {Tool::smart, "Heal", "J", "bandage.fill"},
    {Tool::erase, "Erase", "E", "eraser"},
    {Tool::reroll, "Re-heal", "R", "bandage"},
    {Tool::line, "Scratch", "K", "scribble"},
    {Tool::lint, "Dedu Rariv", "L", "lasso"},
    {Tool::clone, "Clone", "S", "square.on.square.dashed"},
    {Tool::crop, "Crop", "C", "crop"},
}};
}  // namespace

std::string rawValue(Tool tool) { return kTools[static_cast<std::size_t>(tool)].raw; }
std::string toolKey(Tool tool) { return kTools[static_cast<std::size_t>(tool)].key; }
std::string toolSymbol(Tool tool) { return kTools[static_cast<std::size_t>(tool)].symbol; }
const std::array<Tool, 10>& allTools() {
    static const std::array<Tool, 10> all{Tool::hand, Tool::zoom,   Tool::add,  Tool::smart, Tool::erase,
                                          Tool::reroll, Tool::line, Tool::lint, Tool::clone, Tool::crop};
    return all;
}

// Compares the exact display name, so "Heal" gives Tool::smart while "smart" or "heal" gives none.
std::optional<Tool> toolFromRaw(const std::string& raw) {
    for (const auto& row : kTools)
        if (raw == row.raw) return row.tool;
    return std::nullopt;
}

bool isBrush(Tool tool) {
    switch (tool) {
    case Tool::add:
    case Tool::smart:
    case Tool::erase:
    case Tool::reroll:
    case Tool::line:
    case Tool::lint:
    case Tool::clone: return true;
    default: return false;
    }
}

// ---- FilmstripPosition

namespace filmstrip {

std::string rawValue(FilmstripPosition p) {
    switch (p) {
    case FilmstripPosition::left: return "left";
    case FilmstripPosition::right: return "right";
    case FilmstripPosition::top: return "top";
    case FilmstripPosition::bottom: return "bottom";
    }
    return "left";
}

std::optional<FilmstripPosition> fromRaw(const std::string& raw) {
    // Searches allCases, so a position left out of that list could be written but not read back.
    for (FilmstripPosition p : allCases())
        if (rawValue(p) == raw) return p;
    return std::nullopt;
}

std::string label(FilmstripPosition p) {
    std::string s = rawValue(p);
    // rawValue never returns an empty text, so s[0] exists. The inner cast keeps a negative char
    // away from toupper, which is undefined for it.
    s[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(s[0])));
    return s;
}

const std::vector<FilmstripPosition>& allCases() {
    static const std::vector<FilmstripPosition> all{FilmstripPosition::left, FilmstripPosition::right,
                                                    FilmstripPosition::top, FilmstripPosition::bottom};
    return all;
}

}  // namespace filmstrip

// ---- Small enumerations

std::string rawValue(CanvasShade shade) {
    switch (shade) {
    case CanvasShade::standard: return "standard";
    case CanvasShade::midGray: return "midGray";
    case CanvasShade::lightGray: return "lightGray";
    case CanvasShade::white: return "white";
    }
    return "standard";
}

std::optional<CanvasShade> canvasShadeFromRaw(const std::string& raw) {
    for (CanvasShade s : {CanvasShade::standard, CanvasShade::midGray, CanvasShade::lightGray, CanvasShade::white})
        if (rawValue(s) == raw) return s;
    return std::nullopt;
}

std::string legalDocID(LegalDoc doc) { return doc == LegalDoc::terms ? "legal-terms" : "legal-privacy"; }
std::string legalDocTitle(LegalDoc doc) { return doc == LegalDoc::terms ? "Terms of Use" : "Privacy Notice"; }

std::string rawValue(ExportDestination d) {
    switch (d) {
    case ExportDestination::ask: return "ask";
    case ExportDestination::beside: return "beside";
    case ExportDestination::folder: return "folder";
    }
    return "folder";
}

std::optional<ExportDestination> exportDestinationFromRaw(const std::string& raw) {
    if (raw == "ask") return ExportDestination::ask;
    if (raw == "beside") return ExportDestination::beside;
    if (raw == "folder") return ExportDestination::folder;
    return std::nullopt;
}

// ---- Name slots and presets

namespace {
// The index of each text is the numeric value of its Kind, for writing and reading alike. A text
// inserted in the middle without the same change to Kind would shift those after it.
constexpr std::array<const char*, 10> kSlotKinds{"none",     "name", "text", "order", "client",
                                                 "clientid", "twin", "n",    "date",  "folder"};
}

std::string NameSlot::kindRaw(Kind k) { return kSlotKinds[static_cast<std::size_t>(k)]; }

std::optional<NameSlot::Kind> NameSlot::kindFromRaw(const std::string& raw) {
    for (std::size_t i = 0; i < kSlotKinds.size(); ++i)
        if (raw == kSlotKinds[i]) return static_cast<Kind>(i);
    return std::nullopt;
}

// Text goes in literally, without braces. Kind n with the text "001" gives {n=001} and without a
// text gives {n}; the kinds under default put their stored name in braces, as in {clientid}.
std::string NameSlot::token() const {
    switch (kind) {
    case Kind::none: return "";
    case Kind::text: return text;
    case Kind::n: return text.empty() ? "{n}" : "{n=" + text + "}";
    default: return "{" + kindRaw(kind) + "}";
    }
}

std::string templateFor(const std::vector<NameSlot>& slots) {
    std::string t;
    for (const auto& s : slots) t += s.token();
    // No slots, or slots that all give nothing, fall back to the name alone. The slots name, text
    // "_" and n with "001" give {name}_{n=001}.
    return t.empty() ? "{name}" : t;
}

void to_json(nlohmann::json& j, const NameSlot& s) { j = {{"kind", NameSlot::kindRaw(s.kind)}, {"text", s.text}}; }

void from_json(const nlohmann::json& j, NameSlot& s) {
    auto kind = NameSlot::kindFromRaw(j.at("kind").get<std::string>());
    // Throwing here also fails the reading of a preset that holds this slot, since its slots are
    // read through this function.
    if (!kind) throw nlohmann::json::other_error::create(501, "unknown name slot kind", &j);
    s.kind = *kind;
    s.text = j.at("text").get<std::string>();
}

void to_json(nlohmann::json& j, const ExportPreset& p) {
    j = {{"name", p.name},
         {"destination", p.destination},
         {"keepSubfolders", p.keepSubfolders},
         {"format", p.format},
         {"slots", p.slots}};
    if (p.folder) j["folder"] = *p.folder;
    // toJSON gives text; parsing it nests the size as a JSON value instead of a quoted string, and
    // from_json reverses this with dump.
    if (p.printSize) j["printSize"] = nlohmann::json::parse(p.printSize->toJSON());
}

void from_json(const nlohmann::json& j, ExportPreset& p) {
    // The five members up to slots are required: at() throws when one is missing, and get throws
    // on a wrong type.
    p.name = j.at("name").get<std::string>();
    p.destination = j.at("destination").get<std::string>();
    p.keepSubfolders = j.at("keepSubfolders").get<bool>();
    p.format = j.at("format").get<std::string>();
    p.slots = j.at("slots").get<std::vector<NameSlot>>();
    // The target may hold an earlier preset, so both optional members are cleared before their
    // lookup; an absent or null one then ends up empty instead of keeping the old value.
    p.folder.reset();
    if (auto it = j.find("folder"); it != j.end() && !it->is_null()) p.folder = it->get<std::string>();
    p.printSize.reset();
    if (auto it = j.find("printSize"); it != j.end() && !it->is_null()) {
        auto size = PrintSize::fromJSON(it->dump());
        if (!size) throw nlohmann::json::other_error::create(501, "unreadable print size", &j);
        p.printSize = *size;
    }
}

}  // namespace derodedo
