/*
 * Keeps three small JSON records on disk and holds nothing in memory between calls. A change to
 * the repairs or the saves reads the whole list, edits it and writes it back, so two callers at
 * once could drop each other's entry; the calls belong on one thread. An empty list is stored as
 * no file at all. A missing or unreadable file counts as nothing recorded, and a malformed entry
 * is dropped while its neighbours stay. The take functions read first and remove the file
 * afterwards, so a second call finds nothing.
 */
#include "storage/LastRun.h"

#include "platform/AtomicFile.h"
#include "platform/DebugLog.h"
#include "platform/GuardedDelete.h"
#include "platform/Paths.h"

#include <nlohmann/json.hpp>

#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <system_error>

namespace derodedo::LastRun {

namespace fs = std::filesystem;
using json = nlohmann::json;

namespace {

// Parsing runs with exceptions off, so broken text comes back as a discarded value and is handled
// here. A file that cannot be opened gives none without a log line, since having no record is the
// normal case; a file that is there but is not a JSON object is logged.
std::optional<json> read(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    std::stringstream text;
    text << in.rdbuf();
    json j = json::parse(text.str(), nullptr, false);
    if (j.is_discarded() || !j.is_object()) {
        dlog("lastrun: " + file.filename().string() + " could not be read; left out");
        return std::nullopt;
    }
    return j;
}

bool write(const fs::path& file, const json& j) {
    paths::ensureDirectory(file.parent_path());
    if (atomicfile::write(file, j.dump(1))) return true;
    dlog("lastrun: " + file.filename().string() + " could not be written");
    return false;
}

// The records have fixed names of ours directly in the state or runtime folder.
void forget(const fs::path& file) { guarded::removeFileByName(file); }

// An absent key and a value that is not a string both give the empty string, so callers test for
// empty instead of handling errors.
std::string text(const json& j, const char* key) {
    const auto it = j.find(key);
    return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Two lower-case digits per byte, high half first: 0x2f becomes "2f". unhex reads this form and no
// other, so the two must change together.
std::string hex(const std::vector<std::uint8_t>& bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (const std::uint8_t b : bytes) {
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 15]);
    }
    return out;
}

// The bytes of a hex string; none for anything else.
std::vector<std::uint8_t> unhex(const std::string& text) {
    // Upper-case digits give -1 too, because hex writes lower case.
    auto nibble = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        return -1;
    };
    std::vector<std::uint8_t> out;
    if (text.size() % 2 != 0) return out;
    out.reserve(text.size() / 2);
    for (std::size_t i = 0; i < text.size(); i += 2) {
        const int hi = nibble(text[i]), lo = nibble(text[i + 1]);
        // One bad digit throws away what was decoded before it: the marks come back whole or
        // empty, never cut short. For "a7" the halves are 10 and 7, which make 10 * 16 + 7 = 167.
        if (hi < 0 || lo < 0) return {};
        out.push_back(static_cast<std::uint8_t>(hi * 16 + lo));
    }
    return out;
}

std::vector<std::string> repairing() {
    std::vector<std::string> paths;
    const auto j = read(repairingFile());
    if (!j) return paths;
    const auto it = j->find("repairing");
    if (it == j->end() || !it->is_array()) return paths;
    for (const auto& p : *it)
        if (p.is_string() && !p.get<std::string>().empty()) paths.push_back(p.get<std::string>());
    return paths;
}

// An empty list removes the file instead of writing an empty array, so a finished run leaves no
// record behind.
void keepRepairing(const std::vector<std::string>& paths) {
    if (paths.empty()) return forget(repairingFile());
    write(repairingFile(), json{{"repairing", paths}});
}

std::vector<Save> saving() {
    std::vector<Save> saves;
    const auto j = read(savingFile());
    if (!j) return saves;
    const auto it = j->find("saving");
    if (it == j->end() || !it->is_array()) return saves;
    for (const auto& one : *it) {
        if (!one.is_object()) continue;
        Save save{text(one, "source"), text(one, "to"), text(one, "writer"), std::nullopt};
        // A save without a source or a target cannot be looked up later and is left out; a missing
        // writer is let through as an empty string.
        if (save.source.empty() || save.to.empty()) continue;
        // Device and inode identify a file only as a pair, so `replacing` stays empty unless both
        // are there as unsigned numbers.
        const auto dev = one.find("device"), ino = one.find("inode");
        if (dev != one.end() && ino != one.end() && dev->is_number_unsigned() && ino->is_number_unsigned())
            save.replacing.emplace(dev->get<std::uint64_t>(), ino->get<std::uint64_t>());
        saves.push_back(std::move(save));
    }
    return saves;
}

void keepSaving(const std::vector<Save>& saves) {
    if (saves.empty()) return forget(savingFile());
    json list = json::array();
    for (const auto& save : saves) {
        json one{{"source", save.source.string()}, {"to", save.to.string()}, {"writer", save.writer}};
        if (save.replacing) {
            one["device"] = save.replacing->first;
            one["inode"] = save.replacing->second;
        }
        list.push_back(std::move(one));
    }
    write(savingFile(), json{{"saving", list}});
}

}  // namespace

fs::path unsavedFile() { return paths::appState() / "derodedo-unsaved.json"; }
fs::path unsavedFallbackFile() {
    // An empty runtime path is handed back as it is: appending the name would turn it into a
    // relative path in the current folder.
    const fs::path runtime = paths::appRuntime();
    return runtime.empty() ? runtime : runtime / "derodedo-unsaved.json";
}
fs::path repairingFile() { return paths::appState() / "derodedo-repairing.json"; }
fs::path savingFile() { return paths::appState() / "derodedo-saving.json"; }

// The old fallback goes first in every case. Were it left after a quit that lost nothing, the next
// launch would find no state file, read the fallback and report the losses of an earlier quit.
bool keepAtQuit(const AtQuit& lost) {
    const fs::path fallback = unsavedFallbackFile();
    if (!fallback.empty()) forget(fallback);
    if (lost.empty()) {
        forget(unsavedFile());
        return true;
    }
    json images = json::array();
    for (const auto& u : lost.images) {
        json image{{"path", u.path}, {"pieces", u.pieces}};
        if (!u.marks.empty()) image["marks"] = hex(u.marks);
        images.push_back(std::move(image));
    }
    json j{{"images", images}};
    if (lost.manifest) j["manifest"] = *lost.manifest;
    if (write(unsavedFile(), j)) return true;
    // The state folder's disk full as well: the session's runtime folder
    // lives in memory and keeps it until the next launch of this login.
    forget(unsavedFile());
    // takeAtQuit prefers the state file, so the stale one had to go before this write. The result
    // is false when there is no runtime folder or it refuses the record as well.
    return !fallback.empty() && write(fallback, j);
}

AtQuit takeAtQuit() {
    AtQuit lost;
    std::optional<json> j = read(unsavedFile());
    forget(unsavedFile());
    if (const fs::path fallback = unsavedFallbackFile(); !fallback.empty()) {
        // The fallback is read only when the state file gave nothing, but it is removed either
        // way, so it cannot turn up at a later launch.
        if (!j) j = read(fallback);
        forget(fallback);
    }
    if (!j) return lost;
    if (const auto it = j->find("images"); it != j->end() && it->is_array()) {
        for (const auto& image : *it) {
            if (!image.is_object()) continue;
            Unsaved u;
            u.path = text(image, "path");
            if (const auto p = image.find("pieces"); p != image.end() && p->is_object())
                for (const auto& [piece, why] : p->items())
                    if (why.is_string()) u.pieces[piece] = why.get<std::string>();
            u.marks = unhex(text(image, "marks"));
            // An image needs a path and at least one piece with a reason; marks alone do not keep
            // it.
            if (!u.path.empty() && !u.pieces.empty()) lost.images.push_back(std::move(u));
        }
    }
    if (const std::string why = text(*j, "manifest"); !why.empty()) lost.manifest = why;
    return lost;
}

void repairBegan(const fs::path& image) {
    auto paths = repairing();
    // A path stands in the list once, and a repeated start writes nothing to disk.
    if (std::find(paths.begin(), paths.end(), image.string()) != paths.end()) return;
    paths.push_back(image.string());
    keepRepairing(paths);
}

void repairEnded(const fs::path& image) {
    auto paths = repairing();
    const auto gone = std::erase(paths, image.string());
    if (gone > 0) keepRepairing(paths);
}

void noRepairUnderWay() { forget(repairingFile()); }

std::vector<fs::path> takeUnfinishedRepairs() {
    std::vector<fs::path> out;
    for (const auto& p : repairing()) out.emplace_back(p);
    forget(repairingFile());
    return out;
}

void saveBegan(const fs::path& source, const fs::path& to) {
    auto saves = saving();
    // One entry per source: a new save of the same raw replaces the record of the earlier one.
    std::erase_if(saves, [&](const Save& s) { return s.source == source; });
    Save save{source, to, atomicfile::thisWriter(), std::nullopt};
    // lstat describes a link itself and not its target, so `replacing` names what stands at `to`.
    // When the call fails, as it does when nothing is there, `replacing` stays empty.
    if (struct stat st {}; ::lstat(to.c_str(), &st) == 0)
        save.replacing.emplace(static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino));
    saves.push_back(std::move(save));
    keepSaving(saves);
}

void saveEnded(const fs::path& source) {
    auto saves = saving();
    // The file is rewritten only when an entry was removed; with the last entry gone, keepSaving
    // removes the file.
    if (std::erase_if(saves, [&](const Save& s) { return s.source == source; }) > 0) keepSaving(saves);
}

std::vector<Save> takeUnfinishedSaves() {
    auto saves = saving();
    forget(savingFile());
    return saves;
}

}  // namespace derodedo::LastRun
