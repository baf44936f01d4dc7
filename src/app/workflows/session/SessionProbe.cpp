// Probing a stored session against the disk: each record is found, followed
// after a rename within its folder, judged changed by its size and date, or
// missing; and what the store still holds for it is looked up.

#include "app/state/AppState.h"

#include "platform/DebugLog.h"
#include "storage/FileOps.h"

#include <cmath>

namespace derodedo {

namespace fs = std::filesystem;

namespace {

// Two dates more than two seconds apart: file systems that keep whole
// seconds, or two, must not turn an untouched file into a changed one.
bool apart(const StoreDate& a, const StoreDate& b) {
    return std::fabs(a.secondsSinceReference - b.secondsSinceReference) > 2.0;
}

bool cleanedEdited(const SessionStore::DocRecord& rec) {
    if (!rec.cleanedModified && rec.exportedPath && *rec.exportedPath == *rec.cleanedPath) return true;
    const auto fp = SessionStore::fingerprint(fs::path(*rec.cleanedPath));
    if (rec.cleanedSize && fp.size && *rec.cleanedSize != *fp.size) return true;
    if (rec.cleanedModified && fp.modified && apart(*rec.cleanedModified, *fp.modified)) return true;
    return false;
}

}  // namespace

SessionFacet::Probes SessionFacet::probeSession(const SessionStore::Session& session) {
    Probes out;
    out.reserve(session.docs.size());
    const fs::path store = SessionStore::directory();
    for (const auto& original : session.docs) {
        DocProbe p;
        p.rec = original;
        auto& rec = p.rec;
        if (!storefs::exists(rec.path) && rec.fileID) {
            if (auto moved = SessionStore::fileRenamed(fs::path(rec.path), *rec.fileID, rec.fileSize)) {
                SessionStore::rekeyPayloads(SessionStore::key(fs::path(rec.path)), SessionStore::key(*moved));
                dlog("session load: RENAMED " + rec.path + " -> " + moved->filename().string());
                rec.path = moved->string();
                if (rec.cleanedPath && !storefs::exists(*rec.cleanedPath)) rec.cleanedPath.reset();
            }
        }
        const auto fp = SessionStore::fingerprint(fs::path(rec.path));
        p.changed = rec.fileSize && fp.size &&
                    (*rec.fileSize != *fp.size || (rec.fileModified && fp.modified && apart(*rec.fileModified, *fp.modified)));
        const std::string key = SessionStore::key(fs::path(rec.path));
        if (rec.hasEdits) {
            p.editsOnDisk = false;
            for (const char* suffix : {"mask", "ledger", "seen"})
                if (storefs::exists(store / (key + "." + suffix))) {
                    p.editsOnDisk = true;
                    break;
                }
        }
        p.exists = storefs::exists(rec.path);
        if (rec.cleanedPath) {
            p.cleanedExists = storefs::exists(*rec.cleanedPath);
            p.cleanedEdited = cleanedEdited(rec);
        }
        if (!p.changed) {
            p.repairPatch = SessionStore::hasRepairPatch(key);
            p.ledger = SessionStore::loadLedger(key);
        }
        out.push_back(std::move(p));
    }
    return out;
}

}  // namespace derodedo
