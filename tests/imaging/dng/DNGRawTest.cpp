/*
 * Builds small DNGs in memory and checks how the raw image is laid out, decoded and calibrated,
 * and the exact text of the refusals. Most tests take a RawFixture, change its fields or add
 * directory entries through extraRaw, which prevail over the fixture's own entries of the same
 * tag, and turn it into bytes with makeRawDNG. DNGFile parses those bytes; layout() then gives the
 * tile grid that tile() and calibration() take as an argument, while samples() needs no argument.
 * The JPEG XL decoder is a static hook shared by all DNGFile objects, so tests that need it
 * install it for their own duration.
 */
#include "imaging/dng/DNGFile.h"

#include "imaging/dng/JXLFixture.h"
#include "imaging/dng/JXLTile.h"
#include "imaging/dng/TiffBuilder.h"

#include <gtest/gtest.h>

#include <functional>

using namespace derodedo;
using namespace derodedo::testing;

namespace {

// The image is made for this size at one 16-bit sample a pixel. A test that later changes the
// width, height, samples or bits must also make a new image, or the two no longer agree.
RawFixture fixture(int w = 64, int h = 48) {
    RawFixture s;
    s.width = w;
    s.height = h;
    s.image = grainImage(w, h, 1, 16, static_cast<std::uint32_t>(w + h));
    return s;
}

// The text of the failure `fn` throws; "" when it does not throw.
std::string failureText(const std::function<void()>& fn) {
    // Parsing may happen inside `fn` too, so the text can come from the constructor, the layout or
    // the tile decoder. Other exception types pass through and fail the test.
    try {
        fn();
    } catch (const DNGFile::Failure& f) {
        return f.what();
    } catch (const LJ92::Failure& f) {
        return f.what();
    }
    return "";
}

// Installs the JPEG XL decoder for one test.
struct WithJXL {
    WithJXL() { DNGFile::decodeJXL = decodeJXLTile; }
    // Runs on an early return from an ASSERT as well, so the static hook does not leak into later
    // tests. It resets to null, not to the previous decoder, so two of these must not be nested.
    ~WithJXL() { DNGFile::decodeJXL = nullptr; }
};

}  // namespace

// A round trip: whatever the storage, samples() must give back the exact image that the fixture
// was built from.
TEST(DNGRaw, SamplesOfEveryStorage) {
    struct Case {
        const char* name;
        std::function<void(RawFixture&)> edit;
    };
    // Edits that change the depth, the samples or the size also replace the image. The strip
    // heights do not divide 48: 20 rows to a strip gives 20, 20 and 8, and 7 rows gives six full
    // strips and one of 6.
    const Case cases[] = {
        {"lossless tiles, folded", [](RawFixture&) {}},
        {"lossless tiles, one component", [](RawFixture& s) { s.fold = false; }},
        {"lossless, raw in IFD0, big-endian", [](RawFixture& s) { s.rawInSubIFD = false; s.little = false; }},
        {"lossless strips", [](RawFixture& s) { s.tileW = 0; s.rowsPerStrip = 20; }},
        {"lossless 12-bit", [](RawFixture& s) { s.bits = 12; s.image = grainImage(s.width, s.height, 1, 12, 9); }},
        {"lossless linear RGB", [](RawFixture& s) { s.samples = 3; s.image = grainImage(s.width, s.height, 3, 16, 4); }},
        {"uncompressed 16-bit strips", [](RawFixture& s) { s.compression = 1; s.tileW = 0; s.rowsPerStrip = 7; }},
        {"uncompressed 16-bit big-endian tiles", [](RawFixture& s) { s.compression = 1; s.little = false; }},
        {"uncompressed 8-bit", [](RawFixture& s) { s.compression = 1; s.bits = 8; s.tileW = 0; s.image = grainImage(s.width, s.height, 1, 8, 2); }},
        {"uncompressed SHORT tables", [](RawFixture& s) { s.compression = 1; s.offsetsType = 3; }},
        {"odd size in 256 tiles", [](RawFixture& s) { s.width = 1000; s.height = 700; s.tileW = s.tileH = 256; s.image = grainImage(1000, 700, 1, 16, 5); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RawFixture s = fixture();
        c.edit(s);
        const DNGFile f(makeRawDNG(s));
        const auto out = f.samples();
        // Equality over the whole image also covers the padding of edge tiles. At 1000x700 in 256
        // tiles, the last column uses 232 pixels of its tiles and the last row 188, and the rest
        // must not reach the output.
        EXPECT_EQ(out.values, s.image);
        // There is one frame slot for each tile, filled or not, so that a tile's index also finds
        // its frame.
        EXPECT_EQ(out.frames.size(), static_cast<std::size_t>(out.layout.across * out.layout.down));
        // A frame describes a lossless JPEG stream (compression 7); uncompressed tiles have none.
        EXPECT_EQ(out.frames.front().has_value(), s.compression == 7);
    }
    RawFixture s = fixture(1000, 700);
    s.tileW = s.tileH = 256;
    const auto L = DNGFile(makeRawDNG(s)).layout();
    // Both counts round up: 1000 / 256 is 3.9 and gives 4, 700 / 256 is 2.7 and gives 3.
    EXPECT_EQ(L.across, 4);
    EXPECT_EQ(L.down, 3);
}

TEST(DNGRaw, LayoutDefaultsAndStrips) {
    RawFixture s = fixture();
    // A tile width of 0 makes the fixture write strips instead of tiles.
    s.tileW = 0;
    s.compression = 1;
    TiffBuilder b;
    // BitsPerSample and RowsPerStrip absent: 16 bits, one strip.
    ByteVec bytes = makeRawDNG(s);
    {
        RawFixture t = s;
        t.extraRaw = {b.shorts(278, {1000})};  // taller than the image: one strip
        const auto L = DNGFile(makeRawDNG(t)).layout();
        // The strip height is cut from 1000 to the 48 rows of the image. Taken as it stands, it
        // would make the strip expect far more samples than the file holds.
        EXPECT_EQ(L.tileH, 48);
        EXPECT_EQ(L.down, 1);
    }
    // Tile width and length present but no tile tables: read as strips.
    RawFixture t = s;
    t.rowsPerStrip = 16;
    // Had these been believed, the grid would be 4 across with tiles 16 wide. Strips span the full
    // width, so the layout must report 64 by 16 and 48 / 16 = 3 down.
    t.extraRaw = {b.longs(322, {16}), b.longs(323, {16})};
    const auto L = DNGFile(makeRawDNG(t)).layout();
    EXPECT_EQ(L.tileW, 64);
    EXPECT_EQ(L.tileH, 16);
    EXPECT_EQ(L.down, 3);
    // Tag 273 is StripOffsets, which shows that the offsets came from the strip table and not from
    // a tile table.
    EXPECT_EQ(L.offsets.tag, 273);
}

TEST(DNGRaw, BitsPerSampleAbsentMeans16) {
    TiffBuilder b;
    RawFixture s = fixture();
    // Naming the tag here makes sure that the raw directory has an entry to rename.
    s.extraRaw = {b.shorts(258, {16})};
    ByteVec bytes = makeRawDNG(s);
    // Rename tag 258 in the raw directory to an unknown tag.
    DNGFile f(bytes);
    const auto e = *f.raw()[258];
    // `at` is the file offset of the entry, whose first two bytes are its tag. In little-endian
    // order 0x02, 0xF0 reads as 0xF002, so a lookup of 258 finds nothing.
    bytes[static_cast<std::size_t>(e.at)] = 0x02;
    bytes[static_cast<std::size_t>(e.at) + 1] = 0xF0;
    const DNGFile g(bytes);
    EXPECT_EQ(g.layout().bits, 16);
}

TEST(DNGRaw, LayoutRefusals) {
    // Without a decoder, every JPEG XL raw gets the same general refusal, and the interleaved and
    // 12-bit cases below would never reach their own.
    WithJXL jxl;
    TiffBuilder b;
    struct Case {
        std::vector<TiffEntry> entries;
        std::string text;
        // The fixture's compression unless a case says otherwise. An entry for tag 259 in
        // `entries` still overrides it.
        int compression = 7;
    };
    // This advice ends the refusals of lossy and JPEG XL data, and not those of the other cases.
    const std::string lossless = ". It needs to be a lossless DNG";
    // The sizes sit just past a limit or far beyond it. 65536 x 1 breaks the side limit by one,
    // while 40000 x 30000 keeps both sides in range and fails on its total of 1,200,000,000
    // pixels. With type 9 the values are signed: 0xFFFFFFF0 is -16, which is reported as not being
    // a size instead of as a huge number.
    const std::vector<Case> cases = {
        {{b.longs(256, {65536}), b.longs(257, {1})}, "unsupported DNG: raw image of 65536 \u00d7 1 pixels, more than the 65,535 pixels a side that Derodedo reads"},
        {{b.longs(256, {70000}), b.longs(257, {1000})}, "unsupported DNG: raw image of 70000 \u00d7 1000 pixels, more than the 65,535 pixels a side that Derodedo reads"},
        {{b.longs(256, {40000}), b.longs(257, {30000})}, "unsupported DNG: raw image of 40000 \u00d7 30000 pixels, more than the 1,073,741,824 pixels in all that Derodedo reads"},
        {{b.longs(256, {0})}, "unsupported DNG: raw image whose width is not a size"},
        // Sizes no file could mean are said as what they are not.
        {{b.longs(256, {0xFFFFFFF0u}, 9), b.longs(257, {48})}, "unsupported DNG: raw image whose width is not a size"},
        {{b.longs(256, {0xFFFFFFF0u}, 9), b.longs(257, {0u}, 9)},
         "unsupported DNG: raw image whose width and height are not sizes"},
        {{b.longs(258, {0xC0000000u}, 9)}, "unsupported DNG: raw samples whose depth is not a size"},
        {{b.longs(277, {0x7FFFFFFFu})}, "unsupported DNG: raw image whose samples a pixel are not a count"},
        {{b.shorts(277, {5})}, "unsupported DNG: raw image of 5 samples a pixel, where 1 to 4 are read"},
        {{b.shorts(258, {7})}, "unsupported DNG: raw samples of 7 bits, where 8 to 32 are read"},
        {{b.shorts(258, {33})}, "unsupported DNG: raw samples of 33 bits, where 8 to 32 are read"},
        {{b.shorts(284, {2})}, "unsupported DNG: planar raw data"},
        {{b.shorts(258, {12})}, "unsupported DNG: 12-bit packed uncompressed raw data", 1},
        {{b.shorts(259, {8})}, "unsupported DNG: floating-point (deflate) raw data"},
        {{b.shorts(259, {34892})}, "unsupported DNG: lossy-compressed raw data" + lossless},
        {{b.shorts(259, {52546}), b.shorts(52547, {2})}, "unsupported DNG: interleaved JPEG XL raw data" + lossless},
        {{b.shorts(259, {52546}), b.shorts(50975, {2})}, "unsupported DNG: interleaved JPEG XL raw data" + lossless},
        {{b.shorts(259, {52546}), b.shorts(258, {12})}, "unsupported DNG: 12-bit JPEG XL raw data" + lossless},
        {{b.shorts(259, {5})}, "unsupported DNG: compression 5"},
        {{b.longs(322, {0}), b.longs(323, {256})}, "unsupported DNG: tiles whose width is not a size"},
        {{b.longs(322, {70000})}, "unsupported DNG: tiles of 70000 \u00d7 32 pixels, more than the 65,535 pixels a side that Derodedo reads"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        RawFixture s = fixture();
        s.compression = c.compression;
        s.extraRaw = c.entries;
        // Built outside failureText on purpose: these files must parse, and the refusal must come
        // from layout(). A throw from the constructor would escape and fail the test.
        const DNGFile f(makeRawDNG(s));
        EXPECT_EQ(failureText([&] { (void)f.layout(); }), c.text);
    }
    // Without a JPEG XL decoder, JPEG XL raws are refused outright.
    DNGFile::decodeJXL = nullptr;
    // The hook is cleared while `jxl` is still in scope; its destructor merely sets null a second
    // time.
    RawFixture s = fixture();
    s.extraRaw = {b.shorts(259, {52546})};
    EXPECT_EQ(failureText([&] { (void)DNGFile(makeRawDNG(s)).layout(); }),
              "unsupported DNG: JPEG XL raw data" + lossless);

    // Strips with RowsPerStrip 0, and a raw image with neither table.
    RawFixture strips = fixture();
    strips.tileW = 0;
    // A zero strip height is refused, unlike one that is too large, which is cut to the image
    // height.
    strips.extraRaw = {b.longs(278, {0})};
    EXPECT_EQ(failureText([&] { (void)DNGFile(makeRawDNG(strips)).layout(); }), "unsupported DNG: strips whose height is not a size");
    TiffBuilder c;
    // The photometric value 32803 is enough for the parser to choose this directory, so it is
    // layout() that finds neither strips nor tiles and reports that there is no raw image. The
    // second directory lacks its height as well.
    c.setFirst(c.addIFD({c.shorts(262, {32803}), c.longs(256, {8}), c.longs(257, {8})}));
    EXPECT_EQ(failureText([&] { (void)DNGFile(c.build()).layout(); }), "no raw image in this DNG");
    TiffBuilder d;
    d.setFirst(d.addIFD({d.shorts(262, {32803}), d.longs(256, {8})}));
    EXPECT_EQ(failureText([&] { (void)DNGFile(d.build()).layout(); }), "no raw image in this DNG");
}

TEST(DNGRaw, TileRefusals) {
    const RawFixture base = fixture();
    const ByteVec good = makeRawDNG(base);
    const DNGFile f(good);
    const auto L = f.layout();
    // The 64x48 image in 32x32 tiles has a 2 by 2 grid, so the valid indices are 0 to 3. Indices
    // on both sides of that range get the same refusal, before any table is read out of bounds.
    EXPECT_EQ(failureText([&] { (void)f.tile(6, L); }), "unsupported DNG: tile 6 has no offset or byte count");
    EXPECT_EQ(failureText([&] { (void)f.tile(-1, L); }), "unsupported DNG: tile -1 has no offset or byte count");

    // Overwrites one LONG of a tile table in a copy, leaving `good` intact. `table.value` is the
    // file offset of the values, since four LONGs do not fit inside the entry itself; the bytes go
    // in little-endian, as the fixture is.
    auto patchTable = [&](const DNGFile::Entry& table, int index, std::uint32_t value) {
        ByteVec bytes = good;
        for (int i = 0; i < 4; ++i)
            bytes[static_cast<std::size_t>(table.value + 4 * index + i)] = static_cast<std::uint8_t>(value >> (8 * i));
        return bytes;
    };
    {
        // The new offset still lies within the file, ten bytes before its end. What fails is the
        // offset plus the byte count, so checking the offset alone would miss this.
        const DNGFile g(patchTable(L.offsets, 2, static_cast<std::uint32_t>(good.size() - 10)));
        EXPECT_EQ(failureText([&] { (void)g.samples(); }), "unsupported DNG: tile 2 lies past the end of the file");
    }
    {
        // A lossless tile of fewer samples than the tile: the refusal names both counts.
        RawFixture s = base;
        s.tileOverride = [](int t, const std::vector<std::uint16_t>&) -> std::optional<ByteVec> {
            if (t != 0) return std::nullopt;
            // 16 x 16 x 2 components makes 512 samples, where a 32x32 tile needs 1024. The stream
            // itself is valid, so the decoder accepts it and the count check has to refuse it.
            return LJ92::encode(std::vector<std::uint16_t>(512, 5), LJ92::Frame{16, 16, 2, 16});
        };
        EXPECT_EQ(failureText([&] { (void)DNGFile(makeRawDNG(s)).samples(); }),
                  "unsupported DNG: tile 0 holds 512 samples, expected 1024");
    }
    {
        // The table holds fewer values than the grid.
        TiffBuilder b;
        RawFixture s = base;
        // Three byte counts for four tiles.
        s.extraRaw = {b.longs(325, {1, 2, 3})};
        EXPECT_EQ(failureText([&] { (void)DNGFile(makeRawDNG(s)).samples(); }),
                  "unsupported DNG: tile table shorter than the image");
    }
    {
        // A lossless stream of more samples than its tile: the surplus is
        // dropped and the frame says what the stream held.
        RawFixture s = base;
        s.tileOverride = [](int t, const std::vector<std::uint16_t>& content) -> std::optional<ByteVec> {
            if (t != 1) return std::nullopt;
            std::vector<std::uint16_t> longer = content;
            // Adds eight rows of 32 to the 1024 samples of the tile: 1280 in all, which is the 32
            // x 40 of the frame. The filler 9 stands at the end, where it must be cut off.
            longer.resize(content.size() + 32 * 8, 9);
            return LJ92::encode(longer, LJ92::Frame{32, 40, 1, 16});
        };
        const DNGFile g(makeRawDNG(s));
        const auto out = g.samples();
        EXPECT_EQ(out.values, s.image);
        // The frame keeps the stream's own height of 40, not the tile's 32. The untouched tile 0
        // shows the folded form: 32 columns stored as 16 columns of two components.
        EXPECT_EQ(out.frames[1], (LJ92::Frame{32, 40, 1, 16}));
        EXPECT_EQ(out.frames[0], (LJ92::Frame{16, 32, 2, 16}));
    }
}

TEST(DNGRaw, HostileSizesAreRefusedBeforeAllocating) {
    // Headers that ask for gigabytes from a file of a few hundred bytes.
    TiffBuilder b;
    const int blob = b.addBlob(LJ92::encode(std::vector<std::uint16_t>(4, 1), LJ92::Frame{2, 2, 1, 16}));
    // 32768 x 32768 is exactly 2^30 pixels, so the layout limit lets it pass. At four samples a
    // pixel that is 2^32 samples, 8 GiB at 16 bits, claimed by a strip that codes four samples.
    // samples() must compare the claim with the file's size before it reserves the output.
    b.setFirst(b.addIFD({b.shorts(262, {32803}), b.longs(256, {32768}), b.longs(257, {32768}), b.shorts(259, {7}),
                         b.shorts(277, {4}), b.longs(273, {0}), b.blobOffsets(273, {blob}), b.blobCounts(279, {blob})}));
    const DNGFile f(b.build());
    EXPECT_EQ(failureText([&] { (void)f.samples(); }),
              "unsupported DNG: raw image of 32768 \u00d7 32768 pixels holds more samples than the file can");

    TiffBuilder c;
    const int blob2 = c.addBlob(ByteVec(16, 0));
    // Here the image is tiny and the tile is huge: both tile sides are at the permitted 65,535,
    // which at four samples a pixel asks for over 17 billion samples from a blob of 16 bytes.
    // Calling tile() directly shows that it checks its own size and does not rely on samples().
    c.setFirst(c.addIFD({c.shorts(262, {32803}), c.longs(256, {8}), c.longs(257, {8}), c.shorts(259, {1}),
                         c.longs(322, {65535}), c.longs(323, {65535}), c.shorts(277, {4}), c.blobOffsets(324, {blob2}),
                         c.blobCounts(325, {blob2})}));
    const DNGFile g(c.build());
    EXPECT_EQ(failureText([&] { (void)g.tile(0, g.layout()); }),
              "unsupported DNG: tile 0 holds more samples than the file can");
}

TEST(DNGRaw, Calibration) {
    TiffBuilder b;
    // RGGB, default crop origin (1, 0): columns shift by one.
    RawFixture s = fixture();
    // The active area lists top, left, bottom and right: 2, 2, 46, 62 is 44 rows by 60 columns.
    // The crop origin and size list the horizontal value first, so the crop starts one column in
    // and is 58 wide and 40 high.
    s.extraRaw = {b.rationals(50719, {{1, 1}, {0, 1}}), b.rationals(50720, {{58, 1}, {40, 1}}),
                  b.longs(50829, {2, 2, 46, 62}), b.longs(50714, {100, 110, 120, 130}), b.shorts(50713, {2, 2}),
                  b.rationals(50715, std::vector<std::pair<std::uint32_t, std::uint32_t>>(60, {1, 2})),
                  b.rationals(50716, {{3, 1}}), b.shorts(50712, {0, 10, 20})};
    const DNGFile f(makeRawDNG(s));
    const auto L = f.layout();
    const auto c = f.calibration(L);
    EXPECT_EQ(c.activeTop, 2);
    // The active left edge is 2 and the crop adds 1. The crop replaces the active area, so activeW
    // and activeH below are the crop's size, not 60 by 44.
    EXPECT_EQ(c.activeLeft, 3);
    EXPECT_EQ(c.activeW, 58);
    EXPECT_EQ(c.activeH, 40);
    EXPECT_EQ(c.originRow, 0);
    // The origin remembers how far the crop moved within the active area. Black patterns and
    // deltas are counted from the active area, so blackAt has to add this column back.
    EXPECT_EQ(c.originCol, 1);
    ASSERT_TRUE(c.cfa.has_value());
    // The sensor's rows are 0 1 and 1 2; starting one column later turns them into 1 0 and 2 1.
    EXPECT_EQ(*c.cfa, (std::vector<std::vector<int>>{{1, 0}, {2, 1}}));  // G R / B G
    EXPECT_EQ(c.blackRepeat.rows, 2);
    EXPECT_EQ(c.blackRepeat.cols, 2);
    // (0,0) is pattern (0,1) after the crop shift; plus delta H[1] and delta V[0].
    EXPECT_DOUBLE_EQ(c.blackAt(0, 0, 0, 1), 110 + 0.5 + 3);
    // Row 1, column 0 falls on pattern cell (1, 1), the fourth value, 130. The vertical delta list
    // has one entry, so row 1 gets none and only the horizontal 0.5 is added.
    EXPECT_DOUBLE_EQ(c.blackAt(1, 0, 0, 1), 130 + 0.5);
    EXPECT_DOUBLE_EQ(c.blackAt(1, 59, 0, 1), 120);  // delta H list is 60 long: column 60 has none
    // With no white level given, the largest 16-bit value stands in.
    EXPECT_EQ(c.white, std::vector<double>{65535});
    EXPECT_EQ(c.linearization, (std::vector<std::uint16_t>{0, 10, 20}));
    EXPECT_EQ(c.neutral, (std::vector<double>{1, 1, 1}));
    EXPECT_EQ(c.defaultCrop.w, 58);
    EXPECT_EQ(c.defaultCrop.h, 40);

    // A crop narrower than 16 is ignored; so is one outside the active area.
    for (const auto& sz : std::vector<std::pair<std::uint32_t, std::uint32_t>>{{15, 40}, {64, 40}}) {
        // The first size is one below the minimum of 16. The second is as wide as the image, but
        // from origin 1 it would end at column 65 of 64.
        RawFixture t = fixture();
        t.extraRaw = {b.rationals(50719, {{1, 1}, {0, 1}}), b.rationals(50720, {{sz.first, 1}, {sz.second, 1}})};
        const DNGFile g(makeRawDNG(t));
        const auto cg = g.calibration(g.layout());
        EXPECT_EQ(cg.activeW, 64);
        // The origin is dropped along with the size. Keeping it would shift the CFA pattern
        // although no crop took place.
        EXPECT_EQ(cg.originCol, 0);
        EXPECT_EQ(*cg.cfa, (std::vector<std::vector<int>>{{0, 1}, {1, 2}}));
    }

    // Three samples, one white level; black repeat (0, 2) falls back to (1, 1);
    // an empty linearization table is none; a pattern index past the black
    // list gives its last value.
    RawFixture rgb = fixture();
    rgb.samples = 3;
    rgb.image = grainImage(rgb.width, rgb.height, 3, 16, 2);
    rgb.extraRaw = {b.longs(50717, {4000}), b.shorts(50713, {0, 2}), b.raw(50712, 3, 0, {}),
                    b.longs(50714, {10, 20})};
    const DNGFile g(makeRawDNG(rgb));
    const auto cg = g.calibration(g.layout());
    EXPECT_FALSE(cg.cfa.has_value());
    // One level given for three samples is repeated, so that there is a white for each sample.
    EXPECT_EQ(cg.white, (std::vector<double>{4000, 4000, 4000}));
    EXPECT_EQ(cg.blackRepeat.rows, 1);
    EXPECT_EQ(cg.blackRepeat.cols, 1);
    EXPECT_FALSE(cg.linearization.has_value());
    // With a 1x1 repeat, sample 2 asks for index 2 of the list {10, 20}, which is past its end.
    EXPECT_DOUBLE_EQ(cg.blackAt(5, 5, 2, 3), 20);
    // An absent delta table is nullopt, not an empty list.
    EXPECT_FALSE(cg.blackDeltaH.has_value());
}

TEST(DNGRaw, CalibrationRefusals) {
    TiffBuilder b;
    // A 2x3 pattern needs six cells where the fixture has four, and a lone dimension gives no size
    // at all. In the 0x5 case the product 0 matches the empty pattern, so a count check alone
    // would pass it. The first active area ends at row 49 of 48; the second starts and ends at row
    // 10 and so has no height.
    const std::vector<std::pair<std::vector<TiffEntry>, std::string>> cases = {
        {{b.shorts(33421, {2, 3})}, "unsupported DNG: CFA image without a CFA pattern"},
        {{b.shorts(33421, {2})}, "unsupported DNG: CFA image without a CFA pattern"},
        {{b.bytes(50710, {0, 1, 3})}, "unsupported DNG: CFA colors other than red, green and blue"},
        {{b.bytes(50710, {0, 1, 2, 3})}, "unsupported DNG: CFA colors other than red, green and blue"},
        {{b.shorts(33421, {0, 5}), b.raw(33422, 1, 0, {})}, "unsupported DNG: empty CFA pattern"},
        {{b.shorts(50711, {2})}, "unsupported DNG: non-rectangular CFA layout"},
        {{b.longs(50829, {0, 0, 49, 64})}, "unsupported DNG: active area 0,0,49,64 outside the 64x48 raw image"},
        {{b.longs(50829, {10, 10, 10, 20})}, "unsupported DNG: active area 10,10,10,20 outside the 64x48 raw image"},
    };
    for (const auto& [entries, text] : cases) {
        SCOPED_TRACE(text);
        RawFixture s = fixture();
        s.extraRaw = entries;
        const DNGFile f(makeRawDNG(s));
        EXPECT_EQ(failureText([&] { (void)f.calibration(f.layout()); }), text);
    }
    // A CFA image without pattern tags at all.
    TiffBuilder c;
    // 8 x 8 samples of 16 bits fill exactly 128 bytes, so the image data is complete and it is the
    // missing pattern that gets refused.
    const int blob = c.addBlob(ByteVec(128, 0));
    c.setFirst(c.addIFD({c.shorts(262, {32803}), c.longs(256, {8}), c.longs(257, {8}), c.shorts(259, {1}),
                         c.blobOffsets(273, {blob}), c.blobCounts(279, {blob})}));
    const DNGFile f(c.build());
    EXPECT_EQ(failureText([&] { (void)f.calibration(f.layout()); }), "unsupported DNG: CFA image without a CFA pattern");
}

TEST(DNGRaw, JPEGXLTiles) {
    WithJXL jxl;
    RawFixture s = fixture();
    s.compression = 52546;
    // The fixture calls this encoder for the tile contents, so a test can swap in one that writes
    // something else.
    s.jxlEncode = encodeJXLFixture;
    const DNGFile f(makeRawDNG(s));
    const auto out = f.samples();
    EXPECT_EQ(out.values, s.image);
    // Frames belong to lossless JPEG streams, so a JPEG XL tile leaves its slot empty.
    EXPECT_FALSE(out.frames.front().has_value());

    // A decoded tile larger than the tile is clipped; a smaller one leaves zeros.
    RawFixture odd = fixture(32, 32);
    odd.compression = 52546;
    odd.tileW = odd.tileH = 32;
    // The image is a single 32x32 tile. The filler 7 takes up the eight surplus columns, so
    // copying with the wrong row stride or failing to clip would bring 7s into the output.
    odd.jxlEncode = [](int w, int h, int n, const std::vector<std::uint16_t>& v) {
        // 40 wide, 20 high: the first 32 columns of the first 20 rows.
        std::vector<std::uint16_t> big(40 * 20 * static_cast<std::size_t>(n), 7);
        for (int r = 0; r < 20; ++r)
            for (int x = 0; x < 32; ++x) big[static_cast<std::size_t>(r * 40 + x)] = v[static_cast<std::size_t>(r * w + x)];
        (void)h;
        return encodeJXLFixture(40, 20, n, big);
    };
    const DNGFile g(makeRawDNG(odd));
    const auto got = g.samples().values;
    // Rows 20 to 31 have no decoded data and must read as 0, without a refusal: unlike a short
    // lossless JPEG tile, a small JPEG XL tile is accepted.
    for (int r = 0; r < 32; ++r)
        for (int x = 0; x < 32; ++x)
            EXPECT_EQ(got[static_cast<std::size_t>(r * 32 + x)], r < 20 ? odd.image[static_cast<std::size_t>(r * 32 + x)] : 0);

    // A tile that is not JPEG XL at all.
    RawFixture junk = fixture();
    junk.compression = 52546;
    // The decoder answers with no image, and samples() turns that into a refusal that names the
    // tile.
    junk.jxlEncode = [](int, int, int, const std::vector<std::uint16_t>&) { return ByteVec{1, 2, 3, 4}; };
    EXPECT_EQ(failureText([&] { (void)DNGFile(makeRawDNG(junk)).samples(); }),
              "unsupported DNG: JPEG XL tile 0 could not be decoded");
    // 8-bit JPEG XL images are not raw data the decoder accepts.
    EXPECT_FALSE(decodeJXLTile(encodeJXLFixtureBits(8, 8, 1, std::vector<std::uint16_t>(64, 3), 8)).has_value());
    // Colour images keep three samples per pixel.
    std::vector<std::uint16_t> rgb = grainImage(9, 5, 3, 16, 3);
    const auto img = decodeJXLTile(encodeJXLFixture(9, 5, 3, rgb));
    // An ASSERT, because the lines below dereference the optional.
    ASSERT_TRUE(img.has_value());
    EXPECT_EQ(img->samples, 3);
    EXPECT_EQ(img->values, rgb);
}
