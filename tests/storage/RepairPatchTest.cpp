/*
 * Checks how a repair becomes a patch and a patch becomes a picture again: the digest of a scan,
 * the diff between scan and repair, laying a patch on an image, and the store-backed calls built
 * on these. The helpers make small scans in 8-bit or 16-bit form, and many tests run both depths
 * because each has its own entry list (p8 or p16). Diff yields entries of pixel index and new
 * colour, composite lays them down and hands back an undo patch, and compose combines scan, repair
 * and ledger. Random pictures use fixed seeds, so each run sees the same pixels.
 */
#include "StoreTestSupport.h"
#include "storage/RepairPatch.h"
#include "storage/SessionStore.h"

#include <cstring>
#include <random>

namespace derodedo {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Words = std::vector<std::uint16_t>;

// The buffer is not checked against the size, which lets the digest test pass a 7x5 scan without
// pixels.
ScanImage scan8(std::size_t w, std::size_t h, Bytes rgba) {
    ScanImage s;
    s.width = w;
    s.height = h;
    s.rgba = std::make_shared<const Bytes>(std::move(rgba));
    s.colorSpace = gfx::ColorSpace::sRGB();
    return s;
}

ScanImage scan16(std::size_t w, std::size_t h, Words rgba16) {
    Bytes eight(rgba16.size());
    // The 8-bit copy keeps the high byte of each sample, so 0x0304 becomes 3. It has to be built
    // before the words are moved into the scan below.
    for (std::size_t i = 0; i < rgba16.size(); ++i) eight[i] = static_cast<std::uint8_t>(rgba16[i] >> 8);
    ScanImage s = scan8(w, h, std::move(eight));
    s.rgba16 = std::make_shared<const Words>(std::move(rgba16));
    return s;
}

// An opaque test picture with varied pixels.
ScanImage noisyScan(std::size_t w, std::size_t h, bool deep, unsigned seed = 1) {
    std::mt19937 rng(seed);
    if (deep) {
        Words px(4 * w * h);
        // Dividing and multiplying by 257 gives samples whose two bytes are equal: 1000 becomes 3
        // * 257 = 771, or 0x0303. The high byte then holds the whole value, so the 8-bit copy
        // loses nothing. Every fourth sample is alpha and stays opaque.
        for (std::size_t i = 0; i < px.size(); ++i) px[i] = (i % 4 == 3) ? 65535 : static_cast<std::uint16_t>(rng() % 65536 / 257 * 257);
        return scan16(w, h, std::move(px));
    }
    Bytes px(4 * w * h);
    for (std::size_t i = 0; i < px.size(); ++i) px[i] = (i % 4 == 3) ? 255 : static_cast<std::uint8_t>(rng());
    return scan8(w, h, std::move(px));
}

TEST(RepairPatchDigest, KnownVectors) {
    EXPECT_EQ(RepairPatch::pixelDigest(scan8(7, 5, {})), "cbf29ce484222325-7x5");
    EXPECT_EQ(RepairPatch::pixelDigest(scan8(2, 1, {1, 2, 3, 4, 5, 6, 7, 8})), "1b77592c63f194a1-2x1");
    EXPECT_EQ(RepairPatch::pixelDigest(scan8(1, 1, {1, 2, 3, 4})), "3e8fa655f88e7881-1x1");
    EXPECT_EQ(RepairPatch::pixelDigest(scan16(1, 1, {0x0102, 0x0304, 0x0506, 0xffff})), "993eaaef6c394280-1x1");
    // Only the last alpha byte differs here, so the digest does cover alpha, unlike the diff. The
    // next line shows that the hash part depends on the bytes alone: the same eight bytes as 1x2
    // change only the size suffix.
    EXPECT_NE(RepairPatch::pixelDigest(scan8(2, 1, {1, 2, 3, 4, 5, 6, 7, 9})), "1b77592c63f194a1-2x1");
    EXPECT_EQ(RepairPatch::pixelDigest(scan8(1, 2, {1, 2, 3, 4, 5, 6, 7, 8})), "1b77592c63f194a1-1x2");
}

TEST(RepairPatchDiff, BuffersCompareColourOnly) {
    ScanImage s = scan8(2, 1, {10, 20, 30, 255, 40, 50, 60, 255});
    Bytes alphaOnly{10, 20, 30, 0, 40, 50, 60, 7};
    auto d = RepairPatch::diff(s, alphaOnly, nullptr);
    ASSERT_TRUE(d);
    EXPECT_TRUE(d->patch.isEmpty());
    EXPECT_FALSE(d->deep);
    Bytes changed{10, 20, 30, 255, 41, 50, 60, 255};
    d = RepairPatch::diff(s, changed, nullptr);
    ASSERT_TRUE(d);
    // Only red changed, from 40 to 41, yet the entry carries the pixel's full new colour.
    EXPECT_EQ(d->patch.p8, (std::vector<RepairPixelPatch::Entry8>{{1, 41, 50, 60}}));
    // Four bytes can't cover a two-pixel scan, so there is no diff at all, which is different from
    // an empty one.
    EXPECT_FALSE(RepairPatch::diff(s, Bytes(4), nullptr));

    ScanImage deep = scan16(1, 1, {1, 2, 3, 65535});
    // A 16-bit scan needs 16-bit repaired words; the 8-bit buffer alone is not enough.
    EXPECT_FALSE(RepairPatch::diff(deep, Bytes(4), nullptr));
    Words repaired{1, 2, 4, 65535};
    // The zeroed 8-bit buffer differs from the scan's copy, but the entries come from the words,
    // where only blue went from 3 to 4.
    d = RepairPatch::diff(deep, Bytes(4), &repaired);
    ASSERT_TRUE(d);
    EXPECT_TRUE(d->deep);
    EXPECT_EQ(d->patch.p16, (std::vector<RepairPixelPatch::Entry16>{{0, 1, 2, 4}}));
}

// A repair in the scan's own layout is compared where it lies, band by band:
// padded rows, changes on both sides of the bands' seams, and the finds in
// pixel order, as the packed buffers' diff gives them.
TEST(RepairPatchDiff, APictureReadInPlaceDiffsAsItsBuffers) {
    const std::size_t w = 5, h = 140, bpr = w * 8 + 16;  // three bands of rows
    ScanImage s = noisyScan(w, h, true, 9);
    Words repaired = *s.rgba16;
    // With five pixels to a row, 319 ends row 63, 320 starts row 64 and 642 lies in row 128; 0 and
    // 699 are the picture's first and last pixels. The i % 3 below spreads the changes over red,
    // green and blue, and the XOR changes a sample whatever its value.
    for (std::size_t i : std::vector<std::size_t>{0, 5 * 63 + 4, 5 * 64, 5 * 128 + 2, w * h - 1})
        repaired[4 * i + (i % 3)] ^= 0x0101;
    repaired[4 * 7 + 3] = 3;  // alpha alone is no change
    // The filler marks the 16 spare bytes at the end of each 56-byte row. Reading them as pixels
    // would give false changes and shift the later indices.
    Bytes bytes(bpr * h, 0xEE);
    for (std::size_t y = 0; y < h; ++y) std::memcpy(&bytes[y * bpr], &repaired[4 * y * w], w * 8);
    auto image = gfx::Image::copying(w, h, bpr, {16, 64, gfx::AlphaInfo::premultipliedLast, gfx::ByteOrder::little16},
                                     gfx::ColorSpace::sRGB(), bytes.data(), bytes.size());
    ASSERT_TRUE(image);
    auto inPlace = RepairPatch::diff(s, image);
    // The byte buffer only needs the right length, because a deep scan is compared by its words.
    auto buffers = RepairPatch::diff(s, Bytes(s.rgba->size()), &repaired);
    ASSERT_TRUE(inPlace && buffers);
    EXPECT_TRUE(inPlace->deep);
    ASSERT_EQ(inPlace->patch.p16.size(), 5u);
    EXPECT_EQ(inPlace->patch.p16, buffers->patch.p16);
    EXPECT_EQ(inPlace->patch.p16.back().index, static_cast<std::int64_t>(w * h - 1));
}

TEST(RepairPatchComposite, UndoPatchRestoresThePicture) {
    for (bool deep : {false, true}) {
        // Twenty pixels, so the valid indices are 0 to 19, and the patches below add one index
        // just outside each end.
        ScanImage s = noisyScan(5, 4, deep);
        gfx::ImageRef base = deep ? ScanImage::makeCGImage16(*s.rgba16, 5, 4, s.colorSpace)
                                  : ScanImage::makeCGImage(*s.rgba, 5, 4, s.colorSpace);
        ASSERT_TRUE(base);
        RepairPixelPatch p;
        if (deep)
            p.p16 = {{-1, 1, 1, 1}, {3, 100, 200, 300}, {19, 7, 8, 9}, {20, 5, 5, 5}};
        else
            p.p8 = {{-1, 1, 1, 1}, {3, 100, 200, 30}, {19, 7, 8, 9}, {20, 5, 5, 5}};
        auto laid = RepairPatch::composite(base, p);
        ASSERT_TRUE(laid);
        EXPECT_EQ(deep ? laid->undo.p16.size() : laid->undo.p8.size(), 2u);  // -1 and 20 skipped
        // The undo patch holds the colours that were there before, so laying it on the patched
        // image must give back the scan's exact samples.
        auto restored = RepairPatch::composite(laid->image, laid->undo);
        ASSERT_TRUE(restored);
        ScanImage back = ScanImage::from(restored->image);
        if (deep) {
            ASSERT_TRUE(back.rgba16);
            EXPECT_EQ(*back.rgba16, *s.rgba16);
        } else {
            EXPECT_EQ(*back.rgba, *s.rgba);
        }
        // Reads single channels of pixel 3: sample 14 is its blue in the deep case, sample 13 its
        // green in the 8-bit case.
        ScanImage patched = ScanImage::from(laid->image);
        if (deep)
            EXPECT_EQ((*patched.rgba16)[4 * 3 + 2], 300);
        else
            EXPECT_EQ((*patched.rgba)[4 * 3 + 1], 200);
    }
    // An empty patch on this one-pixel picture gives no result, whereas compose below returns the
    // plain scan when both patches are empty.
    EXPECT_FALSE(RepairPatch::composite(ScanImage::makeCGImage(Bytes(4, 255), 1, 1), RepairPixelPatch{}));
}

// A picture already in the composite's own layout is copied, not drawn:
// padded rows must come out packed and otherwise unchanged.
TEST(RepairPatchComposite, APaddedPictureInTheSameLayoutKeepsEveryPixel) {
    const std::size_t w = 3, h = 70, bpr = w * 8 + 24;  // more rows than one copying band
    std::vector<std::uint8_t> bytes(bpr * h, 0xEE);
    std::mt19937 rng(5);
    for (std::size_t y = 0; y < h; ++y)
        for (std::size_t x = 0; x < w; ++x) {
            // These samples use all 16 bits, not just multiples of 257, so a detour through 8 bits
            // would show up as a mismatch.
            std::uint16_t px[4] = {static_cast<std::uint16_t>(rng()), static_cast<std::uint16_t>(rng()),
                                   static_cast<std::uint16_t>(rng()), 65535};
            std::memcpy(&bytes[y * bpr + x * 8], px, 8);
        }
    auto image = gfx::Image::copying(w, h, bpr, {16, 64, gfx::AlphaInfo::premultipliedLast, gfx::ByteOrder::little16},
                                     gfx::ColorSpace::sRGB(), bytes.data(), bytes.size());
    ASSERT_TRUE(image);
    RepairPixelPatch p;
    // Pixel 200 is row 66, column 2, thus byte 66 * 48 + 16 = 3184 of the padded source. It lies
    // in the rows beyond the first copying band.
    p.p16 = {{200, 1, 2, 3}};
    auto laid = RepairPatch::composite(image, p);
    ASSERT_TRUE(laid);
    ScanImage out = ScanImage::from(laid->image);
    ASSERT_TRUE(out.rgba16);
    for (std::size_t i = 0; i < w * h; ++i) {
        std::uint16_t want[4];
        std::memcpy(want, &bytes[(i / w) * bpr + (i % w) * 8], 8);
        if (i == 200) want[0] = 1, want[1] = 2, want[2] = 3;
        for (int c = 0; c < 4; ++c) ASSERT_EQ((*out.rgba16)[i * 4 + c], want[c]) << i << " " << c;
    }
    ASSERT_EQ(laid->undo.p16.size(), 1u);
    // The undo colour is checked against the source bytes, which the patch must not have replaced
    // before it was recorded.
    std::uint16_t was[4];
    std::memcpy(was, &bytes[(200 / w) * bpr + (200 % w) * 8], 8);
    EXPECT_EQ(laid->undo.p16[0].r, was[0]);
}

TEST(RepairPatchCompose, LedgerWinsOverTheRepair) {
    ScanImage s = noisyScan(4, 4, false);
    RepairPixelPatch repair, ledger;
    // Pixel 5 is in both patches and must end up with the ledger's 9; pixel 0 is only in the
    // repair, and pixel 6 in neither.
    repair.p8 = {{0, 1, 1, 1}, {5, 2, 2, 2}};
    ledger.p8 = {{5, 9, 9, 9}};
    auto image = RepairPatch::compose(s, repair, ledger);
    ASSERT_TRUE(image);
    ScanImage out = ScanImage::from(image);
    EXPECT_EQ((*out.rgba)[0], 1);
    EXPECT_EQ((*out.rgba)[4 * 5], 9);
    EXPECT_EQ((*out.rgba)[4 * 6], (*s.rgba)[4 * 6]);
    auto plain = RepairPatch::compose(s, RepairPixelPatch{}, RepairPixelPatch{});
    ASSERT_TRUE(plain);
    EXPECT_EQ(*ScanImage::from(plain).rgba, *s.rgba);
}

class RepairPatchStore : public testing::StoreTest {};

TEST_F(RepairPatchStore, WriteThenComposedGivesTheRepairBack) {
    for (bool deep : {false, true}) {
        ScanImage s = noisyScan(6, 5, deep, deep ? 5 : 6);
        RepairPixelPatch fix;
        if (deep)
            fix.p16 = {{7, 1000, 2000, 3000}, {29, 0, 0, 0}};
        else
            fix.p8 = {{7, 10, 20, 30}, {29, 0, 0, 0}};
        // Composing with an empty ledger makes the repaired picture that write then has to diff
        // back to the same two entries.
        auto cleaned = RepairPatch::compose(s, fix, RepairPixelPatch{});
        ASSERT_TRUE(cleaned);
        const std::string key = SessionStore::key(deep ? "/deep.tif" : "/flat.tif");
        // The scan is passed in, so the path is not needed. The count is 2 because both patched
        // pixels differ from the noise underneath them.
        auto n = RepairPatch::write(&s, "/unused.tif", cleaned, key, "frame");
        ASSERT_TRUE(n);
        EXPECT_EQ(*n, 2);
        auto c = RepairPatch::composed(s, key, RepairPixelPatch{}, "frame");
        ASSERT_EQ(c.kind, RepairPatch::Composed::Kind::image);
        ScanImage back = ScanImage::from(c.image);
        ScanImage want = ScanImage::from(cleaned);
        if (deep)
            EXPECT_EQ(*back.rgba16, *want.rgba16);
        else
            EXPECT_EQ(*back.rgba, *want.rgba);
    }
}

TEST_F(RepairPatchStore, ComposedOutcomes) {
    ScanImage s = noisyScan(3, 2, false);
    const std::string key = SessionStore::key("/x.tif");
    EXPECT_EQ(RepairPatch::composed(s, key, {}, "x").kind, RepairPatch::Composed::Kind::missing);
    EXPECT_FALSE(RepairPatch::compose(s, key, {}, "x"));
    // Saved as 2x3 for a 3x2 scan. Both have six pixels, so comparing pixel counts would not
    // notice; width and height must each match.
    ASSERT_TRUE(SessionStore::saveRepairPatch(RepairPixelPatch{}, false, key, 2, 3));
    auto c = RepairPatch::composed(s, key, {}, "x");
    // The width and height reported with this outcome are those of the saved patch, not of the
    // scan.
    EXPECT_EQ(c.kind, RepairPatch::Composed::Kind::otherSize);
    EXPECT_EQ(c.width, 2);
    EXPECT_EQ(c.height, 3);
    // An empty diff is saved too and composes to the plain scan.
    ASSERT_TRUE(SessionStore::saveRepairPatch(RepairPixelPatch{}, false, key, 3, 2));
    auto plain = RepairPatch::compose(s, key, {}, "x");
    ASSERT_TRUE(plain);
    EXPECT_EQ(*ScanImage::from(plain).rgba, *s.rgba);
}

TEST_F(RepairPatchStore, DiffOfPicturesChecksSizeAndDepth) {
    ScanImage deep = noisyScan(4, 4, true);
    ScanImage flat = noisyScan(4, 4, false);
    auto eightBit = ScanImage::makeCGImage(*flat.rgba, 4, 4);
    EXPECT_FALSE(RepairPatch::diff(deep, eightBit));  // 16-bit scan, 8-bit repair
    EXPECT_FALSE(RepairPatch::diff(flat, ScanImage::makeCGImage(Bytes(4 * 12, 255), 4, 3)));
    EXPECT_FALSE(RepairPatch::write(&flat, "/unused.tif", ScanImage::makeCGImage(Bytes(4 * 12, 255), 4, 3),
                                    SessionStore::key("/f.tif"), "f"));
    // Without a scan in memory the path is used instead, and a scan that can't be read makes the
    // write fail.
    EXPECT_FALSE(RepairPatch::write(nullptr, store / "no-such-scan.tif", eightBit, SessionStore::key("/f.tif"), "f"));

    // A repair that changes 30 % of the pixels is still returned.
    Bytes changed = *flat.rgba;
    // Flips the top bit of red in pixels 0 to 4, which changes them whatever they held: 5 of 16
    // pixels, or 31 %.
    for (std::size_t i = 0; i < 5; ++i) changed[4 * i] ^= 0x80;
    auto d = RepairPatch::diff(flat, ScanImage::makeCGImage(changed, 4, 4));
    ASSERT_TRUE(d);
    EXPECT_EQ(d->patch.p8.size(), 5u);

    auto staged = RepairPatch::stage(&flat, "/unused.tif", ScanImage::makeCGImage(changed, 4, 4),
                                     SessionStore::key("/f.tif"), "f");
    ASSERT_TRUE(staged);
    // The pair is the staged file's path and the number of changed pixels.
    EXPECT_EQ(staged->second, 5);
    EXPECT_TRUE(std::filesystem::exists(staged->first));
}

}  // namespace
}  // namespace derodedo
