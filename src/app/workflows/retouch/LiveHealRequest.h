#pragma once
// What one heal takes off the main thread and what it brings back: copied
// when the heal starts, so the task reads no document field.

#include "app/workflows/retouch/LiveHealFacet.h"
#include "platform/graphics/ColorSpace.h"

#include <memory>

namespace derodedo {

struct LiveHealFacet::HealRequest {
    std::string id;
    std::string name;
    bool isMark = true;
    std::uint8_t value = 1;
    std::shared_ptr<LamaEngine> cachedEngine;
    bool engineFailedBefore = false;
    std::function<std::shared_ptr<LamaEngine>()> loadEngine;
    std::shared_ptr<const std::vector<std::uint8_t>> rgba;
    std::shared_ptr<const std::vector<std::uint16_t>> rgba16;
    std::vector<int> pixels;
    gfx::ImageRef base;
    int x0 = 0, y0 = 0, cw = 0, ch = 0;
    int width = 0, height = 0;
    // The stretch of the user mask the crop lies over, from index
    // `userFirst` on: the fill reads no mark outside its crop.
    std::optional<std::vector<std::uint8_t>> userMask;
    std::int64_t userFirst = 0;
    LiveHeal::Touches touch8;
    std::unordered_set<int> pinned;
    // Over the crop: what the detection marks there (nothing erased).
    std::optional<std::vector<std::uint8_t>> detected;
    bool traceConnected = false;
    int healAttempt = 0;
    std::optional<LiveHeal::LoopClip> clip;
    std::shared_ptr<LiveHeal::Cancel> cancel;
    std::int64_t startEpoch = 0;
    std::int64_t target = 0;
    bool fresh = false;
    double threshold = 0.5;
    std::unordered_set<std::int64_t> reopened;
    std::optional<StrokeFingerprint> fingerprint;
    gfx::ImageRef cleanedAtStart;
    // The rows `base` lies over when an earlier heal made it, and the frames
    // the composite may be written into (see HealFrames).
    RepairPatch::Frame baseFrame;
    std::vector<SpareFrame> spares;
    // A copy of `base` readied before the heal started, still being made.
    std::future<RepairPatch::Frame> pending;
};

struct LiveHealFacet::HealResult {
    gfx::ImageRef composite;
    RepairPixelPatch before;
    RepairPixelPatch after;
    std::int64_t count = 0;
    std::shared_ptr<LamaEngine> engine;
    std::vector<int> reclaim;
    RepairPatch::Frame frame;           // the rows `composite` lies over, when the heal wrote them
    std::vector<std::int64_t> written;  // the pixels the heal wrote into them
    std::vector<SpareFrame> unused;     // the spares the heal did not write into
};

}  // namespace derodedo
