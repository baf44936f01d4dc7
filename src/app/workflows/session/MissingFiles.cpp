// The images of a session whose files were not found: pointed at the folder
// they moved to, or dropped from the session.

#include "app/state/AppState.h"

#include "platform/DebugLog.h"
#include "storage/EditsIndex.h"
#include "storage/FileOps.h"

#include <algorithm>

namespace derodedo {

namespace fs = std::filesystem;

// Sorts the missing records into found and still missing, then reloads a session made of the open
// images, the found ones and the rest, in that order. Returns how many were found; 0 means the
// missing lists were left as they were.
int SessionFacet::relocateMissing(const fs::path& folder) {
    auto& s = self();
    if (s.missingRecords.empty()) return 0;
    std::vector<SessionStore::DocRecord> found, still;
    for (const auto& rec : s.missingRecords) {
        const fs::path old(rec.path);
        // Only the filename is carried over, not the subfolders: /old/a/scan1.tif looked for in
        // /new becomes /new/scan1.tif.
        fs::path candidate = folder / old.filename();
        // A record with a file ID gets a second chance under another name when its own name is not
        // in the folder.
        if (!storefs::exists(candidate) && rec.fileID)
            if (auto renamed = SessionStore::fileRenamed(candidate, *rec.fileID, rec.fileSize)) candidate = *renamed;
        if (!storefs::exists(candidate)) {
            still.push_back(rec);
            continue;
        }
        // Copied, not moved: a file of the same name may be another picture,
        // and its verdict at the load must not cost the work stored for the
        // old path.
        const std::string oldKey = SessionStore::key(old);
        SessionStore::copyPayloads(oldKey, SessionStore::key(candidate));
        EditsIndex::copyRecord(oldKey, candidate);
        SessionStore::DocRecord moved = rec;
        moved.path = candidate.string();
        // The recorded repair path belongs to the old location, so the moved record goes to the
        // load without it.
        moved.cleanedPath.reset();
        found.push_back(std::move(moved));
    }
    if (found.empty()) {
        const std::size_t n = s.missingRecords.size();
        s.statusMessage = n == 1 ? std::string("The missing file is not in that folder\u2014matched by filename.")
                                 : "None of " + std::to_string(n) +
                                       " missing files are in that folder\u2014matched by filename.";
        return 0;
    }
    // Records, paths and count describe the same set and have to change together, as they do in
    // forgetMissing.
    s.missingRecords = still;
    std::vector<std::string> paths;
    for (const auto& r : still) paths.push_back(r.path);
    std::sort(paths.begin(), paths.end());
    s.missingPaths = paths;
    s.missingCount = static_cast<std::int64_t>(still.size());

    SessionStore::Session session;
    // Counts the records of open images, which are the only ones in the list when statRecords
    // runs. Found and missing records are appended afterwards and keep the sizes and dates they
    // already carry.
    std::size_t open = 0;
    for (const auto& d : s.docs.get())
        if (!d->isSample) {
            session.docs.push_back(s.docRecord(*d, false));
            ++open;
        }
    // The open images' sizes and dates within the save's own time limit: a
    // volume that does not answer must not hold up the window.
    session = SessionStore::statRecords(session, open, 2.0);
    session.docs.insert(session.docs.end(), found.begin(), found.end());
    session.docs.insert(session.docs.end(), still.begin(), still.end());
    // The image on show stays current; with none open, the first relocated one takes its place.
    if (auto current = s.current())
        session.currentPath = current->url.string();
    else
        session.currentPath = found.front().path;
    // Probed once the record list is complete, and on the calling thread, unlike openSession,
    // which probes in the background.
    Probes probes = probeSession(session);
    const std::string announce =
        found.size() == 1 ? std::string("Relocated 1 image") : "Relocated " + std::to_string(found.size()) + " images";
    load(session, announce, false, probes);
    s.scheduleSessionSave();
    return static_cast<int>(found.size());
}

// Climbs from the file's folder to the nearest one that still exists: for /a/b/c/x.tif with c gone
// it gives /a/b. The error code overload makes a folder that cannot be queried count as absent
// instead of throwing.
std::optional<fs::path> SessionFacet::lastFolderOf(const fs::path& file) {
    for (fs::path p = file.parent_path(); !p.empty(); p = p.parent_path()) {
        std::error_code ec;
        if (fs::is_directory(p, ec)) return p;
        // The parent of a root is the root itself, so without this stop the climb would never end.
        if (p == p.parent_path()) break;
    }
    return std::nullopt;
}

namespace {

constexpr const char* locatePrompt = "Locate";
constexpr const char* locateMessage = "Choose the folder these files moved to. Matched by filename.";

}  // namespace

void SessionFacet::locateMissingFiles() {
    auto& s = self();
    if (s.missingRecords.empty() || !s.ui().chooseFolder) return;
    UIHooks::FolderRequest request{locatePrompt, locateMessage, std::nullopt};
    // The first missing record only decides where the chooser opens; the folder picked is tried
    // for every missing record.
    if (auto folder = lastFolderOf(fs::path(s.missingRecords.front().path))) request.folder = folder->string();
    std::weak_ptr<AppState> weak = s.weak_from_this();
    s.ui().chooseFolder(request, [weak](std::optional<std::string> folder) {
        auto st = weak.lock();
        if (!st || !folder) return;
        // One match is enough to close the sheet, even if others are still missing. With none it
        // stays open and the status line tells why.
        if (st->relocateMissing(*folder) >= 1) st->showMissingSheet = false;
    });
}

void SessionFacet::locateMovedImage(const std::string& id) {
    auto& s = self();
    const DocRef doc = s.openDoc(id);
    if (!doc || !s.ui().chooseFolder) return;
    UIHooks::FolderRequest request{locatePrompt,
                                   "Choose the folder " + doc->name() + " moved to. Matched by filename.",
                                   std::nullopt};
    if (auto folder = lastFolderOf(doc->url)) request.folder = folder->string();
    std::weak_ptr<AppState> weak = s.weak_from_this();
    // The id is captured rather than the document, so an image closed while the chooser was open
    // is simply not found by relocateOpenImage.
    s.ui().chooseFolder(request, [weak, id](std::optional<std::string> folder) {
        if (auto st = weak.lock(); st && folder) st->relocateOpenImage(id, *folder);
    });
}

bool SessionFacet::relocateOpenImage(const std::string& id, const fs::path& folder) {
    auto& s = self();
    const DocRef doc = s.openDoc(id);
    if (!doc) return false;
    const fs::path candidate = folder / doc->url.filename();
    // Picking the folder the image already belongs to also counts as not found, since the path
    // would not change.
    if (!storefs::exists(candidate) || candidate == doc->url) {
        s.statusMessage = doc->name() + " is not in that folder\u2014matched by filename.";
        return false;
    }
    // Its work goes with it, copied as for a file missing at launch.
    const std::string oldKey = SessionStore::key(doc->url);
    SessionStore::copyPayloads(oldKey, SessionStore::key(candidate));
    EditsIndex::copyRecord(oldKey, candidate);
    // The session as it stands, the image in its own place under its new
    // path: loading it keeps the order of the filmstrip and the pixels of
    // the others.
    SessionStore::Session session;
    std::size_t open = 0;
    for (const auto& d : s.docs.get()) {
        if (d->isSample) continue;
        SessionStore::DocRecord r = s.docRecord(*d, false);
        // The record is changed in place rather than appended, which is what keeps its position in
        // the list.
        if (d == doc) {
            r.path = candidate.string();
            r.cleanedPath.reset();
        }
        session.docs.push_back(std::move(r));
        ++open;
    }
    session = SessionStore::statRecords(session, open, 2.0);
    // Missing records go in after statRecords, so they are outside the count it was given, and
    // they stay part of the session.
    session.docs.insert(session.docs.end(), s.missingRecords.begin(), s.missingRecords.end());
    // The relocated image becomes the current one, even if another was selected.
    session.currentPath = candidate.string();
    dlog("locate: " + doc->name() + " found in " + folder.string());
    load(session, "Relocated 1 image", false, probeSession(session));
    s.scheduleSessionSave();
    return true;
}

void SessionFacet::forgetMissing() {
    auto& s = self();
    if (s.missingRecords.empty()) return;
    // Taken before the clear, because the message needs the old count.
    const std::size_t n = s.missingRecords.size();
    s.missingRecords.clear();
    s.missingPaths = {};
    s.missingCount = 0;
    s.showMissingSheet = false;
    // Manifests are built from missingRecords, so the next save no longer lists these images. The
    // payloads stored for them are not touched here.
    s.scheduleSessionSave();
    s.statusMessage = "Removed " + std::to_string(n) + " missing images from this session.";
}

}  // namespace derodedo
