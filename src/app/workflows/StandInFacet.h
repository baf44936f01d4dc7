#pragma once
// Operations of the features that are not built yet, with the signatures
// the state's groups call them by. Each does only the bookkeeping it owes
// the state's own fields (no files, pixels, models or windows, and no flag
// left raised) and notes every call in standInCalls, so a run shows what
// the real feature would have been asked. Each feature, once built, takes
// its group out of here into a facet of its own.

#include "app/state/DocumentsFacet.h"
#include "app/state/ExportTypes.h"
#include "app/state/Facet.h"
#include "app/state/KeyEvent.h"
#include "app/state/StateTypes.h"
#include "app/state/Tool.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace derodedo {

class DetectionEngine;
class Settings;

class StandInFacet : public Facet<StandInFacet> {
public:
    StandInFacet() = default;

    // Every call, in order: the operation's name and, where it helps, its
    // arguments.
    std::vector<std::string> standInCalls;
    std::size_t standInCount(const std::string& call) const;

    // ---- Image and document foundation
    // The main-thread stall watch comes with the interface's event loop;
    // until then there is nothing to watch.
    void startStallWatch() {}

    // ---- Document loading and session workflow
    void applySystemAccent();
    void archiveLastSession();
    std::vector<DocRef> batchTargets() const;
    void clearStripFilters();
    DocRef current() const;
    void dismissSessionPicker();
    void flushSessionSave();
    void forgetOverlayDiff();
    bool isFiltering() const;
    void lineUpNextHandoff();
    void markSession(const std::string& name);
    void maybeShowSessionPicker();
    void prefetchCleanedNeighbours();
    void presentSessionPicker();
    void quitRequested();
    void refreshSessionLists();
    void refreshSystemAccent();
    void reportSaveFailure(const std::string& message);
    void restoreSession();
    void scheduleDetailOverlayRefresh();
    void scheduleOverlayRefresh(const std::string& tag, int line);
    void scheduleRepairFlush(const DocRef& doc);
    void scheduleSessionSave();
    std::set<std::string> selectionInView() const;
    void startMainThreadWatchdog();
    void startModifierWatch();
    void startNewSession();
    void updateClipPreview();
    // The modifier watch's share of a modifier change (the key handler
    // hands every one over while the watch is on).
    void modifierWatchEvent(const KeyEvent& event);

    // ---- Selection and view commands
    void actualSize();
    void zoomIn();
    void zoomOut();
    void fit();
    void autoRotate();
    void click(const std::string& id, const KeyModifiers& modifiers);
    void cycleOverlayColor();
    void exportCensus(const DocRef& doc);
    std::optional<bool> fineFor(const ImageDoc& doc) const;
    void openFromGrid(const std::string& id);
    void refreshCoverage();
    void refreshSpots();
    void scheduleSpots();
    void scheduleNavigatorRefresh();
    void removeFromList(const std::set<std::string>& ids);
    void resetDocs(const std::set<std::string>& ids);
    void revealRepair();
    void rotateBatch(int by, bool allImages);
    void sampleFilmstripAspect();
    void scheduleOrphanScan(const DocRef& doc);
    void select(const std::string& id, bool keepSelection = false);
    void selectAllImages();
    void setRawPolarity(bool positive);
    void startFileChangeWatch();
    void startVadeOver(const std::set<std::string>& ids);
    void step(int by);
    void stepSelected(int by);
    void stepExtendingSelection(int by);
    void toggleGrid();
    std::vector<DocRef> visibleDocs() const;
    void watchMemoryPressure();

    // ---- Detection workflow
    void cancelDetection();
    void cancelSecondWave();
    void detectAll();
    void runDetection();
    std::shared_ptr<DetectionEngine> ensureEngine();
    void warmLamaIfNeeded();

    // ---- Repair workflow
    void applyInpaint(bool captureTraining = true);
    void cancelLiveHeals();
    void cancelRepair();
    void drainHealQueue(const DocRef& doc);
    void finishLiveHeal(const std::string& id);
    void publishHealing();
    void publishHealQueue(const DocRef& doc);

    // ---- Retouch tools
    void adjustSmartCut(bool looser);
    void beginNeutralPick();
    void cancelNeutralPick();
    void cancelLint();
    bool canRedo() const;
    bool canUndo() const;
    void clearCloneSource();
    void setCloneSource(Point p);
    void finishSelect(const DocRef& doc);
    void redoStroke();
    void undoStroke(bool skipLint);
    void resolvePendingLoopAfterSpace();
    void stroke(const std::vector<Point>& points, std::optional<double> radius = std::nullopt);
    void strokeEnded();
    void warmCleaned(const DocRef& doc);
    std::string withRestoreNotice(const DocRef& doc, const std::string& text);
    bool lintScoringHere() const;
    bool lintWaitingHere() const;

    // ---- Tone adjustments
    static ClipCounts clipping(const std::optional<Histogram>& histogram);
    bool gpuToneApplies(const ImageDoc& doc) const;
    bool toneFitsGPU(const ImageDoc& doc) const;
    void maybeAutoFrameCrop();
    void reshapeCropToLockedRatio();
    void scheduleAdjustedRefresh(const std::string& tag, int line);
    void askPendingGrayColor(const std::shared_ptr<ImageDoc>& doc);

    // ---- Export and batch runs
    void applyExportPreset(const ExportPreset& preset);
    void saveExportPreset(const std::string& name);
    void deleteExportPreset(const std::string& name);
    void cancelBatch();
    void cancelExport();
    void confirmExport();
    void dismissReRepair();
    void showReRepair(const std::vector<std::string>& ids);
    void exportFrames(const std::vector<DocRef>& frames, const std::set<std::string>& acknowledgedLost);
    std::map<std::string, std::string> orderFields() const;
    std::optional<std::filesystem::path> exportStartFolder(const std::vector<DocRef>& docs) const;
    std::vector<DocRef> reRepairDocs() const;

    // ---- Opening files and host round trips
    void add(const std::vector<std::filesystem::path>& urls, bool viaOpenEvent = false,
             const std::set<std::string>& trustedPaths = {});
    void cancelAutoClean();
    void cancelRoundTrip();
    void clearOverwriteModeAtLaunch();
    bool roundTripWriting() const;
    void openPanel();

    // ---- Models, corrections and telemetry
    static std::int64_t correctionStoreCount();
    bool isInCorpus(ImageDoc& doc) const;
    void noteWrittenToCorpus(const std::filesystem::path& url);
    void refreshCorpusStems();
    void uploadCorrections(bool manual);

    // ---- Settings, onboarding and usage
    void advanceTour();
    void backTour();
    void skipTour();
    void cancelModelUpdate();
    static void usageBump(const std::string& counter);

    // ---- Application shell
    // The terms gate accepted: the held launch services run once.
    void acceptTerms();
    void keyPressMark(const std::string& text);

protected:
    void note(std::string call);

private:
    bool modifierWatchOn_ = false;
    void selectAlone(const std::string& id);
};

}  // namespace derodedo
