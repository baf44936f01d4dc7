// Auto-Rotate: each frame of the scope is shown to the face finder as the
// user sees it; a frame with a clear verdict turns by it, a faceless frame
// follows its roll when the roll's faces agree. Display rotation only.

#include "app/state/AppState.h"

#include "detection/extras/OrientationDetector.h"
#include "platform/DebugLog.h"
#include "platform/Dispatch.h"
#include "platform/graphics/BitmapContext.h"
#include "platform/graphics/ImageThumbnail.h"

#include <cstring>
#include <map>

namespace derodedo {

namespace fs = std::filesystem;

namespace {

// Reads frames one at a time and turns none until the last is read, because a roll's verdict needs
// the guesses of all its frames. autoRotate collects the targets in a RotateRun and raises the
// batch flags; autoRotateStep hands one frame to a background task, takes the guess back on the
// main loop and calls itself for the next. autoRotateFinish then applies the turns and writes the
// summary. The run's maps are written only on the main loop, so they need no lock, and both ways
// out of a run lower the batch flags.
constexpr int thumbnailSide = 1400;

// Turns 8-bit RGBA clockwise by a multiple of 90 degrees: exact, no
// resampling. The thumbnail already is 8-bit premultiplied RGBA and is read
// in place; any other picture is drawn into that first. The output is
// written row after row, each pixel fetched from its source.
gfx::ImageRef quarterTurned(const gfx::ImageRef& picture, int turn) {
    const auto w = picture->width(), h = picture->height();
    if (w == 0 || h == 0) return nullptr;
    const gfx::PixelFormat rgba{};
    const auto& f = picture->format();
    std::shared_ptr<gfx::BitmapContext> ctx;
    const std::uint8_t* src = picture->bytes();
    std::size_t srcRow = picture->bytesPerRow();
    // Reading in place needs the exact pixel layout and enough bytes. The last row may end without
    // its padding, so the size asked for is h - 1 full rows plus w * 4 bytes, not h full rows.
    const bool inPlace = f.bitsPerComponent == 8 && f.bitsPerPixel == 32 && f.alpha == rgba.alpha &&
                         f.byteOrder == rgba.byteOrder && src && srcRow >= w * 4 &&
                         picture->byteCount() >= (h - 1) * srcRow + w * 4;
    if (!inPlace) {
        ctx = gfx::BitmapContext::create(w, h, rgba, picture->colorSpace());
        if (!ctx) return nullptr;
        ctx->draw(*picture, gfx::Rect{0, 0, double(w), double(h)});
        src = ctx->data();
        srcRow = ctx->bytesPerRow();
    }
    const bool swap = turn == 90 || turn == 270;
    // A quarter turn swaps the sides. A 3 x 2 picture turned by 90 becomes 2 x 3, and its output
    // pixel (0, 0) is fetched from source (0, 1), the bottom left corner.
    const std::size_t W = swap ? h : w, H = swap ? w : h;
    std::vector<std::uint8_t> out(W * H * 4);
    for (std::size_t Y = 0; Y < H; ++Y) {
        std::uint8_t* row = out.data() + Y * W * 4;
        if (turn == 180) {
            // A half turn reads the rows from the bottom up and each row from right to left.
            const std::uint8_t* from = src + (h - 1 - Y) * srcRow;
            for (std::size_t X = 0; X < W; ++X) std::memcpy(row + X * 4, from + (w - 1 - X) * 4, 4);
        } else if (turn == 90) {
            // Output (X, Y) comes from source (Y, h - 1 - X).
            for (std::size_t X = 0; X < W; ++X) std::memcpy(row + X * 4, src + (h - 1 - X) * srcRow + Y * 4, 4);
        } else if (turn == 270) {
            // Output (X, Y) comes from source (w - 1 - Y, X).
            for (std::size_t X = 0; X < W; ++X) std::memcpy(row + X * 4, src + X * srcRow + (w - 1 - Y) * 4, 4);
        } else {
            // A turn other than 90, 180 or 270 keeps the picture as it is; copying row by row
            // still drops the source's row padding.
            std::memcpy(row, src + Y * srcRow, W * 4);
        }
    }
    return gfx::Image::copying(W, H, W * 4, rgba, picture->colorSpace(), out.data(), out.size());
}

}  // namespace

// State of one run, held by shared_ptr so that it outlives each background hop. A document id
// absent from guesses means that no verdict was reached for that frame.
struct ViewFacet::RotateRun {
    std::vector<DocRef> targets;
    std::size_t next = 0;
    std::map<std::string, std::vector<std::string>> rolls;  // roll key -> ids in run order
    std::map<std::string, OrientationDetector::Guess> guesses;
};

gfx::ImageRef ViewFacet::orientationThumbnail(const fs::path& url, int turn) {
    auto made = gfx::makeThumbnail(url, thumbnailSide);
    if (!made.image) return nullptr;
    // Brings negative turns and turns past a full circle into 0 to 359: -90 becomes 270, 450
    // becomes 90.
    const int t = ((turn % 360) + 360) % 360;
    return t == 0 ? made.image : quarterTurned(made.image, t);
}

// Hands out a reference to one process-wide hook. Once it is set, it replaces both the thumbnail
// and the detector: if it returns nothing, the frame has no guess and the detector is not tried.
// It is called from the background task.
ViewFacet::OrientationGuesser& ViewFacet::orientationGuesser() {
    static OrientationGuesser guesser;
    return guesser;
}

bool ViewFacet::autoRotateOffered() const { return self().autoRotateEnabled.get(); }

void ViewFacet::autoRotate() {
    auto& s = self();
    if (!s.autoRotateEnabled.get() || s.batchRunning.get() || s.autoCleaning.get()) return;
    auto run = std::make_shared<RotateRun>();
    run->targets = s.batchTargets();
    if (run->targets.empty()) return;
    dlog("autorotate: run on " + std::to_string(run->targets.size()) + " frame(s)");
    s.autoRotateSummary = std::nullopt;
    s.batchRunning = true;
    s.batchIsRotate = true;
    s.batchDone = 0;
    s.batchTotal = static_cast<std::int64_t>(run->targets.size());
    autoRotateStep(run, s.batchTask.start());
}

void ViewFacet::autoRotateStep(std::shared_ptr<RotateRun> run, TaskHandle::Ticket ticket) {
    auto& s = self();
    // Checked between frames, so a frame already being read finishes first. No rotation has been
    // touched by then, and the guesses so far are simply dropped.
    if (ticket.cancelled()) {
        s.batchRunning = false;
        s.batchIsRotate = false;
        s.batchProgress = "";
        s.batchTotal = 0;
        s.statusMessage = "Auto-Rotate stopped.";
        return;
    }
    if (run->next == run->targets.size()) return autoRotateFinish(*run);
    const auto& doc = run->targets[run->next];
    s.batchDone = static_cast<std::int64_t>(run->next);
    s.batchProgress = doc->name();
    // Recorded before the frame is read, so a frame without a face still belongs to its roll and
    // can follow it.
    run->rolls[OrientationDetector::rollKey(doc->url)].push_back(doc->id);
    // The detector sees the picture with this turn applied, so its answer is relative to what is
    // shown and is later added on top of the present rotation.
    const int turn = doc->displayRotation();
    std::weak_ptr<AppState> weak = s.weak_from_this();
    // The task gets its own copies of the url, id and turn and does not reach into the document.
    // The weak pointer lets the app state go away during a run, which then ends without a further
    // step.
    dispatch::async(dispatch::Priority::userInitiated, [weak, run, ticket, url = doc->url, id = doc->id, turn] {
        std::optional<OrientationDetector::Guess> guess;
        if (auto& inject = orientationGuesser()) {
            if (auto g = inject(url, turn)) guess = OrientationDetector::Guess{g->first, g->second};
        } else if (auto picture = orientationThumbnail(url, turn)) {
            guess = OrientationDetector::guess(picture);
        }
        mainloop::post([weak, run, ticket, id, guess] {
            auto st = weak.lock();
            if (!st) return;
            if (guess) run->guesses[id] = *guess;
            ++run->next;
            st->autoRotateStep(run, ticket);
        });
    });
}

void ViewFacet::autoRotateFinish(const RotateRun& run) {
    auto& s = self();
    std::map<std::string, int> rollTurns;
    std::map<std::string, std::string> rollOf;
    for (const auto& [key, ids] : run.rolls) {
        std::vector<OrientationDetector::Guess> list;
        for (const auto& id : ids) {
            rollOf[id] = key;
            // Only frames with a guess vote in the roll's consensus, while rollOf lists every
            // frame of the roll.
            if (auto g = run.guesses.find(id); g != run.guesses.end()) list.push_back(g->second);
        }
        if (auto c = OrientationDetector::consensus(list)) rollTurns[key] = *c;
    }
    std::int64_t turnedCount = 0, upright = 0, followed = 0, nothing = 0;
    std::vector<std::string> turnedIDs;
    for (const auto& doc : run.targets) {
        int d = 0;
        std::string source;
        if (auto g = run.guesses.find(doc->id); g != run.guesses.end()) {
            // A frame's own guess comes before the roll's, even when it says 0 and the roll
            // turned.
            d = g->second.degrees;
            source = "own face";
        } else if (auto r = rollTurns.find(rollOf[doc->id]); r != rollTurns.end()) {
            d = r->second;
            source = "followed the roll";
            // Counted before the test for 0 degrees: a frame whose roll agrees on 0 is counted
            // both here and as upright.
            ++followed;
        } else {
            ++nothing;
            continue;
        }
        if (d == 0) {
            ++upright;
            continue;
        }
        // Each turned document gets its own undo step, holding the rotation from before the
        // change, so the push must come before the assignment.
        doc->undoStack.push_back(ImageDoc::Undo::Rotation{doc->rotation.get()});
        doc->redoStack.clear();
        s.objectWillChange();
        doc->rotation = turned(doc->rotation.get(), d);
        doc->objectWillChange();
        dlog("autorotate: " + doc->name() + " turned " + std::to_string(d) + "\u00B0 (" + source + ")");
        turnedIDs.push_back(doc->id);
        ++turnedCount;
    }
    s.batchRunning = false;
    s.batchIsRotate = false;
    s.batchProgress = "";
    s.batchDone = 0;
    s.batchTotal = 0;
    s.autoRotateTurnedIDs = turnedIDs;
    if (!turnedIDs.empty()) s.select(turnedIDs.front(), true);
    // A quarter turn changes the shape of the shown picture, so the view is asked to fit again.
    if (turnedCount >= 1 && s.current()) bump(s.fitRequest);
    s.scheduleSessionSave();
    s.objectWillChange();
    std::string parts = turnedCount == 0 ? std::string("turned nothing")
                                    : "turned " + std::to_string(turnedCount) +
                                          "\u2014\u2325\u2190 \u2325\u2192 steps through just those, \u2318Z undoes one";
    parts += " \u00B7 read " + std::to_string(upright) + " as already upright";
    if (followed > 0) parts += " \u00B7 " + std::to_string(followed) + " had no face and followed the roll";
    if (nothing > 0) parts += " \u00B7 " + std::to_string(nothing) + " had nothing to go on";
    s.autoRotateSummary = "Auto-Rotate: " + parts;
    dlog("autorotate: " + parts);
}

}  // namespace derodedo
