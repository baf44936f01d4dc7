// The probability map's residency: generations that tell a saved map from a
// changed one, eviction of saved maps, and the transparent reload.
//
// The reload reads the store outside the map lock, so the quick questions
// (hasProbMap, probGeneration, markProbSaved …) never wait for disk; readers
// that arrive during a reload wait for its result instead of starting their
// own, and a map assigned meanwhile wins over the one read back.

#include "document/ImageDoc.h"

#include "platform/DebugLog.h"

#include <chrono>
#include <cstdio>

namespace derodedo {

ImageDoc::ProbMap ImageDoc::probMap() {
    std::unique_lock lock(probLock_);
    for (;;) {
        if (probMap_ || !probEvicted_) return probMap_;
        if (probReloading_) {
            probReloaded_.wait(lock);
            continue;
        }
        probReloading_ = true;
        const std::int64_t generation = probGen_;
        const auto evictedFrom = probEvictedFingerprint_;
        const std::int64_t w = probEvictedWidth_, h = probEvictedHeight_;
        lock.unlock();

        const auto start = std::chrono::steady_clock::now();
        bool sameFile = true;
        ProbMap loaded;
        try {
            // A map belongs to the pixels it was made from: when the scan file
            // changed while the map was out, the stored one is not read back.
            sameFile = !evictedFrom || SessionStore::fingerprint(url) == *evictedFrom;
            if (sameFile) {
                if (auto values = SessionStore::loadProb(SessionStore::key(url), w, h))
                    loaded = std::make_shared<const std::vector<float>>(std::move(*values));
            }
        } catch (...) {
            loaded = nullptr;
        }
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();

        lock.lock();
        probReloading_ = false;
        probReloaded_.notify_all();
        if (probGen_ != generation || !probEvicted_) continue;  // replaced meanwhile
        probEvicted_ = false;
        std::string line;
        if (loaded) {
            probMap_ = loaded;
            probSavedGen_ = probGen_;  // the map read back is the saved one
            char buf[64];
            std::snprintf(buf, sizeof buf, " reloaded from disk in %.0f ms", ms);
            line = "probmap: " + name() + buf;
        } else if (sameFile) {
            line = "probmap: " + name() + " was evicted but its saved map is gone; it needs a re-detect";
        } else {
            line = "probmap: " + name() + " was evicted but its file changed on disk; it needs a re-detect";
        }
        ProbMap result = probMap_;
        lock.unlock();
        dlog(line);
        return result;
    }
}

void ImageDoc::setProbMap(ProbMap map) {
    std::lock_guard lock(probLock_);
    probMap_ = std::move(map);
    ++probGen_;
    probEvicted_ = false;
}

std::optional<std::int64_t> ImageDoc::probGeneration(const ProbMap& holding) {
    std::lock_guard lock(probLock_);
    if (!probMap_ || !holding) return std::nullopt;
    if (probMap_->size() != holding->size() || probMap_.get() != holding.get()) return std::nullopt;
    return probGen_;
}

void ImageDoc::markProbSaved(std::optional<std::int64_t> generation) {
    if (!generation) return;
    std::lock_guard lock(probLock_);
    if (*generation == probGen_) probSavedGen_ = *generation;
}

bool ImageDoc::hasProbMap() {
    std::lock_guard lock(probLock_);
    return probMap_ != nullptr || probEvicted_;
}

bool ImageDoc::probInMemory() {
    std::lock_guard lock(probLock_);
    return probMap_ != nullptr;
}

std::int64_t ImageDoc::evictProbIfSaved() {
    auto evictable = [this] { return probMap_ && probSavedGen_ == probGen_ && !probReloading_; };
    {
        std::lock_guard lock(probLock_);
        if (!evictable()) return 0;
    }
    // Which file the map belongs to, read before the lock is taken again.
    const Fingerprint file = SessionStore::fingerprint(url);
    const std::int64_t w = width, h = height;
    std::lock_guard lock(probLock_);
    if (!evictable()) return 0;
    const auto bytes = static_cast<std::int64_t>(probMap_->size()) * 4;
    probMap_.reset();
    probEvicted_ = true;
    probEvictedFingerprint_ = file;
    probEvictedWidth_ = w;
    probEvictedHeight_ = h;
    return bytes;
}

std::int64_t ImageDoc::evictMapsIfSaved() {
    std::int64_t freed = evictProbIfSaved();
    // Out with the map, read back with it; a grid beside a map still held is
    // the one the overlay shows.
    if (displayProb && hasProbMap() && !probInMemory()) {
        freed += static_cast<std::int64_t>(displayProb->size()) * 4;
        displayProb.reset();
    }
    return freed;
}

}  // namespace derodedo
