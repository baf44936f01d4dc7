// The navigator's picture: the rendering the canvas shows (threshold view,
// toned or repaired picture), at most 320 pixels on its long side, rebuilt
// once a burst of changes has settled and only for the image still open.

#include "app/state/AppState.h"

#include "platform/Dispatch.h"
#include "platform/graphics/BitmapContext.h"
#include "tone/Adjustments.h"

#include <chrono>
#include <thread>

namespace derodedo {

namespace {

// The size downscale aims for on the long side, in both directions: a 640 × 320 picture becomes
// 320 × 160, and so does one of 160 × 80.
constexpr int navigatorSide = 320;
constexpr double navigatorSettle = 0.15;

// Tells pictures apart by the address of the object, without reading pixels; no picture gives 0.
std::string identity(const gfx::ImageRef& picture) {
    return std::to_string(reinterpret_cast<std::uintptr_t>(picture.get()));
}

std::string upper(std::string s) {
    // toupper is undefined for negative values, so bytes above 127 go through unsigned char first.
    for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

}  // namespace

// Joins everything the choice of picture depends on into one text, so comparing two keys shows
// whether the inputs differ. With no document, ticks at 0, flags off, no pictures and no cube it
// reads "-|0|0|false|false|false|0|0|-1".
std::string ViewFacet::navigatorKey() const {
    const auto& s = self();
    auto doc = s.current();
    auto flag = [](bool b) { return std::string(b ? "true" : "false"); };
    const auto& cube = s.toneCube.get();
    return (doc ? upper(doc->id) : std::string("-")) + "|" + std::to_string(s.cleanedTick.get()) + "|" +
           std::to_string(s.repairDoneTick.get()) + "|" + flag(s.showCleaned.get()) + "|" + flag(s.showAdjusted.get()) +
           "|" + flag(s.visualizeSpots.get()) + "|" + identity(s.adjustedBase.get()) + "|" +
           identity(s.spotsImage.get()) + "|" + (cube ? std::to_string(cube->tick) : std::string("-1"));
}

bool ViewFacet::showHotFolder() const { return !self().hideHotFolder.get(); }

// Gray, CMYK or untagged pictures fall back to sRGB; only an RGB space is passed through.
gfx::ColorSpaceRef ViewFacet::pixelSpace(const gfx::Image& picture) {
    const auto& space = picture.colorSpace();
    if (space && space->model() == gfx::ColorModel::rgb) return space;
    return gfx::ColorSpace::sRGB();
}

gfx::ImageRef ViewFacet::downscale(const gfx::ImageRef& picture, int maxDim) {
    if (!picture) return nullptr;
    double longest = static_cast<double>(std::max(picture->width(), picture->height()));
    // Keeps the division below away from zero for an empty picture.
    if (longest < 2) longest = 1;
    const double f = maxDim / longest;
    // Very thin pictures would round down to nothing: 1280 × 2 scales by 0.25, and the height of
    // 0.5 truncates to 0, so it is raised to 1.
    const auto w = std::max<std::size_t>(1, static_cast<std::size_t>(static_cast<double>(picture->width()) * f));
    const auto h = std::max<std::size_t>(1, static_cast<std::size_t>(static_cast<double>(picture->height()) * f));
    auto ctx = gfx::BitmapContext::create(w, h, gfx::PixelFormat{}, gfx::ColorSpace::sRGB());
    if (!ctx) return nullptr;
    ctx->setInterpolation(gfx::Interpolation::medium);
    ctx->draw(*picture, gfx::Rect{0, 0, static_cast<double>(w), static_cast<double>(h)});
    return ctx->snapshot();
}

void ViewFacet::scheduleNavigatorRefresh() {
    auto& s = self();
    // Cancelling comes before the early returns, so a render still waiting cannot bring a picture
    // back after they clear it.
    s.navigatorTask.cancel();
    auto doc = s.current();
    if (!s.showNavigator.get() || !doc) {
        s.navigatorImage = nullptr;
        return;
    }
    // Another document's picture goes at once; for the same document the old one stays up until
    // its successor is ready.
    if (s.navigatorDocID != doc->id) {
        s.navigatorDocID = doc->id;
        s.navigatorImage = nullptr;
    }
    const bool cube = s.toneCube.get().has_value();
    gfx::ImageRef source;
    if (s.visualizeSpots.get() && s.spotsImage.get())
        source = s.spotsImage.get();
    else if (s.showAdjusted.get() && s.adjustedBase.get())
        source = s.adjustedBase.get();
    else if (s.showCleaned.get() && doc->cleanedImage)
        source = doc->cleanedImage;
    else if (cube && doc->scan)
        source = doc->scan->cgImage;
    if (!source) {
        s.navigatorImage = nullptr;
        return;
    }
    std::optional<AdjustmentState> tone;
    // The tone is copied here for the worker. The spots view is left untoned.
    if (cube && !s.visualizeSpots.get()) tone = doc->adjust;
    auto ticket = s.navigatorTask.start();
    std::weak_ptr<AppState> weak = s.weak_from_this();
    const std::string id = doc->id;
    // The settle is a delayed post rather than a sleeping worker, so a burst
    // of requests costs no threads and tests run it in virtual time.
    mainloop::postAfter(navigatorSettle, [weak, ticket, source, tone, id] {
        if (ticket.cancelled()) return;
        dispatch::async(dispatch::Priority::utility, [weak, ticket, source, tone, id] {
            if (ticket.cancelled()) return;
            auto picture = downscale(source, navigatorSide);
            if (tone && picture)
                if (auto toned = Adjustments::render(picture, *tone)) picture = toned;
            if (ticket.cancelled()) return;
            mainloop::post([weak, ticket, picture, id] {
                auto st = weak.lock();
                // The image may have been switched, or a newer refresh begun, while the worker
                // ran, so both are checked again on the main loop.
                if (!st || !st->navigatorTask.holds(ticket) || st->currentID.get() != id) return;
                st->navigatorImage = picture;
            });
        });
    });
}

}  // namespace derodedo
