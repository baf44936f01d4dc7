// A file opened into the session finds the work stored for it in the edits
// index: at once when the file is as it was, after a pixel comparison at its
// load when its size or date moved.

#include "app/state/AppState.h"

#include "platform/DebugLog.h"
#include "storage/SessionStore.h"

#include <cmath>

namespace derodedo {

void LoadingFacet::reattachEdits(const DocRef& doc) {
    auto record = EditsIndex::record(doc->url);
    if (!record && EditsIndex::adopt(doc->url)) record = EditsIndex::record(doc->url);
    if (!record) return;
    const auto now = SessionStore::fingerprint(doc->url);
    bool changed = record->fileSize && now.size && *record->fileSize != *now.size;
    if (!changed && record->fileModified && now.modified)
        changed = std::fabs(record->fileModified->secondsSinceReference - now.modified->secondsSinceReference) >= 1.0;
    if (!changed) {
        attachRecord(doc, *record);
        return;
    }
    if (record->pixelHash) {
        doc->pixelMatch = record->pixelHash;
        dlog("edits: " + doc->name() + "\u2014file changed since its work was saved; its pixels are compared when it "
             "loads");
        return;
    }
    doc->staleRecord = true;
}

void LoadingFacet::attachRecord(const DocRef& doc, const EditsIndex::Record& record) {
    auto& s = self();
    if (doc->width > 0 && doc->height > 0 && !doc->examined)
        doc->examined = SessionStore::loadSeen(record.key, doc->examinedW() * doc->examinedH());
    doc->isCensus = record.census ? *record.census : s.censusExportExists(*doc);
    if (!doc->hasDetection.get() && SessionStore::hasProb(record.key)) {
        doc->hasDetection = true;
        if (record.threshold) doc->threshold = *record.threshold;
    }
    if (EditsIndex::has(doc->url)) {
        doc->hasEdits = true;
        doc->editsCommitted = true;
    }
    s.reattachRepair(doc, record);
}

}  // namespace derodedo
