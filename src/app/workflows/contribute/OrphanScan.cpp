// The repaired picture against its scan: how far each repair visibly
// reached, and clusters of changed pixels that no mark, detection, bridge,
// clone or levelling explains (shown in violet for the Eraser).

#include "app/state/AppState.h"

#include "heal/LintRoller.h"
#include "platform/DebugLog.h"
#include "platform/Dispatch.h"
#include "storage/RepairPatch.h"

#include <cstdlib>

namespace derodedo {

namespace {

// Above this the two full passes would hold the scan too long to be of use.
constexpr std::int64_t maxScanPixels = 120'000'000;
// Fewer changed pixels than this in one 4-connected cluster is grain.
constexpr std::size_t minCluster = 30;
// Levels below which a change is never unclaimed.
constexpr int minOrphanDifference = 5;
constexpr std::int64_t cancelEvery = std::int64_t{1} << 20;

int knob(const char* name, int fallback) {
    const char* v = std::getenv(name);
    if (!v || !*v) return fallback;
    char* end = nullptr;
    const long n = std::strtol(v, &end, 10);
    if (*end != '\0' || n < -1'000'000 || n > 1'000'000) return fallback;
    return static_cast<int>(n);
}

struct Pixels {
    const ViewFacet::OrphanInput& in;
    std::vector<std::uint8_t> claimed;  // hand-marked or detected, one byte a pixel

    explicit Pixels(const ViewFacet::OrphanInput& input) : in(input) {
        const auto n = static_cast<std::size_t>(in.width) * static_cast<std::size_t>(in.height);
        claimed.assign(n, 0);
        const bool user = in.userMask.size() >= n, prob = in.prob.size() >= n;
        for (std::size_t i = 0; i < n; ++i)
            claimed[i] = (user && in.userMask[i] == 1) || (prob && in.prob[i] > in.threshold);
    }
    int difference(std::int64_t p) const {
        const std::size_t i = static_cast<std::size_t>(p) * 4;
        const int r = std::abs(int(in.repaired[i]) - int(in.scan[i]));
        const int g = std::abs(int(in.repaired[i + 1]) - int(in.scan[i + 1]));
        const int b = std::abs(int(in.repaired[i + 2]) - int(in.scan[i + 2]));
        return std::max(r, std::max(g, b));
    }
    template <class Test>
    bool anyAround(std::int64_t p, int radius, Test test) const {
        const std::int64_t x = p % in.width, y = p / in.width;
        const std::int64_t x0 = std::max<std::int64_t>(0, x - radius), x1 = std::min<std::int64_t>(in.width - 1, x + radius);
        const std::int64_t y0 = std::max<std::int64_t>(0, y - radius), y1 = std::min<std::int64_t>(in.height - 1, y + radius);
        for (std::int64_t yy = y0; yy <= y1; ++yy)
            for (std::int64_t xx = x0; xx <= x1; ++xx)
                if (test(yy * in.width + xx)) return true;
        return false;
    }
    bool claimedAround(std::int64_t p, int radius) const {
        return anyAround(p, radius, [&](std::int64_t q) { return claimed[static_cast<std::size_t>(q)] != 0; });
    }
};

bool fits(const ViewFacet::OrphanInput& in) {
    if (in.width <= 0 || in.height <= 0) return false;
    const auto n = static_cast<std::size_t>(in.width) * static_cast<std::size_t>(in.height) * 4;
    return in.scan.size() >= n && in.repaired.size() >= n;
}

}  // namespace

std::optional<std::vector<std::uint8_t>> ViewFacet::rgbaBytes(const gfx::Image& picture) {
    return RepairPatch::rgbaBytes(picture);
}

std::optional<ViewFacet::OrphanReach> ViewFacet::orphanReach(const OrphanInput& in,
                                                             const std::function<bool()>& cancelled) {
    if (!fits(in)) return std::nullopt;
    Pixels px(in);
    const std::int64_t n = std::int64_t{in.width} * in.height;
    OrphanReach out;
    static const ImageDoc::PixelSet none;
    const auto& A = in.bridgedOrAbsorbed ? *in.bridgedOrAbsorbed : none;
    const auto& leveled = in.leveled ? *in.leveled : none;
    for (auto p : A) {
        if (p < 0 || p >= n || px.difference(p) <= in.visible) continue;
        if (in.hug < 1 || px.anyAround(p, in.hug, [&](std::int64_t q) {
                return px.claimed[static_cast<std::size_t>(q)] != 0 || leveled.contains(q);
            }))
            out.reach.insert(p);
    }
    if (A.empty()) return out;
    for (std::int64_t p = 0; p < n; ++p) {
        if ((p % cancelEvery) == 0 && cancelled && cancelled()) return std::nullopt;
        if (px.claimed[static_cast<std::size_t>(p)] || px.difference(p) <= in.visible || out.reach.contains(p)) continue;
        if (px.claimedAround(p, 2)) {
            out.margin.insert(p);
            out.reach.insert(p);
        }
    }
    return out;
}

std::optional<std::vector<std::int64_t>> ViewFacet::orphanClusters(const OrphanInput& in,
                                                                   const std::function<bool()>& cancelled) {
    if (!fits(in)) return std::vector<std::int64_t>{};
    Pixels px(in);
    const std::int64_t n = std::int64_t{in.width} * in.height;
    static const ImageDoc::PixelSet none;
    const auto& T = in.liveTouched ? *in.liveTouched : none;
    const auto& S = in.settled ? *in.settled : none;
    std::vector<std::uint8_t> mask(static_cast<std::size_t>(n), 0);
    std::size_t count = 0;
    for (std::int64_t p = 0; p < n; ++p) {
        if ((p % cancelEvery) == 0 && cancelled && cancelled()) return std::nullopt;
        if (px.difference(p) < minOrphanDifference) continue;
        if (T.contains(p) || S.contains(p) || px.claimedAround(p, 1)) continue;
        mask[static_cast<std::size_t>(p)] = 1;
        ++count;
    }
    std::vector<std::int64_t> out;
    if (count < minCluster) return out;
    for (const auto& c : LintRoller::components(std::span<const std::uint8_t>(mask), in.width, in.height,
                                                [&] { return !(cancelled && cancelled()); }))
        if (c.size() >= minCluster) out.insert(out.end(), c.begin(), c.end());
    if (cancelled && cancelled()) return std::nullopt;
    return out;
}

void ViewFacet::scheduleOrphanScan(const DocRef& doc) {
    auto& s = self();
    if (!doc) return;
    if (!doc->hasRepair.get() || !doc->cleanedImage || !doc->scan || doc->width <= 0) {
        if (!doc->orphanPx.empty()) {
            doc->orphanPx.clear();
            s.scheduleOverlayRefresh("orphans cleared", __LINE__);
        }
        return;
    }
    if (doc->width * doc->height > maxScanPixels) return;
    if (s.liveHealing->contains(doc->id) ||
        (s.queuedHeals.contains(doc->id) && !s.queuedHeals.at(doc->id).empty())) {
        std::weak_ptr<AppState> weakState = s.weak_from_this();
        std::weak_ptr<ImageDoc> weakDoc = doc;
        mainloop::postAfter(1.5, [weakState, weakDoc] {
            auto st = weakState.lock();
            auto d = weakDoc.lock();
            if (st && d) st->scheduleOrphanScan(d);
        });
        return;
    }
    const auto& scan = *doc->scan;
    if (doc->cleanedImage->width() != scan.width || doc->cleanedImage->height() != scan.height) return;

    struct Snapshot {
        gfx::ImageRef repaired;
        int width = 0, height = 0;
        std::shared_ptr<const ScanImage::Bytes> scan;
        std::optional<std::vector<std::uint8_t>> userMask;
        ImageDoc::ProbMap prob;
        float threshold = 0.5f;
        ImageDoc::PixelSet leveled, A, T, S;
        std::int64_t maskVersion = 0;
        std::string id;
    };
    auto snap = std::make_shared<Snapshot>();
    snap->repaired = doc->cleanedImage;
    snap->width = static_cast<int>(scan.width);
    snap->height = static_cast<int>(scan.height);
    snap->scan = scan.rgba;
    snap->userMask = doc->userMask;
    snap->prob = doc->probMap();
    snap->threshold = static_cast<float>(doc->threshold);
    snap->leveled = doc->leveledPx;
    snap->A = doc->bridgedPixels;
    snap->A.insert(doc->absorbedPixels.begin(), doc->absorbedPixels.end());
    for (const auto& [p, v] : doc->liveTouch8) snap->T.insert(p);
    for (const auto& [p, v] : doc->liveTouch16) snap->T.insert(p);
    snap->S = snap->A;
    snap->S.insert(doc->clonePinned.begin(), doc->clonePinned.end());
    snap->S.insert(doc->leveledPx.begin(), doc->leveledPx.end());
    snap->maskVersion = doc->maskVersion;
    snap->id = doc->id;

    s.orphanTask.cancel();
    auto ticket = s.orphanTask.start();
    std::weak_ptr<AppState> weak = s.weak_from_this();
    dispatch::async(dispatch::Priority::utility, [weak, ticket, snap] {
        auto cancelled = [&ticket] { return ticket.cancelled(); };
        const auto n = static_cast<std::size_t>(snap->width) * static_cast<std::size_t>(snap->height);
        auto repaired = RepairPatch::rgbaBytes(*snap->repaired);
        if (!repaired || repaired->size() < 4 * n || !snap->scan || snap->scan->size() < 4 * n) return;
        OrphanInput in;
        in.width = snap->width;
        in.height = snap->height;
        in.scan = *snap->scan;
        in.repaired = *repaired;
        if (snap->userMask) in.userMask = *snap->userMask;
        if (snap->prob) in.prob = *snap->prob;
        in.threshold = snap->threshold;
        in.leveled = &snap->leveled;
        in.bridgedOrAbsorbed = &snap->A;
        in.liveTouched = &snap->T;
        in.settled = &snap->S;
        in.visible = knob("DERODEDO_REACH_VISIBLE", 3);
        in.hug = knob("DERODEDO_REACH_HUG", 3);

        auto reach = orphanReach(in, cancelled);
        if (!reach) return;
        mainloop::post([weak, snap, reach = std::move(*reach), V = in.visible, R = in.hug]() mutable {
            auto st = weak.lock();
            if (!st) return;
            for (const auto& d : st->docs.get()) {
                if (d->id != snap->id) continue;
                if (d->cleanedImage != snap->repaired || (d->visibleReach && *d->visibleReach == reach.reach)) return;
                dlog("reachvisible: " + d->name() + " " + std::to_string(reach.reach.size()) + " of " +
                     std::to_string(snap->A.size()) + " reach px drawn (moved > " + std::to_string(V) +
                     " levels, within " + std::to_string(R) + " px of a mark)");
                d->visibleReach = std::move(reach.reach);
                d->visibleMargin = std::move(reach.margin);
                if (st->currentID.get() == d->id) st->scheduleOverlayRefresh("reach", __LINE__);
                return;
            }
        });

        auto orphans = orphanClusters(in, cancelled);
        if (!orphans || cancelled()) return;
        const std::int64_t total = std::int64_t{snap->width} * snap->height;
        if (static_cast<std::int64_t>(orphans->size()) > total / 50) {
            dlog("orphans: " + std::to_string(orphans->size()) + " of " + std::to_string(total) +
                 " px differ unclaimed\u2014the repair is not a repair of this scan (toned or replaced file?); not shown");
            orphans->clear();
        }
        mainloop::post([weak, snap, orphans = std::move(*orphans)]() mutable {
            auto st = weak.lock();
            if (!st) return;
            for (const auto& d : st->docs.get()) {
                if (d->id != snap->id) continue;
                if (d->cleanedImage != snap->repaired || d->maskVersion != snap->maskVersion ||
                    st->liveHealing->contains(d->id))
                    return;
                const std::size_t before = d->orphanPx.size();
                d->orphanPx = std::move(orphans);
                const std::size_t now = d->orphanPx.size();
                if (now == before) return;
                dlog("orphans: " + d->name() + " " + std::to_string(now) + " unclaimed changed px shown in violet (was " +
                     std::to_string(before) + ")");
                const bool open = st->currentID.get() == d->id;
                // A repair of an earlier run (epoch 0: none made since the
                // launch) was told of when it was made: its violet shows
                // again without the greeting.
                const bool fresh = before > 0 || d->repairEpoch > 0;
                if (now > 0 && open && fresh)
                    st->statusMessage = "Shown in violet: " + std::to_string(now) +
                                        " px the repair changed with no mark under them (an undo doesn't take back a "
                                        "Repair). Paint over them with Erase (E) to bring back the original.";
                if (open) st->scheduleOverlayRefresh("orphans", __LINE__);
                return;
            }
        });
    });
}

}  // namespace derodedo
