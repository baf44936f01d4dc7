/*
 * Pins down the byte layouts that EditsPayload reads and writes: hashed path keys, run-length
 * masks, half-precision probability planes and sparse pixel patches. The tests for the three blob
 * formats compare an encoder with hand-written bytes, then send its output back through the
 * matching decoder, then give the decoder input that is cut short, too long or contradictory.
 * Decoders report bad input through an empty optional, so a refusal is checked as a false or
 * nullopt result. Random data comes from generators with fixed seeds, so a failure repeats with
 * the same input.
 */
#include "imaging/EditsPayload.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>

namespace derodedo {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The key is the 64-bit FNV-1a hash of the path's bytes, written in hex. The bytes are hashed as
// they stand, so paths that differ only in letter case get different keys.
TEST(EditsPayloadKey, FnvOfThePathBytes) {
    EXPECT_EQ(EditsPayload::key(""), "cbf29ce484222325");  // the offset basis itself
    EXPECT_EQ(EditsPayload::key("a"), "af63dc4c8601ec8c");   // published FNV-1a 64 vector
    EXPECT_EQ(EditsPayload::key("foobar"), "85944171f73967e8");
    EXPECT_NE(EditsPayload::key("/scans/A.tif"), EditsPayload::key("/scans/a.tif"));
    const std::string k = EditsPayload::key("/x/é.tif");
    EXPECT_EQ(k.size(), 16u);
    EXPECT_EQ(k.find_first_not_of("0123456789abcdef"), std::string::npos);
}

// A run is one value byte and then its length as 32 bits, low byte first. Ten zeros become value
// 00 and length 0A 00 00 00.
TEST(EditsPayloadRle, EncodesRunsOfFiveBytes) {
    EXPECT_EQ(EditsPayload::rleEncode(Bytes(10, 0)), (Bytes{0x00, 0x0A, 0x00, 0x00, 0x00}));
    EXPECT_EQ(EditsPayload::rleEncode(Bytes{1, 1, 0}), (Bytes{1, 2, 0, 0, 0, 0, 1, 0, 0, 0}));
    EXPECT_TRUE(EditsPayload::rleEncode(Bytes{}).empty());
}

// Runs of every length near the encoder's word steps stay whole runs, each
// beginning anywhere in a word, and their bytes count by value.
TEST(EditsPayloadRle, RunsStayWholeAtAnyLengthAndOffset) {
    Bytes mask, want;
    std::int64_t ones = 0;
    std::uint8_t v = 0;
    // Run starts are the running sums 0, 1, 3, 6, 10, 15, 21, 28, which modulo 8 are 0, 1, 3, 6,
    // 2, 7, 5, 4. The first eight runs therefore already begin at every offset of an 8-byte word.
    for (std::uint32_t len = 1; len <= 41; ++len) {
        // Values cycle 1, 2, 0, so neighbouring runs always differ and none can merge with the
        // next.
        v = static_cast<std::uint8_t>(v == 0 ? 1 : v == 1 ? 2 : 0);
        mask.insert(mask.end(), len, v);
        want.push_back(v);
        for (int k = 0; k < 4; ++k) want.push_back(static_cast<std::uint8_t>(len >> (8 * k)));
        // rleCount adds up pixels, not runs. Value 1 gets the lengths 1, 4, 7 up to 40, which
        // makes 287 from 14 runs.
        if (v == 1) ones += len;
    }
    const auto runs = EditsPayload::rleEncode(mask);
    EXPECT_EQ(runs, want);
    EXPECT_EQ(EditsPayload::rleCount(runs, 1), ones);
    EXPECT_EQ(EditsPayload::rleCount(runs, 0) + EditsPayload::rleCount(runs, 1) + EditsPayload::rleCount(runs, 2),
              static_cast<std::int64_t>(mask.size()));
}

TEST(EditsPayloadRle, DecodesOnlyTheExactCount) {
    const Bytes runs{1, 2, 0, 0, 0, 0, 1, 0, 0, 0};
    // The run lengths have to add up to exactly the requested count, and a negative count is
    // refused even with valid data. The last row claims 4294967295 pixels where 3 are wanted, so
    // the length must be held against the room left before anything is written.
    struct Case {
        Bytes data;
        std::int64_t count;
        std::optional<Bytes> want;
    } cases[] = {
        {runs, 3, Bytes{1, 1, 0}},
        {runs, 4, std::nullopt},  // underfills
        {runs, 2, std::nullopt},  // overruns
        {runs, -1, std::nullopt},
        {{}, 0, Bytes{}},
        {{}, 1, std::nullopt},
        {{7, 0, 0, 0, 0}, 0, Bytes{}},  // a run of length 0 is allowed
        {{9, 0xFF, 0xFF, 0xFF, 0xFF}, 3, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(EditsPayload::rleDecode(c.data, c.count), c.want);
    // One to four bytes after the last run cannot form a 5-byte record. They are ignored, not
    // treated as damage.
    for (int extra = 1; extra <= 4; ++extra) {
        Bytes padded = runs;
        padded.insert(padded.end(), static_cast<std::size_t>(extra), 0xAB);
        EXPECT_EQ(EditsPayload::rleDecode(padded, 3), (Bytes{1, 1, 0}));
    }
}

TEST(EditsPayloadRle, RoundTripsAMaskByteExact) {
    std::mt19937 rng(7);
    Bytes mask(50'000);
    // A byte repeats its predecessor except at about one position in 97, which gives long runs
    // with sudden breaks. Position 0 has no predecessor and copies itself, a zero from the
    // vector's constructor.
    for (std::size_t i = 0; i < mask.size(); ++i) mask[i] = (rng() % 97 == 0) ? static_cast<std::uint8_t>(rng()) : mask[i ? i - 1 : 0];
    auto data = EditsPayload::rleEncode(mask);
    auto back = EditsPayload::rleDecode(data, static_cast<std::int64_t>(mask.size()));
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, mask);
    // Encoding the decoded mask again must give identical bytes, so the same mask has one stored
    // form.
    EXPECT_EQ(EditsPayload::rleEncode(*back), data);
}

TEST(EditsPayloadProb, LayoutAndHalfPrecision) {
    const std::vector<float> two{0.0f, 1.0f};
    auto data = EditsPayload::probEncode(two, 2, 1);
    // Two 64-bit sizes, width and then height, take 16 bytes, and two half floats of 2 bytes bring
    // the total to 20. The half for 1.0 is 0x3C00, stored low byte first.
    ASSERT_EQ(data.size(), 20u);
    EXPECT_EQ(data[0], 2);
    EXPECT_EQ(data[8], 1);
    EXPECT_EQ((Bytes(data.end() - 4, data.end())), (Bytes{0x00, 0x00, 0x00, 0x3C}));
    // A 1 × 2 plane has the same number of values as 2 × 1, so only comparing the stored sizes
    // with the requested ones can refuse this.
    EXPECT_FALSE(EditsPayload::probDecode(data, 1, 2));
    EXPECT_EQ(EditsPayload::probDecode(data, 2, 1), two);

    auto tenth = EditsPayload::probDecode(EditsPayload::probEncode(std::vector<float>{0.1f}, 1, 1), 1, 1);
    ASSERT_TRUE(tenth);
    // The half nearest to 0.1 is 1638/16384, which a float holds exactly, so plain equality works
    // here.
    EXPECT_EQ((*tenth)[0], 0.0999755859375f);
}

TEST(EditsPayloadProb, RefusesDamagedBlobs) {
    auto good = EditsPayload::probEncode(std::vector<float>(6, 0.5f), 3, 2);
    // The full blob has 16 + 6 × 2 = 28 bytes. Every shorter prefix must be refused, from the
    // empty one through cut headers to the one that lacks a single byte.
    for (std::size_t n = 0; n < good.size(); ++n)
        EXPECT_FALSE(EditsPayload::probDecode(Bytes(good.begin(), good.begin() + static_cast<long>(n)), 3, 2)) << n;
    Bytes longer = good;
    longer.push_back(0);
    EXPECT_FALSE(EditsPayload::probDecode(longer, 3, 2));
    Bytes huge = good;
    std::uint64_t w = std::uint64_t(1) << 63;  // too large for a signed size
    std::memcpy(huge.data(), &w, 8);
    // The width word now holds 2^63, which turns negative if read as signed. Neither a negative
    // request nor the largest signed one may match it.
    EXPECT_FALSE(EditsPayload::probDecode(huge, -1, 2));
    EXPECT_FALSE(EditsPayload::probDecode(huge, std::numeric_limits<std::int64_t>::max(), 2));
    // Sizes whose product overflows do not pass the length check.
    std::uint64_t big = std::uint64_t(1) << 62;
    std::memcpy(huge.data(), &big, 8);
    std::memcpy(huge.data() + 8, &big, 8);
    // Here the request agrees with the header, so the size comparison cannot catch it. In 64 bits
    // 2^62 × 2^62 wraps to 0, and the arithmetic itself has to notice.
    EXPECT_FALSE(EditsPayload::probDecode(huge, std::int64_t(1) << 62, std::int64_t(1) << 62));
}

TEST(EditsPayloadProb, ShortListIsPaddedSoTheBlobStaysReadable) {
    auto data = EditsPayload::probEncode(std::vector<float>{1.0f}, 2, 2);
    EXPECT_EQ(EditsPayload::probDecode(data, 2, 2), (std::vector<float>{1.0f, 0, 0, 0}));
    // A negative width leaves just the 16-byte header, with no values behind it.
    EXPECT_EQ(EditsPayload::probEncode({}, -3, 5).size(), 16u);
}

// The vector path (8 values at a time) and the scalar tail must give the same
// bytes for every input, specials included.
TEST(EditsPayloadProb, VectorAndScalarConversionsAgree) {
    // The values sit at the edges of the half format. 65504 is its largest finite value, and 65520
    // is the tie that rounds up to infinity while 65519.99 still rounds down. 5.96e-08 is the
    // smallest subnormal, 2.9802322e-08 is half of that and ties to zero, and its neighbour lies
    // just above the tie. 6.1035156e-05 is the smallest normal value.
    std::vector<float> values = {0.0f, -0.0f, 1.0f, 65504.0f, 65519.99f, 65520.0f, 1e9f, -1e9f,
                                 std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
                                 std::numeric_limits<float>::quiet_NaN(), 5.9604645e-08f, 2.9802322e-08f,
                                 2.98023259e-08f, 6.1035156e-05f, 6.1e-05f, 0.33333334f, 1e-10f};
    std::mt19937 rng(42);
    // Random bit patterns, unlike random numbers, spread over all exponents and also yield NaNs
    // and subnormals.
    for (int i = 0; i < 20000; ++i) values.push_back(std::bit_cast<float>(static_cast<std::uint32_t>(rng())));
    for (float v : values) {
        float eight[8];
        std::fill(std::begin(eight), std::end(eight), v);
        std::uint16_t viaVector[8], viaScalar[1];
        EditsPayload::floatsToHalves(eight, viaVector, 8);
        EditsPayload::floatsToHalves(&v, viaScalar, 1);
        ASSERT_EQ(viaVector[0], viaScalar[0]) << std::bit_cast<std::uint32_t>(v);
    }
    for (std::uint32_t h = 0; h < 65536; ++h) {
        std::uint16_t eight[8];
        std::fill(std::begin(eight), std::end(eight), static_cast<std::uint16_t>(h));
        float viaVector[8], viaScalar[1];
        EditsPayload::halvesToFloats(eight, viaVector, 8);
        EditsPayload::halvesToFloats(eight, viaScalar, 1);
        // Comparing the bits lets NaNs take part, since a NaN never equals itself as a float.
        ASSERT_EQ(std::bit_cast<std::uint32_t>(viaVector[0]), std::bit_cast<std::uint32_t>(viaScalar[0])) << h;
        // Every non-NaN half survives the trip through single precision.
        if ((h & 0x7C00) != 0x7C00 || (h & 0x3FF) == 0) {
            // The condition lets the infinities 0x7C00 and 0xFC00 through, whose mantissa is zero,
            // and leaves out the NaNs.
            std::uint16_t back;
            EditsPayload::floatsToHalves(viaScalar, &back, 1);
            ASSERT_EQ(back, h);
        }
    }
}

TEST(EditsPayloadPatch, LayoutOfBothDepths) {
    RepairPixelPatch p;
    p.p8 = {{3, 10, 20, 30}};
    p.p16 = {{258, 0x0102, 0x0304, 0xFFFF}};
    // A blob starts with the depth byte and two 32-bit sizes, 9 bytes in all. A record is a 32-bit
    // index with three channels, so 7 bytes at depth 8 and 10 at depth 16. The flag picks which
    // list is written, and the other one is left out.
    EXPECT_EQ(EditsPayload::encodePatch(p, false, 4, 4),
              (Bytes{8, 4, 0, 0, 0, 4, 0, 0, 0, 3, 0, 0, 0, 10, 20, 30}));
    EXPECT_EQ(EditsPayload::encodePatch(p, true, 300, 2),
              (Bytes{16, 0x2C, 1, 0, 0, 2, 0, 0, 0, 2, 1, 0, 0, 2, 1, 4, 3, 0xFF, 0xFF}));
    EXPECT_EQ(EditsPayload::encodePatch(RepairPixelPatch{}, true, 1, 1).size(), 9u);
    EXPECT_TRUE(RepairPixelPatch{}.isEmpty());
    EXPECT_FALSE(p.isEmpty());
}

TEST(EditsPayloadPatch, DecodeTable) {
    RepairPixelPatch p;
    p.p8 = {{3, 1, 2, 3}, {20, 4, 5, 6}};
    auto blob = EditsPayload::encodePatch(p, false, 4, 4);
    auto d = EditsPayload::decodePatch(blob);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->width, 4);
    EXPECT_EQ(d->height, 4);
    ASSERT_EQ(d->patch.p8.size(), 1u);  // index 20 lies outside 4 × 4
    EXPECT_EQ(d->patch.p8[0], (RepairPixelPatch::Entry8{3, 1, 2, 3}));

    // Only the depth bytes 8 and 16 occur in accepted blobs; 12 is refused. The next blob is one
    // byte short of the 9-byte header, while a bare header is a valid empty patch.
    EXPECT_FALSE(EditsPayload::decodePatch(Bytes{12, 0, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_FALSE(EditsPayload::decodePatch(Bytes{8, 0, 0, 0, 0, 0, 0, 0}));
    auto empty = EditsPayload::decodePatch(Bytes{16, 5, 0, 0, 0, 6, 0, 0, 0});
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->patch.isEmpty());
    EXPECT_EQ(empty->width, 5);
    EXPECT_EQ(empty->height, 6);

    // A partial record at the end is ignored; a zero size lifts the index limit.
    Bytes partial = EditsPayload::encodePatch(p, false, 0, 4);
    partial.push_back(9);
    auto loose = EditsPayload::decodePatch(partial);
    ASSERT_TRUE(loose);
    // With width 0 there is no pixel count to check against, so index 20 stays this time and only
    // the stray byte is dropped.
    EXPECT_EQ(loose->patch.p8.size(), 2u);
}

TEST(EditsPayloadPatch, RoundTripIsByteExactAndPrefixesNeverCrash) {
    std::mt19937 rng(3);
    RepairPixelPatch p8, p16;
    for (int i = 0; i < 500; ++i) {
        // Indices stay below 6000 = 100 × 60, so the decoder drops none. Some may repeat, and the
        // equality below needs repeats and order to be kept.
        p8.p8.push_back({static_cast<std::int64_t>(rng() % 6000), std::uint8_t(rng()), std::uint8_t(rng()), std::uint8_t(rng())});
        p16.p16.push_back({static_cast<std::int64_t>(rng() % 6000), std::uint16_t(rng()), std::uint16_t(rng()), std::uint16_t(rng())});
    }
    for (auto [patch, deep] : {std::pair{p8, false}, std::pair{p16, true}}) {
        auto blob = EditsPayload::encodePatch(patch, deep, 100, 60);
        auto d = EditsPayload::decodePatch(blob);
        ASSERT_TRUE(d);
        EXPECT_EQ(d->patch, patch);
        EXPECT_EQ(EditsPayload::encodePatch(d->patch, deep, d->width, d->height), blob);
        // The result does not matter here. The decoder just has to return for a prefix that ends
        // anywhere inside the header or a record.
        for (std::size_t n = 0; n < blob.size(); n += 3) EditsPayload::decodePatch(std::span(blob.data(), n));
    }
}

TEST(EditsPayloadPatch, EntriesThatDoNotFitAreLeftOut) {
    RepairPixelPatch p;
    p.p8 = {{-1, 1, 1, 1}, {std::int64_t(1) << 32, 2, 2, 2}, {5, 3, 3, 3}};
    // Sizes are clamped to 32 bits, so -4 becomes 0 and 2^40 becomes 0xFFFFFFFF. Indices are not
    // clamped: -1 and 2^32 would name a different pixel, so those entries are dropped and one
    // 7-byte record remains.
    auto blob = EditsPayload::encodePatch(p, false, -4, std::int64_t(1) << 40);
    EXPECT_EQ(blob.size(), 9u + 7u);
    auto d = EditsPayload::decodePatch(blob);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->width, 0);
    EXPECT_EQ(d->height, 0xFFFFFFFFll);
    ASSERT_EQ(d->patch.p8.size(), 1u);
    EXPECT_EQ(d->patch.p8[0].index, 5);
}

}  // namespace
}  // namespace derodedo
