// Writes what the blot finder proposes on each picture and what the judge
// would read of each proposal, for training and measuring the judge (the
// training package calls it):
//
//     build/bench/blot_crops [--per-mp N] [--min-contrast L] OUT_DIR IMAGE...
//
// --per-mp and --min-contrast set the finder's cap and threshold (the
// application's by default).
//
// For each IMAGE, OUT_DIR/<stem>.blots: a little-endian int32 count, then per
// spot x, y, r, channel, dark (int32 each), contrast and ring level (float32
// each); OUT_DIR/<stem>.crops: per spot the judge's crop as bytes, each value
// of 0 to 1 times 255 rounded, planes in the judge's order; OUT_DIR/<stem>.pix:
// per spot an int32 count and that many int32 pixel indices (y × width + x),
// the pixels a judged spot would mark.

#include "detection/BlotFinder.h"
#include "imaging/ScanImage.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

namespace fs = std::filesystem;
using namespace derodedo;

namespace {

template <typename T>
void put(std::ofstream& out, T v) {
    out.write(reinterpret_cast<const char*>(&v), sizeof v);
}

}  // namespace

int main(int argc, char** argv) {
    BlotFinder::Options options;
    int first = 1;
    for (; first + 1 < argc && std::string_view(argv[first]).starts_with("--"); first += 2) {
        const std::string_view option = argv[first];
        if (option == "--per-mp") {
            options.perMegapixel = std::stod(argv[first + 1]);
        } else if (option == "--min-contrast") {
            options.minContrast = std::stof(argv[first + 1]);
        } else {
            std::fprintf(stderr, "blot_crops: unknown option %s\n", argv[first]);
            return 2;
        }
    }
    if (argc - first < 2) {
        std::fprintf(stderr, "usage: blot_crops [--per-mp N] [--min-contrast L] OUT_DIR IMAGE...\n");
        return 2;
    }
    const fs::path outDir = argv[first];
    fs::create_directories(outDir);
    std::vector<float> crop(BlotFinder::cropFloats);
    std::vector<std::uint8_t> bytes(BlotFinder::cropFloats);
    for (int a = first + 1; a < argc; ++a) {
        const fs::path source = argv[a];
        const ScanImage scan = ScanImage::load(source);
        const int w = static_cast<int>(scan.width), h = static_cast<int>(scan.height);
        const auto blots = BlotFinder::find(*scan.rgba, w, h, options);
        const std::string stem = source.stem().string();
        std::ofstream b(outDir / (stem + ".blots"), std::ios::binary);
        std::ofstream c(outDir / (stem + ".crops"), std::ios::binary);
        std::ofstream p(outDir / (stem + ".pix"), std::ios::binary);
        put<std::int32_t>(b, static_cast<std::int32_t>(blots.size()));
        for (const auto& blot : blots) {
            for (const int v : {blot.x, blot.y, blot.r, blot.channel, blot.dark ? 1 : 0}) put<std::int32_t>(b, v);
            put<float>(b, blot.contrast);
            put<float>(b, blot.ringLevel);
            BlotFinder::writeCrop(blot, *scan.rgba, w, h, crop.data());
            for (std::size_t i = 0; i < crop.size(); ++i)
                bytes[i] = static_cast<std::uint8_t>(std::lround(std::clamp(crop[i], 0.0f, 1.0f) * 255.0f));
            c.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
            const auto px = BlotFinder::pixels(blot, *scan.rgba, w, h);
            put<std::int32_t>(p, static_cast<std::int32_t>(px.size()));
            p.write(reinterpret_cast<const char*>(px.data()), static_cast<std::streamsize>(px.size() * sizeof(int)));
        }
        std::printf("%s %d %d %zu\n", source.filename().c_str(), w, h, blots.size());
        std::fflush(stdout);
    }
    return 0;
}
