// Work ahead of the user: the repaired pictures of the current image and its
// neighbours warmed into memory, and on large machines the host renders of
// upcoming raw files lined up one at a time.

#include "app/state/AppState.h"

#include "platform/DebugLog.h"
#include "platform/Dispatch.h"
#include "platform/Memory.h"
#include "rawdng/DNGRepair.h"
#include "storage/FileOps.h"

#include <chrono>
#include <cstdio>
#include <map>

namespace derodedo {

namespace fs = std::filesystem;

namespace {

// The count starts anew with each file in the queue. When it runs out, the step below goes ahead,
// finds the app still busy and passes that file over.
constexpr int kBusyWaits = 240;    // 250 ms each: 60 s at most
constexpr double kBusyWait = 0.25;
constexpr double kPause = 0.3;

// A line-up in flight counts as busy too, which keeps a second one from starting beside it.
bool busy(const AppState& s) { return s.loadingImage.get() || s.detecting.get() || DocumentsFacet::lineupInFlight(); }

// Each finished picture calls this again for the next index, so the list is walked without a loop.
// Before every link the chain checks that the app still exists, that documents are left and that
// its ticket still holds. The weak pointer keeps the chain from holding the app alive.
void warmFrom(std::weak_ptr<AppState> weak, std::shared_ptr<std::vector<DocRef>> list, std::size_t at,
              TaskHandle::Ticket ticket) {
    auto st = weak.lock();
    if (!st || at >= list->size() || !st->prefetchTask.holds(ticket)) return;
    (*list)[at]->ensureCleanedAsync([weak, list, at, ticket](gfx::ImageRef) { warmFrom(weak, list, at + 1, ticket); });
}

}  // namespace

// The next image comes before the previous one: with A, B, C visible and B current the answer is
// C, A. At either end of the list only one neighbour is given.
std::vector<std::string> SelectionFacet::lookaheadIDs() const {
    const auto& s = self();
    const auto visible = visibleDocs();
    const auto& id = s.currentID.get();
    if (!id) return {};
    long at = -1;
    for (std::size_t i = 0; i < visible.size(); ++i)
        if (visible[i]->id == *id) {
            at = static_cast<long>(i);
            break;
        }
    // The current image may be absent from the visible list, and then it has no neighbours.
    if (at < 0) return {};
    std::vector<std::string> out;
    if (at + 1 < static_cast<long>(visible.size())) out.push_back(visible[static_cast<std::size_t>(at + 1)]->id);
    if (at - 1 >= 0) out.push_back(visible[static_cast<std::size_t>(at - 1)]->id);
    return out;
}

void SelectionFacet::prefetchCleanedNeighbours() {
    auto& s = self();
    std::map<std::string, DocRef> byID;
    for (const auto& d : s.docs.get()) byID[d->id] = d;
    auto list = std::make_shared<std::vector<DocRef>>();
    // The picture on screen is warmed first, before either neighbour.
    if (auto doc = current()) list->push_back(doc);
    for (const auto& id : lookaheadIDs())
        if (auto it = byID.find(id); it != byID.end()) list->push_back(it->second);
    // The ticket is taken before the work is posted, so a chain begun by an earlier call finds its
    // own no longer held and stops.
    auto ticket = s.prefetchTask.start();
    std::weak_ptr<AppState> weak = s.weak_from_this();
    // One document at a time, each after the one before has its picture.
    mainloop::post([weak, list, ticket] { warmFrom(weak, list, 0, ticket); });
}

// A file qualifies only if it is raw, not yet loaded, has a host render to be found and carries no
// earlier work or view. Files already tried in a line-up are refused as well, whether or not the
// attempt succeeded.
bool SelectionFacet::lineupWanted(const ImageDoc& doc) const {
    if (doc.scan) return false;
    if (!ScanImage::isRaw(doc.url)) return false;
    if (!DNGRepair::hostRenderLookup(doc.url)) return false;
    // Work of the session's own already covers the file.
    if (DNGRepair::hasPriorWork(doc.url)) return false;
    if (DNGRepair::RenderView::read(doc.url)) return false;
    if (storefs::exists(DNGRepair::viewFile(doc.url))) return false;
    return !DocumentsFacet::linedUpAhead().contains(doc.url.string());
}

void SelectionFacet::lineUpNextHandoff() {
    auto& s = self();
    // Shifting by 34 bits leaves 0 for anything below 2^34 bytes, so machines with less than 16
    // GiB do no line-up.
    if ((s.physicalMemory() >> 34) == 0) return;
    const auto visible = visibleDocs();
    if (visible.empty()) return;
    long at = -1;
    for (std::size_t i = 0; i < visible.size(); ++i)
        if (s.currentID.get() == visible[i]->id) at = static_cast<long>(i);
    if (at < 0) return;
    auto queue = std::make_shared<std::vector<DocRef>>();
    // The files after the current one come first, then those before it from the top: with A, B, C,
    // D and C current the queue is D, A, B.
    for (std::size_t i = static_cast<std::size_t>(at) + 1; i < visible.size(); ++i)
        if (lineupWanted(*visible[i])) queue->push_back(visible[i]);
    for (std::size_t i = 0; i < static_cast<std::size_t>(at); ++i)
        if (lineupWanted(*visible[i])) queue->push_back(visible[i]);
    if (queue->empty()) return;
    // The handle must be started before lineupRun(), which reads its generation and stops at once
    // on an empty handle.
    s.lineupAheadTask.start();
    lineupRun(queue, 0, 0);
}

// One step of the line-up: wait while the user's own work runs, pause, then
// prepare the next wanted file off the main thread.
void SelectionFacet::lineupRun(std::shared_ptr<std::vector<DocRef>> queue, std::size_t at, int waits) {
    auto& s = self();
    std::weak_ptr<AppState> weak = s.weak_from_this();
    // The handle's generation marks this run; a new line-up moves it on.
    const std::int64_t generation = s.lineupAheadTask.generation();
    // The test is made again after each delay, because the handle may have moved on or been
    // emptied in the meantime.
    auto stillMine = [weak, generation] {
        auto st = weak.lock();
        return st && st->lineupAheadTask.generation() == generation && !st->lineupAheadTask.empty();
    };
    if (at >= queue->size() || !stillMine()) return;
    if (busy(s) && waits < kBusyWaits) {
        mainloop::postAfter(kBusyWait, [weak, queue, at, waits, stillMine] {
            if (auto st = weak.lock(); st && stillMine()) st->lineupRun(queue, at, waits + 1);
        });
        return;
    }
    // Conditions are looked at afresh after the pause: the user may have begun something or opened
    // this very file.
    mainloop::postAfter(kPause, [weak, queue, at, stillMine] {
        auto st = weak.lock();
        if (!st || !stillMine()) return;
        DocRef doc = (*queue)[at];
        if (busy(*st) || !st->lineupWanted(*doc)) {
            st->lineupRun(queue, at + 1, 0);
            return;
        }
        // The file is noted before the work starts, so a failed attempt is not repeated by a later
        // line-up.
        DocumentsFacet::linedUpAhead().insert(doc->url.string());
        DocumentsFacet::lineupInFlight() = true;
        const auto t0 = std::chrono::steady_clock::now();
        // The function is copied here on the main thread, so the background task need not touch
        // the app's state.
        auto prepare = st->prepareLineup;
        dispatch::async(dispatch::Priority::userInitiated, [weak, queue, at, doc, t0, prepare] {
            bool ok = false;
            // No exception may leave this task: the post below it is what clears the in-flight
            // flag and moves the queue on.
            try {
                if (prepare)
                    prepare(doc->url);
                else
                    ScanImage::loadRaw(doc->url, true, true);
                ok = true;
            } catch (...) {
                ok = false;
            }
            const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
            mainloop::post([weak, queue, at, doc, ok, seconds] {
                char line[512];
                // snprintf cuts a long file name to fit the buffer and still ends the string.
                std::snprintf(line, sizeof line, "handoff: lined up %s ahead in %.1f s (%s)",
                              doc->url.filename().c_str(), seconds,
                              ok ? "opens as the render" : "left for its own first open");
                dlog(line);
                // The flag is cleared before the next step, which would otherwise find the app
                // busy with this finished one. It is cleared even when the app's state is gone.
                DocumentsFacet::lineupInFlight() = false;
                if (auto st = weak.lock()) st->lineupRun(queue, at + 1, 0);
            });
        });
    });
}

}  // namespace derodedo
