#pragma once
// Work reaching the store: hand marks, the examined grid, the detection map
// and the touch-up ledger in request order on one serial queue; repairs as
// patches of changed pixels four seconds after they change and at quit; the
// session manifest one second after the last change, at once when a repair
// is placed, and within a bounded time at quit; and the quit itself.

#include "app/state/DocumentsFacet.h"
#include "app/state/Facet.h"
#include "app/state/Alerts.h"
#include "storage/SessionStore.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace derodedo {

namespace dispatch {
class SerialQueue;
}

class WriteBackFacet : public Facet<WriteBackFacet> {
public:
    WriteBackFacet();

    // ---- Hand marks and repairs.
    void persistMask(const DocRef& doc);
    void scheduleRepairFlush(const DocRef& doc);
    void flushRepairToDisk(const DocRef& doc);
    void adoptRepairPatch(const DocRef& doc);
    void reportSaveFailure(const std::string& what);
    // A saved map of this generation is the document's current one.
    void probSaved(const std::string& id, std::optional<std::int64_t> generation);
    void persistLedger(const DocRef& doc);
    // Documents that left the list: a repair held only in memory is written
    // now, the document itself held until it lands (mend of a loss).
    void flushDeparted(const std::vector<DocRef>& before, const std::vector<DocRef>& after);

    // ---- Work the store could not take.
    // The pieces, in the user's words.
    static constexpr const char* unsavedMap = "detection map";
    static constexpr const char* unsavedMarks = "brush marks";
    static constexpr const char* unsavedReview = "review marks";
    static constexpr const char* unsavedLedger = "heal ledger";
    static constexpr const char* unsavedRepair = "repair";
    // `what` of the open image `id` did not reach the store (`why`, in the
    // system's words): it stays in memory, its cell shows it, the status
    // line says what and why.
    void noteUnsaved(const std::string& id, const std::string& what, const std::string& why);
    void noteSavedAgain(const std::string& id, const std::string& what);
    std::vector<DocRef> docsWithUnsavedWork() const;
    // The image's detection map (and, when given, its quiet marks) through
    // the one serial writer of its files: marked saved when it lands, kept
    // as unsaved when the store does not take it.
    void writeMap(const DocRef& doc, const ImageDoc::ProbMap& map,
                  std::optional<ImageDoc::PixelSet> quiet = std::nullopt);
    // Writes again every unsaved piece from what the images hold now; with
    // `wait`, done before it returns (quitting).
    void rewriteUnsaved(bool wait);

    // ---- Quitting.
    // Writes every repair held only in memory, one after another; `done`
    // gets how many are on disk afterwards.
    void flushRepairsBeforeQuit(std::function<void(int)> done);
    // Command-Q while the session browser is shown.
    void quitRequested();
    enum class QuitReply { cancel, now, later };
    QuitReply handleQuitRequest(bool afterRepairFlush = false);
    // The one way to quit: the quit check, its flushes and the wait for
    // writes in flight; then the interface is told to end. Without
    // `interactive` (a signal, a logout that forbids questions) nothing is
    // asked: running work is stopped, what is held in memory is written,
    // and it quits. A request while an answer is pending is ignored; the
    // reply is what this request answered (later when ignored).
    QuitReply requestQuit(bool interactive = true);
    // The one answer to a request that answered later: true ends the
    // application once writes and stopped work are done, false keeps it.
    void replyToTerminate(bool terminate);
    // A quit request is being answered.
    bool quitPending() const { return quitting_; }

    // ---- The session manifest.
    void scheduleSessionSave();
    void saveSessionManifestNow();
    void flushSessionSave();
    SessionStore::DocRecord docRecord(const ImageDoc& doc, bool stat = true) const;
    // The zoom and the middle of the view of the current image, for the
    // manifest; none at a fit or without a current image.
    std::optional<SessionStore::SessionView> viewOfCurrent() const;
    std::optional<bool> fineFor(const ImageDoc& doc) const;
    // The open images the manifest keeps (the tour's sample is not the
    // user's), in their order.
    std::vector<std::shared_ptr<ImageDoc>> sessionDocs() const;
    // The images a save of the session records: those kept and the missing
    // ones it still remembers, as its browser card counts them.
    std::size_t sessionImageCount() const;

    // ---- Writes in flight.
    // Background writes started and not yet finished (the manifest, marks,
    // maps, ledgers, thumbnails and repair patches).
    int writesInFlight() const { return inFlight_->load(); }
    // Every finished save, on the thread that finished it: what was saved
    // and under which key, with the manifest or the count of marked pixels.
    struct SavedNote {
        enum class Kind { manifest, mask, seen, prob, ledger, repair } kind;
        std::string key;
        std::optional<SessionStore::Session> session;
        std::int64_t count = 0;
    };
    std::function<void(const SavedNote&)> onSaved;
    // The serial queue of mark, grid, map and ledger writes.
    static dispatch::SerialQueue& markWrites();
    // How long quitting waits for writes in flight.
    static constexpr double quitWriteWait = 10.0;

private:
    // Counts a background write from its start until its last step has run.
    struct InFlight {
        explicit InFlight(std::shared_ptr<std::atomic<int>> n) : count(std::move(n)) { ++*count; }
        ~InFlight() { --*count; }
        InFlight(const InFlight&) = delete;
        InFlight& operator=(const InFlight&) = delete;
        std::shared_ptr<std::atomic<int>> count;
    };
    void saveSessionManifest(bool sync, std::optional<double> quitDeadline);
    void saveSessionManifestBody(bool sync, std::optional<double> quitDeadline);
    void stageAndPlace(const DocRef& doc, bool departed);
    void waitForWritesThenQuit(double started);
    // At the end of a quit: what the store did not take is kept in the state
    // folder for the next launch to say (LastRun), whatever the store's disk.
    void keepWhatWasLost();
    static void healWait(std::weak_ptr<AppState> weak, int waits);
    QuitReply unfinishedWorkQuestion();
    QuitReply ask(const Alert& alert, std::function<QuitReply(const AlertAnswer&)> decide);
    bool workStillRunning() const;
    void stopRunningWork();
    void noteSaved(const SavedNote& note) const;

    std::shared_ptr<std::atomic<int>> inFlight_;
    bool quitting_ = false;
    bool quitAsks_ = true;
    bool ending_ = false;
    bool stoppedWork_ = false;
    std::string lastUnsavedText_;
};

}  // namespace derodedo
