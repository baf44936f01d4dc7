/*
 * Treats two kinds of cached repair as one list: ".tif" files in the batch folder and ".repair"
 * files directly in the store folder. The list is gathered afresh from disk on each call, and
 * measuring, ageing out and clearing all walk it. An image with both kinds appears twice under the
 * same key. Links are left out when listing, and deletion goes through the guarded remover.
 */
#include "storage/RepairCache.h"

#include "platform/DebugLog.h"
#include "platform/GuardedDelete.h"
#include "storage/FileOps.h"
#include "storage/SessionStore.h"

#include <sys/stat.h>

namespace derodedo::RepairCache {

namespace {

// 60 days of 86,400 seconds. maxAgeDays only feeds the log text, so the two must be changed
// together.
constexpr double kMaxAgeSeconds = 5'184'000.0;

bool isRegularFile(const fs::path& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The store's own "batch-repairs" folder: a folder, not a link to one.
bool cacheFolderIsOwn() {
    struct stat st {};
    return ::lstat(directory().c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Only the store's own regular files: a link's target lies elsewhere.
void listInto(std::vector<Entry>& out, const fs::path& dir, const char* ext) {
    auto names = storefs::list(dir);
    if (!names) return;
    for (const auto& p : *names) {
        if (p.extension() != ext || !isRegularFile(p)) continue;
        Entry e;
        e.url = p;
        e.key = p.stem().string();
        if (auto a = storefs::attributes(p)) {
            e.bytes = a->size.value_or(0);
            if (a->modified) e.modified = *a->modified;
        }
        out.push_back(std::move(e));
    }
}

// Works on the text of the path alone. "/a/b/" normalizes to a path with an empty file name;
// taking its parent makes it equal to "/a/b".
fs::path standardized(const fs::path& p) {
    fs::path n = p.lexically_normal();
    if (!n.has_filename() && n.has_parent_path() && n != n.root_path()) n = n.parent_path();
    return n;
}

// The store's own files only, never through a link.
void removeEntry(const Entry& e) { guarded::removeStoreFile(e.url); }

}  // namespace

fs::path directory() { return SessionStore::directory() / "batch-repairs"; }

fs::path url(const std::string& key) { return directory() / (key + ".tif"); }

bool isCached(const std::optional<fs::path>& location) {
    if (!location) return false;
    // The location is normalized before its parent is taken, so "batch-repairs/../x.tif" counts as
    // lying in the store folder and is refused.
    return standardized(standardized(*location).parent_path()) == standardized(directory()) && cacheFolderIsOwn();
}

bool removeFile(const fs::path& location) { return isCached(location) && guarded::removeStoreFile(location); }

std::vector<Entry> entries() {
    std::vector<Entry> out;
    if (cacheFolderIsOwn()) listInto(out, directory(), ".tif");
    listInto(out, SessionStore::directory(), ".repair");
    return out;
}

std::int64_t diskBytes() {
    std::int64_t total = 0;
    for (const auto& e : entries()) total += e.bytes;
    return total;
}

// The result has one key per removed file, so a key can occur twice. A file exactly at the cutoff
// stays; it must be older.
std::vector<std::string> pruneAged(StoreDate now) {
    const StoreDate cutoff = now.addingSeconds(-kMaxAgeSeconds);
    std::vector<std::string> gone;
    for (const auto& e : entries()) {
        // An unreadable date says nothing about age: such a file stays.
        if (e.modified.isDistantPast() || !(e.modified < cutoff)) continue;
        if (SessionStore::hasHandEdits(e.key)) continue;
        removeEntry(e);
        gone.push_back(e.key);
    }
    if (!gone.empty())
        dlog("repaircache: aged out " + std::to_string(gone.size()) + " automatic repair(s) older than " +
             std::to_string(maxAgeDays) + " days with no hand edits");
    return gone;
}

int clear(const std::set<std::string>& keeping) {
    int count = 0;
    for (const auto& e : entries()) {
        // Keeping a key spares both kinds of file that belong to it.
        if (keeping.count(e.key)) continue;
        removeEntry(e);
        ++count;
    }
    dlog("repaircache: cleared " + std::to_string(count) + " cached repair(s), kept " +
         std::to_string(keeping.size()) + " open");
    return count;
}

// Drops both forms of the repair, the TIFF and the stored patch.
void remove(const std::string& key) {
    removeFile(url(key));
    SessionStore::deleteRepairPatch(key);
}

}  // namespace derodedo::RepairCache
