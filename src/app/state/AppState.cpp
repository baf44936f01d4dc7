/*
 * Builds the state object in two phases. The constructors give the fields their start values,
 * AppStateCore first because the facets read its settings_ and ui_; make() then runs the start-up
 * on the finished object. The environment travels by reference, and the facets take their parts
 * out of it as they are built.
 */
#include "app/state/AppState.h"

#include "platform/keyring/Keyring.h"

namespace derodedo {

AppStateCore::AppStateCore(UserDefaults& store, AppEnvironment& env)
    : settings_(store),
      ui_(std::move(env.ui)),
      alerts_(env.alerts ? std::move(env.alerts) : std::make_shared<ScriptedAlerts>()) {
    // Filled in env itself, because NetworkSettingsFacet takes env.keyring from there later in the
    // construction.
    if (!env.keyring) env.keyring = systemKeyring();
}

namespace {
bool capsLockNow(const UIHooks& ui) { return ui.currentModifiers ? ui.currentModifiers().capsLock : false; }
}  // namespace

AppState::AppState(UserDefaults& store, AppEnvironment& env)
    : AppStateCore(store, env),
      DocumentsFacet(owner()),
      SensitivityFacet(owner(), settings_),
      TonePreviewFacet(owner()),
      CanvasOverlayFacet(owner(), settings_),
      ToolFacet(owner(), settings_),
      ExportSettingsFacet(owner(), settings_),
      KeysFacet(owner(), settings_, capsLockNow(ui_)),
      LayoutFacet(owner(), settings_),
      ProgressFacet(owner()),
      SessionListFacet(owner(), settings_),
      PanelsFacet(owner(), settings_),
      AutomationFacet(owner(), settings_),
      EnginesFacet(owner(), std::move(env.netMonitor), std::move(env.makeDetector), std::move(env.loadLama)),
      PassesFacet(owner(), settings_),
      DetectionWorkFacet(owner()),
      CanvasRequestsFacet(owner(), settings_),
      RepairWorkFacet(owner()),
      NetworkSettingsFacet(owner(), settings_, env.keyring),
      BatchFacet(owner()) {}

std::shared_ptr<AppState> AppState::make(UserDefaults& store, AppEnvironment env) {
    // The shared_ptr must exist before runStartUp(): until then weak_from_this() yields an empty
    // pointer.
    std::shared_ptr<AppState> state(new AppState(store, env));
    // A plain bool, so it still holds its value after the constructor has moved other members out
    // of env.
    state->warmLamaAtLaunch = env.warmLamaAtLaunch;
    state->runStartUp();
    return state;
}

AppState::~AppState() = default;

}  // namespace derodedo
