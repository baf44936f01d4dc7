#pragma once
// The application's one state object: the open roll, the selection, every
// user setting with its stored value, the progress and sheet flags, the
// engines and the handles of running work. A main-thread object; each
// group of fields and operations is a facet, listed here in the order the
// fields are built (which is the order the stored settings are read).
//
// The constructor is the field phase: every field takes its start value,
// reading the stored settings, with no change effect running and nothing
// written back but the crop-ratio migration. make() then runs the start-up
// sequence on the shared object, so that hooks and delayed work hold it
// weakly.

#include "app/state/Alerts.h"
#include "app/state/AutomationFacet.h"
#include "app/state/BatchFacet.h"
#include "app/state/CanvasOverlayFacet.h"
#include "app/state/CanvasRequestsFacet.h"
#include "app/state/DetectionWorkFacet.h"
#include "app/state/DocumentsFacet.h"
#include "app/state/EnginesFacet.h"
#include "app/state/ExportSettingsFacet.h"
#include "app/state/KeysFacet.h"
#include "app/state/LayoutFacet.h"
#include "app/state/LifecycleFacet.h"
#include "app/state/NetworkSettingsFacet.h"
#include "app/state/PanelsFacet.h"
#include "app/state/PassesFacet.h"
#include "app/state/ProgressFacet.h"
#include "app/state/RepairWorkFacet.h"
#include "app/state/SensitivityFacet.h"
#include "app/state/SessionListFacet.h"
#include "app/state/Settings.h"
#include "app/state/TonePreviewFacet.h"
#include "app/state/ToolFacet.h"
#include "app/state/UIHooks.h"
#include "app/workflows/contribute/CorpusFacet.h"
#include "app/workflows/detect/DetectionFacet.h"
#include "app/workflows/repair/RepairFacet.h"
#include "app/workflows/retouch/LiveHealFacet.h"
#include "app/workflows/contribute/ContributeFacet.h"
#include "app/workflows/detect/SecondWaveFacet.h"
#include "app/workflows/view/LoadingFacet.h"
#include "app/workflows/app/MemoryFacet.h"
#include "app/workflows/opening/OpeningFacet.h"
#include "app/workflows/app/OnboardingFacet.h"
#include "app/workflows/view/OverlayFacet.h"
#include "app/workflows/view/SelectionFacet.h"
#include "app/workflows/session/SessionFacet.h"
#include "app/workflows/app/StandInFacet.h"
#include "app/workflows/detect/UpdatesFacet.h"
#include "app/workflows/view/ViewFacet.h"
#include "app/workflows/app/WatchFacet.h"
#include "app/workflows/repair/WriteBackFacet.h"
#include "app/workflows/tone/AdjustedPreviewFacet.h"
#include "app/workflows/tone/AutoLevelsFacet.h"
#include "app/workflows/tone/CropFacet.h"
#include "app/workflows/tone/SyncSettingsFacet.h"
#include "app/workflows/tone/ToneClipboardFacet.h"
#include "app/workflows/tone/ToneEditsFacet.h"
#include "app/workflows/export/VerbatimCopyFacet.h"
#include "app/workflows/export/ExportFacet.h"
#include "app/workflows/export/ExportNamingFacet.h"
#include "app/workflows/export/ExportRunFacet.h"
#include "app/workflows/repair/BatchRunsFacet.h"
#include "app/workflows/retouch/BrushFacet.h"
#include "app/workflows/retouch/CloneCropFacet.h"

#include <memory>

namespace derodedo {

class PathMonitor;
class SecretStore;

// What the state is built with besides its settings; every member left
// empty takes the application's own.
struct AppEnvironment {
    UIHooks ui;                                // unset: no window
    std::shared_ptr<AlertService> alerts;      // unset: the default answer
    std::shared_ptr<PathMonitor> netMonitor;   // unset: polls the interfaces
    std::shared_ptr<SecretStore> keyring;      // unset: the desktop's keyring
    EnginesFacet::DetectorFactory makeDetector;  // unset: the installed detector
    EnginesFacet::LamaLoader loadLama;           // unset: the bundled inpainting model
    // The application loads the inpainting model as it starts, so the first
    // repair does not wait for it; tests and tools leave it off.
    bool warmLamaAtLaunch = false;
};

// Holds what every facet needs before its own fields are built.
class AppStateCore : public ObservableObject {
public:
    const Settings& settings() const { return settings_; }
    UIHooks& ui() { return ui_; }
    const UIHooks& ui() const { return ui_; }
    AlertService& alerts() { return *alerts_; }

protected:
    AppStateCore(UserDefaults& store, AppEnvironment& env);
    ObservableObject& owner() { return *this; }
    Settings settings_;
    UIHooks ui_;
    std::shared_ptr<AlertService> alerts_;
};

class AppState final : public AppStateCore,
                       // documents, selection, sensitivity, overlay, tone preview, canvas overlay
                       public DocumentsFacet,
                       public SensitivityFacet,
                       public TonePreviewFacet,
                       public CanvasOverlayFacet,
                       // tool, brush and export settings
                       public ToolFacet,
                       public ExportSettingsFacet,
                       // keys and modifiers
                       public KeysFacet,
                       // window layout, progress and sheets
                       public LayoutFacet,
                       public ProgressFacet,
                       // sessions, tour, panels, feedback, developer capture
                       public SessionListFacet,
                       public PanelsFacet,
                       // open-time automation and interface options
                       public AutomationFacet,
                       // engines and watchers
                       public EnginesFacet,
                       // detection passes, session restore, overwrite; detection work
                       public PassesFacet,
                       public DetectionWorkFacet,
                       // canvas requests, clone, crop, sync; detail overlay and repair work
                       public CanvasRequestsFacet,
                       public RepairWorkFacet,
                       // model update, uploads and reports
                       public NetworkSettingsFacet,
                       // batch runs
                       public BatchFacet,
                       // loading, overlays, write-back, sessions, selection, memory, watchers, corpus
                       public LoadingFacet,
                       public OverlayFacet,
                       public WriteBackFacet,
                       public SessionFacet,
                       public SelectionFacet,
                       public MemoryFacet,
                       public WatchFacet,
                       public CorpusFacet,
                       // adjusted preview, tone edits, auto levels, sync, crop, clipboard, exact copies
                       public AdjustedPreviewFacet,
                       public ToneEditsFacet,
                       public AutoLevelsFacet,
                       public SyncSettingsFacet,
                       public CropFacet,
                       public ToneClipboardFacet,
                       public VerbatimCopyFacet,
                       // export
                       public ExportFacet,
                       public ExportNamingFacet,
                       public ExportRunFacet,
                       public BatchRunsFacet,
                       // detection workflow
                       public DetectionFacet,
                       public SecondWaveFacet,
                       // repair workflow
                       public RepairFacet,
                       public LiveHealFacet,
                       public ContributeFacet,
                       // view commands
                       public ViewFacet,
                       // retouch tools
                       public BrushFacet,
                       public CloneCropFacet,
                       // opening files, host round trips, Overwrite Mode
                       public OpeningFacet,
                       // first run, feedback and the usage share
                       public OnboardingFacet,
                       // model updates and the manifest's notices
                       public UpdatesFacet,
                       public StandInFacet,
                       public LifecycleFacet,
                       public std::enable_shared_from_this<AppState> {
public:
    static std::shared_ptr<AppState> make(UserDefaults& store, AppEnvironment env = {});
    ~AppState() override;

private:
    AppState(UserDefaults& store, AppEnvironment& env);
};

template <class F>
AppState& Facet<F>::self() {
    return static_cast<AppState&>(static_cast<F&>(*this));
}

template <class F>
const AppState& Facet<F>::self() const {
    return static_cast<const AppState&>(static_cast<const F&>(*this));
}

template <class F>
const Settings& Facet<F>::prefs() const {
    return static_cast<const AppStateCore&>(self()).settings();
}

}  // namespace derodedo
