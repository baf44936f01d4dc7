// Writes the seed corpus of the DNG fuzz target: small DNGs of every storage
// the reader knows, and bare lossless JPEG streams of every predictor.
// Usage: dng_fuzz_corpus <folder>

#include "imaging/dng/JXLFixture.h"
#include "imaging/dng/LJ92Reference.h"
#include "imaging/dng/TiffBuilder.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>

using namespace derodedo;
using namespace derodedo::testing;

namespace {

// Binary mode keeps every byte as given. The stream is a temporary, so it is flushed and closed
// when the statement ends, and a file already there under that name is replaced.
void save(const std::filesystem::path& dir, const std::string& name, const ByteVec& bytes) {
    std::ofstream(dir / name, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Neither side is a multiple of the 8-pixel tile, so 20 by 14 takes 3 tiles across and 2 down, the
// last column only 4 pixels wide and the last row 6 high. Samples and bits go in as arguments
// because the image is drawn from them; changing either field afterwards would leave the image
// behind.
RawFixture small(int samples = 1, int bits = 16) {
    RawFixture s;
    s.width = 20;
    s.height = 14;
    s.tileW = 8;
    s.tileH = 8;
    s.samples = samples;
    s.bits = bits;
    s.image = grainImage(s.width, s.height, samples, bits, 5);
    return s;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
        return 2;
    }
    const std::filesystem::path dir(argv[1]);
    std::filesystem::create_directories(dir);

    // An edit that calls small() again replaces the whole fixture, so its other settings must
    // follow that call.
    const std::vector<std::pair<std::string, std::function<void(RawFixture&)>>> dngs = {
        {"lj92-tiles-folded.dng", [](RawFixture&) {}},
        {"lj92-tiles-unfolded-be.dng", [](RawFixture& s) { s.fold = false; s.little = false; }},
        {"lj92-strips-ifd0.dng", [](RawFixture& s) { s.tileW = 0; s.rowsPerStrip = 5; s.rawInSubIFD = false; }},
        {"lj92-12bit.dng", [](RawFixture& s) { s = small(1, 12); }},
        {"lj92-rgb.dng", [](RawFixture& s) { s = small(3, 16); }},
        {"raw16-strips.dng", [](RawFixture& s) { s.compression = 1; s.tileW = 0; s.rowsPerStrip = 4; }},
        {"raw16-tiles-short-tables.dng", [](RawFixture& s) { s.compression = 1; s.offsetsType = 3; }},
        {"raw8-strip.dng", [](RawFixture& s) { s = small(1, 8); s.compression = 1; s.tileW = 0; }},
        {"jxl-tiles.dng", [](RawFixture& s) { s.compression = 52546; s.jxlEncode = encodeJXLFixture; }},
        {"lj92-preview.dng",
         [](RawFixture& s) { s.previewJPEG = ByteVec{0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x02, 0xFF, 0xD9}; }},
        {"lj92-crop-black.dng",
         [](RawFixture& s) {
             TiffBuilder b;
             // The active area runs from row 1 to 13 and column 1 to 19, that is 12 rows by 18
             // columns of the frame. The 2 by 2 black pattern needs exactly the four levels given
             // after it.
             s.extraRaw = {b.longs(50829, {1, 1, 13, 19}), b.rationals(50719, {{1, 1}, {1, 1}}),
                           b.rationals(50720, {{16, 1}, {16, 1}}), b.shorts(50713, {2, 2}),
                           b.longs(50714, {1, 2, 3, 4}), b.shorts(50712, {0, 100, 200}),
                           b.rationals(50715, {{1, 2}, {3, 4}}), b.rationals(50716, {{5, 6}})};
         }},
    };
    for (const auto& [name, edit] : dngs) {
        // Each entry starts from a fresh fixture, so no edit carries over into the next file.
        RawFixture s = small();
        edit(s);
        save(dir, name, makeRawDNG(s));
    }

    for (int pred = 1; pred <= 7; ++pred) {
        // Components and depth vary with the predictor: 3 gives 4 components at 16 bits, 4 gives 1
        // component at 12 bits. The last two options are nonzero for predictors 3 and 5 alone.
        RefOptions o{9, 6, 1 + pred % 4, pred % 2 ? 16 : 12, pred, pred == 3 ? 9 : 0, pred == 5 ? 2 : 0};
        const auto img = grainImage(o.width, o.height, o.components, o.precision, static_cast<std::uint32_t>(pred));
        save(dir, "ljpeg-pred" + std::to_string(pred) + ".jpg", refEncode(img, o));
    }
    // The frame must describe the image it comes with: 16 by 8 with 2 components is 256 samples.
    save(dir, "ljpeg-encoder.jpg", LJ92::encode(grainImage(16, 8, 2, 16, 1), LJ92::Frame{16, 8, 2, 16}));
    return 0;
}
