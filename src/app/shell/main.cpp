// The derodedo command: until the windowed application stands, it opens a
// scan and writes it back through the image writer, with the program's stamp.

#include "imaging/DebugLog.h"
#include "imaging/OutputFormat.h"
#include "imaging/ScanImage.h"
#include "platform/Paths.h"

#include <cstdio>
#include <filesystem>
#include <string>

namespace fs = std::filesystem;
using namespace derodedo;

namespace {

void usage() {
    std::puts("usage: derodedo SCAN [OUTPUT]\n"
              "  Opens SCAN (TIFF, JPEG or PNG, 8 or 16 bits) and writes it back to OUTPUT\n"
              "  through the image writer: same encoding, metadata carried over, stamped.\n"
              "  Without OUTPUT the file goes beside SCAN as <name>-derodedo.<ext>; an existing\n"
              "  file is never overwritten.");
}

}  // namespace

int main(int argc, char** argv) {
    paths::markRunningAsApplication();
    std::string first = argc > 1 ? argv[1] : "";
    if (argc < 2 || argc > 3 || first == "-h" || first == "--help") {
        usage();
        return argc < 2 ? 0 : (first == "-h" || first == "--help" ? 0 : 2);
    }
    fs::path source = argv[1];
    fs::path out;
    if (argc == 3) {
        out = argv[2];
    } else {
        std::string ext = OutputFormat(OutputFormat::automatic).ext(source);
        out = source.parent_path() / (source.stem().string() + "-derodedo." + ext);
        for (int n = 1; fs::exists(out) && n < 1000; ++n)
            out = source.parent_path() / (source.stem().string() + "-derodedo-" + std::to_string(n) + "." + ext);
    }
    try {
        dlog("cli: open " + source.filename().string());
        ScanImage scan = ScanImage::load(source);
        std::printf("opened %s: %zu x %zu, %d-bit%s, orientation %d\n", source.filename().c_str(), scan.width,
                    scan.height, scan.bitDepth(), scan.sourceIsGray() ? ", gray" : "", scan.exifOrientation);
        ScanImage::write(scan.exportImage(), out, source, scan.grayProfile(), scan.exifOrientation, std::nullopt,
                         std::nullopt);
        std::printf("wrote %s\n", out.c_str());
        dlog("cli: wrote " + out.filename().string());
    } catch (const DustError& e) {
        std::fprintf(stderr, "derodedo: %s\n", e.what());
        return 1;
    }
    return 0;
}
