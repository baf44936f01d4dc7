// One live heal: prepared on the main thread while the document is
// consistent (base picture, pixel list, crop window, freshness, re-draw
// count), then filled or restored off it and composed into a full-size
// picture that the adoption takes: the base's pixels with the heal's laid
// over them, in a frame of its own or in the spare frame of an earlier
// picture no one holds any more.

#include "app/state/AppState.h"
#include "app/workflows/contribute/Usage.h"
#include "app/workflows/retouch/LiveHealRequest.h"
#include "app/workflows/retouch/LocalFill.h"
#include "app/workflows/app/TaskFailure.h"

#include "imaging/EnginePixels.h"
#include "models/lama/LamaEngine.h"
#include "platform/DebugLog.h"
#include "platform/Dispatch.h"
#include "storage/RepairPatch.h"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <future>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

namespace derodedo {

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kHealFailed = "Live heal failed\u2014\u2318R re-runs.";

long long msSince(Clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
}

// Heals run on threads of their own, not on the shared pool: a heal is what
// the hand waits on, and a whole-frame job (the scopes of the picture the
// last heal made) can hold every pool thread with its helpers for far longer
// than the heal takes. Each heal starts a thread; the lanes' end waits for
// the running ones, as the pool's does.
class HealLanes {
public:
    static HealLanes& shared() {
        static HealLanes lanes;
        return lanes;
    }
    ~HealLanes() {
        std::unique_lock lock(mutex_);
        idle_.wait(lock, [this] { return running_ == 0; });
    }
    void start(std::function<void()> job) {
        {
            std::lock_guard lock(mutex_);
            ++running_;
        }
        auto shared = std::make_shared<std::function<void()>>(std::move(job));
        try {
            std::thread([this, shared] {
                // A job that throws must not end the program; heals report their own failures.
                try {
                    (*shared)();
                } catch (...) {
                    dlog("heal lanes: a job failed and was dropped");
                }
                *shared = nullptr;  // what the job holds goes before the lanes may end
                std::lock_guard lock(mutex_);
                if (--running_ == 0) idle_.notify_all();
            }).detach();
        } catch (const std::system_error&) {
            // No thread to be had: the pool it is.
            {
                std::lock_guard lock(mutex_);
                --running_;
            }
            dispatch::async(dispatch::Priority::userInitiated, [shared] { (*shared)(); });
        }
    }

private:
    std::mutex mutex_;
    std::condition_variable idle_;
    int running_ = 0;
};

// Whether any pixel of the stroke lies on film a repair or a hand fix
// already changed.
bool onRepairedGround(const ImageDoc& doc, const std::vector<int>& pixels, const ImageDoc::ProbMap& map) {
    const auto& user = doc.userMask;
    const auto* rgba = doc.scan && doc.scan->rgba ? doc.scan->rgba.get() : nullptr;
    const float threshold = static_cast<float>(doc.threshold);
    for (int p : pixels) {
        const auto i = static_cast<std::size_t>(p);
        const bool inMask = user && i < user->size();
        if (inMask && (*user)[i] == 2) continue;
        if (auto t = doc.liveTouch8.find(p); t != doc.liveTouch8.end()) {
            if (rgba && 4 * i + 2 < rgba->size() &&
                (t->second[0] != (*rgba)[4 * i] || t->second[1] != (*rgba)[4 * i + 1] ||
                 t->second[2] != (*rgba)[4 * i + 2]))
                return true;
            continue;
        }
        if (!doc.hasRepair.get()) continue;
        if (inMask && (*user)[i] == 1) return true;
        if (map && i < map->size() && (*map)[i] >= threshold) return true;
    }
    return false;
}

// The crop's pixels the detection marks and the hand did not erase: how far
// the detector vouches for a defect a stroke covers part of.
std::optional<std::vector<std::uint8_t>> detectedInCrop(ImageDoc& doc, const LiveHealFacet::Window& win) {
    const auto map = doc.probMap();
    const std::int64_t W = doc.width;
    if (!map || static_cast<std::int64_t>(map->size()) != W * doc.height || win.cw < 1 || win.ch < 1) return std::nullopt;
    const float threshold = static_cast<float>(doc.threshold);
    const auto& user = doc.userMask;
    std::vector<std::uint8_t> out(static_cast<std::size_t>(win.cw) * static_cast<std::size_t>(win.ch), 0);
    for (int y = 0; y < win.ch; ++y)
        for (int x = 0; x < win.cw; ++x) {
            const auto p = static_cast<std::size_t>((win.y0 + y) * W + win.x0 + x);
            const bool erased = user && p < user->size() && (*user)[p] == 2;
            out[static_cast<std::size_t>(y) * win.cw + x] = !erased && (*map)[p] > threshold;
        }
    return out;
}

// The scan as a picture over its own samples: a heal reads it and copies
// it into a frame of its own off the main thread, so nothing copies the
// whole frame on the main thread as the stroke ends.
gfx::ImageRef scanPicture(const ScanImage& scan) {
    const gfx::ColorSpaceRef space = scan.colorSpace ? scan.colorSpace : gfx::ColorSpace::sRGB();
    if (scan.rgba16)
        if (auto picture = ScanImage::sharedCGImage16(scan.rgba16, scan.width, scan.height, space)) return picture;
    if (scan.rgba) return ScanImage::sharedCGImage(scan.rgba, scan.width, scan.height, space);
    return nullptr;
}

// Whether the frame being readied in `frames` is a copy of `picture`: the
// same bytes of the same living block.
template <class Frames>
bool readiedFrom(const Frames& frames, const gfx::Image& picture) {
    if (!frames.pending.valid()) return false;
    const auto owner = frames.pendingOwner.lock();
    return owner && owner == picture.owner() && frames.pendingBytes == picture.bytes();
}

// A frame holding `picture`, copied on a thread of its own; unlike an
// async call's, the future does not wait for the copy when let go.
std::future<RepairPatch::Frame> copyOffMain(gfx::ImageRef picture, bool deep) {
    auto promise = std::make_shared<std::promise<RepairPatch::Frame>>();
    auto future = promise->get_future();
    HealLanes::shared().start([promise, picture = std::move(picture), deep]() mutable {
        RepairPatch::Frame frame;
        try {
            frame = RepairPatch::frameOf(picture, deep);
        } catch (...) {
            frame = {};
        }
        picture = nullptr;
        promise->set_value(std::move(frame));
    });
    return future;
}

}  // namespace

LiveHealFacet::Window LiveHealFacet::healWindow(const std::vector<int>& pixels, int width, int height, int side) {
    int minX = width, minY = height, maxX = -1, maxY = -1;
    for (int p : pixels) {
        const int x = p % width, y = p / width;
        minX = std::min(minX, x), maxX = std::max(maxX, x);
        minY = std::min(minY, y), maxY = std::max(maxY, y);
    }
    if (maxX < 0) return {};
    return LocalFill::cropAround(minX, maxX, minY, maxY, width, height, side);
}

LiveHealFacet::Footprint LiveHealFacet::eraseFootprint(const std::vector<int>& pixels, const Stamps& stamps,
                                                       const std::unordered_set<std::int64_t>& absorbed, int width,
                                                       int height) {
    std::unordered_set<int> set(pixels.begin(), pixels.end());
    const std::size_t claimed = set.size();
    for (const auto& st : stamps) {
        const int R = std::max(static_cast<int>(std::lround(st.r)), 1);
        const int cx = static_cast<int>(st.p.x), cy = static_cast<int>(st.p.y);
        for (int y = std::max(cy - R, 0); y <= std::min(cy + R, height - 1); ++y)
            for (int x = std::max(cx - R, 0); x <= std::min(cx + R, width - 1); ++x)
                if ((x - cx) * (x - cx) + (y - cy) * (y - cy) <= R * R) set.insert(y * width + x);
    }
    Footprint out;
    out.stampAdded = static_cast<std::int64_t>(set.size()) - static_cast<std::int64_t>(claimed);
    // Absorbed pixels join one by one, so one beside a pixel that joined
    // earlier in the walk joins too.
    for (std::int64_t a : absorbed) {
        if (a < 0 || a >= static_cast<std::int64_t>(width) * height) continue;
        const int ai = static_cast<int>(a);
        if (set.contains(ai)) continue;
        const int x = ai % width, y = ai / width;
        bool near = false;
        for (int dy = -4; dy <= 4 && !near; ++dy)
            for (int dx = -4; dx <= 4; ++dx) {
                if (dx * dx + dy * dy > 16) continue;
                const int X = x + dx, Y = y + dy;
                if (X < 0 || Y < 0 || X >= width || Y >= height) continue;
                if (set.contains(Y * width + X)) {
                    near = true;
                    break;
                }
            }
        if (near) {
            set.insert(ai);
            ++out.bleed;
        }
    }
    out.pixels.assign(set.begin(), set.end());
    return out;
}

void LiveHealFacet::startHeal(const DocRef& doc, const Changes& changed, std::uint8_t value, bool smart, bool redraw,
                              const std::unordered_set<std::int64_t>& reopened,
                              std::optional<StrokeFingerprint> strokeFP, std::optional<LiveHeal::LoopClip> clip) {
    (void)smart;  // smart heal only widens the intake; the heal itself is the same
    auto& s = self();
    const ScanImage& scan = *doc->scan;
    const int W = static_cast<int>(scan.width), H = static_cast<int>(scan.height);
    auto cleaned = doc->ensureCleaned();
    dlog(std::string("livehealbase: ") + (cleaned ? "existing cleaned" : "ORIGINAL - prior live heals lost") +
         " hasRepair=" + (doc->hasRepair.get() ? "true" : "false") + " url=" + (doc->cleanedURL() ? "true" : "false") +
         " marks=" + std::to_string(changed.size()));
    gfx::ImageRef base = cleaned ? cleaned : scanPicture(scan);
    if (!base) return;
    // The heal reads the scan's buffers at every pixel of the stroke.
    const std::size_t need = 4 * static_cast<std::size_t>(W) * static_cast<std::size_t>(H);
    if (!scan.rgba || scan.rgba->size() < need || (scan.rgba16 && scan.rgba16->size() < need)) return;

    std::vector<int> pixels;
    pixels.reserve(changed.size());
    const std::int64_t n = static_cast<std::int64_t>(W) * H;
    for (const auto& c : changed)
        if (c.first >= 0 && c.first < n) pixels.push_back(static_cast<int>(c.first));
    if (value == 2) {
        const std::size_t listed = pixels.size();
        auto fp = eraseFootprint(pixels, s.lastStrokeStamps, doc->absorbedPixels, W, H);
        if (fp.stampAdded > 0)
            dlog("erase: footprint adds " + std::to_string(fp.stampAdded) + " px beyond the " +
                 std::to_string(listed) + " the mask claimed");
        if (fp.bleed > 0)
            dlog("erase: +" + std::to_string(fp.bleed) +
                 " bleed px the repair absorbed beside the erased marks, restored with them");
        for (int p : fp.pixels) {
            const std::int64_t y = p / W, x = p % W;
            doc->healAttempts.erase((y / 32) * 100000 + x / 32);
            doc->rerollAttempts.erase((y / 48) * 100000 + x / 48);
        }
        pixels = std::move(fp.pixels);
    }
    if (pixels.empty()) return;

    const std::int64_t target = doc->maskVersion;
    const auto fingerprint = strokeFP ? strokeFP : lastStrokeIdentity(*doc);
    if (fingerprint)
        s.liveHealFP[doc->id] = *fingerprint;
    else
        s.liveHealFP.erase(doc->id);
    bool unmoved = true;
    if (doc->repairVersion && doc->hasDetection.get())
        unmoved = doc->repairThreshold && std::abs(*doc->repairThreshold - doc->threshold) <= ImageDoc::thresholdEpsilon;
    const bool fresh = chainCovers(*doc, target);
    if (fresh) doc->liveFreshThrough = std::max(doc->liveFreshThrough.value_or(-1), target);
    {
        char thr[64];
        std::snprintf(thr, sizeof thr, "%.3f", doc->threshold);
        char was[64] = "nil";
        if (doc->repairThreshold) std::snprintf(was, sizeof was, "%.3f", *doc->repairThreshold);
        dlog(std::string("healfresh: ") + (fresh ? "fresh" : "NOT fresh") + "\u2014target " + std::to_string(target) +
             ", repairVersion " + (doc->repairVersion ? std::to_string(*doc->repairVersion) : "nil") + ", through " +
             (doc->liveFreshThrough ? std::to_string(*doc->liveFreshThrough) : "nil") + ", slider " +
             (unmoved ? "unmoved" : "MOVED") + " (" + was + " -> " + thr + ")");
    }

    const auto key = ContributeFacet::attemptKey(pixels, W);
    int side = LamaEngine::size;
    if (key)
        if (auto a = doc->healAttempts.find(*key); a != doc->healAttempts.end() && a->second > 0) side += side / 2;
    const Window win = healWindow(pixels, W, H, side);

    s.liveHealing.modify([&](auto& ids) { ids.insert(doc->id); });

    int attempt = 0;
    const bool repairedGround = onRepairedGround(*doc, pixels, doc->probMap());
    if (redraw && repairedGround) {
        if (key) {
            attempt = static_cast<int>(++doc->healAttempts[*key]);
            dlog("healattempt: #" + std::to_string(attempt) + " on ground already repaired");
            Usage::bump("heal.retry");
        }
    } else if (repairedGround) {
        dlog("healnormal: on repaired ground but not a re-draw\u2014attempt 0");
    }

    auto rq = std::make_shared<HealRequest>();
    rq->id = doc->id;
    rq->name = doc->name();
    rq->isMark = value == 1;
    rq->value = value;
    rq->cachedEngine = s.lamaEngine;
    rq->engineFailedBefore = s.lamaLoadFailed;
    rq->loadEngine = s.loadLama;
    rq->rgba = scan.rgba;
    rq->rgba16 = scan.rgba16;
    rq->pixels = std::move(pixels);
    rq->base = base;
    rq->x0 = win.x0, rq->y0 = win.y0, rq->cw = win.cw, rq->ch = win.ch;
    rq->width = W, rq->height = H;
    if (doc->userMask && doc->userMask->size() == need / 4) {
        // Only the stretch under the crop: the rest of a whole frame's mask
        // would be copied on the main thread for nothing.
        const std::int64_t first = static_cast<std::int64_t>(win.y0) * W + win.x0;
        const std::int64_t end = static_cast<std::int64_t>(win.y0 + win.ch - 1) * W + win.x0 + win.cw;
        rq->userMask.emplace(doc->userMask->begin() + first, doc->userMask->begin() + end);
        rq->userFirst = first;
    }
    // The fill reads earlier touch-ups only inside its crop, and the ledger
    // grows with every heal of the image.
    for (const auto& [i, c] : doc->liveTouch8) {
        const std::int64_t x = i % W, y = i / W;
        if (x >= win.x0 && x < win.x0 + win.cw && y >= win.y0 && y < win.y0 + win.ch)
            rq->touch8.emplace(static_cast<int>(i), c);
    }
    for (std::int64_t p : doc->clonePinned) rq->pinned.insert(static_cast<int>(p));
    rq->detected = detectedInCrop(*doc, win);
    rq->traceConnected = s.tool.get() == Tool::smart || s.tool.get() == Tool::reroll;
    rq->healAttempt = attempt;
    rq->clip = std::move(clip);
    rq->cancel = std::make_shared<LiveHeal::Cancel>();
    rq->startEpoch = doc->repairEpoch;
    rq->target = target;
    rq->fresh = fresh;
    rq->threshold = doc->threshold;
    rq->reopened = reopened;
    rq->fingerprint = fingerprint;
    rq->cleanedAtStart = cleaned;
    // A heal of the picture the last heal made may write into the frame of
    // the one before it; any other picture ends that chain and its frames go.
    HealFrames chain = std::exchange(frames_, {});
    if (chain.id == doc->id && chain.shown.lock() == base) {
        if (auto bytes = chain.shownBytes.lock())
            rq->baseFrame = RepairPatch::Frame{std::move(bytes), base->width(), base->height(), base->bytesPerRow(),
                                               base->bitsPerPixel()};
        rq->spares = std::move(chain.spares);
    }
    if (chain.id == doc->id && readiedFrom(chain, *base)) rq->pending = std::move(chain.pending);

    s.statusMessage = "Live heal\u2026";
    s.liveHealCancels[doc->id] = rq->cancel;
    auto& handle = s.liveHealTasks[doc->id];
    handle.start();
    std::weak_ptr<AppState> weak = s.weak_from_this();
    HealLanes::shared().start([rq, weak] {
        guardTask("live heal of " + rq->name, [&] { runHeal(rq, weak); },
                  [&](const std::string&) {
                      mainloop::post([weak, id = rq->id] {
                          auto st = weak.lock();
                          if (!st) return;
                          st->finishLiveHeal(id);
                          st->statusMessage = kHealFailed;
                      });
                  });
    });
}

void LiveHealFacet::prepareHealFrame(const DocRef& doc) {
    auto& s = self();
    // A running heal's adoption readies the frame of the picture it makes.
    if (!doc || !doc->scan || s.liveHealing->contains(doc->id)) return;
    gfx::ImageRef base = doc->cleanedImage;
    if (!base) {
        // A repair not yet read from disk is not read here.
        if (doc->hasRepair.get() || doc->cleanedURL() || doc->repairOnDisk) return;
        base = scanPicture(*doc->scan);
    }
    if (!base) return;
    if (frames_.id != doc->id) frames_ = HealFrames{doc->id};
    const bool chained = frames_.shown.lock() == base;
    if (chained && !frames_.spares.empty()) return;
    if (readiedFrom(frames_, *base)) return;
    // Frames of another picture of this image are of no use to its heals.
    if (!chained) frames_ = HealFrames{doc->id};
    frames_.pendingOwner = base->owner();
    frames_.pendingBytes = base->bytes();
    frames_.pending = copyOffMain(base, doc->scan->rgba16 != nullptr);
    dlog("healframe: readying a frame for the next heal of " + doc->name());
}

void LiveHealFacet::runHeal(const std::shared_ptr<HealRequest>& rq, const std::weak_ptr<AppState>& weak) {
    auto finish = [weak, id = rq->id](std::optional<std::string> status) {
        mainloop::post([weak, id, status] {
            auto st = weak.lock();
            if (!st) return;
            st->finishLiveHeal(id);
            if (status) st->statusMessage = *status;
        });
    };
    auto res = std::make_shared<HealResult>();
    // With no spare free as the heal starts, its fresh frame is copied from
    // the base while the fill runs, rather than after it on the hand's time.
    // A spare can only come free meanwhile (nothing takes one again once
    // only the request holds it).
    const auto freeSpare = [&rq] {
        return std::find_if(rq->spares.begin(), rq->spares.end(),
                            [](const SpareFrame& f) { return f.frame.bytes.use_count() == 1; });
    };
    std::future<RepairPatch::Frame> copying;
    bool readied = false;
    if (freeSpare() != rq->spares.end()) {
        // A spare is at hand: a readied copy already made joins the spares,
        // one still being made is not waited for.
        if (rq->pending.valid() && rq->pending.wait_for(std::chrono::seconds(0)) == std::future_status::ready)
            if (auto frame = rq->pending.get()) rq->spares.push_back({std::move(frame), {}});
        rq->pending = {};
    } else if (rq->pending.valid()) {
        // The copy readied as the drag began (or as the last heal was
        // adopted) is the one this heal writes into.
        copying = std::move(rq->pending);
        readied = true;
    } else {
        try {
            copying = std::async(std::launch::async, [base = rq->base, deep = rq->rgba16 != nullptr] {
                return RepairPatch::frameOf(base, deep);
            });
        } catch (const std::system_error&) {
            // No thread to be had: the frame is made when the patch is laid.
        }
    }
    if (rq->isMark) res->engine = EnginesFacet::acquireLama(rq->cachedEngine, rq->engineFailedBefore, rq->loadEngine);
    LiveHeal::Reclaim reclaim;
    auto t0 = std::chrono::system_clock::now();
    RepairPixelPatch patch, left;
    const bool deep = rq->rgba16 != nullptr;
    if (!rq->isMark) {
        const auto& px = *rq->rgba;
        patch.p8.reserve(rq->pixels.size());
        for (int i : rq->pixels)
            patch.p8.push_back({i, px[4 * static_cast<std::size_t>(i)], px[4 * static_cast<std::size_t>(i) + 1],
                                px[4 * static_cast<std::size_t>(i) + 2]});
        if (deep) {
            const auto& w = *rq->rgba16;
            patch.p16.reserve(rq->pixels.size());
            for (int i : rq->pixels)
                patch.p16.push_back({i, w[4 * static_cast<std::size_t>(i)], w[4 * static_cast<std::size_t>(i) + 1],
                                     w[4 * static_cast<std::size_t>(i) + 2]});
        }
    } else {
        auto status = [weak](const std::string& text) {
            mainloop::post([weak, text] {
                if (auto st = weak.lock()) st->statusMessage = text;
            });
        };
        std::optional<LiveHeal::UserMarks> marks;
        if (rq->userMask) marks = LiveHeal::UserMarks{*rq->userMask, rq->userFirst};
        ImageCleanedSource source(rq->base);
        auto result = LiveHeal::fill(rq->x0, rq->y0, rq->cw, rq->ch, rq->width, rq->height, *rq->rgba, rq->rgba16.get(),
                                     rq->pixels,
                                     {.cleaned = &source,
                                      .deep = deep,
                                      .user = marks ? &*marks : nullptr,
                                      .touch8 = &rq->touch8,
                                      .clonePinned = &rq->pinned,
                                      .detected = rq->detected ? &*rq->detected : nullptr,
                                      .traceConnected = rq->traceConnected,
                                      .healAttempt = rq->healAttempt,
                                      .lama = res->engine.get(),
                                      .clip = rq->clip ? &*rq->clip : nullptr,
                                      .cancelToken = rq->cancel.get(),
                                      .tFill = &t0,
                                      .status = status,
                                      .reclaim = &reclaim});
        if (result.kind == LiveHeal::FillResult::Kind::failed) {
            if (result.stopped) return finish(std::nullopt);
            return finish(std::string(kHealFailed));
        }
        if (result.kind == LiveHeal::FillResult::Kind::nothingInLoop) return finish(std::nullopt);
        patch.p8.reserve(result.patches8.size());
        for (const auto& e : result.patches8) patch.p8.push_back({e.index, e.r, e.g, e.b});
        patch.p16.reserve(result.patches16.size());
        for (const auto& e : result.patches16) patch.p16.push_back({e.index, e.r, e.g, e.b});
        for (const auto& e : result.left8) left.p8.push_back({e.index, e.r, e.g, e.b});
        for (const auto& e : result.left16) left.p16.push_back({e.index, e.r, e.g, e.b});
    }
    const auto fillMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now() - t0).count();

    const auto tCompose = Clock::now();
    // Only the list of the scan's depth is written: the picture carries
    // one depth, and the other list would only overwrite it.
    RepairPixelPatch written;
    if (deep && !patch.p16.empty())
        written.p16 = std::move(patch.p16);
    else
        written.p8 = std::move(patch.p8);
    // The first spare no picture lies over any more, else the frame copied
    // during the fill; a copy not taken stays as a spare like the others.
    RepairPatch::Frame spare;
    std::vector<std::int64_t> behind;
    if (const auto free = freeSpare(); free != rq->spares.end()) {
        spare = std::move(free->frame);
        behind = std::move(free->behind);
        rq->spares.erase(free);
    }
    bool copied = false;
    if (copying.valid()) {
        if (auto frame = copying.get(); frame && !spare) {
            spare = std::move(frame);
            copied = true;
        } else if (frame) {
            rq->spares.push_back({std::move(frame), {}});
        }
    }
    auto laid = RepairPatch::composite(rq->base, written, std::move(spare), behind);
    if (!laid) return finish(std::nullopt);
    res->unused = std::move(rq->spares);
    res->composite = laid->image;
    res->before = std::move(laid->undo);
    res->after = std::move(written);
    res->count = static_cast<std::int64_t>(res->after.p8.size() + res->after.p16.size());
    if (laid->frame) {
        res->frame = std::move(laid->frame);
        res->written.reserve(static_cast<std::size_t>(res->count));
        for (const auto& e : res->after.p8) res->written.push_back(e.index);
        for (const auto& e : res->after.p16) res->written.push_back(e.index);
    }
    const auto composeMs = msSince(tCompose);

    std::int64_t sum = 0, maxDelta = 0;
    for (std::size_t k = 0; k < res->after.p8.size() && k < res->before.p8.size(); ++k) {
        const auto& a = res->after.p8[k];
        const auto& b = res->before.p8[k];
        const std::int64_t d = std::max({std::abs(a.r - b.r), std::abs(a.g - b.g), std::abs(a.b - b.b)});
        sum += d, maxDelta = std::max(maxDelta, d);
    }
    for (std::size_t k = 0; k < res->after.p16.size() && k < res->before.p16.size(); ++k) {
        const auto& a = res->after.p16[k];
        const auto& b = res->before.p16[k];
        const std::int64_t d = std::max({std::abs((a.r >> 8) - (b.r >> 8)), std::abs((a.g >> 8) - (b.g >> 8)),
                                         std::abs((a.b >> 8) - (b.b >> 8))});
        sum += d, maxDelta = std::max(maxDelta, d);
    }
    const std::int64_t mean = res->count > 0 ? sum / res->count : 0;
    // The marks the heal left as they are (picture beside the defect) are
    // its answer there as much as what it wrote: the ledger keeps them, so
    // that a later repair does not fill what the heal judged picture.
    if (deep && !left.p16.empty())
        res->after.p16.insert(res->after.p16.end(), left.p16.begin(), left.p16.end());
    else
        res->after.p8.insert(res->after.p8.end(), left.p8.begin(), left.p8.end());
    dlog("healdone: wrote " + std::to_string(res->count) + " px, mean delta " + std::to_string(mean) + ", max " +
         std::to_string(maxDelta) + ", crop (" + std::to_string(rq->x0) + "," + std::to_string(rq->y0) + ") " +
         std::to_string(rq->cw) + "x" + std::to_string(rq->ch) + "\u2014fill " + std::to_string(fillMs) +
         " ms, composite " + std::to_string(composeMs) + " ms" +
         (laid->reused ? (copied ? (readied ? " (into the frame readied before the heal)"
                                            : " (into the frame copied during the fill)")
                                 : " (into the spare frame)")
                       : ""));
    res->reclaim = std::move(reclaim.px);
    mainloop::post([weak, rq, res] {
        if (auto st = weak.lock()) st->adoptHeal(rq, res);
    });
}

}  // namespace derodedo
