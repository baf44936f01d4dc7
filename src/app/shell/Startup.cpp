/*
 * Runs the application's start-up in a fixed order and holds its launch services back until the
 * terms are accepted. stepsFor() wraps the state's methods as replaceable functions; run() calls
 * the first of them, drains the queued open requests, binds the delegate's hooks and then chooses
 * between holding and launching the services. useLegalDocs() supplies the functions that choice
 * depends on, so it has to come before run(): while they are unset, no gate is shown. The steps
 * and hooks hold the state weakly and do not keep it alive.
 */
#include "app/shell/Startup.h"

#include "app/state/AppState.h"
#include "app/state/LegalDocs.h"
#include "app/workflows/contribute/Usage.h"
#include "platform/DebugLog.h"
#include "platform/MainLoop.h"
#include "platform/UserDefaults.h"
#include "storage/EditsIndex.h"

namespace derodedo::shell {

namespace {

OpenFilesDelegate::Reply toDelegate(WriteBackFacet::QuitReply r) {
    switch (r) {
        case WriteBackFacet::QuitReply::cancel: return OpenFilesDelegate::Reply::cancel;
        case WriteBackFacet::QuitReply::now: return OpenFilesDelegate::Reply::now;
        default: return OpenFilesDelegate::Reply::later;
    }
}

}  // namespace

Startup::Startup(OpenFilesDelegate& delegate, std::shared_ptr<AppState> state)
    : steps(stepsFor(state)), delegate_(delegate), state_(state) {}

Startup::Steps Startup::stepsFor(const std::shared_ptr<AppState>& state) {
    std::weak_ptr<AppState> weak = state;
    // Wraps a function so that it runs only while the state still exists; afterwards the step does
    // nothing.
    auto call = [weak](void (*fn)(AppState&)) {
        return [weak, fn] {
            if (auto s = weak.lock()) fn(*s);
        };
    };
    Steps st;
    st.watchMemoryPressure = call([](AppState& s) { s.watchMemoryPressure(); });
    st.migrateEditsIndex = [] { EditsIndex::migrateFromSessions(); };
    st.archiveLastSession = call([](AppState& s) { s.archiveLastSession(); });
    st.openFiles = [weak](const std::vector<std::string>& urls, const std::set<std::string>& trusted) {
        auto s = weak.lock();
        if (!s) return;
        // A start with nothing to open asks only to be brought forward.
        if (urls.empty()) {
            if (s->ui().bringToFront) s->ui().bringToFront();
            return;
        }
        s->add(std::vector<std::filesystem::path>(urls.begin(), urls.end()), true, trusted);
    };
    st.restoreSession = call([](AppState& s) { s.restoreSession(); });
    st.flushPendingFeedback = call([](AppState& s) { s.flushPendingFeedback(); });
    st.showWelcomeIfFirstRun = call([](AppState& s) { s.showWelcomeIfFirstRun(); });
    st.maybeShowSessionPicker = call([](AppState& s) { s.maybeShowSessionPicker(); });
    st.checkForModelUpdatesSilently = call([](AppState& s) { s.checkForModelUpdatesSilently(); });
    st.uploadCorrections = call([](AppState& s) { s.uploadCorrections(false); });
    st.sendLaunchPing = call([](AppState& s) { s.sendLaunchPing(false); });
    st.uploadCrashReports = call([](AppState& s) { s.uploadCrashReports(); });
    st.uploadSignals = call([](AppState& s) { s.uploadSignals(); });
    st.resumeHotFolder = call([](AppState& s) { s.resumeHotFolderAtLaunch(); });
    // Undoes both holds set by holdStoresUntilAccepted(); run() has it called once the terms are
    // accepted.
    st.releaseStores = call([](AppState& s) {
        s.settings().store().holdWrites(false);
        Usage::holdSaves(false);
    });
    return st;
}

// Returns true when writes are now held. Both stores are held together, and both must be released
// together.
bool Startup::holdStoresUntilAccepted(UserDefaults& store) {
    // Unreadable documents show no gate: the application is used as usual.
    if (!LegalDocs::allReadable() || !LegalDocs::needsAcceptance(store)) return false;
    store.holdWrites(true);
    Usage::holdSaves(true);
    dlog("settings: the terms are not accepted yet\u2014settings and counts are kept in memory until they are");
    return true;
}

void Startup::run() {
    // This strong pointer keeps the state alive for the whole of run(), so the steps called
    // directly below find it.
    auto state = state_.lock();
    if (!state) return;
    auto step = [](const std::function<void()>& fn) {
        if (fn) fn();
    };
    step(steps.watchMemoryPressure);
    step(steps.migrateEditsIndex);
    step(steps.archiveLastSession);
    // The open requests that waited for the window reach the state before
    // the restore starts; later ones go straight through.
    delegate_.drain(steps.openFiles);
    // Comes after the drain, so files the user asked for are passed to the state ahead of those of
    // the last session.
    step(steps.restoreSession);
    step(steps.flushPendingFeedback);

    std::weak_ptr<AppState> weak = state;
    delegate_.onQuitRequest = [weak](bool interactive) {
        auto s = weak.lock();
        // With the state gone there is nothing left to ask, so the quit goes ahead at once.
        return s ? toDelegate(s->requestQuit(interactive)) : OpenFilesDelegate::Reply::now;
    };
    delegate_.onSelectAllImages = [weak] {
        if (auto s = weak.lock()) s->selectAllImages();
    };
    delegate_.onQuitFromMenu = [weak] {
        if (auto s = weak.lock()) s->quitRequested();
    };
    delegate_.canSelectAllImages = [weak] {
        auto s = weak.lock();
        return s && !s->docs->empty();
    };

    if (documentsReadable && !documentsReadable()) {
        // Nothing can be accepted, so nothing is sent: the services are
        // taken as started and never run in this process.
        if (needsAcceptance) needsAcceptance();
        checkedThisLaunch_ = true;
        if (!heldStatus.empty()) state->statusMessage = heldStatus;
    } else if (needsAcceptance && needsAcceptance()) {
        // Marks the services as dealt with, so a later run() does not start them through the last
        // branch; from here they start through the callback below.
        checkedThisLaunch_ = true;
        // The callback captures `this`, so the Startup object has to outlive the wait for
        // acceptance. It releases the stores first, so the services start with writes no longer
        // held.
        state->afterTermsAccepted = [this] {
            if (steps.releaseStores) steps.releaseStores();
            launchServices();
        };
        // Set after the callback, so that an acceptance finds it already bound.
        state->showTermsGate = true;
        const std::string accepted = acceptedVersion ? acceptedVersion() : std::string();
        dlog("terms: gate shown\u2014accepted " + (accepted.empty() ? std::string("nothing") : accepted) +
             " but running " + (acceptanceKey ? acceptanceKey() : std::string()) +
             "; launch services held until it is accepted");
    } else if (!checkedThisLaunch_) {
        // Set before launching: a second run() in the same process does not start the services
        // again.
        checkedThisLaunch_ = true;
        launchServices();
    }
    // The welcome is skipped while the gate is up.
    if (!state->showTermsGate.get()) step(steps.showWelcomeIfFirstRun);
    // The step is copied so that the delayed call needs only the weak state and not this object,
    // which may be gone 0.8 seconds later.
    auto picker = steps.maybeShowSessionPicker;
    mainloop::postAfter(0.8, [weak, picker] {
        if (weak.lock() && picker) picker();
    });
}

void Startup::useLegalDocs() {
    // The acceptance lives in the state's own settings store.
    auto store = [weak = state_]() -> UserDefaults& {
        auto s = weak.lock();
        return s ? s->settings().store() : UserDefaults::standard();
    };
    needsAcceptance = [store] { return LegalDocs::needsAcceptance(store()); };
    acceptedVersion = [store] { return LegalDocs::acceptedVersion(store()).value_or(std::string()); };
    acceptanceKey = [] { return LegalDocs::acceptanceKey(); };
    documentsReadable = [] { return LegalDocs::allReadable(); };
    // Read once, here, whereas the functions above ask afresh each time they are called.
    heldStatus = LegalDocs::unreadableStatus();
}

void Startup::launchServices() {
    // Asked again because this may run long after run(), when the terms are accepted.
    if (documentsReadable && !documentsReadable()) return;
    // Pointers avoid copying the functions and keep this order; an unset step is passed over.
    for (const auto* fn : {&steps.checkForModelUpdatesSilently, &steps.uploadCorrections, &steps.sendLaunchPing,
                           &steps.uploadCrashReports, &steps.uploadSignals, &steps.resumeHotFolder})
        if (*fn) (*fn)();
}

}  // namespace derodedo::shell
