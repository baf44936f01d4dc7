// A raw original's session files (its display view and stored polarity) are
// kept under a key made from its path, so they follow it when it moves and
// go when it goes; and the list of raws whose polarity the hot folder wrote
// itself, so that a user's own choice is never changed.

#include "hotfolder/HotFolderEngine.h"

#include "platform/AtomicFile.h"
#include "platform/GuardedDelete.h"
#include "platform/DebugLog.h"
#include "platform/UserDefaults.h"
#include "rawdng/DNGRepair.h"

#include <algorithm>
#include <mutex>

namespace derodedo {

namespace fs = std::filesystem;

namespace {

std::mutex& polarityLock() {
    static std::mutex lock;
    return lock;
}

constexpr std::size_t mostOwned = 2000;

}  // namespace

bool HotPolarity::owns(const fs::path& url) {
    std::lock_guard g(polarityLock());
    const auto list = UserDefaults::standard().stringArray("hotPolarityOwned").value_or(std::vector<std::string>{});
    return std::find(list.begin(), list.end(), url.lexically_normal().string()) != list.end();
}

void HotPolarity::set(const fs::path& url, bool owned) {
    std::lock_guard g(polarityLock());
    auto& d = UserDefaults::standard();
    auto list = d.stringArray("hotPolarityOwned").value_or(std::vector<std::string>{});
    const std::string path = url.lexically_normal().string();
    const bool listed = std::find(list.begin(), list.end(), path) != list.end();
    if (listed == owned) return;
    if (owned) {
        list.push_back(path);
        if (list.size() > mostOwned) list.erase(list.begin(), list.begin() + static_cast<long>(list.size() - mostOwned));
    } else {
        std::erase(list, path);
    }
    d.setStringArray("hotPolarityOwned", list);
}

void HotFolderEngine::moveRawPayloads(const Path& from, const Path& to) {
    const std::pair<fs::path, fs::path> pairs[] = {{DNGRepair::viewFile(from), DNGRepair::viewFile(to)},
                                                   {DNGRepair::polarityFile(from), DNGRepair::polarityFile(to)}};
    for (const auto& [old, fresh] : pairs) {
        std::error_code ec;
        if (!fs::exists(old, ec)) continue;
        guarded::removeStoreFile(fresh);
        fs::rename(old, fresh, ec);
        if (ec)
            dlog("hotfolder: " + old.filename().string() + " raw view did not follow it to " +
                 to.parent_path().filename().string() + ": " + ec.message());
    }
    HotPolarity::set(from, false);
}

void HotFolderEngine::dropRawPayloads(const Path& url) {
    guarded::removeStoreFile(DNGRepair::viewFile(url));
    guarded::removeStoreFile(DNGRepair::polarityFile(url));
    HotPolarity::set(url, false);
}

void HotFolderEngine::applyRawPolarity(const Path& source, const std::optional<std::string>& setting) {
    const auto choice = DNGRepair::polarityChoice(source);
    const bool owned = HotPolarity::owns(source);
    // A choice the user made stays as it is.
    if (choice && !owned) return;
    const std::string name = source.filename().string();
    if (setting) {
        if (!choice || DNGRepair::rawValue(*choice) != *setting) {
            guarded::removeStoreFile(DNGRepair::viewFile(source));
            atomicfile::write(DNGRepair::polarityFile(source), *setting);
        }
        HotPolarity::set(source, true);
        dlog("hotfolder: " + name + " read as " + *setting + " (the Hot Folder's setting)");
    } else if (owned) {
        guarded::removeStoreFile(DNGRepair::viewFile(source));
        guarded::removeStoreFile(DNGRepair::polarityFile(source));
        HotPolarity::set(source, false);
        dlog("hotfolder: " + name + " back to Automatic (an earlier Hot Folder reading removed)");
    }
}

}  // namespace derodedo
