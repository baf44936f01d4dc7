// The adjusted preview: throttle, path choice, and the background renders,
// cubes and scopes whose results land only while their task is current.

#include "app/state/AppState.h"
#include "platform/DebugLog.h"
#include "platform/Dispatch.h"
#include "platform/graphics/BitmapContext.h"
#include "platform/graphics/ColorGamut.h"
#include "tone/Adjustments.h"


#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <vector>

namespace derodedo {

namespace {

double wallMs(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - since).count();
}

Histogram toHistogram(const Adjustments::Histograms& h) {
    auto narrow = [](const std::vector<std::int64_t>& v) {
        std::vector<int> out(v.size());
        for (std::size_t i = 0; i < v.size(); ++i)
            out[i] = static_cast<int>(std::min<std::int64_t>(v[i], std::numeric_limits<int>::max()));
        return out;
    };
    return {narrow(h.r), narrow(h.g), narrow(h.b), narrow(h.luma)};
}

void publishScopes(AppState& s, const std::optional<Adjustments::Scopes>& m) {
    if (m) {
        s.histogram = toHistogram(m->hist);
        s.vectorscope = m->scope;
    } else {
        s.histogram = std::nullopt;
        s.vectorscope = std::nullopt;
    }
}

std::size_t longestSide(const gfx::Image& image) { return std::max(image.width(), image.height()); }

bool wideGamutKnob() {
    static const bool on = [] {
        const char* v = std::getenv("DERODEDO_GPU_TONE_WIDE");
        return !(v && std::strcmp(v, "0") == 0);
    }();
    return on;
}

// The screen counts as sRGB: the canvas draws without a screen profile.
bool screenIsWideGamut() { return false; }

// The gamut test reads the profile anew each time, and a drag asks it of the
// same space several times a write: the last space's answer is kept (main
// thread only, as the path choice is).
bool wideGamutOnce(const gfx::ColorSpaceRef& space) {
    static std::weak_ptr<const gfx::ColorSpace> last;
    static bool wide = false;
    if (last.lock() != space) {
        wide = AdjustedPreviewFacet::isWideGamut(*space);
        last = space;
    }
    return wide;
}

using Adoptable = std::function<std::shared_ptr<AppState>()>;

// What the scopes count: the scan's own 16-bit samples where the picture on
// screen is the 8-bit copy of a deep scan, so that a curve or a levels
// stretch shows the levels it really reaches rather than the comb of gaps
// an 8-bit copy spreads into. A picture that is 16-bit already (a repaired
// deep scan) is its own.
gfx::ImageRef scopeSource(const ImageDoc& doc, const gfx::ImageRef& src) {
    if (!src || src->bitsPerComponent() == 16) return src;
    if (doc.scan && src == doc.scan->cgImage && doc.scan->rgba16)
        if (auto deep = ScanImage::sharedCGImage16(doc.scan->rgba16, doc.scan->width, doc.scan->height,
                                                    doc.scan->colorSpace))
            return deep;
    return src;
}

// An 8-bit sample stands for every tone within half a level of it. The
// scopes' copy of an 8-bit picture spreads each sample over that half level
// (the same offset in each channel, so a grey stays grey), by a fixed pattern
// so the same picture always counts the same: toned, the samples then land
// where the tones they stand for land, and an exposure or a stretch fills the
// range instead of leaving the comb of empty bins that 256 levels pulled
// apart make. Premultiplied: an offset scales with the pixel's alpha.
void spreadWithinLevels(gfx::BitmapContext& ctx) {
    const std::size_t w = ctx.width(), h = ctx.height();
    dispatch::concurrentPerform(h, [&](std::size_t y) {
        auto* row = reinterpret_cast<std::uint16_t*>(ctx.data() + y * ctx.bytesPerRow());
        for (std::size_t x = 0; x < w; ++x) {
            std::uint32_t k = static_cast<std::uint32_t>(x) * 0x9E3779B1u ^ static_cast<std::uint32_t>(y) * 0x85EBCA77u;
            k ^= k >> 15;
            k *= 0x2C1B3C6Du;
            k ^= k >> 12;
            std::uint16_t* px = row + x * 4;
            const int alpha = px[3];
            const int offset = (static_cast<int>(k % 257) - 128) * alpha / 65535;  // within half a level
            for (int c = 0; c < 3; ++c) px[c] = static_cast<std::uint16_t>(std::clamp(px[c] + offset, 0, alpha));
        }
    });
}

// Whether a 16-bit picture holds no more tones than an 8-bit one: at most
// 256 values in each of its samples' places, as an 8-bit scan saved at 16
// bits has however it was widened (each level times 257, or shifted up a
// byte as many tools do): toned, it combs as an 8-bit picture does. Rows
// spread over the picture, at most about 256 thousand samples: a deep scan
// shows its 257th value at once.
bool onFewLevels(const gfx::Image& image) {
    if (image.bitsPerComponent() != 16 || !image.bytes()) return false;
    const std::size_t components = image.componentCount();
    const std::size_t samples = image.width() * components;
    if (samples == 0 || image.height() == 0) return false;
    const std::size_t rows = std::clamp<std::size_t>(262'144 / samples, 1, image.height());
    const std::size_t step = image.height() / rows;
    // One flag per value and component; the two bytes of a sample are taken
    // in either order, which keeps values apart all the same.
    std::vector<std::uint8_t> seen(components * 65536, 0);
    std::vector<int> distinct(components, 0);
    for (std::size_t y = 0; y < image.height(); y += step) {
        const std::uint8_t* row = image.bytes() + y * image.bytesPerRow();
        for (std::size_t i = 0; i < samples; ++i) {
            const std::size_t c = i % components;
            std::uint8_t& flag = seen[c * 65536 + (std::size_t{row[2 * i]} << 8 | row[2 * i + 1])];
            if (flag) continue;
            flag = 1;
            if (++distinct[c] > 256) return false;
        }
    }
    return true;
}

// A small copy for the scopes, at 16 bits whatever the picture's depth: its
// pixels are averages of the picture's, which an 8-bit copy would round back
// onto the 8-bit levels; an 8-bit picture's levels are spread as above, and
// so are those of a 16-bit picture that holds no more tones than 8 bits.
gfx::ImageRef scopeProxy(const gfx::ImageRef& image) {
    if (!image || image->width() == 0 || image->height() == 0) return nullptr;
    const bool deep = image->bitsPerComponent() == 16;
    const bool levels = !deep || onFewLevels(*image);
    const double longest = static_cast<double>(std::max(image->width(), image->height()));
    const double f = std::min(1.0, AdjustedPreviewFacet::scopeProxySide / longest);
    if (!levels && f >= 1) return image;
    const auto w = std::max<std::size_t>(1, static_cast<std::size_t>(std::floor(f * image->width())));
    const auto h = std::max<std::size_t>(1, static_cast<std::size_t>(std::floor(f * image->height())));
    gfx::ColorSpaceRef space = image->colorSpace();
    if (!space || space->model() != gfx::ColorModel::rgb) space = gfx::ColorSpace::sRGB();
    auto ctx = gfx::BitmapContext::create(
        w, h, gfx::PixelFormat{16, 64, gfx::AlphaInfo::premultipliedLast, gfx::ByteOrder::little16}, space);
    if (!ctx) return LoadingFacet::downscale(image, AdjustedPreviewFacet::scopeProxySide);
    ctx->setInterpolation(gfx::Interpolation::medium);
    ctx->draw(*image, gfx::Rect{0, 0, static_cast<double>(w), static_cast<double>(h)});
    if (levels) spreadWithinLevels(*ctx);
    return ctx->snapshot();
}

// Storage for the next cube's lattice. A drag publishes one a step, and its
// 1.8 MB fresh would cost a page fault every 4 KB, several times the loop
// that fills it; so the lattices no reader holds any more are written again.
// The first ever also makes a spare, faulted in here, since the second comes
// while the canvas still tones with the first. Main thread only.
std::shared_ptr<std::vector<float>> spareLattice() {
    static std::vector<std::shared_ptr<std::vector<float>>> kept;
    constexpr std::size_t keep = 4;
    constexpr auto side = static_cast<std::size_t>(AdjustedPreviewFacet::cubeSize);
    constexpr std::size_t entries = side * side * side * 4;
    for (const auto& lattice : kept)
        if (lattice.use_count() == 1) {
            // The last reader let go on another thread: its reads come
            // before this thread's writes.
            std::atomic_thread_fence(std::memory_order_acquire);
            return lattice;
        }
    if (kept.empty()) kept.push_back(std::make_shared<std::vector<float>>(entries));
    auto made = std::make_shared<std::vector<float>>(entries);
    if (kept.size() < keep) kept.push_back(made);
    return made;
}

// The scopes of the adjusted picture from a small render of their own, on a
// task beside the picture's: a drag's scopes then cost the same on every
// path and never wait for the cube or the full render (nor hold them up).
// They queue behind the picture's own work: on a busy pool the picture the
// user watches is toned first, and the scopes take the threads it leaves.
// `src` names the picture on screen (the proxy is kept against it); `deep`
// is what is counted (scopeSource).
void startProxyScopes(const Adoptable& adoptable, const TaskHandle::Ticket& ticket, const gfx::ImageRef& src,
                      const gfx::ImageRef& deep, const gfx::ImageRef& cached, const AdjustmentState& state,
                      const char* path) {
    dispatch::async(dispatch::Priority::utility, [adoptable, ticket, src, deep, cached, state, path] {
        const auto started = std::chrono::steady_clock::now();
        gfx::ImageRef proxy = cached ? cached : scopeProxy(deep);
        if (ticket.cancelled() || !proxy) return;
        auto rendered = Adjustments::renderForExport(proxy, state);
        if (!rendered || ticket.cancelled()) return;
        auto m = Adjustments::scopes(*rendered);
        dlog(std::string(path) + ": scopes at " + std::to_string(proxy->width()) + "x" +
             std::to_string(proxy->height()) + " in " + std::to_string(std::lround(wallMs(started))) + " ms");
        if (ticket.cancelled()) return;
        mainloop::post([adoptable, src, proxy, madeProxy = !cached, m = std::move(m)] {
            auto s = adoptable();
            if (!s) return;
            if (madeProxy) s->scopeProxy = ImagePair{src, proxy};
            publishScopes(*s, m);
        });
    });
}

}  // namespace

RefreshCounter& AdjustedPreviewFacet::adjustRate() {
    static RefreshCounter counter("adjusted refresh");
    return counter;
}

RefreshCounter& AdjustedPreviewFacet::overlayRate() {
    static RefreshCounter counter("overlay refresh");
    return counter;
}

bool AdjustedPreviewFacet::gpuToneEnabled() {
    static const bool on = [] {
        const char* v = std::getenv("DERODEDO_GPU_TONE");
        return !(v && std::strcmp(v, "0") == 0);
    }();
    return on;
}

bool AdjustedPreviewFacet::layerFilterFits(double width, double height, double magnification, double backingScale) {
    return std::max(width, height) * magnification * backingScale <= 16384;
}

bool AdjustedPreviewFacet::isWideGamut(const gfx::ColorSpace& space) { return gfx::isWideGamut(space); }

ClipCounts AdjustedPreviewFacet::clipping(const std::optional<Histogram>& h) {
    if (!h || h->luma.size() != 256 || h->r.empty() || h->g.empty() || h->b.empty() || h->r.size() < 256 ||
        h->g.size() < 256 || h->b.size() < 256)
        return {};
    double total = 0;
    for (int v : h->luma) total += v;
    if (total < 1) total = 1;
    const double shadow = std::max({h->r[0], h->g[0], h->b[0]});
    const double highlight = std::max({h->r[255], h->g[255], h->b[255]});
    return {shadow / total, highlight / total};
}

bool AdjustedPreviewFacet::toneFitsGPU(const ImageDoc& doc) const {
    const auto& s = self();
    const double scale = s.ui().backingScale ? s.ui().backingScale() : 2.0;
    return layerFilterFits(static_cast<double>(doc.width), static_cast<double>(doc.height),
                           s.zoomPercent.get() / 100.0, scale);
}

bool AdjustedPreviewFacet::gpuToneApplies(const ImageDoc& doc) const {
    const auto& s = self();
    if (!gpuToneEnabled() || !s.showAdjusted.get() || s.clipPreview.get()) return false;
    if (doc.adjust.isIdentity() || doc.adjust.localToneActive()) return false;
    if (!toneFitsGPU(doc)) return false;
    // toneSource may start a load of the repaired picture; the answer needs
    // only the picture it has now.
    DocRef ref = std::const_pointer_cast<ImageDoc>(doc.shared_from_this());
    auto src = const_cast<AppState&>(s).toneSource(ref);
    if (!src || !src->colorSpace() || src->colorSpace()->model() != gfx::ColorModel::rgb) return false;
    if (wideGamutOnce(src->colorSpace())) return wideGamutKnob() && screenIsWideGamut();
    return true;
}

void AdjustedPreviewFacet::scheduleAdjustedRefresh(const std::string& tag, int line) {
    adjustRate().hit(tag, line);
    MainPhase::enter("adjusted refresh");
    auto& s = self();
    auto doc = s.current();
    const double gap = doc && gpuToneApplies(*doc) ? 0.012 : 0.08;
    std::weak_ptr<AppState> weak = s.weak_from_this();
    if (!s.adjustThrottle.admit(gap, gap + 0.005, [weak, tag, line] {
            if (auto st = weak.lock()) st->scheduleAdjustedRefresh(tag, line);
        }))
        return;
    s.adjustTask.cancel();
    if (!doc) {
        s.adjustedBase = nullptr;
        s.toneCube = std::nullopt;
        s.scopeProxy.reset();
        s.histogram = std::nullopt;
        return;
    }
    if (!s.showAdjusted.get() || (doc->adjust.isIdentity() && !s.clipPreview.get())) {
        s.adjustedBase = nullptr;
        s.toneCube = std::nullopt;
        s.scopeProxy.reset();
        startPlainScopes(doc);
    } else if (gpuToneApplies(*doc)) {
        s.adjustedBase = nullptr;
        s.toneProxy.reset();
        refreshToneCube(doc);
    } else {
        s.toneCube = std::nullopt;
        startRender(doc);
    }
}

void AdjustedPreviewFacet::startPlainScopes(const DocRef& doc) {
    auto& s = self();
    auto src = scopeSource(*doc, s.toneSource(doc));
    const std::string id = doc->id;
    const auto ticket = s.adjustTask.start();
    std::weak_ptr<AppState> weak = s.weak_from_this();
    dispatch::async(dispatch::Priority::utility, [weak, src, id, ticket]() mutable {
        std::optional<Adjustments::Scopes> m;
        if (src) m = Adjustments::scopes(*src);
        // Let go of the picture as soon as it is read: its frame may be the
        // one the next live heal writes into.
        src.reset();
        mainloop::post([weak, id, ticket, m = std::move(m)] {
            auto s = weak.lock();
            if (!s || !s->adjustTask.holds(ticket)) return;
            auto cur = s->current();
            if (!cur || cur->id != id) return;
            publishScopes(*s, m);
        });
    });
}

void AdjustedPreviewFacet::startRender(const DocRef& doc) {
    auto& s = self();
    auto src = s.toneSource(doc);
    if (!src) {
        s.adjustedBase = nullptr;
        return;
    }
    gfx::ImageRef image = src;
    bool proxied = false;
    if (s.toneDragging.get()) {
        if (longestSide(*src) > proxyAbove) {
            if (s.toneProxy && s.toneProxy->source == src) {
                image = s.toneProxy->image;
                proxied = true;
            } else if (auto reduced = LoadingFacet::downscale(src, dragProxySide)) {
                s.toneProxy = ImagePair{src, reduced};
                image = reduced;
                proxied = true;
            }
        }
    } else {
        s.toneProxy.reset();
    }
    const bool clip = s.clipPreview.get();
    const bool quick = !proxied && !clip && longestSide(*image) > proxyAbove;
    const AdjustmentState state = doc->adjust;
    const std::string id = doc->id;
    const auto ticket = s.adjustTask.start();
    std::weak_ptr<AppState> weak = s.weak_from_this();
    auto adoptable = [weak, id, ticket]() -> std::shared_ptr<AppState> {
        auto s = weak.lock();
        if (!s || !s->adjustTask.holds(ticket)) return nullptr;
        auto cur = s->current();
        if (!cur || cur->id != id) return nullptr;
        return s;
    };
    // The clipping view leaves the scopes as they were.
    if (!clip)
        startProxyScopes(adoptable, ticket, src, scopeSource(*doc, src),
                         s.scopeProxy && s.scopeProxy->source == src ? s.scopeProxy->image : nullptr, state,
                         "adjustrender");
    dispatch::async(dispatch::Priority::userInitiated, [adoptable, image, state, clip, quick, proxied, ticket] {
        const auto started = std::chrono::steady_clock::now();
        if (quick) {
            auto reduced = LoadingFacet::downscale(image, dragProxySide);
            auto first = reduced ? Adjustments::render(reduced, state) : nullptr;
            if (first && !ticket.cancelled()) {
                dlog("adjustrender: stand-in " + std::to_string(first->width()) + "x" +
                     std::to_string(first->height()) + " shown in " + std::to_string(std::lround(wallMs(started))) +
                     " ms, full render next");
                mainloop::post([adoptable, first] {
                    if (auto s = adoptable()) s->adjustedBase = first;
                });
            }
        }
        if (ticket.cancelled()) return;
        const auto fullStart = std::chrono::steady_clock::now();
        auto rendered = clip ? Adjustments::renderClipping(image, state) : Adjustments::render(image, state);
        char line[160];
        std::snprintf(line, sizeof line, "adjustrender: %s %.1f MP in %d ms%s", clip ? "clipping" : "tone",
                      static_cast<double>(image->width()) * static_cast<double>(image->height()) / 1e6,
                      static_cast<int>(wallMs(fullStart)), proxied ? " (drag proxy)" : "");
        dlog(line);
        if (ticket.cancelled()) return;
        mainloop::post([adoptable, rendered] {
            if (auto s = adoptable()) s->adjustedBase = rendered;
        });
    });
}

void AdjustedPreviewFacet::refreshToneCube(const DocRef& doc) {
    auto& s = self();
    const AdjustmentState state = doc->adjust;
    const std::string id = doc->id;
    auto src = s.toneSource(doc);
    gfx::ColorSpaceRef space =
        src && src->colorSpace() && src->colorSpace()->model() == gfx::ColorModel::rgb ? src->colorSpace() : nullptr;
    gfx::ImageRef cached = s.scopeProxy && s.scopeProxy->source == src ? s.scopeProxy->image : nullptr;
    s.adjustTask.cancel();
    const auto ticket = s.adjustTask.start();
    std::weak_ptr<AppState> weak = s.weak_from_this();
    auto adoptable = [weak, id, ticket]() -> std::shared_ptr<AppState> {
        auto s = weak.lock();
        if (!s || !s->adjustTask.holds(ticket)) return nullptr;
        auto cur = s->current();
        if (!cur || cur->id != id) return nullptr;
        return s;
    };
    if (src) startProxyScopes(adoptable, ticket, src, scopeSource(*doc, src), cached, state, "adjustgpu");
    // The cube is made here rather than on the pool: it takes a fraction of
    // a millisecond, and a hop there and back would hold the canvas's toning
    // behind whatever the main thread does meanwhile (the panel's repaint of
    // this very write), a frame's worth of a drag step. In one loop on this
    // thread: split over the pool, the main thread would wait on threads
    // still busy with the last step's toning, for no gain at this size.
    const auto started = std::chrono::steady_clock::now();
    const auto lattice = spareLattice();
    {
        Adjustments::SerialPasses serial;
        Adjustments::toneCube(state, cubeSize, *lattice);
    }
    dlog("adjustgpu: cube 48^3 in " + std::to_string(std::lround(wallMs(started))) + " ms");
    ToneCube published;
    published.data = lattice;
    published.size = cubeSize;
    published.space = space;
    published.tick = ++s.toneCubeTick;
    s.toneCube = std::move(published);
}

}  // namespace derodedo
