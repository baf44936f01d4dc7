// The three review lists (failed, set aside for review, repaired with marks
// left alone) that survive relaunches in "hotfolder-lists.json", and the
// recent frames of this run.

#include "hotfolder/HotFolderEngine.h"

#include "platform/AtomicFile.h"
#include "platform/DebugLog.h"
#include "platform/Dispatch.h"
#include "platform/MainLoop.h"
#include "platform/Paths.h"

#include <nlohmann/json.hpp>

#include <array>
#include <chrono>
#include <fstream>
#include <sstream>

namespace derodedo {

namespace fs = std::filesystem;

// Carries the three review lists from one run to the next, with each file's time, skipped count,
// boxes and failure reason. The dismiss and clear methods change the members in memory and then
// call saveLists, which writes all three lists as one JSON document. loadLists reads that
// document, has files that are gone dropped on the pool, and merges the rest in on the main loop.
// listsLoaded_ and listsDirty_ tie the two together: a save asked for before the merge is only
// noted, and is made once the merge is done. recentFrames is looked up and trimmed here but never
// written.
std::optional<bool> HotFolderEngine::keepsListsOverride;

// An override, once set, wins over the check for running as an application. When this is false the
// list file is neither read nor written.
bool HotFolderEngine::keepsLists() { return keepsListsOverride.value_or(paths::runningAsApplication()); }

namespace {

// Dates in the file count from 1 January 2001, as the lists always have.
constexpr double referenceDate = 978'307'200;

// Seconds since 1970, as listedAt holds them; saveLists subtracts referenceDate, so 978307260 goes
// into the file as 60.
double wallNow() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// One entry as read from the file, with `at` already turned back into seconds since 1970. The
// optional fields stay empty when the file has none.
struct Item {
    std::string path;
    double at = 0;
    std::optional<int> skipped;
    std::optional<std::vector<std::vector<double>>> boxes;
    std::optional<std::string> reason;
};

// All or nothing: one entry without a path or time rejects its whole list, and loadLists then
// restores none of the three.
std::optional<std::vector<Item>> decodeItems(const nlohmann::json& list) {
    if (!list.is_array()) return std::nullopt;
    std::vector<Item> out;
    for (const auto& j : list) {
        // The element is const, and operator[] on a const object with a missing key is undefined,
        // so contains() has to come first.
        if (!j.is_object() || !j.contains("path") || !j["path"].is_string() || !j.contains("at") ||
            !j["at"].is_number())
            return std::nullopt;
        Item it;
        it.path = j["path"].get<std::string>();
        it.at = j["at"].get<double>() + referenceDate;
        // A count that is not an integer is passed over without rejecting the entry; skippedTotal
        // then counts the file as 1.
        if (auto s = j.find("skipped"); s != j.end() && s->is_number_integer()) it.skipped = s->get<int>();
        // Boxes are stricter than the other optional fields: if present, they must be an array of
        // arrays of numbers, or the whole list is rejected.
        if (auto b = j.find("boxes"); b != j.end()) {
            std::vector<std::vector<double>> boxes;
            bool ok = b->is_array();
            if (ok)
                for (const auto& box : *b) {
                    if (!box.is_array()) {
                        ok = false;
                        break;
                    }
                    std::vector<double> v;
                    for (const auto& n : box) {
                        if (!n.is_number()) return std::nullopt;
                        v.push_back(n.get<double>());
                    }
                    boxes.push_back(v);
                }
            if (!ok) return std::nullopt;
            it.boxes = boxes;
        }
        if (auto r = j.find("reason"); r != j.end() && r->is_string()) it.reason = r->get<std::string>();
        out.push_back(std::move(it));
    }
    return out;
}

}  // namespace

// Erasing first keeps a path from appearing twice: C put into [A, B, C] gives [C, A, B]. Past
// listCap, the entries longest untouched fall off the end.
void HotFolderEngine::putFirst(const Path& url, std::vector<Path>& list) {
    std::erase(list, url);
    list.insert(list.begin(), url);
    if (list.size() > listCap) list.resize(listCap);
}

// A file without a recorded count still adds 1, so files with 4, 2 and no count give 7.
int HotFolderEngine::skippedTotal() const {
    int total = 0;
    for (const auto& f : lookFiles.get()) {
        auto it = skippedPerFile->find(f);
        total += it == skippedPerFile->end() ? 1 : it->second;
    }
    return total;
}

// Either the output or the original path finds the frame; the first match in list order wins.
std::optional<HotFolderEngine::FrameRecord> HotFolderEngine::frame(const Path& url) const {
    for (const auto& f : recentFrames.get())
        if (f.output == url || f.original == url) return f;
    return std::nullopt;
}

void HotFolderEngine::forgetRecent(const std::vector<int>& ids) {
    recentFrames.modify([&](auto& list) {
        std::erase_if(list, [&](const FrameRecord& f) { return std::find(ids.begin(), ids.end(), f.id) != ids.end(); });
    });
}

// The file's time is not removed here: saveLists drops it once no list names the file.
void HotFolderEngine::dismissFlagged(const Path& url) {
    flaggedFiles.modify([&](auto& l) { std::erase(l, url); });
    saveLists();
}

void HotFolderEngine::dismissLook(const Path& url) {
    lookFiles.modify([&](auto& l) { std::erase(l, url); });
    skippedPerFile.modify([&](auto& m) { m.erase(url); });
    skippedBoxes.modify([&](auto& m) { m.erase(url); });
    saveLists();
}

void HotFolderEngine::dismissFailed(const Path& url) {
    failedFiles.modify([&](auto& l) { std::erase(l, url); });
    failReason.modify([&](auto& m) { m.erase(url); });
    forgetFailure(url);
    saveLists();
}

// forgetFailure needs the paths, so it runs over the list before the list is emptied.
void HotFolderEngine::clearFailed() {
    for (const auto& f : failedFiles.get()) forgetFailure(f);
    failedFiles = {};
    failReason = {};
    saveLists();
}

void HotFolderEngine::clearFlagged() {
    flaggedFiles = {};
    saveLists();
}

void HotFolderEngine::clearLook() {
    lookFiles = {};
    skippedPerFile = {};
    skippedBoxes = {};
    saveLists();
}

void HotFolderEngine::saveLists() {
    if (!keepsLists()) return;
    // A time is kept while at least one of the three lists still names the file, so listedAt
    // cannot grow past them.
    std::set<Path> all(failedFiles->begin(), failedFiles->end());
    all.insert(flaggedFiles->begin(), flaggedFiles->end());
    all.insert(lookFiles->begin(), lookFiles->end());
    listedAt.modify([&](auto& m) { std::erase_if(m, [&](const auto& kv) { return !all.count(kv.first); }); });
    // Until the restore has run, a save would drop the restored entries
    // from the file; it is made once they are back.
    if (!listsLoaded_) {
        listsDirty_ = true;
        return;
    }
    // Read once, so that entries without a time of their own all get the same one in this save.
    const double now = wallNow();
    auto items = [&](const std::vector<Path>& list, bool withCounts) {
        nlohmann::json out = nlohmann::json::array();
        for (const auto& url : list) {
            nlohmann::json j;
            j["path"] = url.string();
            auto at = listedAt->find(url);
            j["at"] = (at == listedAt->end() ? now : at->second) - referenceDate;
            // Only the "look" list carries counts and boxes; a reason is written for a file in
            // whichever list it stands.
            if (withCounts) {
                if (auto s = skippedPerFile->find(url); s != skippedPerFile->end()) j["skipped"] = s->second;
                if (auto b = skippedBoxes->find(url); b != skippedBoxes->end()) j["boxes"] = b->second;
            }
            if (auto r = failReason->find(url); r != failReason->end()) j["reason"] = r->second;
            out.push_back(std::move(j));
        }
        return out;
    };
    nlohmann::json saved;
    saved["failed"] = items(failedFiles.get(), false);
    saved["flagged"] = items(flaggedFiles.get(), false);
    saved["look"] = items(lookFiles.get(), true);
    const fs::path file = storeFolder() / "hotfolder-lists.json";
    // Written on the ledgers' serial queue, after what was queued before.
    writeBehind(file, saved.dump());
}

// Reads and decodes at once, but leaves the merge to the main loop, so the lists are still without
// the saved entries when this returns.
void HotFolderEngine::loadLists() {
    if (!keepsLists()) {
        listsLoaded_ = true;
        return;
    }
    std::ifstream in(storeFolder() / "hotfolder-lists.json", std::ios::binary);
    std::optional<std::vector<Item>> failed, flagged, look;
    if (in) {
        std::stringstream ss;
        ss << in.rdbuf();
        // With exceptions turned off, damaged JSON comes back as a discarded value, which the next
        // check catches.
        auto j = nlohmann::json::parse(ss.str(), nullptr, false);
        if (!j.is_discarded() && j.is_object() && j.contains("failed") && j.contains("flagged") && j.contains("look")) {
            failed = decodeItems(j["failed"]);
            flagged = decodeItems(j["flagged"]);
            look = decodeItems(j["look"]);
        }
    }
    // With nothing to restore, the lists count as loaded, so that later saves are written and not
    // put off.
    if (!failed || !flagged || !look) {
        listsLoaded_ = true;
        return;
    }
    // Shared by the posted steps, so the entries that `existing` removes are gone for `restore`
    // too.
    auto lists = std::make_shared<std::array<std::vector<Item>, 3>>(
        std::array<std::vector<Item>, 3>{std::move(*failed), std::move(*flagged), std::move(*look)});
    // Merges behind what this run has already listed, and what is in memory wins: [X] with a saved
    // [A, X, B] becomes [X, A, B], and X keeps its present time, count and reason.
    auto restore = [](HotFolderEngine& s, const std::array<std::vector<Item>, 3>& lists) {
        auto into = [&s](const std::vector<Item>& items, Published<std::vector<Path>>& list) {
            for (const auto& item : items) {
                const Path url(item.path);
                if (std::find(list->begin(), list->end(), url) != list->end()) continue;
                list.modify([&](auto& l) { l.push_back(url); });
                if (!s.listedAt->count(url)) s.listedAt.modify([&](auto& m) { m[url] = item.at; });
                if (item.skipped && !s.skippedPerFile->count(url))
                    s.skippedPerFile.modify([&](auto& m) { m[url] = *item.skipped; });
                if (item.boxes && !s.skippedBoxes->count(url))
                    s.skippedBoxes.modify([&](auto& m) { m[url] = *item.boxes; });
                if (item.reason && !s.failReason->count(url))
                    s.failReason.modify([&](auto& m) { m[url] = *item.reason; });
            }
        };
        into(lists[0], s.failedFiles);
        into(lists[1], s.flaggedFiles);
        into(lists[2], s.lookFiles);
        dlog("hotfolder: lists restored—" + std::to_string(s.failedFiles->size()) + " failed, " +
             std::to_string(s.flaggedFiles->size()) + " need review, " + std::to_string(s.lookFiles->size()) +
             " with repairs skipped");
        // Must be set before the save below, which would otherwise only mark the lists dirty
        // again.
        s.listsLoaded_ = true;
        if (std::exchange(s.listsDirty_, false)) s.saveLists();
    };
    // With the error code, a path that cannot be looked up does not throw but counts as gone, and
    // its entry is dropped.
    auto existing = [](std::array<std::vector<Item>, 3>& lists) {
        std::error_code ec;
        for (auto& list : lists) std::erase_if(list, [&](const Item& i) { return !fs::exists(i.path, ec); });
    };
    // The engine is not shared yet while it is being made: the restore is
    // posted, and looks for its files on the pool from there.
    mainloop::post([this, alive = alive_, lists, restore, existing] {
        // `alive` is the closure's own copy, so it can be read even when the engine is gone;
        // `this` may be touched only after it.
        if (!alive->load()) return;
        std::weak_ptr<HotFolderEngine> w = weak_from_this();
        // An engine that no shared_ptr owns cannot be guarded by a weak one on another thread, so
        // the work is done here in one go.
        if (w.expired()) {
            existing(*lists);
            return restore(*this, *lists);
        }
        // Looking up many files can be slow, so it stays off the main loop. Only the weak pointer
        // travels along, which does not keep the engine alive.
        dispatch::async(dispatch::Priority::utility, [w, lists, restore, existing] {
            existing(*lists);
            mainloop::post([w, lists, restore] {
                if (auto s = w.lock()) restore(*s, *lists);
            });
        });
    });
}

}  // namespace derodedo
