// The engine's life cycle: construction, start, pause, resume, stop, the
// launch resume and the run flags that tell the next launch how the last run
// ended.

#include "hotfolder/HotFolderEngine.h"

#include "hotfolder/FolderWatch.h"
#include "platform/Awake.h"
#include "platform/DebugLog.h"
#include "platform/MainLoop.h"
#include "platform/UserDefaults.h"
#include "repair/live/LiveHeal.h"

#include <nlohmann/json.hpp>

#include <ctime>
#include <fstream>
#include <thread>
#include <sstream>

namespace derodedo {

namespace fs = std::filesystem;

namespace {

// Every flag and path this engine keeps between launches goes through this one store.
UserDefaults& defaults() { return UserDefaults::standard(); }

}  // namespace

std::string HotFolderEngine::rawValue(Outcome o) {
    switch (o) {
        case Outcome::repaired: return "repaired";
        case Outcome::flagged: return "flagged";
        case Outcome::failed: return "failed";
        case Outcome::canceled: return "canceled";
        case Outcome::deferred: return "deferred";
    }
    // A value outside the enum reads as "failed", whereas outcomeFromRaw answers none for unknown
    // text.
    return "failed";
}

// Inverts rawValue by trying each listed outcome, so the spellings live in one place. A new
// outcome has to join this list too, or its stored text reads back as none.
std::optional<HotFolderEngine::Outcome> HotFolderEngine::outcomeFromRaw(const std::string& raw) {
    for (auto o : {Outcome::repaired, Outcome::flagged, Outcome::failed, Outcome::canceled, Outcome::deferred})
        if (rawValue(o) == raw) return o;
    return std::nullopt;
}

std::string HotFolderEngine::rawValue(AfterRepair a) {
    switch (a) {
        case AfterRepair::keep: return "keep";
        case AfterRepair::remove: return "remove";
        case AfterRepair::replace: return "replace";
    }
    return "keep";
}

// Works as outcomeFromRaw does: text that matches none of the three gives none, not "keep".
std::optional<HotFolderEngine::AfterRepair> HotFolderEngine::afterRepairFromRaw(const std::string& raw) {
    for (auto a : {AfterRepair::keep, AfterRepair::remove, AfterRepair::replace})
        if (rawValue(a) == raw) return a;
    return std::nullopt;
}

HotFolderEngine::HotFolderEngine(MakeEngines makeEngines)
    : makeEngines(std::move(makeEngines)), cancelBox(std::make_shared<LiveHeal::Cancel>()) {
    installHandlers();
    loadingSettings_ = false;
    loadLists();
    // In is set before its watched folders are looked up, since savedWatched takes the folder as
    // its key.
    if (auto in = defaults().text("hotIn")) {
        inputFolder = Path(*in);
        watchedFolders = savedWatched(inputFolder.get());
    }
    if (auto out = defaults().text("hotOut")) outputFolder = Path(*out);
}

// Posted callbacks hold weak pointers and fail to lock from here on. Work that shares the cancel
// box can outlive the engine, so the box is set rather than just released.
HotFolderEngine::~HotFolderEngine() {
    alive_->store(false);
    if (cancelBox) cancelBox->set();
    folderWatch_.reset();
}

void HotFolderEngine::onRunningChanged(bool old) {
    // Assigning the same value again must not take a second hold; stop() on an idle engine, for
    // one, sets false over false.
    if (old == isRunning.get()) return;
    if (isRunning.get()) {
        awake_ = std::make_shared<AwakeHold>("Hot Folder is watching for new scans");
        dlog("hotfolder: keeping the computer awake while watching");
    } else {
        awake_.reset();
        dlog("hotfolder: no longer keeping the computer awake");
    }
}

std::string HotFolderEngine::watchingLine() const {
    const std::string name = inputFolder.get() ? inputFolder.get()->filename().string() : "";
    return (overwriteOriginals.get() ? "OVERWRITING ORIGINALS in " : "Watching ") + name;
}

namespace {

// All or nothing: {"a":"x","b":3} gives none because of the one number, while {} gives an empty
// map. The caller can thus tell an empty ledger from an unreadable one.
std::optional<std::map<std::string, std::string>> readStringMap(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    std::stringstream ss;
    ss << in.rdbuf();
    // With exceptions turned off, malformed text comes back as a discarded value, tested on the
    // next line.
    auto j = nlohmann::json::parse(ss.str(), nullptr, false);
    if (j.is_discarded() || !j.is_object()) return std::nullopt;
    std::map<std::string, std::string> out;
    for (auto it = j.begin(); it != j.end(); ++it) {
        if (!it.value().is_string()) return std::nullopt;
        out[it.key()] = it.value().get<std::string>();
    }
    return out;
}

}  // namespace

// A ledger that can't be read leaves the map in memory as it was. The outputs ledger also passes
// through freshOwners with the current time in seconds.
void HotFolderEngine::readLedgers() {
    if (auto p = readStringMap(storeFolder() / "hotfolder-state.json")) processed = std::move(*p);
    if (auto o = readStringMap(storeFolder() / "hotfolder-outputs.json")) {
        const auto now = static_cast<std::int64_t>(std::time(nullptr));
        outputOwners = freshOwners(*o, now);
    }
    ledgersRead_ = true;
}

// Marks the run on disk, reads the ledgers, then loads the engines and hands them to watchWith.
// The hook fires before the guards, so a call that is turned away is reported as well.
void HotFolderEngine::start() {
    if (usageHook) usageHook("hotfolder.started");
    if (isRunning.get()) return;
    if (!inputFolder.get() || !outputFolder.get()) return;
    // Set before the engines load, so a second start() during a slow load returns at the guard
    // above.
    isRunning = true;
    defaults().set("hotWasWatching", true);
    defaults().set("hotRunningUncleanly", true);
    // A kill right after this must still find the flags on disk.
    defaults().flush();
    readLedgers();
    statusLine = watchingLine();
    // The old box may already be set by stop(), and a set box would cancel the new run at once.
    cancelBox = std::make_shared<LiveHeal::Cancel>();
    // Callbacks of this run carry this number. Once stop() or a later start() raises the counter,
    // they no longer match and drop out.
    const std::uint64_t generation = ++watchGeneration_;
    // The run works from these copies of the folders; cycle and watchWith don't go back to the
    // settings for them.
    watchIn_ = inputFolder.get();
    watchOut_ = outputFolder.get();
    watchActive_ = true;

    std::weak_ptr<HotFolderEngine> weak = weak_from_this();
    // Ends a run whose engines did not load. The generation test keeps a late failure of a stopped
    // run from overwriting the status of a newer one.
    auto failed = [weak, generation](const std::string& what) {
        auto self = weak.lock();
        if (!self || generation != self->watchGeneration_) return;
        self->statusLine = "Model load failed: " + what;
        self->isRunning = false;
        self->watchActive_ = false;
    };
    if (makeDetector) {
        MakeDetector make = makeDetector;
        // The thread gets copies and a weak pointer and touches no engine state itself; its result
        // is posted to the main loop. The engine must be owned by a shared_ptr, or the weak
        // pointer never locks and the result is dropped.
        std::thread([weak, generation, make, failed] {
            std::shared_ptr<DetectionEngine> det;
            std::string error;
            try {
                det = make();
                if (!det) error = "no detector";
            } catch (const std::exception& e) {
                // An exception leaving a thread's function would end the process, so it travels on
                // as text.
                error = e.what();
            }
            mainloop::post([weak, generation, det, error, failed] {
                auto self = weak.lock();
                if (!self || generation != self->watchGeneration_) return;
                if (!det) return failed(error);
                // The second engine is optional: without a maker for it, watching starts with null
                // in its place.
                if (!self->makeLama) return self->watchWith(generation, {det, nullptr});
                self->makeLama([weak, generation, det](std::shared_ptr<LamaEngine> lama) {
                    if (auto s = weak.lock()) s->watchWith(generation, {det, lama});
                });
            });
        }).detach();
    } else {
        // Without makeDetector both engines are built right here, blocking the caller, and every
        // standard exception ends in the same failure path.
        try {
            if (!makeEngines) throw std::runtime_error("no detector");
            auto engines = makeEngines();
            if (!engines.first) throw std::runtime_error("no detector");
            watchWith(generation, std::move(engines));
        } catch (const std::exception& e) {
            failed(e.what());
        }
    }
}

void HotFolderEngine::watchWith(std::uint64_t generation, Engines engines) {
    // Loading may finish after stop(), so both the number and the flag are tested before anything
    // is kept.
    if (generation != watchGeneration_ || !watchActive_) return;
    engines_ = std::move(engines);
    std::weak_ptr<HotFolderEngine> weak = weak_from_this();
    // The watcher's callback does nothing but post, so noteFolderActivity runs on the main loop
    // whichever thread reports the change.
    folderWatch_ = std::make_shared<FolderWatch>(*watchIn_, *watchOut_, [weak] {
        mainloop::post([weak] {
            if (auto s = weak.lock()) s->noteFolderActivity();
        });
    });
    cycle(generation);
}

void HotFolderEngine::cycle(std::uint64_t generation) {
    if (generation != watchGeneration_ || !watchActive_) return;
    std::weak_ptr<HotFolderEngine> weak = weak_from_this();
    // A paused run keeps looking here every half second, which is why resume() only has to clear
    // the flag.
    if (isPaused.get()) {
        mainloop::postAfter(0.5, [weak, generation] {
            if (auto s = weak.lock()) s->cycle(generation);
        });
        return;
    }
    // While this is set, folder activity and expired wait timers start nothing; the callback below
    // clears it before it asks for the next wait.
    passRunning_ = true;
    if (folderWatch_) folderWatch_->setWatched(watchedFolders.get());
    pollOnce(*watchIn_, *watchOut_, engines_.first, engines_.second, [weak, generation] {
        auto s = weak.lock();
        if (!s) return;
        s->passRunning_ = false;
        ++s->passCount;
        s->waitForNextPass(generation);
    });
}

void HotFolderEngine::waitForNextPass(std::uint64_t generation) {
    if (generation != watchGeneration_ || !watchActive_) return;
    // A posted timer is not withdrawn but outnumbered: if this wait is 7 and folder activity
    // raises the count to 8, the timer for 7 finds a mismatch and does nothing.
    const std::uint64_t seq = ++waitSeq_;
    std::weak_ptr<HotFolderEngine> weak = weak_from_this();
    mainloop::postAfter(pollSeconds, [weak, generation, seq] {
        auto s = weak.lock();
        if (s && seq == s->waitSeq_ && !s->passRunning_) s->cycle(generation);
    });
}

void HotFolderEngine::noteFolderActivity() {
    // A burst of changes in In starts the next pass a second after it ends;
    // the five-second pass stays as the safety net.
    if (!watchActive_ || passRunning_) return;
    const std::uint64_t generation = watchGeneration_, seq = waitSeq_, burst = ++burstSeq_;
    std::weak_ptr<HotFolderEngine> weak = weak_from_this();
    // Changes at 0, 0.4 and 0.8 seconds take bursts 1, 2 and 3. Only the last timer still matches
    // when it fires, so the pass starts at 1.8 seconds. A changed wait number means a pass has
    // come and gone meanwhile.
    mainloop::postAfter(1.0, [weak, generation, seq, burst] {
        auto s = weak.lock();
        if (!s || burst != s->burstSeq_ || seq != s->waitSeq_ || s->passRunning_) return;
        ++s->waitSeq_;
        s->cycle(generation);
    });
}

// The flags on disk stay as they are, so a paused watch still counts as watching at the next
// launch.
void HotFolderEngine::pause() {
    if (!isRunning.get() || isPaused.get()) return;
    isPaused = true;
    statusLine = "Paused";
    dlog("hotfolder: paused");
}

void HotFolderEngine::resume() {
    if (!isPaused.get()) return;
    isPaused = false;
    statusLine = watchingLine();
    dlog("hotfolder: resumed");
}

void HotFolderEngine::stop() {
    // Read first, because the lines below clear both values and the save at the end depends on
    // them.
    const bool wasWatching = watchActive_ || isRunning.get();
    isPaused = false;
    heldNow = {};
    heldSince.clear();
    firstHeld.clear();
    turnDecided.clear();
    // Stopping by hand clears both flags, so the next launch neither resumes nor speaks of an
    // unexpected end.
    defaults().set("hotWasWatching", false);
    openInApp = 0;
    defaults().set("hotRunningUncleanly", false);
    defaults().remove("hotFrameInWork");
    defaults().flush();
    cancelBox->set();
    // Turns the timers and loader callbacks still pending into no-ops.
    ++watchGeneration_;
    watchActive_ = false;
    folderWatch_.reset();
    isRunning = false;
    laneDetectors.clear();
    statusLine = "Idle";
    // An engine that never started holds an empty ledger; writing it would
    // wipe the one on disk.
    if (wasWatching) saveProcessedState();
}

// Leaves hotWasWatching alone: quitting while watching is a clean end after which the next launch
// may resume. A killed process never gets here and leaves both flags true.
void HotFolderEngine::willTerminate() {
    defaults().set("hotRunningUncleanly", false);
    defaults().flush();
}

void HotFolderEngine::resumeIfWanted(int attempt) {
    if (!resumeOnLaunch.get() || !defaults().boolean("hotWasWatching") || isRunning.get()) return;
    // Asked on the first attempt only. Retries come from the timer at the end and go on waiting
    // for the folders, though the settings are tested afresh each time.
    if (attempt == 0) {
        if (defaults().boolean("hotRunningUncleanly")) {
            auto frame = defaults().text("hotFrameInWork");
            statusLine = frame ? "Not resumed: Derodedo closed unexpectedly while repairing " +
                                     Path(*frame).filename().string() + ". Start Watching when ready."
                               : "Not resumed: Derodedo closed unexpectedly while watching. Start Watching when ready.";
            dlog("hotfolder: resume skipped, last run ended uncleanly (frame " + (frame ? *frame : "none") + ")");
            // Clearing both flags makes the refusal a one-time matter; until watching is started
            // again, later launches return at the first guard.
            defaults().set("hotRunningUncleanly", false);
            defaults().set("hotWasWatching", false);
            return;
        }
        if (altHeld && altHeld()) {
            statusLine = "Not resumed: Alt was held at launch.";
            return;
        }
    }
    if (overwriteOriginals.get()) {
        statusLine = "Not resumed: Overwrite originals is on, so Start Watching asks first.";
        dlog("hotfolder: resume skipped, overwrite originals is on");
        return;
    }
    if (removeOriginals.get()) {
        statusLine = "Not resumed: originals are set to be removed from In. Start Watching when ready.";
        dlog("hotfolder: resume skipped, originals are removed from In");
        return;
    }
    // With an error code, an unreachable folder counts as absent instead of throwing.
    std::error_code ec;
    if (inputFolder.get() && outputFolder.get() && fs::exists(*inputFolder.get(), ec) &&
        fs::exists(*outputFolder.get(), ec)) {
        dlog("hotfolder: resuming watch at launch (attempt " + std::to_string(attempt + 1) + ")");
        start();
        return;
    }
    // Attempts 0 to 11 each wait five seconds, 60 in all; attempt 12 checks once more and then
    // gives up.
    if (attempt > 11) {
        statusLine = "Not resumed: the In or Out folder could not be reached.";
        dlog("hotfolder: resume gave up, folders unreachable after a minute");
        return;
    }
    statusLine = "Waiting for the In and Out folders to resume watching…";
    std::weak_ptr<HotFolderEngine> weak = weak_from_this();
    mainloop::postAfter(5.0, [weak, attempt] {
        if (auto s = weak.lock()) s->resumeIfWanted(attempt + 1);
    });
}

}  // namespace derodedo
