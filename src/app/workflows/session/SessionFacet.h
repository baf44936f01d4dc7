#pragma once
// Sessions: the restore at launch with its marker, the load of a stored
// session reconciled with the disk (found, renamed, changed, missing), the
// report of files that cannot be reached, the session commands, the window
// subtitle and the browser's presentation, the relocation and forgetting of
// missing files, and the figures of stored data with their clearing.

#include "app/state/DocumentsFacet.h"
#include "app/state/Facet.h"
#include "imaging/EditsPayload.h"
#include "storage/EditsIndex.h"
#include "storage/LastRun.h"
#include "storage/SessionStore.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace derodedo {

class SessionFacet : public Facet<SessionFacet> {
public:
    // One record of a stored session, as the disk and the store answer it.
    struct DocProbe {
        SessionStore::DocRecord rec;
        bool exists = false;
        bool cleanedExists = false;
        bool cleanedEdited = false;
        bool repairPatch = false;
        std::optional<EditsPayload::DecodedPatch> ledger;
        bool changed = false;
        bool editsOnDisk = true;
    };
    using Probes = std::vector<DocProbe>;

    // ---- Restore at launch.
    void archiveLastSession();
    void restoreSession();
    std::set<std::string> liveKeys() const;
    // The stored manifest; one that does not decode is set aside (and the
    // status line says so) instead of reading as none, so no save writes
    // over it.
    std::optional<SessionStore::Session> readStoredManifest();
    // Told when the restore marker is written (true) and removed (false).
    std::function<void(bool)> restoreMarkerHook;

    // ---- What the last run could not see to its end (LastRun), told once.
    using UnsavedPieces = std::vector<std::pair<std::string, std::map<std::string, std::string>>>;
    // The summary's note on work the last run could not save: per image
    // name, the pieces and why; and why the session list itself was not
    // saved, when it was not. Empty when there is nothing to say.
    static std::string unsavedNote(const UnsavedPieces& unsaved, const std::optional<std::string>& manifest);
    // What the last quit lost, for the first session load to tell with its
    // summary (once; none after).
    std::optional<LastRun::AtQuit> takeLastQuit();
    // The brush marks kept outside the store at the last quit that are
    // neither in the store nor on an open image yet: a quit keeps them
    // again, so they wait for room however many launches the disk stays
    // full.
    std::vector<LastRun::Unsaved> marksStillOutside() const;

    // ---- Loading a session.
    // Any thread; touches only the disk and the store (a renamed image's
    // files follow it to its new key).
    static Probes probeSession(const SessionStore::Session& session);
    void load(const SessionStore::Session& session, const std::string& announce, bool mergeOpen,
              const std::optional<Probes>& probes);
    void reattachRepair(const DocRef& doc, const EditsIndex::Record& record);
    void discardStaleWork(const DocRef& doc);
    // A changed file's record waits here until its pixels are compared: the
    // same pixels get the record's settings back.
    std::map<std::string, SessionStore::DocRecord> parkedRecords;
    void applyParkedRecord(const DocRef& doc);

    // ---- Files a session could not open.
    void reportUnopenable(const SessionStore::HistoryEntry& entry, const Probes& probes);
    // Where mounts are listed (tests point it at a file of their own).
    static std::filesystem::path& mountInfoPath();
    // The volumes among `paths` that are not mounted: a path under
    // /media/$USER/, /run/media/$USER/, /media/ or /mnt/ whose next
    // component is not a mount point.
    static std::set<std::string> unmountedVolumes(const std::vector<std::string>& paths);

    // ---- Session commands.
    // A session a round trip set aside lives only in the manifest on disk,
    // which the next session's saves write over: a command that replaces it
    // puts it into the history first, and it is no longer waited for. False
    // when none was set aside.
    bool archiveSetAsideSession();
    void startNewSession();
    void saveSessionAs();
    // `done` (main thread) gets whether an image is current after the load.
    void openSession(const SessionStore::HistoryEntry& entry, std::function<void(bool)> done = {});
    void forgetSession(const SessionStore::HistoryEntry& entry);
    void deleteSavedSession();
    void clearSessionHistory();
    void refreshSessionLists();

    // ---- Subtitle and browser.
    std::string sessionSubtitle() const;
    void markSession(const std::string& name);
    void refreshWindowSubtitle();
    void presentSessionPicker();
    void dismissSessionPicker();
    void maybeShowSessionPicker();

    // ---- Missing files.
    int relocateMissing(const std::filesystem::path& folder);
    void forgetMissing();
    // Locate… for the missing files of the session (the sheet) and for an
    // open image whose file went missing while it was open: the folder
    // chooser starts where the file was last (the nearest folder of its path
    // that still exists), and the image comes back in its place in the
    // filmstrip with its work.
    void locateMissingFiles();
    void locateMovedImage(const std::string& id);
    // The open image `id`, pointed at the file of its name in `folder`:
    // false, said on the status line, when there is none.
    bool relocateOpenImage(const std::string& id, const std::filesystem::path& folder);
    // The nearest folder of `file`'s path that still exists.
    static std::optional<std::filesystem::path> lastFolderOf(const std::filesystem::path& file);

    // ---- Stored data.
    std::int64_t savedEditCount() const;
    std::string savedEditSize() const;
    std::int64_t cachedDetectionCount() const;
    std::string cachedDetectionSize() const;
    std::int64_t cachedRepairCount() const;
    std::string cachedRepairSize() const;
    void clearCachedRepairs();
    void forgetAllSavedEdits();
    void prunePayloadsForRemembered();
    // Bytes as a file browser writes them; the interface installs its
    // locale's form.
    std::string formatBytes(std::int64_t bytes) const;

private:
    // Read at the start of the restore: the last quit's losses and the
    // repairs the last run left under way.
    void takeLastRun();
    // The restore loaded nothing: said on the status line as it stands.
    void tellLastRunUnrestored();
    // The raw saves a kill cut short: what they left in the user's folders
    // goes, and those whose copy never took its name are told.
    void tellUnfinishedSaves(std::vector<LastRun::Save> saves);
    // After the restore: the images whose repair did not finish, offered
    // for repair again.
    void offerUnfinishedRepairs();
    // Puts the brush marks the last quit kept outside the store back into
    // it, now that it may have room; the keys of those that went back.
    void bringBackKeptMarks(LastRun::AtQuit& lost);
    // After the restore: the images whose detection or repair the last quit
    // lost, offered to be detected and repaired again.
    void offerLostDetections();
    std::optional<LastRun::AtQuit> lastQuit_;
    std::set<std::string> marksBack_;
    // Brush marks the last quit kept outside the store that it still had no
    // room for at this launch, by store key: each goes onto its image as
    // unsaved work when the session loads that image, and those no image
    // took are kept again at quit (marksStillOutside).
    std::map<std::string, LastRun::Unsaved> marksOutside_;
    std::vector<std::string> lostDetections_;
    std::vector<std::filesystem::path> unfinishedRepairs_;
    bool lastRunTaken_ = false;
    bool savesTaken_ = false;

    void finishRestore(std::optional<std::pair<SessionStore::Session, Probes>> read);
    void beginRestoreRead();
    // What the last run left besides its images: the name they were saved
    // under, and (once the current image has loaded) how it was looked at.
    void takeBackName(const SessionStore::Session& session);
    void takeBackView(const SessionStore::Session& session);
};

}  // namespace derodedo
