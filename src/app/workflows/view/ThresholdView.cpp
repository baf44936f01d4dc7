// The threshold view: what stands clear of the grain, rendered off the main
// thread for the image on screen, and the spots it shows committed as hand
// marks with one undo step.

#include "app/state/AppState.h"
#include "app/workflows/contribute/Usage.h"

#include "detection/extras/SpotsVisualizer.h"
#include "platform/DebugLog.h"
#include "platform/Dispatch.h"
#include "platform/MainPhase.h"
#include "storage/RepairPatch.h"

#include <chrono>
#include <cstdio>

namespace derodedo {

namespace {

// Turns a threshold in sigmas into a picture of spots and, on request, into hand marks. Both paths
// start on the main thread, pick their pixels through spotsSource, work on a background queue and
// post the result back, where it is dropped if another image has become current. The picture path
// also holds a ticket from spotsTask, so a newer refresh supersedes a running one. The marking
// path holds none: it ends in commitVadeMarks, which writes the mask, its display-sized copy and
// one undo entry together and then asks for the healing.
constexpr std::size_t undoDepth = 50;

double msSince(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace

// The pixels the user is looking at: the repaired picture when it is shown
// and fits the scan, else the scan. Shared with the scan, not copied.
std::optional<std::vector<std::uint8_t>> ViewFacet::spotsSource(const ImageDoc& doc) const {
    const auto& s = self();
    // The callers index these bytes with the scan's width and height, so a repaired picture of any
    // other size is passed over.
    if (s.showCleaned.get() && doc.hasRepair.get() && doc.cleanedImage && doc.scan &&
        doc.cleanedImage->width() == doc.scan->width && doc.cleanedImage->height() == doc.scan->height)
        if (auto bytes = RepairPatch::rgbaBytes(*doc.cleanedImage)) return bytes;
    // Nothing returned means that the caller takes the scan's own buffer; that also covers a
    // repaired picture whose bytes could not be had.
    return std::nullopt;
}

void ViewFacet::scheduleSpots() {
    auto& s = self();
    MainPhase::enter("spots view");
    if (!s.visualizeSpots.get()) return;
    std::weak_ptr<AppState> weak = s.weak_from_this();
    s.spotsKick.request([weak] {
        // The switch and the current image are looked at again in refreshSpots, since both may
        // have changed by the time the request runs.
        if (auto st = weak.lock()) st->refreshSpots();
    });
}

void ViewFacet::refreshSpots() {
    auto& s = self();
    // Cancelled before the early return below, so that a render still running cannot put its
    // picture back after the view was turned off or the image went.
    s.spotsTask.cancel();
    auto doc = s.current();
    if (!s.visualizeSpots.get() || !doc || !doc->scan) {
        s.spotsImage = nullptr;
        return;
    }
    auto cleaned = spotsSource(*doc);
    // The shared pointer goes into the background task and keeps the pixels alive there even if
    // the image lets go of them meanwhile.
    std::shared_ptr<const std::vector<std::uint8_t>> pixels =
        cleaned ? std::make_shared<const std::vector<std::uint8_t>>(std::move(*cleaned)) : doc->scan->rgba;
    const int w = static_cast<int>(doc->scan->width), h = static_cast<int>(doc->scan->height);
    const auto sigma = static_cast<float>(s.spotsThreshold.get());
    auto ticket = s.spotsTask.start();
    std::weak_ptr<AppState> weak = s.weak_from_this();
    dispatch::async(dispatch::Priority::userInitiated, [weak, ticket, pixels, w, h, sigma, id = doc->id] {
        const auto t0 = std::chrono::steady_clock::now();
        gfx::ImageRef image;
        // Four bytes a pixel: 6000 by 4000 needs 96,000,000 bytes. With a shorter or absent buffer
        // the image stays null, and posting that null clears the picture shown.
        if (pixels && pixels->size() >= static_cast<std::size_t>(w) * h * 4)
            image = SpotsVisualizer::render(*pixels, w, h, sigma);
        // The render itself is not interrupted; a cancelled one just ends here, without a log line
        // or a post.
        if (ticket.cancelled()) return;
        char line[96];
        std::snprintf(line, sizeof line, "spots: %.1f MP in %d ms", static_cast<double>(w) * h / 1'000'000.0,
                      static_cast<int>(msSince(t0)));
        dlog(line);
        mainloop::post([weak, ticket, image, id] {
            auto st = weak.lock();
            // Asked again on the main thread, because a newer refresh or a change of image can
            // come between the check above and this call.
            if (!st || !st->spotsTask.holds(ticket) || st->currentID.get() != id) return;
            st->spotsImage = image;
        });
    });
}

void ViewFacet::markSpotsShown() {
    auto& s = self();
    MainPhase::enter("mark spots");
    auto doc = s.current();
    if (!s.visualizeSpots.get() || !doc || !doc->scan) {
        s.statusMessage = "Turn on Visualize Spots first, then mark what it shows.";
        return;
    }
    auto cleaned = spotsSource(*doc);
    std::shared_ptr<const std::vector<std::uint8_t>> pixels =
        cleaned ? std::make_shared<const std::vector<std::uint8_t>>(std::move(*cleaned)) : doc->scan->rgba;
    const int w = static_cast<int>(doc->scan->width), h = static_cast<int>(doc->scan->height);
    const auto sigma = static_cast<float>(s.spotsThreshold.get());
    s.statusMessage = "Marking the spots shown\u2026";
    std::weak_ptr<AppState> weak = s.weak_from_this();
    // Pixels, threshold and image id are fixed at the moment of the command, so moving the
    // threshold while the search runs does not change what gets marked.
    dispatch::async(dispatch::Priority::userInitiated, [weak, pixels, w, h, sigma, id = doc->id] {
        const auto t0 = std::chrono::steady_clock::now();
        std::vector<std::vector<int>> spots;
        if (pixels && pixels->size() >= static_cast<std::size_t>(w) * h * 4)
            spots = SpotsVisualizer::marks(*pixels, w, h, sigma);
        char line[96];
        std::snprintf(line, sizeof line, "spots: %d spots to mark at %.1f\u03C3 in %d ms", static_cast<int>(spots.size()),
                      static_cast<double>(sigma), static_cast<int>(msSince(t0)));
        dlog(line);
        mainloop::post([weak, spots = std::move(spots), id, sigma] {
            if (auto st = weak.lock()) st->commitVadeMarks(spots, id, sigma);
        });
    });
}

void ViewFacet::commitVadeMarks(const std::vector<std::vector<int>>& spots, const std::string& docID, float sigma) {
    auto& s = self();
    auto doc = s.current();
    // The search may end after the user has stepped to another image; its indices belong to the
    // old one, so nothing is written.
    if (!doc || doc->id != docID || !doc->scan) return;
    if (spots.empty()) {
        s.statusMessage = "No spots shown\u2014nothing to mark.";
        return;
    }
    const auto width = static_cast<std::int64_t>(doc->scan->width);
    const auto pixels = width * static_cast<std::int64_t>(doc->scan->height);
    // The loop below checks indices against the scan's pixel count, so the mask must have exactly
    // that many bytes before it is written to.
    if (!doc->userMask || doc->userMask->size() != static_cast<std::size_t>(pixels))
        doc->userMask = std::vector<std::uint8_t>(static_cast<std::size_t>(pixels), 0);
    const auto displayCells = static_cast<std::size_t>(doc->displayW * doc->displayH);
    if (!doc->displayUser || doc->displayUser->size() != displayCells)
        doc->displayUser = std::vector<std::uint8_t>(displayCells, 0);
    auto& mask = *doc->userMask;
    auto& display = *doc->displayUser;
    // At least 1, since the loop divides by it.
    const std::int64_t scale = std::max<std::int64_t>(1, doc->displayScale);
    // Pairs of an index and the byte that stood there before, for the full mask and for the
    // display mask.
    ImageDoc::MaskBytes full, shown;
    for (const auto& spot : spots)
        for (int c : spot) {
            // The visualizer's indices are trusted only within the image.
            if (c < 0 || c >= pixels) continue;
            auto& b = mask[static_cast<std::size_t>(c)];
            // Skips pixels marked earlier, by hand or by another spot in this list, so a pixel
            // enters the undo record once, with its true former value.
            if (b == 1) continue;
            // Must come before the write: b refers into the mask, and after it the former value
            // would be gone.
            full.emplace_back(c, b);
            b = 1;
            const std::int64_t x = c % width, y = c / width;
            // Maps the pixel to its display cell. With width 6000, scale 4 and displayW 1500,
            // index 12,345,678 is x 3678, y 2057, so cell 514 * 1500 + 919 = 771,919.
            const std::int64_t di = (y / scale) * doc->displayW + (x / scale);
            if (di < 0 || static_cast<std::size_t>(di) >= display.size()) continue;
            // Up to scale * scale pixels share one cell; the first to reach it records the old
            // byte and the rest find it already 1.
            if (display[static_cast<std::size_t>(di)] != 1) {
                shown.emplace_back(di, display[static_cast<std::size_t>(di)]);
                display[static_cast<std::size_t>(di)] = 1;
            }
        }
    // Leaves before the undo stack is touched, so a repeated command adds no empty step and keeps
    // the redo stack.
    if (full.empty()) {
        s.statusMessage = "Every spot shown is already marked.";
        return;
    }
    doc->hasEdits = true;
    ++doc->maskVersion;
    dlog("maskversion: " + doc->name() + " " + std::to_string(doc->maskVersion) + " (spot marks committed)");
    doc->undoStack.push_back(ImageDoc::Undo::Stroke{1, full, shown, std::nullopt});
    // The oldest entries go first: at 51 entries one is erased from the front.
    if (doc->undoStack.size() > undoDepth)
        doc->undoStack.erase(doc->undoStack.begin(),
                             doc->undoStack.begin() + static_cast<std::ptrdiff_t>(doc->undoStack.size() - undoDepth));
    doc->redoStack.clear();
    s.objectWillChange();
    doc->editsCommitted = false;
    s.persistMask(doc);
    s.scheduleOverlayRefresh("spots commit", __LINE__);
    s.maybeLiveHeal(doc, full, 1, true);
    Usage::bump("spots.marked");
    char sig[32];
    std::snprintf(sig, sizeof sig, "%g", static_cast<double>(sigma));
    // The first number counts the spots handed in, the second the pixels newly marked, so overlap
    // with earlier marks lowers just the second.
    dlog("spots: marked " + std::to_string(spots.size()) + " spots, " + std::to_string(full.size()) + " px, at " + sig +
         "\u03C3");
    s.statusMessage = spots.size() == 1 ? std::string("Marked 1 spot\u2014healing now; they ride the next Repair too.")
                                        : "Marked " + std::to_string(spots.size()) +
                                              " spots\u2014healing now; they ride the next Repair too.";
}

}  // namespace derodedo
