// Keeps an installed Lightroom plug-in in step with the application's copy.
// The Lightroom side never runs on Linux and no copy ships, so at launch
// this stops at once; the folders are injectable for the rest.

#include "app/state/AppState.h"

#include "platform/DebugLog.h"
#include "platform/GuardedDelete.h"
#include "platform/Paths.h"
#include "platform/Resources.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>

namespace derodedo {

namespace fs = std::filesystem;

std::string OpeningFacet::pluginDigest(const fs::path& folder) {
    std::error_code ec;
    std::vector<std::string> names;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::string name = it->path().filename().string();
        if (!name.empty() && name[0] != '.') names.push_back(std::move(name));
    }
    if (ec) return "?";
    std::sort(names.begin(), names.end());
    std::string digest;
    for (const auto& name : names) {
        std::string bytes;
        std::error_code fec;
        if (fs::is_regular_file(folder / name, fec)) {
            std::ifstream in(folder / name, std::ios::binary);
            if (in) bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
            if (!in && !in.eof()) bytes.clear();
        }
        if (!digest.empty()) digest += "|";
        digest += name + ":" + std::to_string(bytes.size()) + ":" + std::to_string(std::hash<std::string>{}(bytes));
    }
    return digest;
}

void OpeningFacet::refreshLightroomPlugin(const PluginFolders& folders) {
    fs::path appCopy = folders.appCopy;
    if (appCopy.empty()) appCopy = resources::directory() / "Derodedo.lrplugin";
    std::error_code ec;
    if (!fs::is_directory(appCopy, ec)) return;
    fs::path modules = folders.modules;
    if (modules.empty()) {
        modules = paths::home() / "Library/Application Support/Adobe/Lightroom/Modules";
    }
    const fs::path installed = modules / "Derodedo.lrplugin";
    const fs::path fresh = modules / "Derodedo.lrplugin.new";
    const fs::path old = modules / "Derodedo.lrplugin.old";
    if (!fs::exists(fs::symlink_status(installed, ec))) return;
    if (pluginDigest(appCopy) == pluginDigest(installed)) return;

    auto fail = [](const std::error_code& e) {
        dlog("lrplugin: could not refresh the Modules copy: " + e.message());
    };
    // Our own two names in the Modules folder, and only there: a link by
    // either name goes itself, and nothing it leads to.
    const auto folder = guarded::Folder::open(modules, modules);
    auto clear = [&folder](const fs::path& ours) {
        const auto e = folder ? folder->entry(ours.filename().string()) : std::nullopt;
        if (e && e->isFolder())
            folder->removeTree(e->name);
        else if (e)
            folder->removeEntry(e->name);
    };
    clear(fresh);
    clear(old);
    fs::copy(appCopy, fresh, fs::copy_options::recursive, ec);
    if (ec) return fail(ec);
    fs::rename(installed, old, ec);
    if (ec) return fail(ec);
    fs::rename(fresh, installed, ec);
    if (ec) {
        std::error_code back;
        fs::rename(old, installed, back);
        return fail(ec);
    }
    clear(old);
    dlog("lrplugin: Modules copy refreshed from the app bundle");
}

}  // namespace derodedo
