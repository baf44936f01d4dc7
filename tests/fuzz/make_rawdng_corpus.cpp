// Writes the seed corpus of the raw repair's fuzz entry: small raw DNGs of
// every kind the raw path reads (one already repaired), undo records,
// private-data blocks, crops in both forms, and view and render-view records.
// Usage: rawdng_fuzz_corpus <folder>

#include "imaging/dng/JXLFixture.h"
#include "imaging/dng/TiffBuilder.h"
#include "imaging/dng/JXLTile.h"
#include "rawdng/DNGRepair.h"
#include "rawdng/RawUndo.h"

#include "Scratch.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <iterator>

using namespace derodedo;
using namespace derodedo::testing;

namespace {

void save(const std::filesystem::path& dir, const std::string& name, const ByteVec& bytes) {
    std::ofstream(dir / name, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

ByteVec text(const std::string& s) { return ByteVec(s.begin(), s.end()); }

// 64 by 48 in 32-pixel tiles makes a 2 by 2 grid whose lower tiles are only half filled. The
// repair step in main repeats the 64 and the 32 as plain numbers, so a change here must be made
// there too.
RawFixture small(int samples = 1) {
    RawFixture s;
    s.width = 64;
    s.height = 48;
    s.tileW = s.tileH = 32;
    s.samples = samples;
    s.image = grainImage(s.width, s.height, samples, 16, 11);
    return s;
}

// The crop settings are written as attributes here; crop-elements.xmp below gives the same kind of
// settings as elements, so both forms are seeded.
const char* kXMP =
    "<x:xmpmeta><rdf:Description crs:HasSettings=\"True\" crs:HasCrop=\"True\" crs:CropLeft=\"0.1\" "
    "crs:CropTop=\"0.05\" crs:CropRight=\"0.9\" crs:CropBottom=\"0.95\" crs:CropAngle=\"-1.5\"/></x:xmpmeta>";

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
        return 2;
    }
    setenv("DERODEDO_TEST_HOST", "1", 1);
    // The reader decodes JPEG XL tiles through this hook, so it is set before anything is decoded.
    DNGFile::decodeJXL = decodeJXLTile;
    const std::filesystem::path dir(argv[1]);
    std::filesystem::create_directories(dir);

    // The edits below capture this builder by reference, so it must outlive the table; both last
    // until main returns.
    TiffBuilder b;
    const std::vector<std::pair<std::string, std::function<void(RawFixture&)>>> dngs = {
        {"bayer.dng", [](RawFixture&) {}},
        {"bayer-xmp-crop.dng", [&](RawFixture& s) { s.extraIFD0.push_back(b.bytes(700, text(kXMP))); }},
        {"linear-negative.dng", [&](RawFixture& s) { s = small(3); s.extraIFD0.push_back(b.ascii(285, "Color Negative")); }},
        {"linear-unclear.dng", [](RawFixture& s) { s = small(3); }},
        {"bayer-12bit-linearised.dng",
         [&](RawFixture& s) {
             // small() drew the image at 16 bits, so lowering the depth means drawing it again, or
             // samples above 4095 would remain. The active area leaves a 2-pixel margin on all
             // sides: 44 rows by 60 columns.
             s.bits = 12;
             s.image = grainImage(s.width, s.height, 1, 12, 4);
             s.extraRaw = {b.shorts(50712, {0, 40, 90, 150, 4095}), b.shorts(50713, {2, 2}), b.longs(50714, {10, 11, 12, 13}),
                           b.longs(50829, {2, 2, 46, 62})};
         }},
        {"jxl.dng", [](RawFixture& s) { s.compression = 52546; s.fold = false; s.jxlEncode = encodeJXLFixture; }},
        {"bayer-other-maker.dng", [&](RawFixture& s) { s.extraIFD0.push_back(b.bytes(50740, text("other maker's block"))); }},
        {"bayer-stamped.dng",
         [&](RawFixture& s) {
             s.extraIFD0.push_back(b.ascii(50971, "2024:01:02 03:04:05"));
             s.extraIFD0.push_back(b.bytes(50969, ByteVec(16, 0x42)));
             // Orientation 6 means the picture is shown turned a quarter clockwise, so its shown
             // width and height are swapped against the stored ones.
             s.extraIFD0.push_back(b.shorts(274, {6}));
         }},
    };
    for (const auto& [name, edit] : dngs) {
        RawFixture s = small();
        edit(s);
        save(dir, name, makeRawDNG(s));
    }

    // A file repaired once, so that the record is read and folded.
    {
        // The repair reads and writes files by path, so it works in a scratch folder and only the
        // result is copied into the corpus.
        const auto work = derodedo::testing::makeScratchFolder("rawdng-corpus-");
        const auto tmp = work / "source.dng";
        save(tmp.parent_path(), tmp.filename().string(), makeRawDNG(small()));
        const auto decoded = DNGRepair::decode(tmp, std::nullopt);
        auto samples = decoded.samples;
        std::set<std::int64_t> tiles;
        // The frame has 3072 samples, so a step of 97 changes 32 of them. As 97 is one row of 64
        // plus 33, the changes move across the columns and reach all the tiles.
        for (std::size_t i = 0; i < samples.size(); i += 97) {
            // The mask is not zero, so every sample visited really changes.
            samples[i] = static_cast<std::uint16_t>(samples[i] ^ 0x0F0F);
            const std::int64_t x = static_cast<std::int64_t>(i) % 64, y = static_cast<std::int64_t>(i) / 64;
            // Sample 2134 lies at x 22, y 33, so with two tiles across it falls in tile 1 * 2 + 0
            // = 2. The set keeps each tile once, however many of its samples change.
            tiles.insert((y / 32) * decoded.layout.across + x / 32);
        }
        const auto out = work / "repaired.dng";
        DNGRepair::write(decoded, samples, tiles, out);
        std::ifstream in(out, std::ios::binary);
        save(dir, "bayer-repaired.dng", ByteVec((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()));
        // Closed first, so that no open handle is left on a file in the folder about to be
        // removed.
        in.close();
        derodedo::testing::scratchRemoveAll(work);
    }

    RawUndo::Record r;
    r.rawID = ByteVec(16, 0xA5);
    r.digest = ByteVec(16, 0x3C);
    r.sampleCount = 1000;
    // Indices and values pair up by position. The indices ascend and stay below the sample count,
    // 999 being the last one possible; they mix neighbours with wide gaps, and the values include
    // the 16-bit maximum.
    r.indices = {0, 1, 2, 300, 999};
    r.values = {10, 20, 30, 65535, 7};
    save(dir, "undo-record.bin", RawUndo::encode(r));
    // The record is added to a block that already holds another section, so the seed has two. The
    // result is an optional, empty when the block is refused; this well-formed one must give a
    // value.
    save(dir, "private-data.bin", *RawUndo::privateData(RawUndo::container({{text("MakN"), text("notes")}}), RawUndo::encode(r)));
    // The spacing after the commas is uneven on purpose of the seed: 0.9,0.95 has none, the others
    // have one space.
    save(dir, "crop.txt", text("0.1, 0.05, 0.9,0.95, -1.5"));
    save(dir, "crop-elements.xmp",
         text("<crs:HasCrop>True</crs:HasCrop><crs:CropLeft>0.2</crs:CropLeft><crs:CropTop>0.1</crs:CropTop>"
              "<crs:CropRight>0.8</crs:CropRight><crs:CropBottom>0.9</crs:CropBottom><crs:CropAngle>12</crs:CropAngle>"));

    DNGRepair::View view;
    view.window = {1, 2, 3, 8, 9, 10, 1, 0.9, 1.1};
    // The look is optional and must be given a value before a field is set through it.
    view.look = RawLook{};
    view.look->gray = true;
    view.version = 3;
    view.stamp = "2024:01:02 03:04:05|4242";
    const std::string v = view.encode();
    save(dir, "view.json", text(v));
    DNGRepair::RenderView rv;
    rv.render = "render.jpg";
    rv.map.cx = {320, 300, 5, 0.1, 0, 0, 0.2, 0, 0, 0};
    rv.map.cy = {240, -4, 230, 0, 0.1, 0, 0, 0, 0, 0.3};
    rv.map.renderW = 600;
    rv.map.renderH = 450;
    rv.map.cells = 40;
    rv.version = 1;
    save(dir, "renderview.json", text(rv.encode()));
    return 0;
}
