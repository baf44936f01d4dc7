/*
 * Checks how DNGFile parses a TIFF structure: which headers it refuses, which directory it takes
 * as the raw image, how typed values are read, which preview it picks and how it loads from disk.
 * TiffBuilder hands out ids for the blobs and directories added to it; later entries refer to
 * those ids, setFirst() names IFD0 and build() produces the bytes. Tests that need damage parse a
 * good file first, patch the bytes at the offsets its entries report, and parse again. A broken
 * header throws a Failure whose kind is compared, whereas a value out of range reads as empty.
 */
#include "imaging/dng/DNGFile.h"

#include "TestSupport.h"
#include "platform/DustError.h"
#include "imaging/dng/TiffBuilder.h"

#include <gtest/gtest.h>

#include <fstream>

using namespace derodedo;
using namespace derodedo::testing;
using K = DNGFile::Failure::Kind;

namespace {

// Nothing but the constructor runs here, so the kinds returned are those of parsing.
K failureOf(const ByteVec& bytes) {
    try {
        DNGFile f(bytes);
    } catch (const DNGFile::Failure& e) {
        return e.kind();
    }
    // Reaching this point means that the file was accepted. The failure is recorded without
    // stopping the test, and the value returned next merely satisfies the signature.
    ADD_FAILURE() << "parsed";
    return K::unsupported;
}

// A raw directory with nothing but what makes it raw.
std::vector<TiffEntry> cfaDir(const TiffBuilder& b, std::uint32_t subfile = 0) {
    // Photometric 32803 marks CFA data; a subfile value of 1 marks a reduced-resolution image.
    // There is no size and no strip or tile table, which is enough to choose a directory but not
    // to lay out an image.
    return {b.longs(254, {subfile}), b.shorts(262, {32803})};
}

}  // namespace

TEST(DNGReader, RefusesWhatIsNotATiff) {
    RawFixture s;
    s.image = grainImage(s.width, s.height, 1, 16);
    const ByteVec good = makeRawDNG(s);
    // Overwrites bytes in a copy of the good file and keeps its length, so each case differs by
    // its patch alone.
    auto with = [&](std::size_t at, std::initializer_list<std::uint8_t> bytes) {
        ByteVec v = good;
        std::copy(bytes.begin(), bytes.end(), v.begin() + static_cast<std::ptrdiff_t>(at));
        return v;
    };
    // Eight bytes hold the complete header, but the directory it points to is gone.
    EXPECT_EQ(failureOf(ByteVec(good.begin(), good.begin() + 8)), K::notTIFF);
    EXPECT_EQ(failureOf(with(0, {'I', 'M'})), K::notTIFF);
    EXPECT_EQ(failureOf(with(0, {'M', 'M'})), K::notTIFF);  // magic now reads 0x2A00
    EXPECT_EQ(failureOf(with(2, {43, 0})), K::notTIFF);      // BigTIFF
    EXPECT_EQ(failureOf(with(4, {0, 0, 0, 0})), K::notTIFF);  // IFD0 at 0
    // Little-endian 0x7FFFFFF0, far past the end of the file.
    EXPECT_EQ(failureOf(with(4, {0xF0, 0xFF, 0xFF, 0x7F})), K::notTIFF);
    // IFD0 whose entry table runs past the end.
    ByteVec cut = good;
    // Bytes 4 to 7 of the header hold the offset of IFD0.
    const std::size_t ifd0 = static_cast<std::size_t>(DNGFile::read(good, 4, 4, true));
    // Twenty bytes cover the 2-byte entry count, one entry of 12 bytes and half of the second.
    cut.resize(ifd0 + 20);
    EXPECT_EQ(failureOf(cut), K::notTIFF);
}

TEST(DNGReader, ChoosesTheRawDirectory) {
    TiffBuilder b;
    // IFD0 is itself the raw image and still lists a SubIFD.
    const int sub = b.addIFD({b.longs(254, {1}), b.shorts(262, {32803})});
    b.setFirst(b.addIFD({b.shorts(262, {32803}), b.ifdOffsets(330, {sub})}));
    const DNGFile a(b.build());
    // IFD0 wins when it is raw itself. Its SubIFD is still parsed and listed, hence two
    // directories.
    EXPECT_EQ(a.raw().offset, a.ifd0().offset);
    EXPECT_EQ(a.ifds().size(), 2u);

    // A reduced-resolution CFA SubIFD is passed over for the next one; a
    // SubIFD offset past the end is dropped.
    TiffBuilder c;
    const int reduced = c.addIFD(cfaDir(c, 1));
    const int linear = c.addIFD({c.shorts(262, {34892})});
    const int ifd0 = c.addIFD({c.shorts(262, {2}), c.ifdOffsets(330, {reduced, linear})});
    c.setFirst(ifd0);
    ByteVec bytes = c.build();
    DNGFile two(bytes);
    EXPECT_EQ(two.ifds().size(), 3u);
    // The list starts with IFD0 and continues in the order of the SubIFDs table, so index 2 is the
    // linear directory.
    EXPECT_EQ(two.raw().offset, two.ifds()[2].offset);
    // Point the first SubIFD past the end.
    const auto e = *two.ifd0()[330];
    // Two offsets take 8 bytes and do not fit in the entry, so `value` is the place of the table
    // and its first four bytes are the first SubIFD's offset.
    const auto at = static_cast<std::size_t>(e.value);
    // The four bytes make 0x0000FFF0 = 65520, beyond this small file. The damaged offset is
    // dropped without a refusal, and the linear directory moves up to index 1.
    bytes[at] = 0xF0;
    bytes[at + 1] = 0xFF;
    bytes[at + 2] = 0xFF;
    bytes[at + 3] = 0x00;
    DNGFile skipped(bytes);
    EXPECT_EQ(skipped.ifds().size(), 2u);
    EXPECT_EQ(skipped.raw().offset, skipped.ifds()[1].offset);

    // A raw image reachable only through the next chain is not found.
    TiffBuilder d;
    const int chained = d.addIFD(cfaDir(d));
    const int first = d.addIFD({d.shorts(262, {2})});
    d.setNext(first, chained);
    d.setFirst(first);
    EXPECT_EQ(failureOf(d.build()), K::noRawImage);
}

TEST(DNGReader, TypedValues) {
    // Both byte orders must give the same values, so the raw entries below are spelled out for
    // each.
    for (bool little : {true, false}) {
        SCOPED_TRACE(little ? "II" : "MM");
        TiffBuilder b(little);
        ByteVec f32(4), f64(8);
        {
            const float fv = 1.5f;
            const double dv = -2.25;
            std::uint32_t fb;
            std::uint64_t db;
            std::memcpy(&fb, &fv, 4);
            std::memcpy(&db, &dv, 8);
            // Shifting the bit pattern gives the wanted byte order whatever the host's own: byte 0
            // takes the lowest bits for "II" and the highest for "MM".
            for (int i = 0; i < 4; ++i) f32[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(fb >> (8 * (little ? i : 3 - i)));
            for (int i = 0; i < 8; ++i) f64[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(db >> (8 * (little ? i : 7 - i)));
        }
        // -3 as a 32-bit two's complement number is 0xFFFFFFFD. It serves both as a signed LONG
        // and as the numerator of the signed rational -3/2.
        const ByteVec negative3 = little ? ByteVec{0xFD, 0xFF, 0xFF, 0xFF} : ByteVec{0xFF, 0xFF, 0xFF, 0xFD};
        const ByteVec two = little ? ByteVec{2, 0, 0, 0} : ByteVec{0, 0, 0, 2};
        ByteVec srational = negative3;
        srational.insert(srational.end(), two.begin(), two.end());
        b.setFirst(b.addIFD({
            b.shorts(262, {32803}),
            b.shorts(1000, {7, 9}),
            b.shorts(1001, {1, 2, 3}),
            b.rationals(1002, {{5, 0}, {3, 4}}),
            b.raw(1003, 10, 1, srational),
            b.raw(1004, 11, 1, f32),
            b.raw(1005, 12, 1, f64),
            b.raw(1006, 6, 2, {0xFF, 0x05}),
            b.raw(1007, 8, 1, little ? ByteVec{0xFE, 0xFF} : ByteVec{0xFF, 0xFE}),
            b.raw(1008, 9, 1, negative3),
            b.raw(1009, 2, 5, {'a', 'b', 'c', 'd', 'e'}),                 // no terminating zero
            b.raw(1010, 2, 8, {'o', 'k', 0, 'x', 'y', 'z', 0, 0}),
            b.raw(1011, 2, 6, {'a', 0xC3, 0x28, 'b', 0xE2, 0x82}),      // invalid UTF-8
        }));
        const DNGFile f(b.build());
        const auto& d = f.ifd0();
        // An entry is a 2-byte tag, a 2-byte type, a 4-byte count and then four bytes for the
        // value. Two SHORTs fill those four exactly; three need 6 bytes and are stored elsewhere.
        EXPECT_EQ(d[1000]->value, d[1000]->at + 8);  // two SHORTs fit inline
        EXPECT_NE(d[1001]->value, d[1001]->at + 8);  // three do not
        EXPECT_EQ(f.ints(*d[1000]), (std::vector<std::int64_t>{7, 9}));
        EXPECT_EQ(f.ints(*d[1001]), (std::vector<std::int64_t>{1, 2, 3}));
        // 5/0 reads as 0, not as infinity, so a zero denominator cannot spread through later
        // arithmetic.
        EXPECT_EQ(f.doubles(*d[1002]), (std::vector<double>{0.0, 0.75}));
        EXPECT_EQ(f.doubles(*d[1003]), (std::vector<double>{-1.5}));
        EXPECT_EQ(f.doubles(*d[1004]), (std::vector<double>{1.5}));
        EXPECT_EQ(f.doubles(*d[1005]), (std::vector<double>{-2.25}));
        EXPECT_EQ(f.ints(*d[1006]), (std::vector<std::int64_t>{-1, 5}));
        EXPECT_EQ(f.ints(*d[1007]), (std::vector<std::int64_t>{-2}));
        EXPECT_EQ(f.ints(*d[1008]), (std::vector<std::int64_t>{-3}));
        EXPECT_EQ(f.doubles(*d[1001]), (std::vector<double>{1, 2, 3}));
        EXPECT_EQ(f.string(1009), "abcde");
        // The text ends at the first zero, so "xyz" after it is left out although the count covers
        // it.
        EXPECT_EQ(f.string(1010, &d), "ok");
        // 0xC3 wants a continuation byte and 0x28 is not one, so 0xC3 becomes U+FFFD and the "("
        // survives. The cut-off pair 0xE2 0x82 at the end becomes one replacement character, not
        // two.
        EXPECT_EQ(f.string(1011), "a\xEF\xBF\xBD(b\xEF\xBF\xBD");
        EXPECT_FALSE(f.string(999).has_value());
        EXPECT_EQ(f.bytes(*d[1000]).size(), 4u);
        EXPECT_FALSE(d[999].has_value());
    }
}

TEST(DNGReader, ValuesPastTheEndReadEmpty) {
    TiffBuilder b;
    b.setFirst(b.addIFD({b.shorts(262, {32803}), b.longs(1000, {1, 2, 3})}));
    ByteVec bytes = b.build();
    const DNGFile whole(bytes);
    const auto e = *whole.ifd0()[1000];
    // Move the value so that its last byte lies one past the end.
    const auto newValue = static_cast<std::uint32_t>(bytes.size() - 11);
    for (int i = 0; i < 4; ++i) bytes[static_cast<std::size_t>(e.at + 8 + i)] = static_cast<std::uint8_t>(newValue >> (8 * i));
    const DNGFile f(bytes);
    const auto moved = *f.ifd0()[1000];
    EXPECT_TRUE(f.ints(moved).empty());
    EXPECT_TRUE(f.doubles(moved).empty());
    EXPECT_TRUE(f.bytes(moved).empty());
    // The position is valid but the second byte is not. Like a negative position or a width of
    // zero, this reads as 0 instead of throwing.
    EXPECT_EQ(DNGFile::read(bytes, static_cast<std::int64_t>(bytes.size()) - 1, 2, true), 0);
    EXPECT_EQ(DNGFile::read(bytes, -1, 2, true), 0);
    EXPECT_EQ(DNGFile::read(bytes, 0, 0, true), 0);
}

TEST(DNGReader, PicksTheWidestJPEGPreview) {
    // A start marker, one byte that tells the blobs apart, and an end marker: enough to be
    // recognised as a JPEG without any image in it.
    auto jpeg = [](std::uint8_t tag) { return ByteVec{0xFF, 0xD8, 0xFF, tag, 0xFF, 0xD9}; };
    TiffBuilder b;
    const int small = b.addBlob(jpeg(1));
    const int big = b.addBlob(jpeg(2));
    const int sameWidth = b.addBlob(jpeg(3));
    const int notJpeg = b.addBlob(ByteVec{0x00, 0xD8, 0xFF, 4, 0, 0});
    // Places the JPEG either in a strip (tags 273 and 279) or behind the older pair of tags 513
    // and 514, since previews are found through both.
    auto preview = [&](int blob, std::uint32_t width, bool strips) {
        std::vector<TiffEntry> e = {b.longs(254, {1}), b.longs(256, {width}), b.shorts(259, {7}), b.shorts(262, {6})};
        if (strips) {
            e.push_back(b.blobOffsets(273, {blob}));
            e.push_back(b.blobCounts(279, {blob}));
        } else {
            e.push_back(b.blobOffsets(513, {blob}));
            e.push_back(b.blobCounts(514, {blob}));
        }
        return b.addIFD(e);
    };
    const int p1 = preview(small, 256, true);
    const int p2 = preview(big, 1024, false);
    const int p3 = preview(sameWidth, 1024, true);
    const int p4 = preview(notJpeg, 4096, true);
    const int raw = b.addIFD(cfaDir(b));
    b.setFirst(b.addIFD({b.shorts(262, {2}), b.ifdOffsets(330, {p1, p2, p3, p4, raw})}));
    const DNGFile f(b.build());
    // The 4096-wide candidate does not start with a JPEG marker and is passed over. Of the two
    // that are 1024 wide, the first one listed wins.
    EXPECT_EQ(f.previewJPEG(), jpeg(2));

    TiffBuilder none;
    none.setFirst(none.addIFD(cfaDir(none)));
    EXPECT_FALSE(DNGFile(none.build()).previewJPEG().has_value());
}

TEST(DNGReader, OpenReadsTheFileIntoMemory) {
    TempDir dir;
    RawFixture s;
    s.image = grainImage(s.width, s.height, 1, 16);
    const ByteVec bytes = makeRawDNG(s);
    const auto path = dir / "scan.dng";
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // the file is opened for reading.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    const DNGFile f = DNGFile::open(path);
    // The value keeps its own copy: the file may change under it.
    scratchRemove(path);
    EXPECT_EQ(f.data(), bytes);
    EXPECT_EQ(f.samples().values, s.image);
    EXPECT_THROW(DNGFile::open(dir / "missing.dng"), DustError);
    // A directory is refused with the same error type as a missing file.
    EXPECT_THROW(DNGFile::open(dir.path()), DustError);
}

TEST(DNGReader, ManyRepeatedSubIFDsAreBounded) {
    // A SubIFDs table naming one big directory a million times parses quickly
    // and within bounded memory.
    TiffBuilder b;
    std::vector<TiffEntry> bigDir = cfaDir(b);
    // 60,002 entries stay below the 65,535 that a 16-bit entry count can express.
    for (int t = 2000; t < 2000 + 60000; ++t) bigDir.push_back(b.shorts(t, {1}));
    const int big = b.addIFD(bigDir);
    // Parsed afresh for each mention, the directory would come to about 12 billion entries.
    std::vector<int> ids(200000, big);
    b.setFirst(b.addIFD({b.shorts(262, {2}), b.ifdOffsets(330, ids)}));
    const DNGFile f(b.build());
    std::size_t total = 0;
    for (const auto& d : f.ifds()) total += d.entries.size();
    // The bound leaves room for about 18 copies of the big directory, so repeats may be parsed
    // again but not without limit.
    EXPECT_LE(total, 1'100'000u);
    // Whatever gets cut, the first SubIFD must survive, because it is the raw image.
    EXPECT_EQ(f.raw().offset, f.ifds()[1].offset);
}
