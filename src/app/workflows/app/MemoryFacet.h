#pragma once
// Two budgets over what the open images hold in memory, both from the
// machine's memory: decoded images (the current one, its neighbours and the
// most recently selected that fit stay) and thumbnails (those on screen
// stay); and the answer to memory pressure.

#include "app/state/DocumentsFacet.h"
#include "app/state/Facet.h"

#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace derodedo {

class MemoryFacet : public Facet<MemoryFacet> {
public:
    MemoryFacet();

    // The machine's memory in bytes (tests give their own).
    std::function<std::int64_t()> physicalMemory;

    std::int64_t scanBudget() const;
    std::int64_t thumbBudget() const;
    void evictBeyondLRU();
    // A frame a batch run (Detect All, Repair All, Repair + Export All) is
    // done with, not on screen: its decoded pixels and what the store can
    // make again go at once (a map still being written goes when it lands,
    // mapSaved). However long the roll, the run holds only its frames in
    // work; a frame shown again is read back.
    void releaseOffScreen(const DocRef& doc);
    // An image's map reached the store: off screen and without its pixels,
    // the image gives it up with its display grid.
    void mapSaved(const DocRef& doc);
    // The image's map for work on the main thread: at once when it is held
    // (or there is none), else read back from the store on a worker first
    // (a full-size map takes a tenth of a second or more); `reply` runs on
    // the main thread.
    void mapOffMain(const DocRef& doc, std::function<void(ImageDoc::ProbMap)> reply);
    // The C heap keeps what the engines freed for the next request
    // (memory::keepFreedBlocks): over many Detects and Repairs its holes
    // grow the process well past what the open images hold. Once the
    // process holds more than the scan budget, its free pages go back to the
    // kernel. After each eviction and each detection.
    void returnHeapBeyondBudget();
    void thumbAppeared(const DocRef& doc, const std::string& file, int line);
    void thumbDisappeared(const DocRef& doc);
    void watchMemoryPressure();
    void shedMemory(bool critical);

    // The sum of `thumbnailBytes` over the open images, kept as thumbnails
    // are set and dropped: every thumbnail that appears weighs it against
    // the budget, and a grid page brings dozens a frame over thousands of
    // images.
    std::int64_t heldThumbnailBytes() const { return thumbTotal_; }
    // The open images changed: follows the thumbnails of those that came,
    // stops following those that left.
    void followThumbnails();

private:
    void pruneThumbnails();
    // Forgets the passed-over start of the order.
    void passAgain();
    struct Followed {
        Subscription change;
        Subscription failed;  // the file found unreadable: told once
        std::int64_t bytes = 0;
        int copies = 0;  // times the image is in the list
        // The pass in which the walk went by it without a thumbnail (0: none).
        std::uint64_t passedIn = 0;
    };
    // Keyed by the image itself: one in the list is alive, and one that
    // leaves it is forgotten at once.
    std::unordered_map<ImageDoc*, Followed> followed_;
    std::int64_t thumbTotal_ = 0;
    bool indexStale_ = true;
    // The start of `thumbOrder` the pruning walk passed over (no open image
    // or no thumbnail), so that it does not read those again at every
    // appearance; the images on it are marked with the pass. A thumbnail
    // that comes back on one of them, or another list, starts a new pass.
    // The order is changed only here.
    std::size_t passedOver_ = 0;
    std::uint64_t passGeneration_ = 1;
    // The first entry after that start (read only while it is not empty).
    std::list<std::string>::iterator walkFrom_;
    // Where each identifier stands in the order, and the pass that went by
    // it: a grid page brings dozens of appearances a frame over thousands of
    // images, each found here instead of by a walk of the order.
    struct Place {
        std::list<std::string>::iterator at;
        std::uint64_t passedIn = 0;
    };
    std::unordered_map<std::string, Place> places_;
    // The open images by id, built again after the list changed: every
    // thumbnail that appears may prune, and a scrolled grid shows dozens a
    // frame. Weak, so a closed image is not kept alive by the index.
    std::unordered_map<std::string, std::weak_ptr<ImageDoc>> docIndex_;
};

}  // namespace derodedo
