#pragma once
// What runs each time the main window comes on screen (not when it comes
// back from being minimised): the watches and migrations, the open requests
// that waited for the window, the session restore, the hooks that bind the
// delegate to the state, then the terms gate or the launch services (once
// per launch), the first-run tour and, a moment later, the session browser.
//
// Every step is a hook filled from the state by bind().

#include "app/shell/OpenFilesDelegate.h"

#include <functional>
#include <memory>
#include <string>

namespace derodedo {
class AppState;
class UserDefaults;
}  // namespace derodedo

namespace derodedo::shell {

class Startup final {
public:
    struct Steps {
        std::function<void()> watchMemoryPressure;
        std::function<void()> migrateEditsIndex;
        std::function<void()> archiveLastSession;
        OpenRequests::Handler openFiles;
        std::function<void()> restoreSession;
        std::function<void()> flushPendingFeedback;
        std::function<void()> showWelcomeIfFirstRun;
        std::function<void()> maybeShowSessionPicker;
        // The launch services, in order.
        std::function<void()> checkForModelUpdatesSilently;
        std::function<void()> uploadCorrections;
        std::function<void()> sendLaunchPing;
        std::function<void()> uploadCrashReports;
        std::function<void()> uploadSignals;
        std::function<void()> resumeHotFolder;  // waits its 3 s itself
        // Ends the hold of holdStoresUntilAccepted(), before the launch
        // services, once the terms are accepted.
        std::function<void()> releaseStores;
    };

    Startup(OpenFilesDelegate& delegate, std::shared_ptr<AppState> state);

    // The steps as the state serves them.
    static Steps stepsFor(const std::shared_ptr<AppState>& state);
    Steps steps;
    // Whether the terms must be accepted before the launch services run
    // (unset: never, until legal texts ship).
    std::function<bool()> needsAcceptance;
    std::function<std::string()> acceptedVersion;  // none: "nothing"
    std::function<std::string()> acceptanceKey;
    // Whether the bundled legal documents can be read (unset: yes). When
    // they cannot, there is nothing to accept: no gate shows, the launch
    // services stay held for the run and the status line says why.
    std::function<bool()> documentsReadable;
    std::string heldStatus;
    // The four hooks above from the legal documents and the user defaults.
    void useLegalDocs();

    // Called before the state is made: while the terms are not accepted,
    // nothing is stored (a Quit at them leaves no settings, counts or
    // session behind), so the settings store and the usage counts hold
    // their writes until the acceptance releases them. Whether they hold.
    static bool holdStoresUntilAccepted(UserDefaults& store);

    // The sequence; run on every non-spontaneous show of the main window.
    void run();
    // The launch services; at most once per launch.
    void launchServices();
    bool launchServicesStarted() const { return checkedThisLaunch_; }

private:
    OpenFilesDelegate& delegate_;
    std::weak_ptr<AppState> state_;
    bool checkedThisLaunch_ = false;
};

}  // namespace derodedo::shell
