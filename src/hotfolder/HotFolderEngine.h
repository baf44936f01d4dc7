#pragma once
// The hot folder engine: watches an In folder for days, takes each scan once
// it is whole and no writer holds it, repairs it on parallel lanes under a
// memory budget, delivers it to Out (or over the original), archives, sets
// aside or removes the original, and keeps ledgers, review lists and a
// quality log that survive relaunches and kills.
//
// All state lives on the main thread. File-system looks run on the worker
// pool and come back through mainloop::post; each running file gets a lane
// thread of its own; the watch loop is a chain of continuations, so the main
// thread never waits on a pass or a lane.
//
// The class is split by concern over several files: HotFolderState.cpp (life
// cycle), HotFolderSettings.cpp, InScan.cpp (the walk of In and folder
// housekeeping), WatchPass.cpp, Lanes.cpp, TurnDecision.cpp, Ledgers.cpp,
// ReviewLists.cpp, Pace.cpp, Originals.cpp, QualityOverlay.cpp, LanePlan.cpp.

#include "hotfolder/InAtConfirmation.h"
#include "imaging/OutputFormat.h"
#include "imaging/PrintSize.h"
#include "platform/Published.h"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

namespace derodedo {

class DetectionEngine;
class LamaEngine;
struct ScanImage;
struct VetoedMark;
namespace RollLines {
struct FixedLine;
}
class FolderWatch;
class AwakeHold;
namespace LiveHeal {
class Cancel;
}

// The raw files whose stored polarity the hot folder wrote itself (at most
// 2,000, newest kept), by standardized path. Any thread.
namespace HotPolarity {
bool owns(const std::filesystem::path& url);
void set(const std::filesystem::path& url, bool owned);
}  // namespace HotPolarity

class HotFolderEngine final : public ObservableObject, public std::enable_shared_from_this<HotFolderEngine> {
public:
    using Path = std::filesystem::path;
    using Engines = std::pair<std::shared_ptr<DetectionEngine>, std::shared_ptr<LamaEngine>>;
    // Synchronous; throws when no detector can be made.
    using MakeEngines = std::function<Engines()>;
    using MakeDetector = std::function<std::shared_ptr<DetectionEngine>()>;
    // Asked on the main thread; answers later on the main thread (none: no
    // inpainting model).
    using LamaReply = std::function<void(std::shared_ptr<LamaEngine>)>;
    using MakeLama = std::function<void(LamaReply)>;
    using Box = std::vector<double>;

    // ---- Results of one file.
    enum class Outcome { repaired, flagged, failed, canceled, deferred };
    static std::string rawValue(Outcome o);
    static std::optional<Outcome> outcomeFromRaw(const std::string& raw);

    struct ProcessResult {
        Outcome outcome = Outcome::failed;
        std::optional<std::vector<std::uint8_t>> previewRGBA;
        int previewW = 0;
        int previewH = 0;
        std::optional<Path> movedTo;
        std::optional<Path> writtenTo;
        bool removed = false;
        int leftAlone = 0;
        bool jxlLarger = false;
        std::vector<Box> leftBoxes;
        // Why a file failed; for a repaired one, what went otherwise than
        // asked (an original that had to stay in In).
        std::optional<std::string> reason;

        static ProcessResult only(Outcome o, std::optional<std::string> reason = std::nullopt) {
            ProcessResult r;
            r.outcome = o;
            r.reason = std::move(reason);
            return r;
        }
    };

    enum class Reach { watched, ancestor, outside };
    enum class AfterRepair { keep, remove, replace };
    static std::string rawValue(AfterRepair a);
    static std::optional<AfterRepair> afterRepairFromRaw(const std::string& raw);

    struct TurnDecision {
        bool hold = false;
        int degrees = 0;
        std::string why;
        static TurnDecision held() { return {true, 0, {}}; }
        bool operator==(const TurnDecision&) const = default;
    };
    struct Guess {  // a face guess: clockwise degrees and the weight behind it
        int degrees = 0;
        double weight = 0;
        bool operator==(const Guess&) const = default;
    };

    struct FrameRecord {
        int id = 0;
        std::string name;
        Outcome outcome = Outcome::repaired;
        double at = 0;  // seconds since 1970
        std::optional<Path> original;
        std::optional<Path> output;
        bool opensWithMarks = false;
        int skipped = 0;
        bool losslessDNG = false;
        // What went otherwise than asked (an original kept in In, and why).
        std::string note;
        std::optional<std::vector<std::uint8_t>> marksJPEG;
        bool operator==(const FrameRecord& o) const {
            return id == o.id && marksJPEG.has_value() == o.marksJPEG.has_value() &&
                   (!marksJPEG || marksJPEG->size() == o.marksJPEG->size());
        }
    };

    struct Pending {
        std::int64_t size = 0;
        double mtime = 0;
        double since = 0;  // monotonic seconds
    };

    // One entry of the walk of In.
    struct ScanEntry {
        Path url;
        std::int64_t size = 0;
        double mtime = 0;
    };

    // Everything a pipeline run needs, taken on the main thread when a file
    // starts; later changes of the settings do not reach it.
    struct Job {
        Path source, input, output;
        std::shared_ptr<DetectionEngine> detection;
        std::shared_ptr<LamaEngine> lama;
        std::shared_ptr<LiveHeal::Cancel> cancel;
        bool isRaw = false;
        std::optional<std::string> rawPolarity;  // "positive", or none for automatic
        float threshold = 0.6f;
        double reviewLimit = std::numeric_limits<double>::infinity();
        bool secondLook = true;
        bool autoRotate = false;
        bool removeRollLines = false;
        bool desaturate = false;
        std::optional<double> levelsClip;
        PrintSize printSize;
        bool overwrite = false;
        bool jxlSource = false;
        bool removeOriginals = false;
        bool strictOwnership = false;
        bool saveQCOverlays = false;
        // The output is a TIFF by the "TIFF (16-bit)" choice: an 8-bit
        // picture is written with 16 bits, as the choice says.
        bool sixteenBitTIFF = false;
        // The output's name holds this original's own earlier output, which
        // the new one replaces; otherwise the name is claimed by the write
        // itself and a file that appears there meanwhile fails the frame.
        bool replaceOutput = false;
    };

    // The short questions a running pipeline asks the main thread. Each call
    // waits for the main loop; when the engine is gone or the run is
    // cancelled, the fallback answer comes back.
    class LaneContext {
    public:
        virtual ~LaneContext() = default;
        virtual bool openNow() = 0;
        virtual std::optional<std::optional<Guess>> faceGuess(const std::string& stamp) = 0;
        virtual void rememberFaceGuess(const std::string& stamp, std::optional<Guess> guess) = 0;
        virtual TurnDecision turnDecision(std::optional<Guess> own) = 0;
        virtual std::optional<double> heldStart() = 0;
        virtual void claimOutput(const Path& output) = 0;
        virtual void withdrawClaim(const Path& output) = 0;
        virtual void noteOverwritten(const std::string& stamp) = 0;
        virtual bool cancelled() const = 0;
        // Runs `work` on the main thread and waits for it; a context with
        // no main thread of its own runs it in place.
        virtual void onMain(const std::function<void()>& work) { work(); }
    };
    // The per-file pipeline: never throws, every failure is a result. Runs
    // on the file's lane thread.
    using Pipeline = std::function<ProcessResult(const Job&, LaneContext&)>;

    explicit HotFolderEngine(MakeEngines makeEngines);
    ~HotFolderEngine() override;

    // ---- Hooks the application state installs.
    MakeEngines makeEngines;
    MakeDetector makeDetector;  // optional: preferred over makeEngines when set
    MakeLama makeLama;
    std::function<bool()> userIsBusy;
    std::function<bool()> sessionRestoring;
    std::function<bool(const Path&)> isOpenInSession;
    MakeDetector makeLaneDetector;  // optional: the detectors of extra lanes
    // The per-file pipeline; the full repair road unless a caller gives
    // another (tests hand in their own).
    Pipeline pipeline = repairPipeline();
    static Pipeline repairPipeline();
    // The files the user exported by hand (path with links resolved → stamp);
    // the walk of In passes over them while unchanged. Unset: the ledger the
    // export writes; tests put their own here.
    static std::function<std::map<std::string, std::string>()> handExportsLedger;
    // Whether the Alt key is held now (a held key at launch refuses the resume).
    std::function<bool()> altHeld;

    // ---- State and life cycle (HotFolderState.cpp).
    Published<bool> isRunning{*this, false};
    Published<bool> resumeOnLaunch{*this, false};
    Published<std::string> statusLine{*this, "Idle"};
    Published<bool> isPaused{*this, false};
    Published<int> processedCount{*this, 0};
    Published<int> openInApp{*this, 0};
    Published<std::vector<Path>> flaggedFiles{*this};
    Published<std::vector<Path>> lookFiles{*this};
    Published<std::map<Path, int>> skippedPerFile{*this};
    Published<std::map<Path, std::vector<Box>>> skippedBoxes{*this};
    Published<bool> secondLook{*this, true};
    Published<std::vector<Path>> failedFiles{*this};
    Published<std::map<Path, std::string>> failReason{*this};
    Published<std::map<Path, double>> listedAt{*this};  // seconds since 1970
    // The latest frame's preview (8-bit RGBA) and its size.
    struct Preview {
        std::vector<std::uint8_t> rgba;
        int w = 0, h = 0;
    };
    Published<std::optional<Preview>> lastPreview{*this};
    Published<std::string> lastName{*this, ""};
    Published<std::optional<Outcome>> lastOutcome{*this};
    Published<std::vector<std::pair<std::string, Outcome>>> recentActivity{*this};
    Published<std::vector<FrameRecord>> recentFrames{*this};
    Published<std::vector<Path>> heldNow{*this};
    Published<int> waitingCount{*this, 0};
    Published<std::optional<double>> secondsLeft{*this};
    std::vector<double> finishTimes;  // monotonic seconds
    int nextFrameID = 0;

    void start();
    void pause();
    void resume();
    void stop();
    void resumeIfWanted(int attempt = 0);
    // The normal end of the application: the run did not end uncleanly.
    void willTerminate();
    static constexpr double pollSeconds = 5;

    // ---- Settings (HotFolderSettings.cpp).
    Published<std::optional<Path>> inputFolder{*this};
    Published<std::optional<std::vector<std::string>>> watchedFolders{*this};
    Published<std::optional<Path>> outputFolder{*this};
    Published<bool> reviewHeavy{*this, true};
    Published<double> reviewPercent{*this, 1.5};
    std::optional<double> flagThresholdOverride;
    Published<float> detectThreshold{*this, 0.6f};
    Published<PrintSize> printSize{*this};
    Published<std::string> rawPolarity{*this, "auto"};
    Published<OutputFormat> exportFormat{*this};
    Published<bool> autoRotate{*this, false};
    Published<bool> desaturateFully{*this, false};
    Published<std::string> nameSuffix{*this, ""};
    Published<bool> removeRollLines{*this, false};
    Published<bool> applyAutoLevels{*this, false};
    Published<double> autoLevelsClip{*this, 0};
    Published<bool> overwriteOriginals{*this, false};
    Published<bool> removeOriginals{*this, false};
    Published<bool> removeEmptiedFolders{*this, false};
    Published<bool> showQCFolder{*this, false};
    Published<bool> saveQCOverlays{*this, false};

    double flagThreshold() const;
    void setFlagThreshold(double v) { flagThresholdOverride = v; }
    AfterRepair afterRepair() const;
    void setAfterRepair(AfterRepair a);
    bool removeNeedsConfirming() const;
    std::optional<std::string> removeConfirmedFor() const;
    void setRemoveConfirmedFor(const std::optional<std::string>& path);
    // Files that lay in a folder when removal was confirmed for it as In are
    // the user's own, not drops: only a file that arrived since may go to
    // the Trash (InAtConfirmation). The record of them is kept in the store
    // as "hotfolder-confirmed.json"; a confirmation without one (given
    // before the record was kept, or lost) is asked again.
    bool droppedSinceRemovalConfirmed(const Path& url, const Path& input) const;
    static constexpr double reviewPercentLow = 0.5, reviewPercentHigh = 25;
    static inline const std::string filesOnly = "/.";
    static std::optional<std::vector<std::string>> savedWatched(const std::optional<Path>& input);
    static Reach reach(const std::string& rel, const std::optional<std::vector<std::string>>& watched);
    static bool filesWatched(const std::string& rel, const std::optional<std::vector<std::string>>& watched);
    static OutputFormat initialFormat();
    static std::string initialNameSuffix();
    static std::string cleanedSuffix(const std::string& text);
    static void setQCVisible(bool visible, const Path& input);

    // ---- The walk of In and folder housekeeping (InScan.cpp).
    static inline const std::string completedDir = "_completed";
    static inline const std::string reviewDir = "_needs_review";
    static inline const std::string qcDirName = "_qc";
    static bool isOwnFolderName(const std::string& name);
    // `ownOutputs`: paths of the engine's outputs, never taken for scans
    // wherever Out is now (they lie in In when Out is, or once was, In).
    static std::vector<ScanEntry> scan(const Path& input, const Path& output,
                                       const std::optional<std::vector<std::string>>& watched,
                                       const std::set<std::string>& ownOutputs = {});
    // The outputs in the owner ledger, by path.
    std::set<std::string> ownOutputPaths() const;
    static bool copyExists(const Path& url, const Path& input, const std::string& subdir);
    static std::vector<std::string> sweepEmptyFolders(const std::vector<std::string>& folders, const Path& input,
                                                      const std::vector<std::string>& keep, double olderThan = 600);
    static Path qcDir(const Path& input);
    // Whether the volume holding `path` is local (not NFS, SMB/CIFS, FUSE,
    // 9p, Ceph or AFS); true when it cannot be told.
    static bool volumeIsLocal(const Path& path);
    // Size "|" modification time in whole milliseconds; none when unreadable.
    static std::optional<std::string> fileStamp(const Path& url);
    // Size "-" modification time in the shortest round-trip decimal.
    static std::string ledgerStamp(std::int64_t size, double mtime);
    static std::string shortestDecimal(double v);
    // Out + the source's folders below In, and the output name for it.
    static Path expectedOutput(const Path& source, const Path& input, const Path& output, const std::string& ext,
                               const std::string& suffix);
    static std::string outputExtension(const Path& source, OutputFormat format);

    // ---- The watch pass (WatchPass.cpp).
    Published<std::optional<std::string>> missingFolderLine{*this};
    std::map<std::string, Pending> pending;
    std::set<std::string> gaveUp;
    // The give-up key each recorded failure added, so that a failed file is
    // not retried every pass, yet is again after start() or a dismissal.
    std::map<std::string, std::string> failedKeys;
    void forgetFailure(const Path& url);
    std::set<std::string> loggedSkips;
    // Where a delivered original that stayed in In was to go ("the Trash" or
    // "_completed"), as the run that delivered it meant: the skip's log line
    // names that move, whatever the setting says by the time it is read.
    std::map<std::string, std::string> meantMove;
    std::vector<std::string> missingChecked;
    std::set<std::string> emptiedByUs;
    double lastFolderSweep = -1e18;
    void forgetEmptied(const std::vector<std::string>& paths);
    // One pass; `done` runs on the main thread when the pass and its lanes
    // are over.
    void pollOnce(const Path& input, const Path& output, std::shared_ptr<DetectionEngine> detection,
                  std::shared_ptr<LamaEngine> lama, std::function<void()> done);
    static constexpr double giveUpSeconds = 600;
    // Passes finished since the engine was made (diagnostics and tests).
    std::uint64_t passCount = 0;

    // ---- Lanes (Lanes.cpp).
    using Done = std::function<void(const Path&, const ProcessResult&)>;
    void runLanes(std::vector<Path> urls, const Path& input, const Path& output,
                  std::shared_ptr<DetectionEngine> detection, std::shared_ptr<LamaEngine> lama, Done done,
                  std::function<void()> finished);
    std::vector<std::shared_ptr<DetectionEngine>> laneDetectors;
    std::set<std::string> loggedOpen;
    bool loggedYield = false;
    bool runOnce = false;
    std::set<std::string> inFlightIn;
    std::set<std::string> inFlightOut;
    std::map<std::string, std::string> outputOwners;
    // Memory the running files may use together: 30 % of the memory, never
    // less than 2 GiB.
    static std::int64_t memoryBudget(std::int64_t memory);
    // Overrides for tests: the lane count and the machine's memory.
    std::function<std::int64_t()> laneCountOverride;
    std::function<std::int64_t()> memoryOverride;
    std::function<std::int64_t(const Path&)> estimateOverride;

    // ---- One-shot run.
    using Finished = std::vector<std::pair<std::string, Outcome>>;
    void processAllOnce(const Path& input, const Path& output, std::shared_ptr<DetectionEngine> detection,
                        std::shared_ptr<LamaEngine> lama, std::function<void(Finished)> finished);

    // ---- Auto-rotate decision (TurnDecision.cpp).
    std::map<std::string, std::map<std::string, Guess>> rollGuesses;
    std::map<std::string, double> heldSince;
    std::map<std::string, std::optional<Guess>> faceGuesses;
    std::map<std::string, std::pair<int, std::string>> turnDecided;
    std::map<std::string, double> firstHeld;
    std::vector<std::string> rollGuessOrder;  // least recently used first
    static constexpr double rollHold = 60;
    TurnDecision turnDecision(const Path& url, std::optional<Guess> own);
    std::optional<std::optional<Guess>> faceGuess(const Path& url, const std::string& stamp) const;
    void rememberFaceGuess(const Path& url, const std::string& stamp, std::optional<Guess> guess);
    std::optional<double> heldStart(const Path& url) const;

    // ---- Ledgers and the quality log (Ledgers.cpp).
    std::map<std::string, std::string> processed;
    void record(const Path& url, const ProcessResult& result);
    void claimOutput(const Path& output, const Path& source);
    void saveProcessedState();
    // Withdraws the claim when the write it was made for failed.
    void withdrawClaim(const Path& output, const Path& source);
    // Before an overwrite replaces the source: the replacement's stamp, so a
    // kill right after the replace does not repair the result again.
    void noteOverwritten(const Path& source, const std::string& stamp);
    // Waits until the ledger and list files queued so far are written.
    static void waitForLedgerWrites();
    // Writes a whole file atomically on the ledgers' serial queue.
    static void writeBehind(const Path& file, std::string text);
    static std::optional<std::vector<std::uint8_t>> marksJPEG(const std::vector<std::uint8_t>& rgba, int w, int h);
    void saveOutputOwners();
    // The owner entries that are at most 45 days old at `now` (seconds since 1970).
    static std::map<std::string, std::string> freshOwners(const std::map<std::string, std::string>& all,
                                                          std::int64_t now);
    static void appendQCLog(const Path& input, const std::string& name, double coverage, const std::string& action);
    static std::string qcLine(const std::string& stamp, const std::string& name, double coverage,
                              const std::string& action);
    // Where the ledgers and lists live (the store folder unless set).
    static Path storeFolder();
    static std::optional<Path> storeFolderOverride;

    // ---- Status and pace (Pace.cpp).
    void notePace(int inFlight);

    // ---- Review lists and recent frames (ReviewLists.cpp).
    static constexpr std::size_t listCap = 1000;
    static void putFirst(const Path& url, std::vector<Path>& list);
    std::optional<FrameRecord> frame(const Path& url) const;
    void forgetRecent(const std::vector<int>& ids);
    void dismissFlagged(const Path& url);
    void dismissLook(const Path& url);
    void dismissFailed(const Path& url);
    void clearFailed();
    void clearFlagged();
    void clearLook();
    void saveLists();
    void loadLists();
    int skippedTotal() const;
    // Lists are kept on disk only by the application itself, not by tools
    // and tests (unless they say so).
    static bool keepsLists();
    static std::optional<bool> keepsListsOverride;

    // ---- Originals (Originals.cpp). Moves never replace a file.
    static std::optional<Path> archive(const Path& url, const Path& input, const std::string& subdir);
    static bool moveNoReplace(const Path& from, const Path& to, std::string* error = nullptr);
    // To the Trash, never deleted for good; false (and why) when no Trash
    // takes it, and the original stays where it is.
    static bool removeOriginal(const Path& url, std::string* why = nullptr);
    // Moves a file into the desktop's trash as the file manager does (the
    // home trash, else the volume's own); false, and why, when it cannot
    // (no copies across volumes, no trash on a system volume).
    static bool moveToTrash(const Path& url, std::string* why = nullptr);
    // Tests put their own trash here (moveToTrash then only calls it).
    static std::function<bool(const Path&, std::string*)> trashOverride;
    static bool readsBack(const Path& url, int width, int height);
    // A raw's session files follow it when it moves, and go when it goes.
    static void moveRawPayloads(const Path& from, const Path& to);
    static void dropRawPayloads(const Path& url);
    // Writes the hot folder's raw polarity ("positive"; none: automatic)
    // where no choice of the user's stands.
    static void applyRawPolarity(const Path& source, const std::optional<std::string>& setting);

    // ---- Quality overlay and notes (QualityOverlay.cpp).
    struct Overlay {
        std::vector<std::uint8_t> rgba;
        int w = 0, h = 0;
    };
    static Overlay overlayRGBA(const std::uint8_t* rgba, int width, int height, const float* prob, float threshold,
                               int maxDim);
    static void ring(const std::vector<std::vector<int>>& boxes, std::vector<std::uint8_t>& rgba, int w, int h,
                     int imageW, int imageH);
    static std::string lookNote(int count);
    // The frame's marks picture as "<stem>_qc.jpg" in In's "_qc" folder,
    // under the frame's own sub-folders; every failure is silent.
    static void saveOverlayJPEG(const Overlay& overlay, const Path& input, const Path& source);
    static std::vector<Box> fractions(const std::vector<std::vector<int>>& boxes, int w, int h, int turned);

    // ---- How many images the batch runs work on at once (LanePlan.cpp).
    // The machine's lane count, 1 to 6: DERODEDO_HOT_LANES when it is a
    // whole number, else a quarter of the performance cores capped by one
    // lane per 4 GiB below 96 GiB. Read afresh each time; any thread.
    static std::int64_t laneCount();
    // The same rule over given figures (memory in bytes, performance cores,
    // the knob's text when set).
    static std::int64_t laneCount(std::int64_t memory, std::int64_t performanceCores, const char* knob);
    // The working memory one image file needs, from its header alone:
    // width × height (50,000,000 when unreadable) × 220 for raw, 110 else.
    // Reads the file; run it off the main thread.
    static std::int64_t estimatedBytes(const std::filesystem::path& url);
    // Performance cores from sysfs: the fastest cluster's cores, else the
    // physical cores the process may run on, else half the online
    // processors.
    static std::int64_t performanceCores();

    // ---- Roll lines (RollModels.cpp). Any thread.
    struct RollModels;
    static RollModels& rollModels();
    static constexpr double rollLinesHold = 60;
    // A file name's roll stem: "E004-2.tif" and "E004.tif" give "E"; a
    // name not ending in a digit gives the empty stem.
    static std::string rollStem(const std::string& fileName);
    // "<folder>|<w>x<h>|<stem>".
    static std::string rollKey(const Path& url, int width, int height);
    // The frame with the roll's lines taken out (or unchanged); none while
    // it waits for more frames of its roll (then the pass defers it).
    // `since`: when the engine first held the file (monotonic seconds).
    static std::optional<ScanImage> rollCorrected(const ScanImage& frame, const Path& url, const Path& input,
                                                  std::optional<double> since,
                                                  const std::function<bool()>& shouldContinue);
    // The scan with new pixels of its own size; none when no picture can be
    // made of them.
    static std::optional<ScanImage> withPixels(const ScanImage& scan, std::vector<std::uint8_t> rgba,
                                               std::optional<std::vector<std::uint16_t>> rgba16);
    // Clears marks that only trace a line just repaired; the count cleared.
    static std::int64_t clearLineMarks(std::vector<float>& prob, const std::vector<RollLines::FixedLine>& fixed,
                                       int width, int height, float threshold);
    static bool hasRollModel(const std::string& key);
    static void forgetRollModels();

    // ---- The detection kept with a surviving original (KeptDetection.cpp).
    struct KeptRepair {
        const ScanImage* scan = nullptr;
        const std::vector<std::uint8_t>* rgba = nullptr;
        const std::vector<std::uint16_t>* rgba16 = nullptr;
        std::unordered_set<std::int64_t> bridged, absorbed;
    };
    // Stores the map and skipped marks (and the repair's patch and claims)
    // under the original's key so reopening it shows what the hot folder
    // saw; never over an image with hand edits on file. The edits index is
    // asked and told on the main thread through `ctx`.
    static void keepDetection(const std::vector<float>& prob, int width, int height, const Path& original,
                              float threshold, const std::vector<VetoedMark>& vetoed,
                              const std::optional<KeptRepair>& repair, LaneContext& ctx);

    // The cancel flag the lanes and pipelines of this run poll.
    std::shared_ptr<LiveHeal::Cancel> cancelBox;

private:
    friend class LaneRun;
    struct Watch;
    void onRunningChanged(bool old);
    void watchWith(std::uint64_t generation, Engines engines);
    void cycle(std::uint64_t generation);
    void waitForNextPass(std::uint64_t generation);
    void noteFolderActivity();
    std::string watchingLine() const;
    void setPassStatus();
    // The stages of one pass, each continuing the last on the main thread.
    void passCheckedFolders(std::shared_ptr<void> pass);
    void passScan(std::shared_ptr<void> pass);
    void passDecide(std::shared_ptr<void> pass);
    void passJudge(std::shared_ptr<void> pass, std::shared_ptr<void> ready);
    void installHandlers();
    bool loadingSettings_ = true;

    std::uint64_t watchGeneration_ = 0;  // bumped by start() and stop()
    bool watchActive_ = false;           // the watch loop runs
    bool passRunning_ = false;
    std::uint64_t waitSeq_ = 0;
    std::uint64_t burstSeq_ = 0;
    Engines engines_;
    std::optional<Path> watchIn_, watchOut_;
    std::shared_ptr<FolderWatch> folderWatch_;
    std::shared_ptr<AwakeHold> awake_;
    std::shared_ptr<std::atomic<bool>> alive_ = std::make_shared<std::atomic<bool>>(true);
    bool listsLoaded_ = false;
    bool listsDirty_ = false;
    bool ledgersRead_ = false;
    void readLedgers();
    // What lay in In at the confirmation, read once from the store.
    const InAtConfirmation* inAtConfirmation() const;
    mutable std::optional<InAtConfirmation> inAtConfirmation_;
    mutable bool inAtConfirmationRead_ = false;
    std::vector<std::pair<int, std::optional<std::string>>> pendingRecords_;

    void process(const Path& url, const Path& input, const Path& output, std::shared_ptr<DetectionEngine> detection,
                 std::shared_ptr<LamaEngine> lama, std::int64_t need,
                 std::function<void(ProcessResult)> finished);
};

}  // namespace derodedo
