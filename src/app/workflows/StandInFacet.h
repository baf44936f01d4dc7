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
#include <functional>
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

    // ---- Detection workflow
    std::shared_ptr<DetectionEngine> ensureEngine();
    void warmLamaIfNeeded();

    // ---- Repair workflow
    void cancelLiveHeals();
    void drainHealQueue(const DocRef& doc);
    void finishLiveHeal(const std::string& id);
    void maybeLiveHeal(const DocRef& doc, const ImageDoc::MaskBytes& changed, std::uint8_t value, bool smart);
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
    void scheduleAutoDetect(const DocRef& doc);
    void redoStroke();
    void rehealOnRestore(const DocRef& doc);
    void undoStroke(bool skipLint);
    void resolvePendingLoopAfterSpace();
    void stroke(const std::vector<Point>& points, std::optional<double> radius = std::nullopt);
    void strokeEnded();
    std::string withRestoreNotice(const DocRef& doc, const std::string& text);
    bool lintScoringHere() const;
    bool lintWaitingHere() const;
    // The repaired picture of an image for export, on the main thread (null:
    // no usable repair); the saved repair is decoded off the main thread.
    void ensureCleanedForExport(const DocRef& doc, std::function<void(gfx::ImageRef)> reply);
    // Why the saved repair of an image cannot be used.
    std::string repairReadFailure(const DocRef& doc) const;


    // ---- Opening files and host round trips
    void cancelAutoClean();
    void autoCleanRoundTrip(bool requested);

    // ---- Models, corrections and telemetry
    static std::int64_t correctionStoreCount();
    bool isCensusFrame(const ImageDoc& doc) const;
    // Unsent training contributions, by source file (tests fill it).
    std::set<std::filesystem::path> pendingCorrections;
    bool correctionIsPending(const std::filesystem::path& sourceURL) const;
    bool discardCorrection(const std::filesystem::path& sourceURL);
    void uploadCorrections(bool manual);
    // Commits the hand fixes of the images as training samples; `completion`
    // runs on the main thread once done.
    void contributeSelected(const std::set<std::string>& ids, std::function<void()> completion);
    void shareUsageNow(bool force);

    // ---- Settings, onboarding and usage
    void advanceTour();
    void backTour();
    void skipTour();
    void cancelModelUpdate();
    static void usageBump(const std::string& counter);
    void tourNote(TourStep step);

    // ---- Application shell
    // The terms gate accepted: the held launch services run once.
    void acceptTerms();
    void keyPressMark(const std::string& text);

protected:
    void note(std::string call);

};

}  // namespace derodedo
