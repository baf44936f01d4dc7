/*
 * Checks the undo record from its bytes up to its place in a DNG: the encoded layout, what the
 * decoder refuses, how a second repair merges with the first, and how sections of private data are
 * added and removed. Most tests encode one small sample record, then damage the bytes or place
 * them in a container. The last test puts that encoding into generated DNGs, either as tag 65117
 * or inside tag 50740, and looks it up again.
 */
#include "rawdng/RawUndo.h"

#include "imaging/dng/TiffBuilder.h"

#include <gtest/gtest.h>

using namespace derodedo;
using namespace derodedo::testing;
using RawUndo::Bytes;

namespace {

Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

RawUndo::Record sample() {
    RawUndo::Record r;
    r.rawID = Bytes(16, 0xA5);
    r.digest = Bytes(16, 0x3C);
    r.sampleCount = 1000;
    // A gap counts the samples skipped since the previous index, so neighbours give 0 and 300
    // gives 300 - 2 - 1 = 297, the one gap here that needs two bytes.
    r.indices = {0, 1, 2, 300};
    r.values = {10, 20, 30, 65535};
    return r;
}

// The first IFD of a small DNG carrying the given private entries.
DNGFile withPrivate(std::optional<Bytes> tag65117, std::optional<Bytes> tag50740) {
    RawFixture s;
    s.width = 16;
    s.height = 16;
    s.tileW = s.tileH = 16;
    s.image = grainImage(16, 16, 1, 16, 3);
    TiffBuilder b;
    if (tag65117) s.extraIFD0.push_back(b.bytes(65117, *tag65117, 7));
    if (tag50740) s.extraIFD0.push_back(b.bytes(50740, *tag50740, 1));
    return DNGFile(makeRawDNG(s));
}

}  // namespace

TEST(RawUndo, EncodesTheHeadGapsAndValuesByteForByte) {
    const Bytes enc = RawUndo::encode(sample());
    // The zero byte is added as a char because it would end the literal. The signature is 8 + 1 +
    // 8 = 17 bytes, the offset later tests build on.
    Bytes expected = text(std::string("Derodedo") + '\0' + "RAWUNDO1");
    expected.push_back(16);
    expected.insert(expected.end(), 16, 0xA5);
    expected.push_back(16);
    expected.insert(expected.end(), 16, 0x3C);
    // Two little-endian 32-bit numbers: the sample count 1000 = 0x03E8, then the 4 changed
    // samples.
    for (std::uint8_t b : {0xE8, 0x03, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00}) expected.push_back(b);
    // Gaps 0, 0, 0 and 297 = 0x29 + 0x02 * 128.
    for (std::uint8_t b : {0x00, 0x00, 0x00, 0xA9, 0x02}) expected.push_back(b);
    for (std::uint8_t b : {10, 0, 20, 0, 30, 0, 0xFF, 0xFF}) expected.push_back(b);
    EXPECT_EQ(enc, expected);
    EXPECT_EQ(RawUndo::decode(enc), sample());
}

TEST(RawUndo, AnEmptyRecordRoundTrips) {
    RawUndo::Record r;
    r.sampleCount = 7;
    const Bytes enc = RawUndo::encode(r);
    // The signature, a zero length byte for each empty id, and the two 32-bit counts.
    EXPECT_EQ(enc.size(), 17u + 2 + 8);
    EXPECT_EQ(RawUndo::decode(enc), r);
}

TEST(RawUndo, MalformedDataDecodesToNothing) {
    const Bytes enc = RawUndo::encode(sample());
    Bytes longer = enc;
    longer.push_back(0);
    EXPECT_FALSE(RawUndo::decode(longer));
    for (std::size_t n = 0; n < enc.size(); ++n)
        EXPECT_FALSE(RawUndo::decode(std::span<const std::uint8_t>(enc.data(), n))) << "cut at " << n;

    // One changed sample whose gap takes six bytes.
    RawUndo::Record one;
    one.sampleCount = 100;
    Bytes six = RawUndo::encode(one);
    six[17 + 2 + 4] = 1;  // N = 1
    // The six bytes add up to a gap of 0, which would be in range, so it is the length of the gap
    // that has to be refused.
    for (std::uint8_t b : {0x80, 0x80, 0x80, 0x80, 0x80, 0x00, 0x01, 0x00}) six.push_back(b);
    EXPECT_FALSE(RawUndo::decode(six));

    // An index past the sample count, and a count past the sample count.
    RawUndo::Record past = sample();
    // Valid indices now end at 299, so 300 is the first one outside.
    past.sampleCount = 300;
    EXPECT_FALSE(RawUndo::decode(RawUndo::encode(past)));
    Bytes many = RawUndo::encode(RawUndo::Record{{}, {}, 2, {}, {}});
    many[17 + 2 + 4] = 3;
    EXPECT_FALSE(RawUndo::decode(many));
}

TEST(RawUndo, ASecondRepairKeepsOneRecordToTheFirstOriginal) {
    const std::vector<std::uint16_t> first{1, 2, 3, 4, 5};
    std::vector<std::uint16_t> once = first;
    once[1] = 20;
    once[3] = 40;
    const RawUndo::Record r1 = RawUndo::record(first, once, Bytes(16, 1), Bytes(16, 2));
    EXPECT_EQ(r1.indices, (std::vector<std::int64_t>{1, 3}));

    std::vector<std::uint16_t> twice = once;
    twice[3] = 4;   // back to its first value
    twice[4] = 50;  // newly changed
    // Sample 1 keeps its first value 2 from r1, sample 3 drops out because it is back at 4, and
    // sample 4 takes 5 from `once`. The new ids are ignored in favour of r1's.
    const RawUndo::Record r2 = RawUndo::record(once, r1, twice, Bytes(16, 9), Bytes(16, 8));
    EXPECT_EQ(r2.indices, (std::vector<std::int64_t>{1, 4}));
    EXPECT_EQ(r2.values, (std::vector<std::uint16_t>{2, 5}));
    EXPECT_EQ(r2.rawID, Bytes(16, 1));
    EXPECT_EQ(r2.digest, Bytes(16, 2));

    std::vector<std::uint16_t> back = twice;
    EXPECT_EQ(RawUndo::apply(r2, back), r2.indices);
    EXPECT_EQ(back, first);
    // Four samples against a count of five: nothing is written, though index 1 would fit.
    std::vector<std::uint16_t> shorter(4, 0);
    EXPECT_TRUE(RawUndo::apply(r2, shorter).empty());
    EXPECT_EQ(shorter, std::vector<std::uint16_t>(4, 0));
}

TEST(RawUndo, PrivateDataSections) {
    const Bytes r = text("abc");  // odd length: padded
    Bytes expected = RawUndo::adobe();
    for (char c : std::string("VlMn")) expected.push_back(static_cast<std::uint8_t>(c));
    // The length is big-endian and leaves out the padding byte.
    for (std::uint8_t b : {0, 0, 0, 3}) expected.push_back(b);
    expected.insert(expected.end(), r.begin(), r.end());
    expected.push_back(0);
    EXPECT_EQ(RawUndo::privateData(std::nullopt, r), expected);

    const Bytes other = RawUndo::container({{text("MakN"), text("maker notes")}});
    const Bytes both = RawUndo::container({{text("MakN"), text("maker notes")}, {text("VlMn"), r}});
    EXPECT_EQ(RawUndo::privateData(other, r), both);
    EXPECT_EQ(RawUndo::privateData(both, std::nullopt), other);
    EXPECT_EQ(RawUndo::privateData(RawUndo::container({{text("VlMn"), r}}), std::nullopt), Bytes{});
    EXPECT_FALSE(RawUndo::privateData(Bytes(20, 0x42), r));

    Bytes runsPast = other;
    // The low byte of the length, after a 6-byte prefix and a 4-byte key: 11 becomes 200.
    runsPast[6 + 4 + 3] = 200;
    EXPECT_FALSE(RawUndo::sections(runsPast));
    // A section header takes 8 bytes, so up to 7 stray ones cannot start another section.
    for (int extra = 1; extra <= 7; ++extra) {
        Bytes trailing = other;
        trailing.insert(trailing.end(), static_cast<std::size_t>(extra), 0x11);
        ASSERT_TRUE(RawUndo::sections(trailing)) << extra;
        EXPECT_EQ(RawUndo::sections(trailing)->size(), 1u);
    }
}

TEST(RawUndo, FindsTheRecordAndTellsWhereItLives) {
    const Bytes enc = RawUndo::encode(sample());
    const DNGFile onlyTag = withPrivate(enc, std::nullopt);
    EXPECT_EQ(RawUndo::find(onlyTag), sample());
    EXPECT_FALSE(RawUndo::survivesLightroom(onlyTag));

    const DNGFile inBlock = withPrivate(std::nullopt, RawUndo::privateData(std::nullopt, enc));
    EXPECT_EQ(RawUndo::find(inBlock), sample());
    EXPECT_TRUE(RawUndo::survivesLightroom(inBlock));

    const DNGFile none = withPrivate(std::nullopt, Bytes(20, 0x42));
    EXPECT_FALSE(RawUndo::find(none));
    // With no record to lose the answer is also true, so true does not prove that a record exists.
    EXPECT_TRUE(RawUndo::survivesLightroom(none));
}
