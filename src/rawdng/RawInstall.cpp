/*
 * Connects the raw code to its users by installing the preview decoder, handing ScanImage a loader
 * that forwards to RawScan, and filling all three thumbnail callbacks before the provider is
 * handed over.
 */
#include "rawdng/RawInstall.h"

#include "document/RawThumbnails.h"
#include "rawdng/DNGRepair.h"
#include "rawdng/RawScan.h"

#include <memory>

namespace derodedo::rawdng {

void install() {
    DNGRepair::installPreviewDecoder();
    ScanImage::installRawLoader([](const std::filesystem::path& url, bool keepView, bool lookAhead) {
        return RawScan::loadRaw(url, keepView, lookAhead);
    });
    auto provider = std::make_shared<RawThumbnails::Provider>();
    provider->hostRenderThumbnail = RawScan::hostRenderThumbnail;
    provider->rawThumbnail = RawScan::rawThumbnail;
    provider->rawStripPicture = RawScan::rawStripPicture;
    RawThumbnails::install(std::move(provider));
}

}  // namespace derodedo::rawdng
