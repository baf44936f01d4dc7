/*
 * Keeps one record per image key in a single JSON file and mirrors the whole index in memory. A
 * change takes the lock, copies the index through all(), edits the copy and hands it to write(),
 * which replaces the file first and the cache second. Reads end in current(), which reloads when
 * the file's modification date differs from the cached one and falls back to the stored sessions
 * when the file is damaged. Payload files sit in SessionStore under the same keys, so operations
 * that delete or re-key work touch both. Automatic records also answer to a size budget, which
 * skips hand records.
 */
#include "storage/EditsIndex.h"

#include "platform/DebugLog.h"
#include "storage/FileOps.h"
#include "storage/JsonSupport.h"
#include "storage/RepairCache.h"
#include "storage/SessionStore.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <mutex>
#include <set>
#include <unistd.h>

namespace derodedo::EditsIndex {

namespace {

// The last index read or written, the modification date the file had then,
// and which file it was (the store folder can change under tests).
std::optional<Index> cache;
// An index rebuilt from a damaged file, held for `current()`'s callers.
Index recovered;
// None is a real value here: it is also the stamp of a store without an index file, so a cached
// empty index stays valid until a file appears.
std::optional<StoreDate> cacheStamp;
fs::path cacheFile;
// Open pins; while any is, a cached index of the same file is taken as is.
int pins = 0;
// Set by the outermost pin. Comparing it with the cache's file stops a pin from vouching for an
// index that came from another store folder.
fs::path pinnedFile;

// Every operation holds this for its whole read-modify-write: the mark
// writes' queue records images beside the main thread's reads and writes.
std::recursive_mutex& indexLock() {
    // Recursive because operations nest: record() holds the lock and calls all(), which takes it
    // again on the same thread. A plain mutex would deadlock there.
    static std::recursive_mutex m;
    return m;
}

fs::path indexFile() { return SessionStore::directory() / "edits.json"; }

// The date that current() compares with the cached one. A missing file gives none, not an error.
std::optional<StoreDate> fileStamp() {
    auto a = storefs::attributes(indexFile());
    if (!a) return std::nullopt;
    return a->modified;
}

std::string describe(const std::optional<StoreDate>& d) { return d ? d->description() : "nil"; }
std::string describe(const std::optional<bool>& b) { return b ? (*b ? "true" : "false") : "nil"; }

std::optional<StoreDate> asDate(const std::optional<double>& d) {
    if (!d) return std::nullopt;
    return StoreDate{*d};
}

// Optional fields that are unset get no key at all, and the names must stay in step with
// readRecord(). An `auto_` that is set to false is still written, although it counts the same as
// unset.
void writeRecord(storejson::Writer& w, const Record& r) {
    w.beginObject();
    w.key("key");
    w.string(r.key);
    w.key("path");
    w.string(r.path);
    if (r.fileSize) {
        w.key("fileSize");
        w.integer(*r.fileSize);
    }
    if (r.fileModified) {
        w.key("fileModified");
        w.number(r.fileModified->secondsSinceReference);
    }
    w.key("width");
    w.integer(r.width);
    w.key("height");
    w.integer(r.height);
    w.key("savedAt");
    w.number(r.savedAt.secondsSinceReference);
    if (r.census) {
        w.key("census");
        w.boolean(*r.census);
    }
    if (r.threshold) {
        w.key("threshold");
        w.number(*r.threshold);
    }
    if (r.auto_) {
        w.key("auto");
        w.boolean(*r.auto_);
    }
    if (r.pixelHash) {
        w.key("pixelHash");
        w.string(*r.pixelHash);
    }
    if (r.repairStamp) {
        w.key("repairStamp");
        w.number(r.repairStamp->secondsSinceReference);
    }
    w.endObject();
}

// The fields are read without stopping at the first problem; `f` gathers failures and one check at
// the end rejects the whole record. No half-read record reaches the index.
std::optional<Record> readRecord(const nlohmann::json& o) {
    storejson::Fields f(o);
    Record r;
    r.key = f.reqString("key");
    r.path = f.reqString("path");
    r.fileSize = f.optInt("fileSize");
    r.fileModified = asDate(f.optDouble("fileModified"));
    r.width = f.reqInt("width");
    r.height = f.reqInt("height");
    r.savedAt = StoreDate{f.reqDouble("savedAt")};
    r.census = f.optBool("census");
    r.threshold = f.optDouble("threshold");
    r.auto_ = f.optBool("auto");
    r.pixelHash = f.optString("pixelHash");
    r.repairStamp = asDate(f.optDouble("repairStamp"));
    if (!f.ok()) return std::nullopt;
    return r;
}

// Writes the index; the cache takes the new index only once the file holds it,
// so a failed write never leaves the process believing in a change the file
// does not have.
bool write(const Index& index) {
    // Encoding comes first, so an index that cannot be encoded leaves the file untouched.
    auto text = encode(index);
    if (!text) return false;
    const fs::path file = indexFile();
    if (!storefs::writeAtomically(file, *text)) return false;
    cache = index;
    cacheFile = file;
    // The stamp is taken after the file was replaced. With the earlier date, the next read would
    // mistake this process's own write for a foreign change and load the file again.
    cacheStamp = fileStamp();
    return true;
}

// Sums the payload kinds listed here; "repair" and "prob" are not among them, so they do not show
// up in diskBytes() and do not by themselves keep an image in allRecords(). Missing files add
// nothing.
std::int64_t bytesFor(const std::string& key) {
    std::int64_t total = 0;
    for (const char* s : {"mask", "ledger", "leveled", "seen", "bridged", "absorbed", "quiet"})
        if (auto a = storefs::attributes(SessionStore::payloadURL(key, s)); a && a->size) total += *a->size;
    return total;
}

// Collects the image paths named by the current, past and saved sessions, the set removing
// duplicates, and makes a record for each one that still has counted payload bytes. Sessions
// supply only the path here: width and height stay 0, threshold, census and pixel hash stay unset,
// and the save time is the moment of the rebuild.
Index rebuildFromSessions() {
    std::set<std::string> paths;
    auto add = [&](const std::optional<SessionStore::Session>& s) {
        if (!s) return;
        for (const auto& r : s->docs) paths.insert(r.path);
    };
    add(SessionStore::decodeSessionFile(SessionStore::directory() / "session.json"));
    for (const auto& e : SessionStore::history()) add(SessionStore::decodeSessionFile(e.url));
    for (const auto& e : SessionStore::savedSessions()) add(SessionStore::decodeSessionFile(e.url));
    Index out;
    const StoreDate now = StoreDate::now();
    for (const auto& p : paths) {
        const fs::path url(p);
        const std::string key = SessionStore::key(url);
        if (bytesFor(key) <= 0) continue;
        Record r;
        r.key = key;
        r.path = p;
        auto fp = SessionStore::fingerprint(url);
        r.fileSize = fp.size;
        r.fileModified = fp.modified;
        r.savedAt = now;
        out[key] = r;
    }
    return out;
}

// Keeps the damaged file's bytes under edits.corrupt-N.json. A hard link (or a
// copy) rather than a move: edits.json stays in place until a new index has
// been written over it.
void setAside(const fs::path& file) {
    // Whole seconds name the copy: a time of 1234.9 gives edits.corrupt-1234.json.
    const long long n = static_cast<long long>(std::floor(StoreDate::now().unixSeconds()));
    const fs::path aside = file.parent_path() / (file.stem().string() + ".corrupt-" + std::to_string(n) + ".json");
    storefs::copyAtomically(file, aside);
}

// The damaged bytes are set aside before write() replaces them. The index is returned even if that
// write fails, in which case the cache stays empty, so current() hands out `recovered` instead of
// the cache.
Index recoverFrom(const fs::path& file, const std::optional<Index>& good) {
    setAside(file);
    Index index = rebuildFromSessions();
    if (good)
        for (const auto& [k, r] : *good) index[k] = r;  // what still decodes beats the rebuild
    write(index);
    return index;
}

// Deletes the files of an automatic record. Hand work found on disk (a write
// of the index that failed can leave an automatic record over an image that
// has hand marks) is never removed by the automatic budget.
void deleteAutoPayloads(const std::string& key) {
    if (!SessionStore::hasHandEdits(key)) {
        SessionStore::deletePayloads(key, true);
        return;
    }
    // With hand marks present only these derived kinds and the cached repair go; "mask", "ledger"
    // and the other kinds are left alone.
    for (const char* s : {"prob", "quiet", "bridged", "absorbed", "vetoed"})
        storefs::remove(SessionStore::payloadURL(key, s));
    RepairCache::remove(key);
}

}  // namespace

// Object keys are the map's keys, and each record repeats its key inside. The map is ordered, so
// equal indexes give the same order of records.
std::optional<std::string> encode(const Index& index) {
    storejson::Writer w;
    w.beginObject();
    for (const auto& [k, r] : index) {
        w.key(k);
        writeRecord(w, r);
    }
    w.endObject();
    return std::move(w).finish();
}

// One bad record does not cost the others: with three entries of which one fails, the result holds
// two and `dropped` is 1. The counter is cleared first, so it is also valid when the text is
// rejected as a whole. current() uses it to tell an intact file from one that needs recovery.
std::optional<Index> decode(const std::string& text, std::size_t* dropped) {
    if (dropped) *dropped = 0;
    nlohmann::json j = storejson::parse(std::string_view(text));
    if (j.is_discarded() || !j.is_object()) return std::nullopt;
    Index out;
    for (auto it = j.begin(); it != j.end(); ++it) {
        if (auto r = readRecord(it.value()))
            out[it.key()] = std::move(*r);
        else if (dropped)
            ++*dropped;
    }
    return out;
}

// The index as the file holds it, read again only when the file changed.
// The reference stays good until the next read or write of the index.
const Index& current() {
    // Skips even the stat of the file. If nothing is cached yet, the pin does not help and the
    // normal path below loads the index.
    if (pins > 0 && cache && cacheFile == pinnedFile) return *cache;
    const fs::path file = indexFile();
    if (cache && cacheFile == file) {
        // Any difference counts, not just a later date, so a file put back with an older date is
        // read again too.
        const auto now = fileStamp();
        if (now == cacheStamp) return *cache;
        dlog("edits-index: file changed under the cache (pid " + std::to_string(::getpid()) + ", cached " +
             describe(cacheStamp) + ", file " + describe(now) + ") -- re-reading");
    }
    cache.reset();
    auto bytes = storefs::readAll(file);
    if (!bytes) {
        // A file that exists but cannot be read must not pass for an empty index, or the next
        // write would replace it without a copy being kept.
        if (storefs::exists(file)) {  // there but unreadable
            recovered = recoverFrom(file, std::nullopt);
            return recovered;
        }
        // No file means an empty index. Its stamp is none, so repeated reads of a fresh store stop
        // at the comparison above.
        cache = Index{};
        cacheFile = file;
        cacheStamp = fileStamp();
        return *cache;
    }
    std::size_t dropped = 0;
    auto decoded = decode(std::string(bytes->begin(), bytes->end()), &dropped);
    if (decoded && dropped == 0) {
        cache = std::move(*decoded);
        cacheFile = file;
        cacheStamp = fileStamp();
        return *cache;
    }
    if (decoded) dlog("edits-index: " + std::to_string(dropped) + " unreadable record(s); the rest kept");
    // A partly decoded index is passed on so its good records win over rebuilt ones; if nothing
    // decoded, `decoded` is none and the sessions alone supply the index.
    recovered = recoverFrom(file, decoded);
    return recovered;
}

// Returns a copy, which callers may edit or loop over while the cache changes. current() gives a
// reference that is only good while the lock is held.
Index all() {
    const std::lock_guard hold(indexLock());
    return current();
}

Pin::Pin() {
    const std::lock_guard hold(indexLock());
    // Only the step from 0 to 1 notes the file; nested pins raise the count and leave it as it is.
    if (pins++ == 0) pinnedFile = indexFile();
}

Pin::~Pin() {
    const std::lock_guard hold(indexLock());
    --pins;
}

// Files a hand save. Census, threshold, repair stamp and, unless a new one is given, pixel hash
// carry over from the old record. The automatic flag does not, so saving over an automatic record
// takes it out of reach of capAuto() and dropOrphanedAuto().
void record(const fs::path& url, const std::string& key, std::int64_t width, std::int64_t height,
            std::optional<bool> census, const std::optional<std::string>& pixelHash, bool keepFingerprint) {
    const std::lock_guard hold(indexLock());
    Index index = all();
    auto it = index.find(key);
    const Record* old = it == index.end() ? nullptr : &it->second;

    std::optional<std::int64_t> size;
    std::optional<StoreDate> modified;
    bool have = false;
    // With `keepFingerprint` the sources are tried in order: the old record, the session store's
    // cached stamp, and last a fresh fingerprint of the file. One known half is enough to keep the
    // old pair, so size and date are not mixed from two sources.
    if (keepFingerprint && old && (old->fileSize || old->fileModified)) {
        size = old->fileSize;
        modified = old->fileModified;
        have = true;
    } else if (keepFingerprint) {
        if (auto s = SessionStore::cachedStamp(url.native())) {
            size = s->size;
            modified = s->modified;
            have = true;
        }
    }
    if (!have) {
        auto fp = SessionStore::fingerprint(url);
        size = fp.size;
        modified = fp.modified;
    }

    const std::optional<bool> oldCensus = old ? old->census : std::nullopt;
    // A census of none means "no news" and keeps the old value; only an explicit false clears a
    // true one.
    const std::optional<bool> newCensus = census ? census : oldCensus;
    if (census || (oldCensus == true) != (newCensus == true))
        dlog("edits-index: " + key + " census " + describe(oldCensus) + " -> " + describe(newCensus) + " (arg " +
             describe(census) + ")");

    Record r;
    r.key = key;
    r.path = url.native();
    r.fileSize = size;
    r.fileModified = modified;
    r.width = width;
    r.height = height;
    r.savedAt = StoreDate::now();
    r.census = newCensus;
    r.threshold = old ? old->threshold : std::nullopt;
    r.pixelHash = pixelHash ? pixelHash : (old ? old->pixelHash : std::nullopt);
    r.repairStamp = old ? old->repairStamp : std::nullopt;
    index[key] = std::move(r);
    write(index);
}

// An image without a record is left without one. Passing no threshold drops just the stamp, and
// that is enough: repairThreshold() needs both values before it trusts the stored number.
void noteRepair(const fs::path& url, std::optional<double> threshold) {
    const std::lock_guard hold(indexLock());
    Index index = all();
    auto it = index.find(SessionStore::key(url));
    if (it == index.end()) return;
    if (threshold) {
        it->second.threshold = threshold;
        // The patch's date ties the threshold to that patch, so the patch must already be on disk
        // when this runs.
        it->second.repairStamp = SessionStore::repairPatchModified(it->first);
    } else {
        it->second.repairStamp.reset();
    }
    write(index);
}

// The threshold holds only for the patch it was noted with. A stamp of 100.0 matches a patch dated
// 100.4 but not one dated 101.0, since the difference must be below one second.
std::optional<double> repairThreshold(const Record& record) {
    if (!record.threshold || !record.repairStamp) return std::nullopt;
    auto modified = SessionStore::repairPatchModified(record.key);
    if (!modified) return std::nullopt;
    if (std::fabs(modified->secondsSinceReference - record.repairStamp->secondsSinceReference) < 1.0)
        return record.threshold;
    return std::nullopt;
}

// Threshold and stamp described the former pixels, so they go. Without the automatic flag the
// record counts as hand work, and mayRecordAuto() then refuses it. The hash is replaced even by
// none, because the old one no longer applies.
void resetForNewPixels(const fs::path& url, const std::optional<std::string>& pixelHash) {
    const std::lock_guard hold(indexLock());
    Index index = all();
    auto it = index.find(SessionStore::key(url));
    if (it == index.end()) return;
    it->second.threshold.reset();
    it->second.repairStamp.reset();
    it->second.auto_.reset();
    it->second.pixelHash = pixelHash;
    write(index);
}

// Puts an existing record under the automatic rules: it can be evicted by capAuto() and replaced
// by recordAuto().
void demoteToAuto(const fs::path& url) {
    const std::lock_guard hold(indexLock());
    Index index = all();
    auto it = index.find(SessionStore::key(url));
    if (it == index.end()) return;
    it->second.auto_ = true;
    write(index);
}

// An existing record keeps its census, automatic flag and repair stamp; an image without one gets
// a new automatic record. Size and date are those of the file at this moment, so call it before
// the file changes if they are to describe the old content.
void rememberBeforeOverwrite(const fs::path& url, std::int64_t width, std::int64_t height,
                             std::optional<double> threshold, const std::string& pixelHash) {
    const std::lock_guard hold(indexLock());
    const auto fp = SessionStore::fingerprint(url);
    const std::string key = SessionStore::key(url);
    Index index = all();
    Record r;
    if (auto it = index.find(key); it != index.end()) {
        r = it->second;
    } else {
        r.key = key;
        r.savedAt = StoreDate::now();
        r.auto_ = true;
    }
    r.path = url.native();
    r.fileSize = fp.size;
    r.fileModified = fp.modified;
    r.width = width;
    r.height = height;
    r.savedAt = StoreDate::now();
    if (threshold) r.threshold = threshold;
    r.pixelHash = pixelHash;
    index[key] = std::move(r);
    write(index);
}

// Renews only the size and date. adopt() recognises a moved file by these two, so outdated values
// would make it miss the match.
void restamp(const fs::path& url) {
    const std::lock_guard hold(indexLock());
    Index index = all();
    auto it = index.find(SessionStore::key(url));
    if (it == index.end()) return;
    const auto fp = SessionStore::fingerprint(url);
    it->second.fileSize = fp.size;
    it->second.fileModified = fp.modified;
    write(index);
}

std::optional<Record> record(const fs::path& url) {
    const std::lock_guard hold(indexLock());
    const Index& index = current();
    auto it = index.find(SessionStore::key(url));
    if (it == index.end()) return std::nullopt;
    // Copied out while the lock is held, since the reference from current() may die with the next
    // index operation.
    return it->second;
}

// A record alone is not enough, as an automatic one may have no mask file.
bool has(const fs::path& url) {
    const std::lock_guard hold(indexLock());
    auto r = record(url);
    return r && storefs::exists(SessionStore::payloadURL(r->key, "mask"));
}

// Newest first; records with the same save time stay in key order because the sort is stable.
std::vector<Record> allRecords() {
    const std::lock_guard hold(indexLock());
    std::vector<Record> out;
    for (const auto& [k, r] : all())
        if (bytesFor(r.key) > 0) out.push_back(r);
    std::stable_sort(out.begin(), out.end(), [](const Record& a, const Record& b) { return a.savedAt > b.savedAt; });
    return out;
}

std::int64_t diskBytes() {
    const std::lock_guard hold(indexLock());
    std::int64_t total = 0;
    for (const auto& [k, r] : all()) total += bytesFor(r.key);
    return total;
}

void drop(const std::string& key) {
    const std::lock_guard hold(indexLock());
    Index index = all();
    if (index.erase(key) == 0) return;
    write(index);
}

// Payloads go before the record. If the index write then fails, what remains is a record without
// files, which allRecords() filters out.
void forget(const std::string& key) {
    const std::lock_guard hold(indexLock());
    SessionStore::deletePayloads(key, true);
    drop(key);
}

void forgetAll() {
    const std::lock_guard hold(indexLock());
    for (const auto& [k, r] : all()) SessionStore::deletePayloads(k, true);
    write(Index{});
}

// An existing index file, whatever it holds, ends this at once. The rebuild is written even when
// empty, so later calls find a file and do nothing.
void migrateFromSessions() {
    const std::lock_guard hold(indexLock());
    if (storefs::exists(indexFile())) return;
    write(rebuildFromSessions());
}

// Hands the work of a moved or renamed image to its new path. A record matches if its size is
// equal, its date is less than a second off and its own path no longer exists; the first match in
// key order wins. An image that already has a record is left alone.
bool adopt(const fs::path& url) {
    const std::lock_guard hold(indexLock());
    const std::string newKey = SessionStore::key(url);
    const Index& known = current();
    // An empty index has nothing to hand over: opening a large folder on a
    // fresh store then costs no stat of each file.
    if (known.empty() || known.count(newKey)) return false;
    const auto fp = SessionStore::fingerprint(url);
    if (!fp.size || !fp.modified) return false;
    const Record* match = nullptr;
    for (const auto& [k, r] : known) {
        if (r.fileSize != fp.size || !r.fileModified) continue;
        if (!(std::fabs(r.fileModified->secondsSinceReference - fp.modified->secondsSinceReference) < 1.0)) continue;
        // If the old path still exists, this is a copy rather than a move, and the original keeps
        // its work.
        if (storefs::exists(r.path)) continue;
        match = &r;
        break;
    }
    if (!match) return false;
    // A copy, because `match` points into the cache and the all() below may reload it.
    const Record old = *match;
    for (const char* s : {"mask", "ledger", "leveled", "seen", "repair", "bridged", "absorbed", "quiet", "prob",
                          "rawview", "rawpolarity", "renderview"}) {
        const fs::path from = SessionStore::payloadURL(old.key, s);
        if (!storefs::exists(from)) continue;
        // One rename replaces whatever the new key held; when it fails both stay.
        storefs::move(from, SessionStore::payloadURL(newKey, s));
    }
    Index index = all();
    index.erase(old.key);
    Record r = old;
    r.key = newKey;
    r.path = url.native();
    r.fileSize = fp.size;
    r.fileModified = fp.modified;
    // Without a stamp repairThreshold() returns none, so the threshold is not used until a repair
    // is noted again.
    r.repairStamp.reset();
    index[newKey] = std::move(r);
    write(index);
    return true;
}

// Only the index entry is duplicated; payload files are not touched here.
bool copyRecord(const std::string& fromKey, const fs::path& url) {
    const std::lock_guard hold(indexLock());
    const std::string newKey = SessionStore::key(url);
    if (newKey == fromKey) return false;
    Index index = all();
    if (index.count(newKey)) return false;
    auto old = index.find(fromKey);
    if (old == index.end()) return false;
    Record r = old->second;
    r.key = newKey;
    r.path = url.native();
    index[newKey] = std::move(r);
    write(index);
    return true;
}

// ---- automatic records

bool mayRecordAuto(const fs::path& url) {
    const std::lock_guard hold(indexLock());
    const std::string key = SessionStore::key(url);
    Index index = all();
    if (auto it = index.find(key); it != index.end()) return it->second.isAutomatic();
    return !SessionStore::hasHandEdits(key);
}

// Builds the record from scratch, so census and pixel hash of an earlier automatic record are not
// kept. The repair's date is read here, which requires the patch to be stored first.
void recordAuto(const fs::path& url, std::int64_t width, std::int64_t height, double threshold) {
    const std::lock_guard hold(indexLock());
    if (!mayRecordAuto(url)) return;
    const auto fp = SessionStore::fingerprint(url);
    const std::string key = SessionStore::key(url);
    Record r;
    r.key = key;
    r.path = url.native();
    r.fileSize = fp.size;
    r.fileModified = fp.modified;
    r.width = width;
    r.height = height;
    r.savedAt = StoreDate::now();
    r.threshold = threshold;
    r.auto_ = true;
    r.repairStamp = SessionStore::repairPatchModified(key);
    Index index = all();
    index[key] = std::move(r);
    write(index);
}

// Half the configured size in decimal gigabytes: a setting of 10 gives 5,000,000,000 bytes.
std::int64_t autoKeepBytes() { return static_cast<std::int64_t>(SessionStore::recordKeepGB()) * 500'000'000LL; }

// Evicts automatic records from the oldest save time on until the total fits. With sizes 4, 3 and
// 3 and a budget of 6, the total of 10 is too much; dropping the first leaves 6, which is allowed,
// and the loop stops.
void capAuto(std::optional<std::int64_t> budgetArg) {
    const std::lock_guard hold(indexLock());
    const std::int64_t budget = budgetArg ? *budgetArg : autoKeepBytes();
    std::vector<Record> autos;
    for (const auto& [k, r] : all())
        if (r.isAutomatic()) autos.push_back(r);
    std::stable_sort(autos.begin(), autos.end(), [](const Record& a, const Record& b) { return a.savedAt < b.savedAt; });
    std::vector<std::pair<std::string, std::int64_t>> noted;
    std::int64_t total = 0;
    for (const auto& r : autos) {
        std::int64_t size = 0;
        for (const char* s : {"prob", "repair", "bridged", "absorbed", "quiet"})
            if (auto a = storefs::attributes(SessionStore::payloadURL(r.key, s)); a && a->size) size += *a->size;
        noted.emplace_back(r.key, size);
        total += size;
    }
    if (!(budget < total)) return;
    // One copy takes all the removals and is written once at the end, rather than once for each
    // dropped record.
    Index index = all();
    int count = 0;
    for (const auto& [key, size] : noted) {
        if (!(budget < total)) break;
        deleteAutoPayloads(key);
        index.erase(key);
        total -= size;
        ++count;
    }
    write(index);
    dlog("edits-index: Hot Folder records over " + std::to_string(budget / 1'000'000'000LL) + " GB (Settings size " +
         std::to_string(SessionStore::recordKeepGB()) + " GB)—dropped the oldest " + std::to_string(count));
}

void dropOrphanedAuto() {
    const std::lock_guard hold(indexLock());
    Index index = all();
    // Keys are collected first, because erasing inside the loop over the map would invalidate its
    // iterator.
    std::vector<std::string> orphans;
    for (const auto& [k, r] : index)
        if (r.isAutomatic() && !SessionStore::hasProb(r.key)) orphans.push_back(k);
    if (orphans.empty()) return;
    for (const auto& k : orphans) {
        // Read before the erase; afterwards `index[k]` would create an empty record.
        const std::string fileKey = index[k].key;
        index.erase(k);
        deleteAutoPayloads(fileKey);
    }
    write(index);
    dlog("edits-index: dropped " + std::to_string(orphans.size()) + " Hot Folder record(s) whose detection map aged out");
}

}  // namespace derodedo::EditsIndex
