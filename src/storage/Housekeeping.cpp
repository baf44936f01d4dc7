#include "platform/DebugLog.h"
#include "platform/GuardedDelete.h"
#include "platform/UserDefaults.h"
#include "storage/FileOps.h"
#include "storage/JsonSupport.h"
#include "storage/RepairCache.h"
#include "storage/SessionStore.h"

#include <algorithm>
#include <cerrno>
#include <limits>
#include <unistd.h>

namespace derodedo::SessionStore {

namespace {

constexpr double kProbMaxAge = 5'184'000.0;  // 60 days

// Moves a file to a name that must not be taken yet. A hard link refuses an
// existing target, so a file that appeared meanwhile is never replaced; where
// the file system has no hard links a plain rename stands in.
enum class MoveResult { moved, targetExists, failed };
MoveResult moveNoReplace(const fs::path& from, const fs::path& to) {
    if (::link(from.c_str(), to.c_str()) == 0) {
        storefs::remove(from);
        return MoveResult::moved;
    }
    if (errno == EEXIST) return MoveResult::targetExists;
    if (storefs::exists(to)) return MoveResult::targetExists;
    return storefs::move(from, to) ? MoveResult::moved : MoveResult::failed;
}

std::optional<IndexedKeys> classify(const nlohmann::json& j) {
    if (j.is_discarded() || !j.is_object()) return std::nullopt;
    IndexedKeys k;
    for (auto it = j.begin(); it != j.end(); ++it) {
        const auto& v = it.value();
        bool isAuto = false;
        if (v.is_object()) {
            auto a = v.find("auto");
            isAuto = a != v.end() && a->is_boolean() && a->get<bool>();
        }
        (isAuto ? k.automatic : k.edited).insert(it.key());
    }
    return k;
}

// The keys of "edits.json"; none when the file is missing or cannot be read
// or parsed: then nothing is known about which images it covers.
std::optional<IndexedKeys> readIndexKeys() {
    auto bytes = storefs::readAll(directory() / "edits.json");
    if (!bytes) return std::nullopt;
    return classify(storejson::parse(*bytes));
}

void addPaths(const Session& s, std::set<std::string>& out) {
    for (const auto& r : s.docs) out.insert(r.path);
}

// Paths of the current session, the history and the named sessions.
// `complete` turns false when one of those files exists but cannot be read.
std::set<std::string> rememberedPaths(bool& complete) {
    complete = true;
    std::set<std::string> out;
    const fs::path current = directory() / "session.json";
    if (storefs::exists(current)) {
        if (auto s = decodeSessionFile(current))
            addPaths(*s, out);
        else
            complete = false;
    }
    for (const fs::path& dir : {historyDirectory(), savedDirectory()}) {
        auto names = storefs::list(dir);
        if (!names) {
            complete = false;
            continue;
        }
        for (const auto& p : *names) {
            if (p.extension() != ".json") continue;
            if (auto s = decodeSessionFile(p))
                addPaths(*s, out);
            else
                complete = false;
        }
    }
    return out;
}

}  // namespace

bool hasHandEdits(const std::string& key) {
    return storefs::exists(payloadURL(key, "mask")) || storefs::exists(payloadURL(key, "ledger"));
}

void discardStale(const std::string& key, bool keepProb, bool keepRepair, bool keepMask, bool keepLedger,
                  bool keepSeen) {
    if (!keepProb) {
        storefs::remove(payloadURL(key, "prob"));
        storefs::remove(payloadURL(key, "quiet"));
    }
    if (!keepRepair) {
        deleteRepairPatch(key);
        storefs::remove(payloadURL(key, "bridged"));
        storefs::remove(payloadURL(key, "absorbed"));
    }
    if (!keepMask) keepPrev(payloadURL(key, "mask"));
    if (!keepLedger) {
        keepPrev(payloadURL(key, "ledger"));
        storefs::remove(payloadURL(key, "leveled"));
    }
    if (!keepSeen) keepPrev(payloadURL(key, "seen"));
}

void rekeyPayloads(const std::string& from, const std::string& to) {
    if (from == to) return;
    for (const char* suffix : {"prob", "mask", "ledger", "leveled", "bridged", "absorbed", "quiet", "repair", "seen"}) {
        const fs::path oldURL = payloadURL(from, suffix);
        if (!storefs::exists(oldURL)) continue;
        switch (moveNoReplace(oldURL, payloadURL(to, suffix))) {
        case MoveResult::moved: break;
        case MoveResult::targetExists:
            // The new key's file wins; anything else in the way (a folder)
            // is no stored work, and the old file stays.
            if (auto t = storefs::attributes(payloadURL(to, suffix)); t && t->size) storefs::remove(oldURL);
            break;
        case MoveResult::failed: break;  // not moved: the old file stays where it was
        }
    }
}

void copyPayloads(const std::string& from, const std::string& to) {
    if (from == to) return;
    for (const char* suffix :
         {"prob", "mask", "ledger", "leveled", "bridged", "absorbed", "quiet", "repair", "seen", "vetoed"}) {
        const fs::path oldURL = payloadURL(from, suffix);
        const fs::path newURL = payloadURL(to, suffix);
        if (!storefs::exists(oldURL) || storefs::exists(newURL)) continue;
        storefs::copyAtomically(oldURL, newURL);  // a failure leaves the new key without that file
    }
}

void deletePayloads(const std::string& key, bool repair) {
    for (const char* suffix : {"prob", "mask", "ledger", "leveled", "bridged", "absorbed", "quiet", "seen", "vetoed"})
        storefs::remove(payloadURL(key, suffix));
    if (repair) RepairCache::remove(key);
}

void deleteDetectionPayloads(const std::string& key) {
    for (const char* suffix : {"prob", "quiet", "bridged", "absorbed"}) storefs::remove(payloadURL(key, suffix));
    RepairCache::remove(key);
}

std::vector<ProbEntry> probEntries(const std::optional<fs::path>& in) {
    std::vector<ProbEntry> out;
    const fs::path dir = in ? *in : directory();
    auto names = storefs::list(dir);
    if (!names) return out;
    for (const auto& p : *names) {
        if (p.extension() != ".prob") continue;
        ProbEntry e;
        e.url = p;
        e.key = p.stem().string();
        if (auto a = storefs::attributes(p)) {
            e.bytes = a->size.value_or(0);
            if (a->modified) e.modified = *a->modified;
        }
        out.push_back(std::move(e));
    }
    return out;
}

std::int64_t probDiskBytes() {
    std::int64_t total = 0;
    for (const auto& e : probEntries()) total += e.bytes;
    return total;
}

std::vector<std::string> pruneAgedProbs(StoreDate now, const std::optional<fs::path>& in,
                                        const std::function<bool(const std::string&)>& hasEdits) {
    const StoreDate cutoff = now.addingSeconds(-kProbMaxAge);
    // The folder asked for is where the maps' deletes may reach, as the store is.
    const fs::path root = in.value_or(directory());
    std::vector<std::string> gone;
    for (const auto& e : probEntries(in)) {
        // A date that cannot be read says nothing about age: such a map stays.
        if (e.modified.isDistantPast() || !(e.modified < cutoff)) continue;
        const bool edited = hasEdits ? hasEdits(e.key) : hasHandEdits(e.key);
        if (edited) continue;
        guarded::removeFile(root, e.url);
        guarded::removeFile(root, e.url.parent_path() / (e.key + ".quiet"));
        gone.push_back(e.key);
    }
    if (!gone.empty())
        dlog("probcache: aged out " + std::to_string(gone.size()) + " detection map(s) older than " +
             std::to_string(60) + " days with no hand edits");
    return gone;
}

int recordKeepGB() {
    const std::int64_t v = UserDefaults::standard().integer(recordKeepKey);
    for (int c : recordKeepChoices)
        if (v == c) return c;
    return recordKeepDefault;
}

void prunePayloads(const std::set<std::string>& probKeys) {
    bool complete = true;
    const auto paths = rememberedPaths(complete);
    const auto index = readIndexKeys();
    // Deleting a map at once is right only when every file that could still
    // refer to it was read. Otherwise unreferenced maps only compete for the
    // budget, and maps of images with hand edits stay.
    const bool allKnown = complete && index.has_value();

    std::set<std::string> referenced = probKeys;
    for (const auto& p : paths) referenced.insert(key(fs::path(p)));
    if (index) {
        referenced.insert(index->edited.begin(), index->edited.end());
        referenced.insert(index->automatic.begin(), index->automatic.end());
    }

    struct Candidate {
        fs::path url;
        std::int64_t bytes;
        StoreDate modified;
    };
    std::vector<Candidate> candidates;
    for (const auto& e : probEntries()) {
        const bool isReferenced = referenced.count(e.key) > 0;
        if (!isReferenced && allKnown) {
            storefs::remove(e.url);
            continue;
        }
        const bool stays = probKeys.count(e.key) || (index && index->edited.count(e.key)) ||
                           (!allKnown && hasHandEdits(e.key));
        if (stays) continue;
        candidates.push_back({e.url, e.bytes, e.modified});
    }
    std::int64_t total = 0;
    for (const auto& c : candidates) total += c.bytes;
    // Oldest first; a map whose date could not be read is not taken for old.
    auto sortKey = [](const Candidate& c) {
        return c.modified.isDistantPast() ? std::numeric_limits<double>::infinity()
                                          : c.modified.secondsSinceReference;
    };
    std::stable_sort(candidates.begin(), candidates.end(),
                     [&](const Candidate& a, const Candidate& b) { return sortKey(a) < sortKey(b); });
    for (const auto& c : candidates) {
        const std::int64_t budget = static_cast<std::int64_t>(recordKeepGB()) * 500'000'000LL;
        if (total <= budget) break;
        storefs::remove(c.url);
        total -= c.bytes;
    }
}

std::set<std::string> allRememberedPaths() {
    bool complete = true;
    return rememberedPaths(complete);
}

IndexedKeys indexedKeys(const std::optional<std::vector<std::uint8_t>>& contents) {
    if (!contents) return {};
    return classify(storejson::parse(*contents)).value_or(IndexedKeys{});
}

IndexedKeys indexedKeys() { return indexedKeys(storefs::readAll(directory() / "edits.json")); }

std::set<std::string> editedKeys() { return indexedKeys().edited; }

}  // namespace derodedo::SessionStore
