// Decoded images and thumbnails kept within their budgets, and memory
// pressure answered by dropping what can be read back.

#include "app/state/AppState.h"
#include "app/workflows/contribute/Usage.h"

#include "platform/DebugLog.h"
#include "platform/LargeMemory.h"
#include "platform/MainPhase.h"
#include "platform/Memory.h"

#include <chrono>
#include <map>
#include <mutex>

namespace derodedo {

namespace {

// Keeps the decoded pixels and thumbnails of the open images under two byte budgets drawn from the
// machine's memory. Pixels are ranked afresh at each eviction: current image, lookahead, then
// recent selections. Thumbnails are pruned as they appear, along an order whose oldest entries
// come first, against a running sum that followThumbnails keeps by subscribing to each open image.
// That sum is only right if followThumbnails runs after the list of images changes. Under memory
// pressure shedMemory cuts deeper, and what the watch or a worker finds comes back through the
// main loop before it touches the state.
RefreshCounter& thumbRate() {
    static RefreshCounter c("thumb appeared", 150);
    return c;
}
RefreshCounter& thumbGoneRate() {
    static RefreshCounter c("thumb disappeared", 150);
    return c;
}

}  // namespace

MemoryFacet::MemoryFacet()
    : physicalMemory([] {
          // Every thumbnail that appears asks, dozens a grid page, and each
          // read opens /proc and the cgroup files: a limit changed under a
          // running process is seen within two seconds.
          static std::mutex lock;
          // Static, so every MemoryFacet shares one reading. Zero means no reading yet, and a read
          // that gives zero is tried again at the next call.
          static std::int64_t known = 0;
          static std::chrono::steady_clock::time_point readAt;
          const auto now = std::chrono::steady_clock::now();
          std::lock_guard hold(lock);
          if (known == 0 || now - readAt > std::chrono::seconds(2)) {
              known = Memory::physical();
              readAt = now;
          }
          return known;
      }) {}

// A stored whole number of megabytes wins, then a real one cut to whole megabytes (1.9 gives 1
// MB); values below 1 fall through to the machine's share. That share is a quarter, with a floor
// of 768 MB: at exactly 3 GB the quarter is 768 MB too, so the two cases meet without a jump, and
// 16 GB gives 4 GB.
std::int64_t MemoryFacet::scanBudget() const {
    const auto& s = self();
    if (auto mb = s.settings().store().storedInteger("scanBudgetMB"); mb && *mb >= 1) return *mb * 1048576;
    if (auto mb = s.settings().real("scanBudgetMB"); mb && *mb >= 1) return static_cast<std::int64_t>(*mb) * 1048576;
    const std::int64_t p = physicalMemory ? physicalMemory() : 0;
    if (p <= 3221225471LL) return 805306368LL;
    return p / 4;
}

// One 128th of the machine's memory, held between 64 MB and 192 MB: 8 GB gives 64 MB, 16 GB gives
// 128 MB, and from 24 GB on the cap holds.
std::int64_t MemoryFacet::thumbBudget() const {
    const std::int64_t p = physicalMemory ? physicalMemory() : 0;
    if (p <= 8589934591LL) return 67108864LL;
    return std::min<std::int64_t>(p / 128, 201326592LL);
}

void MemoryFacet::evictBeyondLRU() {
    auto& s = self();
    // While a detection runs nothing is evicted here, and the heap is not returned either.
    if (s.detecting.get()) return;
    std::map<std::string, DocRef> byID;
    for (const auto& d : s.docs.get()) byID[d->id] = d;
    std::int64_t remaining = scanBudget();
    std::vector<std::string> order;
    if (const auto& id = s.currentID.get()) order.push_back(*id);
    for (const auto& id : s.lookaheadIDs()) order.push_back(id);
    order.insert(order.end(), s.accessOrder.rbegin(), s.accessOrder.rend());
    std::set<std::string> seen, kept;
    for (const auto& id : order) {
        // The current image can come again among the lookahead or the recent ones. It is charged
        // once, at its first and best rank.
        if (!seen.insert(id).second) continue;
        auto it = byID.find(id);
        if (it == byID.end()) continue;
        const DocRef& doc = it->second;
        const std::int64_t bytes = doc->pixelBytes();
        // The current image stays whatever its size. It can take the remainder below zero, and
        // then no other image with pixels fits.
        if (s.currentID.get() == id) {
            kept.insert(id);
            remaining -= bytes;
            continue;
        }
        // Costs nothing, but stays out of `kept`, so the last loop still calls evictPixels on it.
        if (bytes == 0) continue;
        if (bytes <= remaining) {
            kept.insert(id);
            remaining -= bytes;
        } else {
            // The walk goes on after an image that does not fit, so a smaller one further back may
            // stay: with 500 MB left, one of 600 goes and a later one of 400 is kept.
            doc->evictPixels();
        }
    }
    // Also reaches the open images that stand in none of the three rankings.
    for (const auto& d : s.docs.get())
        if (!kept.contains(d->id)) d->evictPixels();
    returnHeapBeyondBudget();
}

void MemoryFacet::releaseOffScreen(const DocRef& doc) {
    if (!doc || self().currentID.get() == doc->id) return;
    doc->evictPixels();
}

void MemoryFacet::mapSaved(const DocRef& doc) {
    if (!doc || doc->scan || self().currentID.get() == doc->id) return;
    if (const std::int64_t freed = doc->evictMapsIfSaved(); freed > 0)
        dlog("probmap: " + doc->name() + " map out of memory once saved (" + std::to_string(freed / 1048576) + " MB)");
}

// `reply` may run before this returns or on a later turn of the main loop, so a caller must be
// ready for both. The worker keeps the image alive, but not the application state: once that is
// gone, the reply is dropped.
void MemoryFacet::mapOffMain(const DocRef& doc, std::function<void(ImageDoc::ProbMap)> reply) {
    if (doc->probInMemory() || !doc->hasProbMap()) return reply(doc->probMap());
    std::weak_ptr<AppState> weak = self().weak_from_this();
    dispatch::async(dispatch::Priority::userInitiated, [weak, doc, reply = std::move(reply)] {
        auto map = doc->probMap();
        mainloop::post([weak, map, reply] {
            if (weak.lock()) reply(map);
        });
    });
}

void MemoryFacet::returnHeapBeyondBudget() {
    if (Memory::footprint() > scanBudget()) memory::returnFreeHeapPages();
}

void MemoryFacet::thumbAppeared(const DocRef& doc, const std::string& file, int line) {
    auto& s = self();
    thumbRate().hit(file, line);
    MainPhase::enter("thumb appeared");
    const auto t0 = std::chrono::steady_clock::now();
    // Marked visible before the pruning below, which would otherwise be free to drop this very
    // thumbnail.
    s.visibleThumbs.insert(doc->id);
    // The image leaves its place in the order for the end; taken from the
    // passed-over start, it shortens it, and what stays of it is still
    // passed over.
    auto& order = s.thumbOrder;
    auto [place, fresh] = places_.try_emplace(doc->id);
    if (!fresh) {
        Place& p = place->second;
        // The entry stood on the passed-over start: a start of 5 becomes 4 and `walkFrom_` stays.
        // The image's own mark is cleared as well, or its new thumbnail would needlessly start a
        // new pass.
        if (passedOver_ > 0 && p.passedIn == passGeneration_) {
            --passedOver_;
            if (auto f = followed_.find(doc.get()); f != followed_.end()) f->second.passedIn = 0;
        } else if (passedOver_ > 0 && p.at == walkFrom_) {
            // Erasing the entry `walkFrom_` points at would leave a dangling iterator, so it steps
            // on first. Erasing from a list leaves the other iterators valid.
            ++walkFrom_;
        }
        order.erase(p.at);
    }
    place->second.at = order.insert(order.end(), doc->id);
    place->second.passedIn = 0;
    // The start covered all the rest of the order, so the entry just appended is the first one
    // after it.
    if (passedOver_ > 0 && walkFrom_ == order.end()) walkFrom_ = place->second.at;
    doc->makeThumbnail();
    pruneThumbnails();
    s.phaseLog("thumb-appeared", t0);
}

// Only the mark goes. The thumbnail stays until a pruning or memory pressure takes it.
void MemoryFacet::thumbDisappeared(const DocRef& doc) {
    thumbGoneRate().hit(__FILE__, __LINE__);
    self().visibleThumbs.erase(doc->id);
}

void MemoryFacet::followThumbnails() {
    const auto& docs = self().docs.get();
    std::unordered_map<ImageDoc*, int> copies;
    copies.reserve(docs.size());
    for (const auto& d : docs) ++copies[d.get()];
    for (auto it = followed_.begin(); it != followed_.end();) {
        if (copies.contains(it->first)) {
            ++it;
            continue;
        }
        // Uses the remembered size: an image that left the list may already be destroyed, so its
        // key is compared but never followed.
        thumbTotal_ -= it->second.bytes * it->second.copies;
        it = followed_.erase(it);
    }
    for (const auto& [doc, n] : copies) {
        auto [it, fresh] = followed_.try_emplace(doc);
        Followed& f = it->second;
        if (fresh) {
            f.bytes = doc->thumbnailBytes();
            f.change = doc->thumbnail.sink([this, doc](const gfx::ImageRef& now) {
                const auto at = followed_.find(doc);
                if (at == followed_.end()) return;
                const std::int64_t bytes = doc->thumbnailBytes();
                // Adds the difference, once per copy in the list: a thumbnail going from 0 to 300
                // KB on an image listed twice adds 600 KB, and dropping it takes the same away.
                thumbTotal_ += (bytes - at->second.bytes) * at->second.copies;
                at->second.bytes = bytes;
                // A thumbnail back on an image the walk passed over.
                if (now && at->second.passedIn == passGeneration_) passAgain();
            });
            f.failed = doc->loadFailed.sink([this, doc](bool failed) {
                if (failed) self().noteUnreadable(*doc);
            });
        }
        // A newly followed image has 0 copies so far and is added in full; one going from two
        // copies to one gives back one share.
        thumbTotal_ += f.bytes * (n - f.copies);
        f.copies = n;
    }
    // Another list: an identifier passed over for want of an image may have one now.
    indexStale_ = true;
    passAgain();
}

// Raising the generation voids the marks in `places_` and `followed_` at once, without visiting
// them. `walkFrom_` may stay stale, as it is not read while the count is zero.
void MemoryFacet::passAgain() {
    passedOver_ = 0;
    ++passGeneration_;
}

void MemoryFacet::pruneThumbnails() {
    auto& s = self();
    // A local count for this walk; `thumbTotal_` itself is brought down by the subscriptions as
    // thumbnails are dropped.
    std::int64_t total = thumbTotal_;
    const std::int64_t budget = thumbBudget();
    if (total <= budget) return;
    if (indexStale_) {
        const auto& docs = s.docs.get();
        docIndex_.clear();
        docIndex_.reserve(docs.size());
        for (const auto& d : docs) docIndex_[d->id] = d;
        indexStale_ = false;
    }
    // Oldest first. The entries before `passedOver_` hold no thumbnail of an
    // open image: the walk would pass them by without a change, so it
    // starts after them, and lengthens that start while it passes more.
    auto& order = s.thumbOrder;
    // The start must be unbroken, so it stops growing at the first visible entry. With a, b
    // (visible), c, the walk may drop c, but only a is passed over and the next walk begins at b.
    bool lengthening = true;
    for (auto at = passedOver_ == 0 ? order.begin() : walkFrom_; at != order.end(); ++at) {
        if (total <= budget) break;
        const std::string& id = *at;
        if (s.visibleThumbs.contains(id)) {
            lengthening = false;
            continue;
        }
        auto it = docIndex_.find(id);
        const DocRef doc = it == docIndex_.end() ? nullptr : it->second.lock();
        if (doc && doc->thumbnail.get()) {
            // The size is read while the thumbnail is still there to be measured.
            total -= doc->thumbnailBytes();
            doc->thumbnail = nullptr;
        }
        if (lengthening) {
            ++passedOver_;
            walkFrom_ = std::next(at);
            // Two marks: this one tells thumbAppeared that the entry lies on the start, the one on
            // the image tells its subscription to begin a new pass if a thumbnail comes back.
            places_[id].passedIn = passGeneration_;
            if (doc)
                if (auto f = followed_.find(doc.get()); f != followed_.end()) f->second.passedIn = passGeneration_;
        }
    }
}

void MemoryFacet::watchMemoryPressure() {
    auto& s = self();
    if (s.pressureSource) return;
    auto watch = std::make_shared<Memory::PressureWatch>();
    std::weak_ptr<AppState> weak = s.weak_from_this();
    // Weak, so that the watch is not kept alive by its own callback; a reading posted before the
    // watch went away is then ignored.
    std::weak_ptr<Memory::PressureWatch> weakWatch = watch;
    watch->start([weak, weakWatch](Memory::Pressure level) {
        // What the watch saw, so a report can be checked against the machine.
        const std::string reading = "memory watch: " + Memory::mb(Memory::available().value_or(0)) + " of " +
                                    Memory::mb(Memory::physical()) + " to be had";
        mainloop::post([weak, weakWatch, level, reading] {
            auto st = weak.lock();
            if (!st || !weakWatch.lock()) return;
            dlog(reading);
            st->shedMemory(level == Memory::Pressure::critical);
        });
    });
    s.pressureSource = watch;
}

// Thumbnails off screen go first, then heal frames, overlay marks and recycled blocks, at either
// level. Critical then drops the pixels of every image but the current one, whatever the budget
// and even during a detection; a warning only applies the budget through evictBeyondLRU.
void MemoryFacet::shedMemory(bool critical) {
    auto& s = self();
    const std::int64_t before = Memory::footprint();
    std::size_t dropped = 0;
    for (const auto& d : s.docs.get())
        if (!s.visibleThumbs.contains(d->id) && d->thumbnail.get()) {
            d->thumbnail = nullptr;
            ++dropped;
        }
    s.releaseHealFrames();
    s.releaseOverlayMarks();
    memory::releaseRecycledBlocks();
    if (critical) {
        for (const auto& d : s.docs.get())
            if (s.currentID.get() != d->id) d->evictPixels();
    } else {
        evictBeyondLRU();
    }
    dlog(std::string("memory pressure ") + (critical ? "CRITICAL" : "warning") + ": " + Memory::mb(before) +
         " \u2192 " + Memory::mb(Memory::footprint()) + " \u00B7 dropped " + std::to_string(dropped) + " thumbnails, " +
         std::to_string(s.visibleThumbs.size()) + " on screen kept");
    Usage::bump(critical ? "perf.memcritical" : "perf.memwarn");
}

}  // namespace derodedo
