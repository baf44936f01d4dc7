#pragma once
// The application's store: the session manifest with its history and named
// sessions, and every per-image file, all in one folder (the user's data folder
// plus "Derodedo"). Per-image files are named by the image key, a hash of the
// image's path. Operations never throw: loads give empty or none for missing,
// short or damaged files, saves give true or false, deletions ignore errors.
// Everything the store writes goes to a temporary name first and is renamed
// into place, so a crash leaves either the old or the new file, never half.

#include "imaging/EditsPayload.h"
#include "storage/OpaqueJSON.h"
#include "storage/StoreDate.h"
#include "storage/VetoedMark.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

namespace derodedo::dispatch {
class SerialQueue;
}

namespace derodedo::SessionStore {

namespace fs = std::filesystem;

// ---------------------------------------------------------------- manifest

// One image of a session. Only path, threshold, hasDetection and hasEdits are
// required; every other field is left out of the file when absent.
struct DocRecord {
    std::string path;
    double threshold = 0;
    bool hasDetection = false;
    std::optional<std::string> detectModel;
    bool hasEdits = false;
    std::optional<std::string> cleanedPath;
    std::optional<bool> editsCommitted;
    std::optional<std::int64_t> rotation;
    std::optional<std::int64_t> sourceKind;
    std::optional<std::int64_t> fineOverride;
    std::optional<bool> ledgerRepair;
    std::optional<bool> usedDetection;
    std::optional<double> repairThreshold;
    std::optional<OpaqueJSON> adjust;  // the tone record's own JSON object
    std::optional<std::vector<double>> crop;  // min x, min y, width, height (unit)
    std::optional<double> straighten;
    std::optional<std::string> exportedPath;
    std::optional<std::int64_t> cleanedW;
    std::optional<std::int64_t> cleanedH;
    std::optional<std::int64_t> fileSize;
    std::optional<StoreDate> fileModified;
    std::optional<std::int64_t> fileID;
    std::optional<std::string> repairLostReason;
    std::optional<std::int64_t> cleanedSize;
    std::optional<StoreDate> cleanedModified;
    // The pieces of work the store did not take when this was written (the
    // piece in the user's words, and why), so that the next launch can say
    // so after a quit that could ask no one.
    std::optional<std::map<std::string, std::string>> unsaved;

    bool operator==(const DocRecord&) const = default;
};

// How the current image was looked at when it was not fitted to the window:
// the zoom in percent and the picture's point (in its pixels) in the middle
// of the view.
struct SessionView {
    double zoomPercent = 100;
    double centerX = 0, centerY = 0;

    bool operator==(const SessionView&) const = default;
};

struct Session {
    std::vector<DocRecord> docs;
    std::optional<std::string> currentPath;
    std::optional<StoreDate> savedAt;
    // The name the open images were saved under, with the paths of the
    // images it was given to, so that a relaunch still names the session.
    // Files written before these were kept read as no name.
    std::optional<std::string> sessionLabel;
    std::vector<std::string> sessionLabelDocs;
    std::optional<SessionView> view;

    bool operator==(const Session&) const = default;
};

// The session folder, created (with its parents) on every access.
fs::path directory();

// The compact JSON text of a manifest; none when a value cannot be written
// (a non-finite number).
std::optional<std::string> encodeSession(const Session& session);
// Strict on types, lenient on presence. A record that lacks a required key or
// holds a value of the wrong type is dropped alone (and logged); the rest of
// the session loads. None when the text is not a JSON object with a "docs"
// array.
std::optional<Session> decodeSession(std::span<const std::uint8_t> bytes, std::size_t* droppedRecords = nullptr);
std::optional<Session> decodeSessionFile(const fs::path& file);

// Serial queue "derodedo.session.save" for background manifest writes.
dispatch::SerialQueue& saveQueue();
int nextSaveGeneration();
// Stamps savedAt with now and writes "session.json" atomically; failures are
// swallowed.
void save(const Session& session);
// Writes only when no newer generation was attempted before.
void save(const Session& session, int generation);
// Why the last manifest write failed, or none when it was written (or none
// was tried): a quit tells the next launch that its list is an older one.
std::optional<std::string> lastManifestFailure();
std::optional<Session> load();
// When "session.json" exists but does not decode as a session, keeps its
// bytes as session.corrupt-<seconds>.json and removes it, so no later save
// writes over what may still be recovered; the kept file, or none when
// there was nothing to set aside (or it could not be kept).
std::optional<fs::path> setAsideUndecodableManifest();

// ---------------------------------------------------------------- per-image files

using IndexSet = std::unordered_set<std::int64_t>;

std::string key(const fs::path& url);
fs::path payloadURL(const std::string& key, const std::string& suffix);  // directory/key.suffix

bool hasProb(const std::string& key);
bool hasMaskFile(const std::string& key);

// Writes the target through a unique temporary file, keeps the previous
// contents as target.prev, then renames the temporary over the target. True
// when the target now holds the bytes; false (and one "savefail: " line) with
// the target untouched otherwise.
bool safeWrite(std::span<const std::uint8_t> bytes, const fs::path& to, const std::string& what);

// Why the last write of this thread that failed did, in the system's words
// ("No space left on device"); empty before any failed.
std::string lastWriteFailure();
void clearWriteFailure();
// How the store's writes meet a full disk in a test: given the file about to
// be written, the error number to fail with, or 0. Empty: the disk's answer.
using WriteFault = std::function<int(const fs::path&)>;
void setWriteFault(WriteFault fault);

// Writes key.prob; the stored quiet marks belong to the old map and are
// deleted once the new map is in place (never when the write failed).
bool saveProb(std::span<const float> prob, std::int64_t width, std::int64_t height, const std::string& key);
std::optional<std::vector<float>> loadProb(const std::string& key, std::int64_t expectedWidth,
                                           std::int64_t expectedHeight);
void deleteProb(const std::string& key);

// Index sets: an empty set deletes the file. False when the safe write failed
// or a size or index does not fit 32 bits.
bool saveQuiet(const IndexSet& set, const std::string& key, std::int64_t width, std::int64_t height);
IndexSet loadQuiet(const std::string& key, std::int64_t width, std::int64_t height);
bool saveClaims(const IndexSet& bridged, const IndexSet& absorbed, const std::string& key, std::int64_t width,
                std::int64_t height);
std::pair<IndexSet, IndexSet> loadClaims(const std::string& key, std::int64_t width, std::int64_t height);
bool saveLeveled(const IndexSet& set, const std::string& key, std::int64_t width, std::int64_t height);
IndexSet loadLeveled(const std::string& key, std::int64_t width, std::int64_t height);

// The index-set file layout (sorted indices, so equal sets give equal bytes);
// none when a size or index does not fit 32 bits.
std::optional<EditsPayload::Data> indexSetData(const IndexSet& set, std::int64_t width, std::int64_t height);
IndexSet indexSetFromData(std::span<const std::uint8_t> data, std::int64_t width, std::int64_t height);

bool saveMask(std::span<const std::uint8_t> mask, const std::string& key);
// The same from the mask's runs (EditsPayload::rleEncode).
bool saveMaskRuns(std::span<const std::uint8_t> runs, const std::string& key);
bool saveSeen(std::span<const std::uint8_t> seen, const std::string& key);
std::optional<std::vector<std::uint8_t>> loadMask(const std::string& key, std::int64_t count);
std::optional<std::vector<std::uint8_t>> loadSeen(const std::string& key, std::int64_t count);
bool rleWrite(std::span<const std::uint8_t> bytes, const fs::path& to);
std::optional<std::vector<std::uint8_t>> rleRead(const fs::path& from, std::int64_t count);
void deleteMaskPayload(const std::string& key);  // key.mask moves to key.mask.prev

// An empty ledger moves key.ledger aside to key.ledger.prev.
bool saveLedger(const RepairPixelPatch& ledger, const std::string& key, std::int64_t width, std::int64_t height);
// None when missing, undecodable or empty.
std::optional<EditsPayload::DecodedPatch> loadLedger(const std::string& key);

// Moves the file to file.prev (replacing it); nothing when the file is missing.
void keepPrev(const fs::path& file);
// Copies the file to file.prev (replacing it); nothing when the file is missing.
void copyPrev(const fs::path& file);

// ---------------------------------------------------------------- repair patch files

bool saveRepairPatch(const RepairPixelPatch& patch, bool deep, const std::string& key, std::int64_t width,
                     std::int64_t height);
std::optional<fs::path> stageRepairPatch(const RepairPixelPatch& patch, bool deep, const std::string& key,
                                         std::int64_t width, std::int64_t height);
bool placeRepairPatch(const fs::path& staged, const std::string& key);
void discardStagedPatch(const fs::path& staged);
std::optional<EditsPayload::DecodedPatch> loadRepairPatch(const std::string& key);
// Why key.repair cannot be used, in the user's words; none when it looks usable.
std::optional<std::string> repairPatchProblem(const std::string& key, std::int64_t width, std::int64_t height);
bool hasRepairPatch(const std::string& key);
fs::path repairURL(const std::string& key);
std::optional<StoreDate> repairPatchModified(const std::string& key);
void deleteRepairPatch(const std::string& key);  // key.repair, then key.repair.prev

// ---------------------------------------------------------------- fingerprints

struct Fingerprint {
    std::optional<std::int64_t> size;
    std::optional<StoreDate> modified;
    bool operator==(const Fingerprint&) const = default;
};
struct FileStamp {
    std::optional<std::int64_t> size;
    std::optional<StoreDate> modified;
    std::optional<std::int64_t> id;
    bool operator==(const FileStamp&) const = default;
};

Fingerprint fingerprint(const fs::path& url);
std::optional<std::int64_t> fileID(const fs::path& url);
// Reads the file's stamp and remembers it as the path's last reading.
FileStamp stamp(const std::string& path);
std::optional<FileStamp> cachedStamp(const std::string& path);
// A copy of the session whose first `first` records carry fresh statistics.
// With a deadline (seconds) the files are read in parallel, each on a thread
// of its own, and a file that has not answered in time takes its last
// reading of this run; a file whose earlier reading has still not answered
// is not asked again, so an unreachable volume holds one thread per file.
Session statRecords(const Session& session, std::size_t first, std::optional<double> deadline);
// The file in the same folder that has file number `id` and size `size` and a
// scan extension; none without a match. File numbers are reused once a file is
// deleted, so a file found by number alone could be another picture: the size
// must match too, and without a recorded size nothing is found.
std::optional<fs::path> fileRenamed(const fs::path& from, std::int64_t id, std::optional<std::int64_t> size);
// How statRecords reads a file's stamp; a test stands a volume that does not
// answer in for the file system with it. Empty: the file system's answer.
using StampReader = std::function<FileStamp(const std::string& path)>;
void setStampReader(StampReader reader);

// ---------------------------------------------------------------- thumbnail and restore marker

fs::path currentThumbURL();
// JPEG thumbnail (longer side at most 256, orientation applied, quality 0.8),
// written atomically. Silent on every failure.
void bakeThumb(const fs::path& source, const fs::path& destination);
void beginRestore();
void endRestore();
bool lastRestoreCrashed();

// ---------------------------------------------------------------- history and named sessions

struct HistoryEntry {
    std::string id;  // file name with ".json"
    fs::path url;
    StoreDate savedAt;
    std::int64_t count = 0;
    std::string title;
    std::string folder;
    std::optional<fs::path> thumb;
};

fs::path historyDirectory();  // directory()/"sessions", created on access
fs::path savedDirectory();    // directory()/"saved", created on access

void archiveCurrent(int keeping);
std::vector<HistoryEntry> history();        // newest first
std::vector<HistoryEntry> savedSessions();  // by title, natural order
std::optional<Session> loadHistory(const HistoryEntry& entry);
bool saveNamed(const std::string& name);
bool savedNameExists(const std::string& name);
void forgetSaved(const HistoryEntry& entry);
void deleteHistory(const HistoryEntry& entry);
void clearHistory();
std::string slug(const std::string& name);
void trimHistory(int n);
void copyThumb(const fs::path& to);
// Case-insensitive comparison in which runs of digits compare by value.
int naturalCompare(const std::string& a, const std::string& b);

struct IconSize {
    double width = 0;
    double height = 0;
};
// The menu size of a thumbnail of the given pixel size: 22 points high, 22 to
// 38 wide by its aspect; 30 × 22 when the height is unknown (0).
IconSize menuIconSize(double pixelWidth, double pixelHeight);
// The entry's thumbnail size for the menu; none without a readable thumbnail.
std::optional<IconSize> menuIcon(const HistoryEntry& entry);

// ---------------------------------------------------------------- housekeeping and ageing

void discardStale(const std::string& key, bool keepProb, bool keepRepair, bool keepMask, bool keepLedger,
                  bool keepSeen);
// Moves the image's files to the new key by rename; a file already under the
// new key wins; a file that cannot be moved stays under the old key.
void rekeyPayloads(const std::string& from, const std::string& to);
// The same files (and the vetoed marks) copied to the new key; a file already
// under the new key wins, and the old key keeps its own.
void copyPayloads(const std::string& from, const std::string& to);
void deletePayloads(const std::string& key, bool repair = false);
void deleteDetectionPayloads(const std::string& key);
bool hasHandEdits(const std::string& key);

struct ProbEntry {
    fs::path url;
    std::string key;
    std::int64_t bytes = 0;
    StoreDate modified = StoreDate::distantPast();  // distant past when unreadable
};

std::vector<ProbEntry> probEntries(const std::optional<fs::path>& in = std::nullopt);
std::int64_t probDiskBytes();
// Deletes maps older than 60 days of images without hand edits (with their
// quiet marks). A map whose date cannot be read is not old.
std::vector<std::string> pruneAgedProbs(StoreDate now, const std::optional<fs::path>& in = std::nullopt,
                                        const std::function<bool(const std::string&)>& hasEdits = {});
void prunePayloads(const std::set<std::string>& probKeys);
// Removes from the store folder the temporaries killed writes left there.
// With the store's lock held (`locked`), and before this process writes
// there, every such file belongs to a write that ended: the atomic writers'
// hidden ones whose writer is not running, and the repair patches being
// written or staged. Without the lock another window may be at work: only
// hidden ones whose writer is gone, or untouched for
// atomicfile::staleTemporaryAge, go.
std::size_t removeLeftoverTemporaries(bool locked);

inline constexpr const char* recordKeepKey = "recordKeepGB";
inline constexpr int recordKeepChoices[] = {4, 12, 24, 50};
inline constexpr int recordKeepDefault = 12;
int recordKeepGB();

// ---------------------------------------------------------------- owning the store

// One process at a time owns the store: it alone restores the session,
// writes the store and saves over the session as it quits, so a second
// window can never write an older session over the first one's work. The
// owner holds a lock on "owner.lock" in the store folder, which the kernel
// lets go however the process ends.
class Ownership {
public:
    ~Ownership();
    Ownership(const Ownership&) = delete;
    Ownership& operator=(const Ownership&) = delete;

private:
    explicit Ownership(int fd) : fd_(fd) {}
    int fd_;
    friend std::unique_ptr<Ownership> claimOwnership();
};

// Takes the store for this process, then clears the temporaries killed
// writes left in it (removeLeftoverTemporaries); nullptr while another
// process owns it. Where the file system locks nothing, the store is taken
// unlocked, as before there was an owner.
std::unique_ptr<Ownership> claimOwnership();

// Forgets what this process remembers of the store (file readings, save
// generations), as a new process starts; for a relaunch inside one test.
void resetProcessState();

std::set<std::string> allRememberedPaths();

struct IndexedKeys {
    std::set<std::string> edited;
    std::set<std::string> automatic;
};
IndexedKeys indexedKeys(const std::optional<std::vector<std::uint8_t>>& contents);
IndexedKeys indexedKeys();
std::set<std::string> editedKeys();

// ---------------------------------------------------------------- vetoed marks

// With marks writes key.vetoed atomically; an empty list deletes it.
void saveVetoed(const std::vector<VetoedMark>& marks, std::int64_t width, std::int64_t height,
                const std::string& key);
// The same save, run later on the serial queue "derodedo.vetoed-writes" in call order.
void saveVetoedInOrder(const std::vector<VetoedMark>& marks, std::int64_t width, std::int64_t height,
                       const std::string& key);
// Waits until every ordered save queued so far has run (quit, tests).
void drainVetoedWrites();
std::vector<VetoedMark> loadVetoed(const std::string& key, std::int64_t width, std::int64_t height);

}  // namespace derodedo::SessionStore
