#include "app/state/AppState.h"

#include "imaging/RawViewHook.h"
#include "models/FeedNotice.h"
#include "imaging/ScanImage.h"
#include "platform/DebugLog.h"
#include "platform/MainLoop.h"

#include <sys/statvfs.h>
#include <unistd.h>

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

std::filesystem::path executableFolder() {
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::filesystem::current_path(ec) : exe.parent_path();
}

constexpr double kUpdatesNoticeDelay = 8.0;

}  // namespace

LifecycleFacet::LifecycleFacet() : mainThread_(std::this_thread::get_id()) {}

std::shared_ptr<AppState> LifecycleFacet::shared() {
    std::lock_guard lock(sharedRef().mutex);
    return sharedRef().state.lock();
}

std::function<std::filesystem::path()>& LifecycleFacet::runningFrom() {
    static std::function<std::filesystem::path()> probe = executableFolder;
    return probe;
}

std::optional<std::string> LifecycleFacet::updatesBlockedHere() {
    std::filesystem::path where = runningFrom() ? runningFrom()() : executableFolder();
    if (where.string().find("/AppTranslocation/") != std::string::npos) return "translocated";
    struct statvfs info {};
    if (::statvfs(where.c_str(), &info) != 0) return std::nullopt;
    if (info.f_flag & ST_RDONLY) return "read-only volume";
    return std::nullopt;
}

std::string LifecycleFacet::updatesBlockedLine() {
    return "Updates can't install while Derodedo runs from where it was downloaded. Quit, move it with Finder to any "
           "folder you like, and open it from there.";
}

void LifecycleFacet::rawViewMade(const std::filesystem::path& url, const ScanImage& view) {
    mainloop::post([url, view] {
        auto s = shared();
        if (!s) return;
        std::string wanted = url.lexically_normal().string();
        for (const auto& doc : s->docs.get()) {
            if (doc->url.lexically_normal().string() != wanted) continue;
            dlog("thumb: " + doc->name() + " strip redrawn from a new view");
            doc->refreshRawThumbnail(view, 320);
            return;
        }
    });
}

void LifecycleFacet::onMainAndWait(const std::function<void()>& fn) {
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
        cv.notify_all();
    });
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return done; });
}

void LifecycleFacet::runStartUp() {
    auto& s = self();
    rawview::setHandler(&LifecycleFacet::rawViewMade);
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
    s.warmLamaIfNeeded();
    if (auto reason = updatesBlockedHere()) {
        std::filesystem::path where = runningFrom() ? runningFrom()() : executableFolder();
        dlog("updates: this copy can't be updated (" + *reason + "): " + where.string());
        std::weak_ptr<AppState> weak = s.weak_from_this();
        mainloop::postAfter(kUpdatesNoticeDelay, [weak] {
            if (auto st = weak.lock()) st->statusMessage = updatesBlockedLine();
        });
    }
}

}  // namespace derodedo
