// Damaged and hostile DNGs: each gives the layer's own refusal or a sound
// reading, never a crash, an out-of-range read or a huge allocation.

#include "imaging/dng/DNGFile.h"

#include "imaging/dng/TiffBuilder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

using namespace derodedo;
using namespace derodedo::testing;

namespace {

// The bytes are copied in the host's own order, so they match the fixture only on a little-endian
// host.
ByteVec f64(double v) {
    ByteVec b(8);
    std::memcpy(b.data(), &v, 8);  // the fixtures are little-endian
    return b;
}

}  // namespace

// Each case edits a fixture that otherwise reads well, then compares one string: the summary its
// reading returns, or the text of the refusal. That lets a single loop cover damage that must be
// refused and damage that must be ignored.
TEST(DNGHostile, EachInputGivesACleanAnswer) {
    TiffBuilder b;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Type 12 is the TIFF DOUBLE, eight bytes each, so the count of 2 has to agree with the 16
    // bytes joined here.
    auto twoDoubles = [&](int tag, double a, double c) {
        ByteVec v = f64(a);
        const ByteVec w = f64(c);
        v.insert(v.end(), w.begin(), w.end());
        return b.raw(tag, 12, 2, v);
    };
    struct Case {
        const char* name;
        std::function<void(RawFixture&)> edit;
        // Runs the reading and returns what to compare; throws on refusal.
        std::function<std::string(const DNGFile&)> read;
        std::string expected;
    };
    // Decodes the whole image and drops the values: "ok" means no more than that nothing was
    // thrown.
    auto samplesOK = [](const DNGFile& f) {
        (void)f.samples();
        return std::string("ok");
    };
    // Sums up the active size and the black level at row 7, column 9. With the list {5, 6}, a
    // repeat reduced to 1x1 would pick the first value, 5, so the expected 6 shows that the huge
    // repeat is not treated that way.
    auto calib = [](const DNGFile& f) {
        const auto c = f.calibration(f.layout());
        return std::to_string(c.activeW) + "x" + std::to_string(c.activeH) + " black " +
               std::to_string(static_cast<int>(c.blackAt(7, 9, 0, 1)));
    };
    const std::vector<Case> cases = {
        {"over-subscribed Huffman table in a tile",
         [](RawFixture& s) {
             // The table segment declares 0x16 = 22 bytes: 2 for the length, 1 for the table id,
             // 16 code counts and 3 symbols. Its first count claims three codes of one bit, where
             // only two can exist. Tiles other than 3 return nullopt and keep their normal
             // encoding.
             s.tileOverride = [](int t, const std::vector<std::uint16_t>&) -> std::optional<ByteVec> {
                 if (t != 3) return std::nullopt;
                 ByteVec j = {0xFF, 0xD8, 0xFF, 0xC4, 0x00, 0x16, 0x00, 3};
                 j.resize(j.size() + 15, 0);
                 j.insert(j.end(), {0, 1, 2});
                 return j;
             };
         },
         samplesOK, "lossless JPEG Huffman code is invalid"},
        {"tile stream that is not lossless JPEG",
         [](RawFixture& s) {
             s.tileOverride = [](int t, const std::vector<std::uint16_t>&) -> std::optional<ByteVec> {
                 return t == 2 ? std::optional<ByteVec>(ByteVec(40, 0x11)) : std::nullopt;
             };
         },
         samplesOK, "not a lossless JPEG stream"},
        {"negative strip byte count",
         [&](RawFixture& s) {
             s.tileW = 0;
             s.compression = 1;
             // Type 9 is a signed LONG, so 0xFFFFFFFB reads as -5. A check of offset plus count
             // against the file size alone would let it through.
             s.extraRaw = {b.longs(279, {0xFFFFFFFBu}, 9)};
         },
         samplesOK, "unsupported DNG: tile 0 lies past the end of the file"},
        {"tile table whose values lie past the end",
         [&](RawFixture& s) {
             TiffEntry e = b.longs(324, {1, 2, 3, 4, 5, 6});
             // The count is raised after the entry is built, so the data stays six values long. At
             // 4 bytes each, 0x40000000 values make 2^32 bytes, which wraps to 0 in 32-bit
             // arithmetic.
             e.count = 0x40000000;
             s.extraRaw = {e};
         },
         samplesOK, "unsupported DNG: tile table shorter than the image"},
        {"CFA pattern dimensions whose product overflows",
         [&](RawFixture& s) { s.extraRaw = {b.longs(33421, {0xFFFFFFFFu, 0xFFFFFFFFu})}; }, calib,
         "unsupported DNG: CFA image without a CFA pattern"},
        {"CFA pattern far larger than any sensor's",
         [&](RawFixture& s) { s.extraRaw = {b.longs(33421, {300, 1}), b.bytes(33422, ByteVec(300, 1))}; }, calib,
         "unsupported DNG: CFA pattern of 300x1"},
        {"black level table of millions of values",
         [&](RawFixture& s) { s.extraRaw = {b.bytes(50714, ByteVec(2'000'000, 1))}; }, calib,
         "unsupported DNG: black levels of 2000000 values"},
        {"huge black repeat", [&](RawFixture& s) { s.extraRaw = {b.longs(50713, {0xFFFFFFFFu, 0xFFFFFFFFu}), b.longs(50714, {5, 6})}; },
         calib, "64x48 black 6"},
        {"crop origin not a number",
         [&](RawFixture& s) { s.extraRaw = {twoDoubles(50719, nan, 0), twoDoubles(50720, 20, 20)}; }, calib, "64x48 black 0"},
        {"crop size beyond any integer",
         [&](RawFixture& s) { s.extraRaw = {twoDoubles(50719, 0, 0), twoDoubles(50720, 1e300, 20)}; }, calib, "64x48 black 0"},
        {"crop with negative origin", [&](RawFixture& s) { s.extraRaw = {twoDoubles(50719, -4, 0), twoDoubles(50720, 20, 20)}; },
         calib, "64x48 black 0"},
        {"empty linearization table", [&](RawFixture& s) { s.extraRaw = {b.raw(50712, 3, 0, {})}; },
         [](const DNGFile& f) { return std::string(f.calibration(f.layout()).linearization ? "table" : "none"); }, "none"},
        {"linearization table past the end",
         [&](RawFixture& s) {
             TiffEntry e = b.shorts(50712, {1, 2, 3});
             // Here 0x7FFFFFFF SHORTs would take almost 4 GiB. The table reads as empty, and an
             // empty table counts as none rather than as a refusal.
             e.count = 0x7FFFFFFF;
             s.extraRaw = {e};
         },
         [](const DNGFile& f) { return std::string(f.calibration(f.layout()).linearization ? "table" : "none"); }, "none"},
        {"SubIFDs naming IFD0 itself",
         [&](RawFixture& s) {
             // With the raw image in IFD0, following the SubIFDs leads back to the directory that
             // lists them, so parsing has to end by itself and still find the image.
             s.rawInSubIFD = false;
             s.extraRaw = {b.ifdOffsets(330, {0, 0, 0})};  // the only directory is IFD0
         },
         samplesOK, "ok"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RawFixture s;
        // The image is set before the edit runs, so that an edit may replace it.
        s.image = grainImage(s.width, s.height, 1, 16, 3);
        c.edit(s);
        std::string got;
        try {
            // Parsing stands inside the try as well, since a refusal may come from the constructor
            // or from the reading. Exceptions other than the two Failure types, such as a failed
            // allocation, escape and fail the test.
            const DNGFile f(makeRawDNG(s));
            got = c.read(f);
        } catch (const DNGFile::Failure& e) {
            got = e.what();
        } catch (const LJ92::Failure& e) {
            got = e.what();
        }
        EXPECT_EQ(got, c.expected);
    }
}
