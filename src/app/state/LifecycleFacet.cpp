/*
 * Runs the start-up steps and gives other threads a way to the main thread and the live state.
 * runStartUp() installs hooks and watchers, then stores a weak reference in a mutex-guarded
 * static, which shared() turns into an owning pointer or null. The static callbacks carry no
 * object, so they call shared() when they run and do nothing if it gives null. onMainThread()
 * compares with the thread that constructed the facet, so construction belongs on the main thread.
 */
#include "app/state/AppState.h"

#include "imaging/ScanImage.h"
#include "models/FeedNotice.h"
#include "platform/DebugLog.h"
#include "platform/MainLoop.h"
#include "rawdng/DNGRepair.h"

#include <condition_variable>
#include <mutex>

namespace derodedo {

namespace {

struct SharedRef {
    std::mutex mutex;
    std::weak_ptr<AppState> state;
};

SharedRef& sharedRef() {
    static SharedRef r;
    return r;
}

}  // namespace

LifecycleFacet::LifecycleFacet() : mainThread_(std::this_thread::get_id()) {}

std::shared_ptr<AppState> LifecycleFacet::shared() {
    std::lock_guard lock(sharedRef().mutex);
    return sharedRef().state.lock();
}

std::optional<std::string> LifecycleFacet::updatesBlockedHere() { return std::nullopt; }

void LifecycleFacet::rawViewMade(const std::filesystem::path& url, const ScanImage& view) {
    mainloop::post([url, view] {
        auto s = shared();
        if (!s) return;
        std::string wanted = url.lexically_normal().string();
        for (const auto& doc : s->docs.get()) {
            // Compared as normalized text, so /a/./b.dng matches /a/b.dng; symbolic links are not
            // resolved.
            if (doc->url.lexically_normal().string() != wanted) continue;
            dlog("thumb: " + doc->name() + " strip redrawn from a new view");
            doc->refreshRawThumbnail(view, 320);
            return;
        }
    });
}

void LifecycleFacet::onMainAndWait(const std::function<void()>& fn) {
    // Posting from the main thread and then waiting would block the very thread that has to run
    // the block.
    if (onMainThread()) {
        fn();
        return;
    }
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    mainloop::post([&] {
        fn();
        std::lock_guard lock(m);
        done = true;
        // Notified while the lock is held: the waiter cannot return and destroy m and cv, which
        // live on its stack, before this call is done with them.
        cv.notify_all();
    });
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return done; });
}

void LifecycleFacet::runStartUp() {
    auto& s = self();
    DNGRepair::rawViewMade.set(&LifecycleFacet::rawViewMade);
    // The filmstrip's position and size were read with the fields.
    s.installKeyMonitor();
    s.installHotFolderHooks();
    s.startNetworkMonitor();
    // Notices of the update manifest reach whichever state is the shared one.
    FeedNotice::setShowHook([](const FeedNotice& notice) {
        if (auto st = shared()) st->showFeedNotice(notice);
    });
    s.refreshCorpusStems();
    endOfInit();
    s.applySystemAccent();
    // Comes last, so a callback that runs earlier in start-up does not find this state through
    // shared().
    std::lock_guard lock(sharedRef().mutex);
    sharedRef().state = s.weak_from_this();
}

void LifecycleFacet::endOfInit() {
    auto& s = self();
    s.startMainThreadWatchdog();
    s.startModifierWatch();
    s.startStallWatch();
    s.startFileChangeWatch();
    s.clearOverwriteModeAtLaunch();
    s.noteExportCutShortAtLaunch();
    s.warmLamaIfNeeded();
}

}  // namespace derodedo
