#pragma once
// Opening a raw DNG as a scan: the loader that ScanImage::loadRaw reaches
// (the host's render, a kept render, or the decoder's display view), and the
// small services other features ask about a raw: JPEG XL storage, the crop a
// host render implies on the canvas, thumbnails and filmstrip pictures, the
// aspect of a host render, and one lock per raw path.

#include "document/RawThumbnails.h"
#include "imaging/ScanImage.h"
#include "rawdng/RenderMap.h"

#include <filesystem>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>

namespace derodedo::RawScan {

namespace fs = std::filesystem;

// A look-ahead that did not load the raw: a quiet refusal, never shown.
class LookAheadSkipped : public std::runtime_error {
public:
    LookAheadSkipped() : std::runtime_error("the raw was not loaded ahead") {}
};

// The raw's work was made on a host render that is gone.
class RenderMissing : public std::runtime_error {
public:
    explicit RenderMissing(std::string name)
        : std::runtime_error("Couldn't open " + name +
                             ": its work was made on the picture Lightroom handed over, and that picture is gone. "
                             "Reset Image starts it over."),
          name(std::move(name)) {}
    std::string name;
};

// Loads of one path that keep their view run one at a time.
namespace RawLoadLocks {
std::mutex& lock(const fs::path& url);
}

ScanImage loadRaw(const fs::path& url, bool keepView = true, bool lookAhead = false);
bool isJPEGXL(const fs::path& url);

struct CanvasCrop {
    double straighten = 0;
    gfx::Rect rect;
};
std::optional<CanvasCrop> canvasCrop(const RenderMap& map, double width, double height);

std::optional<RawThumbnails::RawThumb> rawThumbnail(const fs::path& url, int maxDim);
gfx::ImageRef hostRenderThumbnail(const fs::path& url, int maxDim);
gfx::ImageRef rawStripPicture(const ScanImage& scan, int maxDim);
std::optional<double> hostRenderAspect(const fs::path& url);

}  // namespace derodedo::RawScan
