/*
 * Turns a session into the JSON text of session.json and back, and decides which of several
 * competing saves reaches the disk. Writing runs from save through encodeSession and writeRecord
 * to an atomic file write; reading runs from load through decodeSession, which hands records,
 * label and view to separate helpers. Both directions must agree on key names and value types, so
 * a changed field needs changing in both. The highest generation attempted and the last write's
 * failure outlive the calls, each behind its own mutex. An undecodable manifest must be set aside
 * before the next save replaces it.
 */
#include "platform/DebugLog.h"
#include "platform/Dispatch.h"
#include "platform/Paths.h"
#include "storage/FileOps.h"
#include "storage/JsonSupport.h"
#include "storage/SessionStore.h"

#include <atomic>
#include <cmath>
#include <mutex>

namespace derodedo::SessionStore {

using nlohmann::json;

fs::path directory() {
    fs::path dir = paths::appSupport();
    paths::ensureDirectory(dir);  // a failure shows later as failed reads and writes
    return dir;
}

namespace {

// The four required keys are written even when false or 0, because readRecord drops a record that
// lacks one. An absent optional writes no key, so "false" and "not recorded" stay apart:
// editsCommitted = false writes the key, nullopt writes nothing.
void writeRecord(storejson::Writer& w, const DocRecord& r) {
    w.beginObject();
    w.key("path");
    w.string(r.path);
    w.key("threshold");
    w.number(r.threshold);
    w.key("hasDetection");
    w.boolean(r.hasDetection);
    if (r.detectModel) {
        w.key("detectModel");
        w.string(*r.detectModel);
    }
    w.key("hasEdits");
    w.boolean(r.hasEdits);
    // Each of these helpers writes key and value together or neither, so an absent value cannot
    // leave a lone key behind and break the object.
    auto optString = [&](const char* k, const std::optional<std::string>& v) {
        if (v) {
            w.key(k);
            w.string(*v);
        }
    };
    auto optBool = [&](const char* k, const std::optional<bool>& v) {
        if (v) {
            w.key(k);
            w.boolean(*v);
        }
    };
    auto optInt = [&](const char* k, const std::optional<std::int64_t>& v) {
        if (v) {
            w.key(k);
            w.integer(*v);
        }
    };
    auto optDouble = [&](const char* k, const std::optional<double>& v) {
        if (v) {
            w.key(k);
            w.number(*v);
        }
    };
    auto optDate = [&](const char* k, const std::optional<StoreDate>& v) {
        if (v) {
            w.key(k);
            w.number(v->secondsSinceReference);
        }
    };
    optString("cleanedPath", r.cleanedPath);
    optBool("editsCommitted", r.editsCommitted);
    optInt("rotation", r.rotation);
    optInt("sourceKind", r.sourceKind);
    optInt("fineOverride", r.fineOverride);
    optBool("ledgerRepair", r.ledgerRepair);
    optBool("usedDetection", r.usedDetection);
    optDouble("repairThreshold", r.repairThreshold);
    // No inner field of the tone record is named here, so a change inside that record needs no
    // change in this function.
    if (r.adjust) {
        w.key("adjust");
        w.value(r.adjust->value());
    }
    if (r.crop) {
        w.key("crop");
        w.beginArray();
        for (double d : *r.crop) w.number(d);
        w.endArray();
    }
    optDouble("straighten", r.straighten);
    optString("exportedPath", r.exportedPath);
    optInt("cleanedW", r.cleanedW);
    optInt("cleanedH", r.cleanedH);
    optInt("fileSize", r.fileSize);
    optDate("fileModified", r.fileModified);
    optInt("fileID", r.fileID);
    optString("repairLostReason", r.repairLostReason);
    optInt("cleanedSize", r.cleanedSize);
    optDate("cleanedModified", r.cleanedModified);
    if (r.unsaved) {
        w.key("unsaved");
        w.value(json(*r.unsaved));
    }
    w.endObject();
}

// The inverse of optDate: the file holds the bare seconds from StoreDate's reference, and they are
// wrapped again without conversion.
std::optional<StoreDate> asDate(const std::optional<double>& d) {
    if (!d) return std::nullopt;
    return StoreDate{*d};
}

// Failures gather in f while the fields are read, and r counts for nothing until the ok() check at
// the end. One optional field of the wrong type therefore costs the whole record, while an absent
// one costs nothing.
std::optional<DocRecord> readRecord(const json& o) {
    storejson::Fields f(o);
    DocRecord r;
    r.path = f.reqString("path");
    r.threshold = f.reqDouble("threshold");
    r.hasDetection = f.reqBool("hasDetection");
    r.detectModel = f.optString("detectModel");
    r.hasEdits = f.reqBool("hasEdits");
    r.cleanedPath = f.optString("cleanedPath");
    r.editsCommitted = f.optBool("editsCommitted");
    r.rotation = f.optInt("rotation");
    r.sourceKind = f.optInt("sourceKind");
    r.fineOverride = f.optInt("fineOverride");
    r.ledgerRepair = f.optBool("ledgerRepair");
    r.usedDetection = f.optBool("usedDetection");
    r.repairThreshold = f.optDouble("repairThreshold");
    if (const json* a = f.optValue("adjust")) {
        // The tone record is always an object; its inner fields are its own.
        if (a->is_object())
            r.adjust.emplace(*a);
        else
            f.fail();
    }
    r.crop = f.optDoubles("crop");
    r.straighten = f.optDouble("straighten");
    r.exportedPath = f.optString("exportedPath");
    r.cleanedW = f.optInt("cleanedW");
    r.cleanedH = f.optInt("cleanedH");
    r.fileSize = f.optInt("fileSize");
    r.fileModified = asDate(f.optDouble("fileModified"));
    r.fileID = f.optInt("fileID");
    r.repairLostReason = f.optString("repairLostReason");
    r.cleanedSize = f.optInt("cleanedSize");
    r.cleanedModified = asDate(f.optDouble("cleanedModified"));
    // Entries that are not strings are skipped without calling f.fail(): {"a": "disk full", "b":
    // 5} keeps only "a", and {"b": 5} leaves unsaved absent, not an empty map.
    if (const json* u = f.optValue("unsaved")) {
        std::map<std::string, std::string> pieces;
        if (u->is_object())
            for (const auto& [what, why] : u->items())
                if (why.is_string()) pieces[what] = why.get<std::string>();
        // Damage here costs only the note, never the record.
        if (!pieces.empty()) r.unsaved = std::move(pieces);
    }
    if (!f.ok()) return std::nullopt;
    return r;
}

// The session's name and the paths it was given to; a name whose paths do
// not read is kept alone (the window then names the session as changed).
void readLabel(const json& top, Session& s) {
    // A reader of its own keeps a bad label from affecting how the other top-level fields are
    // read.
    storejson::Fields f(top);
    s.sessionLabel = f.optString("sessionLabel");
    if (!s.sessionLabel) return;
    const json* docs = f.optValue("sessionLabelDocs");
    if (!docs || !docs->is_array()) return;
    // Paths that are not strings are passed over one by one: ["a.png", 3] yields just "a.png".
    for (const auto& path : *docs)
        if (path.is_string()) s.sessionLabelDocs.push_back(path.get<std::string>());
}

// None for a view that does not read as a zoom above 0 and a point.
std::optional<SessionView> readView(const json& top) {
    storejson::Fields f(top);
    const json* view = f.optValue("view");
    if (!view || !view->is_object()) return std::nullopt;
    storejson::Fields v(*view);
    const auto zoom = v.optDouble("zoomPercent");
    const auto center = v.optDoubles("center");
    // The order matters: center is tested for presence and size before its elements are read.
    // Writing !(zoom > 0) also turns away NaN, which zoom <= 0 would let through; infinity falls
    // to isfinite.
    if (!v.ok() || !zoom || !(*zoom > 0) || !std::isfinite(*zoom) || !center || center->size() != 2 ||
        !std::isfinite((*center)[0]) || !std::isfinite((*center)[1]))
        return std::nullopt;
    return SessionView{*zoom, (*center)[0], (*center)[1]};
}

// Generations are handed out without the write lock, so asking for one never
// waits for a write in progress.
std::atomic<int> genCounter{0};
std::mutex& genLock() {
    static std::mutex m;
    return m;
}
// Starts at 0 so that the first generation handed out, 1, counts as newer.
int lastGenWritten = 0;  // guarded by genLock()

}  // namespace

std::optional<std::string> encodeSession(const Session& session) {
    storejson::Writer w;
    w.beginObject();
    w.key("docs");
    w.beginArray();
    for (const auto& r : session.docs) writeRecord(w, r);
    w.endArray();
    if (session.currentPath) {
        w.key("currentPath");
        w.string(*session.currentPath);
    }
    if (session.savedAt) {
        w.key("savedAt");
        w.number(session.savedAt->secondsSinceReference);
    }
    // The paths are written only beside a label, even when the list is empty; paths without a
    // label do not survive a save and load.
    if (session.sessionLabel) {
        w.key("sessionLabel");
        w.string(*session.sessionLabel);
        w.key("sessionLabelDocs");
        w.beginArray();
        for (const auto& path : session.sessionLabelDocs) w.string(path);
        w.endArray();
    }
    if (session.view) {
        w.key("view");
        w.beginObject();
        w.key("zoomPercent");
        w.number(session.view->zoomPercent);
        w.key("center");
        w.beginArray();
        w.number(session.view->centerX);
        w.number(session.view->centerY);
        w.endArray();
        w.endObject();
    }
    w.endObject();
    return std::move(w).finish();
}

std::optional<Session> decodeSession(std::span<const std::uint8_t> bytes, std::size_t* droppedRecords) {
    // Cleared before any early return, so the caller reads 0 and not a stale count when the text
    // is rejected as a whole.
    if (droppedRecords) *droppedRecords = 0;
    json j = storejson::parse(bytes);
    if (j.is_discarded() || !j.is_object()) return std::nullopt;
    auto docs = j.find("docs");
    if (docs == j.end() || !docs->is_array()) return std::nullopt;
    Session s;
    s.docs.reserve(docs->size());
    // Order and duplicates are kept. Of three records where the second lacks "path", the first and
    // third load and the count becomes 1; if all fail, the result is still a session, with no
    // docs.
    for (const auto& o : *docs) {
        if (auto r = readRecord(o))
            s.docs.push_back(std::move(*r));
        else if (droppedRecords)
            ++*droppedRecords;
    }
    // A damaged top-level field costs only that field, not the session.
    storejson::Fields top(j);
    s.currentPath = top.optString("currentPath");
    s.savedAt = asDate(top.optDouble("savedAt"));
    readLabel(j, s);
    s.view = readView(j);
    return s;
}

// Passes no counter, so records dropped from such a file go unreported.
std::optional<Session> decodeSessionFile(const fs::path& file) {
    auto bytes = storefs::readAll(file);
    if (!bytes) return std::nullopt;
    return decodeSession(*bytes);
}

// Created on first use and shared by the whole process. Neither form of save posts to it; they
// write on the thread that calls them.
dispatch::SerialQueue& saveQueue() {
    static dispatch::SerialQueue q("derodedo.session.save", dispatch::Priority::utility);
    return q;
}

// fetch_add returns the value before the addition, hence the + 1: the first caller gets 1, and
// concurrent callers get different numbers.
int nextSaveGeneration() { return genCounter.fetch_add(1) + 1; }

void forgetStampCache();  // Fingerprints.cpp

namespace {
std::mutex& failureLock() {
    static std::mutex m;
    return m;
}
std::optional<std::string> manifestFailure;  // guarded by failureLock()
}  // namespace

void resetProcessState() {
    forgetStampCache();
    {
        // Released before genLock() is taken. A save with a generation takes the two in the other
        // order, so holding both here could deadlock.
        std::lock_guard lock(failureLock());
        manifestFailure.reset();
    }
    std::lock_guard lock(genLock());
    // Both go back together. With lastGenWritten left at 7 and the counter at 0, the next seven
    // saves would be skipped as old.
    genCounter = 0;
    lastGenWritten = 0;
}

std::optional<std::string> lastManifestFailure() {
    std::lock_guard lock(failureLock());
    return manifestFailure;
}

void save(const Session& session) {
    // The stamp goes on a copy, so the caller's session keeps its own savedAt.
    Session copy = session;
    copy.savedAt = StoreDate::now();
    auto text = encodeSession(copy);
    // The text is complete before the file is touched, so a session that cannot be encoded leaves
    // session.json as it was.
    if (!text) return;
    std::string err;
    const bool written = storefs::writeAtomically(directory() / "session.json", *text, &err);
    {
        std::lock_guard lock(failureLock());
        // A success clears the earlier reason. A failure is recorded even when err is empty, as an
        // optional holding an empty string.
        manifestFailure = written ? std::nullopt : std::optional<std::string>(err);
    }
    if (!written)
        dlog("savefail: session manifest could not be written\u2014" + err + ". The previous save is untouched.");
}

void save(const Session& session, int generation) {
    // Held through the write, so numbered saves run one at a time and an older one cannot land
    // after a newer. If 5 arrives before 4, 5 is written and 4 is skipped; a repeated 5 is skipped
    // too.
    std::unique_lock lock(genLock());
    if (lastGenWritten < generation) {
        // Set before the write, so a failed attempt still counts and an older snapshot does not
        // take its place.
        lastGenWritten = generation;
        save(session);
        return;
    }
    // Copied while the lock is held, so that the log line can be built after it is released.
    const int last = lastGenWritten;
    lock.unlock();
    dlog("session save: generation " + std::to_string(generation) + " skipped, " + std::to_string(last) +
         " already written");
}

std::optional<fs::path> setAsideUndecodableManifest() {
    const fs::path file = directory() / "session.json";
    if (!storefs::exists(file)) return std::nullopt;
    // A file that exists but cannot be read is set aside as well. One that decodes with some
    // records dropped counts as decodable and stays.
    if (auto bytes = storefs::readAll(file); bytes && decodeSession(*bytes)) return std::nullopt;
    const long long n = static_cast<long long>(std::floor(StoreDate::now().unixSeconds()));
    fs::path aside = file.parent_path() / ("session.corrupt-" + std::to_string(n) + ".json");
    // Two set aside within the same second need different names: after session.corrupt-1000.json
    // comes session.corrupt-1000-1.json, then -2.
    for (int i = 1; storefs::exists(aside) && i < 100; ++i)
        aside = file.parent_path() / ("session.corrupt-" + std::to_string(n) + "-" + std::to_string(i) + ".json");
    if (!storefs::move(file, aside)) return std::nullopt;
    dlog("session load: session.json does not decode; kept as " + aside.filename().string());
    return aside;
}

// None covers a missing, an unreadable and an undecodable file alike; setAsideUndecodableManifest
// is what tells a missing one from the others.
std::optional<Session> load() {
    auto bytes = storefs::readAll(directory() / "session.json");
    if (!bytes) return std::nullopt;
    std::size_t dropped = 0;
    auto s = decodeSession(*bytes, &dropped);
    if (s && dropped > 0)
        dlog("session load: " + std::to_string(dropped) + " unreadable record(s) left out, " +
             std::to_string(s->docs.size()) + " loaded");
    return s;
}

}  // namespace derodedo::SessionStore
