#include "storage/LastRun.h"

#include "platform/AtomicFile.h"
#include "platform/DebugLog.h"
#include "platform/Paths.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <system_error>

namespace derodedo::LastRun {

namespace fs = std::filesystem;
using json = nlohmann::json;

namespace {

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

void forget(const fs::path& file) {
    std::error_code ec;
    fs::remove(file, ec);
}

std::string text(const json& j, const char* key) {
    const auto it = j.find(key);
    return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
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

void keepRepairing(const std::vector<std::string>& paths) {
    if (paths.empty()) return forget(repairingFile());
    write(repairingFile(), json{{"repairing", paths}});
}

}  // namespace

fs::path unsavedFile() { return paths::appState() / "derodedo-unsaved.json"; }
fs::path repairingFile() { return paths::appState() / "derodedo-repairing.json"; }

bool keepAtQuit(const AtQuit& lost) {
    if (lost.empty()) {
        forget(unsavedFile());
        return true;
    }
    json images = json::array();
    for (const auto& u : lost.images) images.push_back({{"path", u.path}, {"pieces", u.pieces}});
    json j{{"images", images}};
    if (lost.manifest) j["manifest"] = *lost.manifest;
    return write(unsavedFile(), j);
}

AtQuit takeAtQuit() {
    AtQuit lost;
    const auto j = read(unsavedFile());
    forget(unsavedFile());
    if (!j) return lost;
    if (const auto it = j->find("images"); it != j->end() && it->is_array()) {
        for (const auto& image : *it) {
            if (!image.is_object()) continue;
            Unsaved u;
            u.path = text(image, "path");
            if (const auto p = image.find("pieces"); p != image.end() && p->is_object())
                for (const auto& [piece, why] : p->items())
                    if (why.is_string()) u.pieces[piece] = why.get<std::string>();
            if (!u.path.empty() && !u.pieces.empty()) lost.images.push_back(std::move(u));
        }
    }
    if (const std::string why = text(*j, "manifest"); !why.empty()) lost.manifest = why;
    return lost;
}

void repairBegan(const fs::path& image) {
    auto paths = repairing();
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

}  // namespace derodedo::LastRun
