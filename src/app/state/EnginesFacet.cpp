/*
 * Supplies the detection and inpainting engines and connects the hot folder, the keyboard and the
 * network monitor to the state. The factories fixed in the constructor are copied into the hot
 * folder's hooks, which reach the state through weak pointers. lamaEngine and lamaLoadFailed are
 * the shared record of inpainting loads, and the first engine stored stays. The methods that take
 * weak_from_this need a state already owned by a shared pointer.
 */
#include "app/state/AppState.h"

#include "detection/DetectionEngine.h"
#include "hotfolder/HotFolderEngine.h"
#include "models/lama/LamaEngine.h"
#include "platform/DebugLog.h"
#include "platform/Dispatch.h"
#include "platform/MainLoop.h"
#include "platform/DustError.h"
#include "platform/PathMonitor.h"

#include <algorithm>

namespace derodedo {

namespace {

// The newest installed model that loads, else the bundled one: the one
// choice that also names the model results are stamped with.
EnginesFacet::DetectorFactory orInstalledDetector(EnginesFacet::DetectorFactory f) {
    if (f) return f;
    return []() -> std::shared_ptr<DetectionEngine> { return DetectionEngine::makeDefault(); };
}

// The default loader turns a throw into a null engine, which the callers read as failure; a loader
// handed in is used without this catch.
EnginesFacet::LamaLoader orBundledLama(EnginesFacet::LamaLoader f) {
    if (f) return f;
    return []() -> std::shared_ptr<LamaEngine> {
        try {
            return std::make_shared<LamaEngine>();
        } catch (const std::exception&) {
            return nullptr;
        }
    };
}

std::string standardized(const std::filesystem::path& p) { return p.lexically_normal().string(); }

}  // namespace

// The hot folder starts with a factory that throws, because no weak pointer to the state can be
// had during construction; installHotFolderHooks assigns the working one.
EnginesFacet::EnginesFacet(ObservableObject& o, std::shared_ptr<PathMonitor> net, DetectorFactory makeDetector,
                           LamaLoader load)
    : hotFolder(std::make_shared<HotFolderEngine>([]() -> HotFolderEngine::Engines { throw DustError::model(); })),
      loadingImage(o, false),
      netMonitor(net ? std::move(net) : std::make_shared<PollingPathMonitor>()),
      makeDefaultDetector(orInstalledDetector(std::move(makeDetector))),
      loadLama(orBundledLama(std::move(load))) {}

EnginesFacet::~EnginesFacet() = default;

std::shared_ptr<LamaEngine> EnginesFacet::acquireLama(std::shared_ptr<LamaEngine> cached, bool priorFailed,
                                                      const LamaLoader& load) {
    if (cached) return cached;
    if (priorFailed || !load) return nullptr;
    return load();
}

// A raised failure flag does not hide an engine already held, since acquireLama, ensureLama and
// repairModelAvailable look at the engine first.
void EnginesFacet::cacheLama(std::shared_ptr<LamaEngine> lama, bool wasCached) {
    if (lama) {
        if (!lamaEngine) lamaEngine = std::move(lama);
    } else if (!wasCached) {
        lamaLoadFailed = true;
    }
}

std::shared_ptr<LamaEngine> EnginesFacet::ensureLama() {
    if (lamaEngine || lamaLoadFailed) return lamaEngine;
    auto lama = loadLama();
    if (lama)
        lamaEngine = lama;
    else
        lamaLoadFailed = true;
    return lamaEngine;
}

bool EnginesFacet::repairModelAvailable() const {
    if (lamaEngine) return true;
    return !lamaLoadFailed && LamaEngine::bundledModelPresent();
}

void EnginesFacet::computeDisplayDims(ImageDoc& doc) {
    std::int64_t longer = std::max(doc.width, doc.height);
    // Rounded up so that the longer side stays within the limit: 6000 x 4000 gives (6000 + 2199) /
    // 2200 = 3, shown as 2000 x 1334, while 2200 gives 1 and 2201 gives 2. The minimum of 1 keeps
    // a zero size from causing a division by zero below.
    std::int64_t scale = std::max<std::int64_t>(1, (longer + displayMaxDim - 1) / displayMaxDim);
    doc.displayScale = scale;
    doc.displayW = (doc.width + scale - 1) / scale;
    doc.displayH = (doc.height + scale - 1) / scale;
}

// ---- Hooks and watchers

void EnginesFacet::installKeyMonitor() {
    std::weak_ptr<AppState> weak = self().weak_from_this();
    // The state itself holds this function, so a strong pointer in it would keep the state alive
    // for good. Once the state is gone, keys pass through.
    keyMonitor = [weak](const KeyEvent& e) {
        auto s = weak.lock();
        if (!s) return KeyAnswer::pass;
        return s->handleKeyEvent(e);
    };
}

void EnginesFacet::installHotFolderHooks() {
    std::weak_ptr<AppState> weak = self().weak_from_this();
    HotFolderEngine& hf = *hotFolder;
    DetectorFactory detector = makeDefaultDetector;
    LamaLoader load = loadLama;

    hf.makeEngines = [weak, detector, load]() -> HotFolderEngine::Engines {
        auto s = weak.lock();
        if (!s) throw DustError::model();
        auto engine = detector();
        // The hot folder may ask from its own task: the engine fields are
        // read and written on the main thread only, and the model loads on
        // the asking thread, not the main one.
        std::shared_ptr<LamaEngine> cached;
        bool failed = false;
        s->onMainAndWait([&] {
            cached = s->lamaEngine;
            failed = s->lamaLoadFailed;
        });
        auto lama = acquireLama(cached, failed, load);
        s->onMainAndWait([&] { s->cacheLama(lama, cached != nullptr); });
        std::shared_ptr<LamaEngine> kept;
        // Read back because another load may have finished first: cacheLama then kept that engine,
        // and using it here avoids working with a second copy of the model.
        s->onMainAndWait([&] { kept = s->lamaEngine; });
        return {engine, kept ? kept : lama};
    };
    hf.makeDetector = [detector] { return detector(); };
    // Answers at once with null when the state is gone, otherwise later from the main loop. The
    // engine fields are read directly here, so the call belongs on the main thread.
    hf.makeLama = [weak, load](HotFolderEngine::LamaReply reply) {
        auto s = weak.lock();
        if (!s) {
            if (reply) reply(nullptr);
            return;
        }
        auto cached = s->lamaEngine;
        bool failed = s->lamaLoadFailed;
        dispatch::async(dispatch::Priority::userInitiated, [weak, cached, failed, load, reply] {
            auto lama = acquireLama(cached, failed, load);
            mainloop::post([weak, cached, lama, reply] {
                // The reply goes out even if the state has gone meanwhile. A null engine is passed
                // on without setting lamaLoadFailed.
                if (auto st = weak.lock(); st && lama && !cached) st->cacheLama(lama, false);
                if (reply) reply(lama);
            });
        });
    };
    hf.userIsBusy = [weak] {
        auto s = weak.lock();
        if (!s) return false;
        if (s->detecting.get() || s->inpainting.get() || s->repairingDocID.get() || s->autoCleaning.get() ||
            s->batchRunning.get())
            return true;
        return s->busy->healing.get() > 0;
    };
    hf.sessionRestoring = [weak] {
        auto s = weak.lock();
        return s ? s->restoringSession.get() : false;
    };
    hf.isOpenInSession = [weak](const std::filesystem::path& url) {
        std::string plain = standardized(url);
        std::error_code ec;
        // The path asked about is compared in two spellings: tidied as text ("/roll/./a.tif"
        // becomes "/roll/a.tif") and with links resolved. The error-code form reports failure
        // without throwing, and the tidied text then serves for both.
        auto resolved = std::filesystem::weakly_canonical(url, ec);
        std::string real = ec ? plain : resolved.string();
        auto s = weak.lock();
        if (!s) return false;
        for (const auto& d : s->docs.get()) {
            std::string path = standardized(d->url);
            if (path == plain || path == real) return true;
        }
        return false;
    };
    hf.makeLaneDetector = [detector] { return detector(); };
    hf.altHeld = [weak] {
        auto s = weak.lock();
        return s && s->optionHeld.get();
    };

    // Repeated equal values are not passed on.
    auto last = std::make_shared<bool>(hotFolder->isRunning.get());
    // Lets observers of the state follow the hot folder's running switch. The last value sits
    // behind a shared pointer so that the callback and its copies update the same one.
    hotObserver = hotFolder->isRunning.sink([weak, last](const bool& running) {
        if (running == *last) return;
        *last = running;
        if (auto s = weak.lock()) s->objectWillChange();
    });
}

void EnginesFacet::resumeHotFolderAtLaunch() {
    std::weak_ptr<HotFolderEngine> weak = hotFolder;
    mainloop::postAfter(3.0, [weak] {
        if (auto hf = weak.lock()) hf->resumeIfWanted(0);
    });
}

void EnginesFacet::startNetworkMonitor() {
    std::weak_ptr<AppState> weak = self().weak_from_this();
    netMonitor->start([weak](bool satisfied) {
        // Posted so that networkReport runs on the main loop, whichever thread the monitor calls
        // from.
        mainloop::post([weak, satisfied] {
            if (auto s = weak.lock()) s->networkReport(satisfied);
        });
    });
}

void EnginesFacet::networkReport(bool satisfied) {
    // Only a connection that comes back sends what waited for it; the first
    // report after launch finds wasOnline already true.
    if (satisfied && !wasOnline) self().uploadCorrections(false);
    // Stored after the test, which needs the previous report: online, offline, offline, online
    // uploads once, at the last.
    wasOnline = satisfied;
}

}  // namespace derodedo
