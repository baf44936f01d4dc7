#pragma once
// Plugs the raw subsystem into the floors below it: ScanImage::loadRaw opens
// raw DNG scans through RawScan::loadRaw, the document's raw thumbnails come
// from RawScan, and the preview and JPEG XL decoders are installed. The
// application, the command line and the tests call it once at start.

namespace derodedo::rawdng {

void install();

}  // namespace derodedo::rawdng
