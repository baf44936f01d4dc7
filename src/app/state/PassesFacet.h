#pragma once
// The detection and repair pass settings, session save and restore, the
// missing files of a restored session, the workspace shade, Auto-Rotate and
// the kind of batch, host round trips and Overwrite Mode.

#include "app/state/Facet.h"
#include "app/state/StateTypes.h"
#include "document/ImageDoc.h"
#include "platform/Tasks.h"
#include "platform/Timing.h"
#include "storage/SessionStore.h"

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace derodedo {

class Settings;

class PassesFacet : public Facet<PassesFacet> {
public:
    PassesFacet(ObservableObject& o, const Settings& s);

    bool persistSession = true;
    Published<bool> restoringSession;
    Published<bool> removeScannerLines;
    Published<bool> secondPass;
    Published<bool> midPassDetect;
    Published<bool> fineDetect;
    Published<bool> fineAutoDetect;
    Published<bool> verifierEnabled;
    Published<bool> showFineToggle;
    Published<bool> detectSkipsExamined;
    Published<std::int64_t> sessionHistoryCount;
    std::vector<SessionStore::DocRecord> missingRecords;
    Published<std::int64_t> missingCount;
    Published<std::vector<std::string>> missingPaths;
    Published<bool> showMissingSheet;
    Published<bool> suppressMissingSheet;
    std::optional<std::string> pendingOpenSummary;
    std::optional<RestoreNotice> restoreNoticeAfterRepair;
    bool sessionInitialized = false;
    Published<CanvasShade> canvasShade;  // every write: stored and announced
    Published<std::optional<std::string>> autoRotateSummary;
    std::vector<std::string> autoRotateTurnedIDs;
    Published<bool> lintAskModel;
    Published<bool> batchIsRotate;
    Published<bool> batchIsRepair;
    Published<bool> autoRotateEnabled;
    Debounce manifestSaveTask{1.0};
    std::optional<std::string> thumbBakedFor;
    bool sessionHadContent = false;
    Published<std::vector<SessionStore::HistoryEntry>> recentSessions;
    double lastSaveFailureAt = -std::numeric_limits<double>::infinity();
    bool confirmedSaveBack = false;
    // Save & Return has named a file it writes over in this round trip. No
    // sender can be told from another here, so a sidecar alone never spares
    // the first question of a round trip.
    bool replaceNamedThisRoundTrip = false;
    Published<bool> overwriteMode;
    bool overwriteWasOnLastRun = false;
    bool sessionSetAsideByRoundTrip = false;
    std::optional<double> sliderBeforeRoundTrip;
    TaskHandle returnTask;

    // Whether an image gets the full-resolution pass when nobody chose.
    bool fineDefault(const ImageDoc& doc) const;

    static constexpr const char* canvasShadeChanged = "derodedoCanvasShadeChanged";
};

}  // namespace derodedo
