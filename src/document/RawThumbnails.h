#pragma once
// The raw-scan pictures the document's thumbnails need, supplied by the raw
// DNG subsystem at start-up, before any thumbnail is asked for. A raw file
// asked for its thumbnail while no provider is installed is marked failed.

#include "imaging/ScanImage.h"
#include "platform/graphics/BitmapContext.h"
#include "platform/graphics/Image.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

namespace derodedo::RawThumbnails {

struct RawThumb {
    gfx::ImageRef picture;
    int orientation = 1;
    std::optional<gfx::Rect> crop;  // unit rectangle of the straightened picture
    double straighten = 0;
};

struct Provider {
    // The host application's render of a raw scan, at most maxDim on its
    // longest side; null when there is none.
    std::function<gfx::ImageRef(const std::filesystem::path&, int maxDim)> hostRenderThumbnail;
    // A small picture of the scan with its orientation, crop and angle; none
    // when every source fails.
    std::function<std::optional<RawThumb>(const std::filesystem::path&, int maxDim)> rawThumbnail;
    // The filmstrip picture of a loaded raw scan; null when it cannot be drawn.
    std::function<gfx::ImageRef(const ScanImage&, int maxDim)> rawStripPicture;
};

// Installs (or, with an empty pointer, removes) the provider; any thread.
void install(std::shared_ptr<const Provider> provider);
std::shared_ptr<const Provider> current();

}  // namespace derodedo::RawThumbnails
