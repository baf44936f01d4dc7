/*
 * Exercises the LJ92 lossless JPEG codec from three sides: its encoder against its own decoder,
 * its decoder against streams built by refEncode, and its decoder against damaged or
 * hand-assembled bytes. Images come from noise, which spreads samples over the whole range, or
 * from grainImage, which gives gradients with grain; both depend only on their arguments, so a
 * failing case repeats exactly. The tests share no state and can run in any order. Bad input has
 * to end in an LJ92::Failure, whose kind and, for some cases, exact text are compared.
 */
#include "imaging/dng/LJ92.h"

#include "imaging/dng/LJ92Reference.h"
#include "imaging/dng/TiffBuilder.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <variant>

using namespace derodedo;
using namespace derodedo::testing;

namespace {

// The modulus is a power of two, so each sample is the low `bits` bits of a generator word: 12
// bits gives rng() % 4096, with 0 to 4095 equally likely. The standard fixes the sequence of
// std::mt19937, so a seed means the same image on every platform.
std::vector<std::uint16_t> noise(std::size_t n, int bits, std::uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<std::uint16_t> v(n);
    const int maxv = (1 << bits) - 1;
    for (auto& x : v) x = static_cast<std::uint16_t>(rng() % static_cast<std::uint32_t>(maxv + 1));
    return v;
}

// Passes only when fn throws an LJ92::Failure of the given kind. An empty text skips the message
// check, so a caller can pin the kind alone. Other exception types are not caught here and reach
// the test framework, which reports them as failures.
void expectFailure(const std::function<void()>& fn, LJ92::Failure::Kind kind, const std::string& text = {}) {
    try {
        fn();
        ADD_FAILURE() << "no failure";
    } catch (const LJ92::Failure& f) {
        EXPECT_EQ(f.kind(), kind) << f.what();
        if (!text.empty()) {
            EXPECT_EQ(std::string(f.what()), text);
        }
    }
}

}  // namespace

TEST(LJ92, ProductEncoderRoundTripsEveryShape) {
    struct Case {
        int w, h, comps, bits;
    };
    // The shapes sit at the edges: a single sample, one column, one row, odd widths, one to four
    // components, and precisions from 1 to 16 bits.
    const Case cases[] = {
        {1, 1, 1, 16},  {17, 5, 1, 16}, {64, 32, 2, 16}, {31, 9, 3, 12}, {16, 16, 4, 14}, {40, 3, 1, 8},
        {7, 40, 2, 10}, {1, 30, 3, 16}, {30, 1, 4, 8},   {128, 64, 2, 1}, {33, 17, 1, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.w << "x" << c.h << "x" << c.comps << " P" << c.bits);
        const LJ92::Frame f{c.w, c.h, c.comps, c.bits};
        // Film-like content and pure noise (every category in use).
        for (int kind = 0; kind < 2; ++kind) {
            // The noise seed follows the shape, 17x5 giving 17 * 31 + 5 = 532, so adding a case
            // leaves the data of the others unchanged.
            const auto img = kind == 0 ? grainImage(c.w, c.h, c.comps, c.bits, 7)
                                       : noise(f.sampleCount(), c.bits, static_cast<std::uint32_t>(c.w * 31 + c.h));
            const auto dec = LJ92::decode(LJ92::encode(img, f));
            EXPECT_EQ(dec.frame, f);
            EXPECT_EQ(dec.samples, img);
        }
    }
}

TEST(LJ92, EncoderClampsToPrecision) {
    // Samples above 2^P - 1 come back clamped; predictions use clamped values.
    const LJ92::Frame f{8, 4, 2, 12};
    // Noise of 16 bits in a 12-bit frame: about 15 of 16 samples exceed 4095, so clamping happens
    // nearly everywhere.
    std::vector<std::uint16_t> img = noise(f.sampleCount(), 16, 3);
    const auto dec = LJ92::decode(LJ92::encode(img, f));
    // The expected image is clamped only after encoding, so the encoder really sees the values
    // that are out of range.
    for (auto& v : img) v = std::min<std::uint16_t>(v, 4095);
    EXPECT_EQ(dec.samples, img);
}

TEST(LJ92, DecoderReadsEveryPredictorRestartAndPointTransform) {
    struct Case {
        int w, h, comps, bits, pred, restart, pt;
    };
    std::vector<Case> cases;
    for (int pred = 1; pred <= 7; ++pred) {
        cases.push_back({23, 11, 1, 16, pred, 0, 0});
        // The interval counts pixels, not samples: 16 is one row of 16 two-component pixels, and
        // 26 in the next case is two rows of 13.
        cases.push_back({16, 9, 2, 12, pred, 16, 0});    // restart every row
        cases.push_back({13, 7, 3, 8, pred, 26, 1});     // every second row, Pt 1
        // An interval of 7 on rows of 10 restarts at column 7 of row 0, column 4 of row 1 and
        // column 1 of row 2, so prediction resets at changing columns.
        cases.push_back({10, 10, 4, 14, pred, 7, 2});    // restarts inside rows, Pt 2
    }
    cases.push_back({64, 8, 1, 16, 0, 0, 0});   // predictor 0 reads as 1
    cases.push_back({64, 8, 1, 16, 9, 64, 0});  // so does 9
    cases.push_back({5, 5, 1, 16, 1, 1, 0});    // a restart before every pixel
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "pred " << c.pred << " restart " << c.restart << " pt " << c.pt << " comps "
                                        << c.comps);
        const auto img = noise(static_cast<std::size_t>(c.w * c.h * c.comps), c.bits, static_cast<std::uint32_t>(c.pred));
        RefOptions o{c.w, c.h, c.comps, c.bits, c.pred, c.restart, c.pt};
        const auto dec = LJ92::decode(refEncode(img, o));
        // Fatal on a mismatch, because the loop below indexes both vectors by the size of img.
        ASSERT_EQ(dec.samples.size(), img.size());
        // A point transform drops the low bits for good, so the comparison drops them too: with Pt
        // 2, 1003 becomes 250 and comes back as 1000.
        for (std::size_t i = 0; i < img.size(); ++i)
            ASSERT_EQ(dec.samples[i], static_cast<std::uint16_t>((img[i] >> c.pt) << c.pt)) << "sample " << i;
    }
}

TEST(LJ92, PredictionsAtTheStartOfTheFrame) {
    // All samples at 2^(P-1): every difference is 0, one symbol, one 1-bit code.
    const LJ92::Frame f{9, 4, 1, 16};
    const std::vector<std::uint16_t> flat(f.sampleCount(), 32768);
    // The histogram is indexed by difference category; its single entry puts all 9 * 4 = 36
    // samples in category 0. The lone symbol still needs a code of one bit, hence bits[0] is 1.
    const auto t = LJ92::huffmanTable(std::vector<int>{static_cast<int>(f.sampleCount())});
    EXPECT_EQ(t.bits[0], 1);
    EXPECT_EQ(t.vals, std::vector<std::uint8_t>{0});
    const auto stream = LJ92::encode(flat, f);
    EXPECT_EQ(LJ92::decode(stream).samples, flat);

    // 0 after the initial 32768 is a difference of -32768: category 16, no
    // extra bits, and it decodes back through the wrap-around. 65535 after 0
    // wraps the other way.
    const std::vector<std::uint16_t> wrap = {0, 32768, 0, 65535, 1, 0};
    // The later steps wrap as well: 1 after 65535 is a difference of -65534, which equals 2 modulo
    // 65536.
    EXPECT_EQ(LJ92::decode(LJ92::encode(wrap, LJ92::Frame{6, 1, 1, 16})).samples, wrap);
}

TEST(LJ92, StuffedBytesAndFinalPadding) {
    // Noise makes FF bytes in the entropy-coded data; each is followed by 00.
    const LJ92::Frame f{64, 64, 1, 16};
    const auto img = noise(f.sampleCount(), 16, 11);
    const auto stream = LJ92::encode(img, f);
    std::size_t ecsStart = 0;
    // Finds the SOS marker, starting behind the two SOI bytes.
    for (std::size_t i = 2; i + 1 < stream.size(); ++i)
        if (stream[i] == 0xFF && stream[i + 1] == 0xDA) {
            // The segment length counts its own two bytes but not the marker, so the coded data
            // starts at i + 2 + length; a length of 8 gives i + 10.
            ecsStart = i + 2 + static_cast<std::size_t>((stream[i + 2] << 8) | stream[i + 3]);
            break;
        }
    ASSERT_GT(ecsStart, 0u);
    int stuffed = 0;
    // Stops short of the last two bytes: they are the end marker FF D9, whose FF is not followed
    // by 00.
    for (std::size_t i = ecsStart; i + 2 < stream.size(); ++i) {
        if (stream[i] == 0xFF) {
            ASSERT_EQ(stream[i + 1], 0x00) << "at " << i;
            ++stuffed;
            // Steps over the stuffed 00 as well, so the scan goes on at the next real data byte.
            ++i;
        }
    }
    // Without one stuffed pair the loop above would have proved nothing.
    EXPECT_GT(stuffed, 0);
    EXPECT_EQ(stream[stream.size() - 2], 0xFF);
    EXPECT_EQ(stream.back(), 0xD9);
    EXPECT_EQ(LJ92::decode(stream).samples, img);
}

TEST(LJ92, HuffmanTableLimitsCodesTo16Bits) {
    // Fibonacci frequencies would give codes far longer than 16 bits.
    std::vector<int> hist(17);
    // Fills the 17 categories with 1, 1, 2, 3, 5 and so on up to 1597, a skew that drives Huffman
    // code lengths apart.
    int a = 1, b = 1;
    for (auto& h : hist) {
        h = a;
        const int n = a + b;
        a = b;
        b = n;
    }
    const auto t = LJ92::huffmanTable(hist);
    // Kraft sum: a code of length l takes 2^-l of the code space, and a full code adds up to
    // exactly 1. Lengths 1, 2, 2 would give 1.0 and use the code 11, so a sum below 1 shows that a
    // code word is left over. These powers of two are exact in a double, so the strict comparison
    // needs no tolerance.
    double kraft = 0;
    std::size_t count = 0;
    for (int l = 1; l <= 16; ++l) {
        // bits[0] counts the codes of length 1, hence the index l - 1.
        kraft += t.bits[static_cast<std::size_t>(l - 1)] / double(1 << l);
        count += t.bits[static_cast<std::size_t>(l - 1)];
    }
    EXPECT_EQ(count, 17u);
    EXPECT_EQ(t.vals.size(), 17u);
    EXPECT_LT(kraft, 1.0);  // the all-ones code stays unused
    // Checks that the decoding side accepts what huffmanTable produced.
    EXPECT_NO_THROW(LJ92::Huffman(t.bits, t.vals));
}

TEST(LJ92, CutScanDecodesTheRestFromZeroBits) {
    const LJ92::Frame f{32, 32, 1, 16};
    const auto img = grainImage(32, 32, 1, 16, 5);
    auto stream = LJ92::encode(img, f);
    // The headers are short beside 1024 coded samples, so half the stream ends inside the scan
    // data, well after the two rows (64 samples) compared below.
    const std::size_t keep = stream.size() / 2;
    stream.resize(keep);
    const auto dec = LJ92::decode(stream);
    ASSERT_EQ(dec.samples.size(), img.size());
    // The leading rows are intact.
    EXPECT_TRUE(std::equal(img.begin(), img.begin() + 64, dec.samples.begin()));
}

TEST(LJ92, DecodeWithLimitStopsEarly) {
    const LJ92::Frame f{20, 10, 2, 16};
    const auto img = noise(f.sampleCount(), 16, 9);
    // A row holds 20 * 2 = 40 samples, so 75 stops in the second row, between the two components
    // of a pixel. The frame still reports the full size; only the samples are cut.
    const auto dec = LJ92::decode(LJ92::encode(img, f), 75);
    EXPECT_EQ(dec.frame, f);
    ASSERT_EQ(dec.samples.size(), 75u);
    EXPECT_TRUE(std::equal(dec.samples.begin(), dec.samples.end(), img.begin()));
}

TEST(LJ92, HostileStreamsFailCleanly) {
    using K = LJ92::Failure::Kind;
    const auto good = LJ92::encode(grainImage(8, 4, 2, 16, 1), LJ92::Frame{8, 4, 2, 16});
    // Builds a marker segment whose length field is right for its payload, counting its own two
    // bytes: a 9-byte payload gives 00 0B. Wrong lengths are therefore written out by hand in the
    // cases.
    auto segment = [](int marker, std::vector<std::uint8_t> payload) {
        std::vector<std::uint8_t> s(4 + payload.size());
        s[0] = 0xFF;
        s[1] = static_cast<std::uint8_t>(marker);
        s[2] = static_cast<std::uint8_t>((payload.size() + 2) >> 8);
        s[3] = static_cast<std::uint8_t>((payload.size() + 2) & 0xFF);
        std::copy(payload.begin(), payload.end(), s.begin() + 4);
        return s;
    };
    // Puts SOI in front of the parts and adds no end marker, so each stream stops right after its
    // last part.
    auto stream = [](std::initializer_list<std::vector<std::uint8_t>> parts) {
        std::vector<std::uint8_t> s = {0xFF, 0xD8};
        for (const auto& p : parts) s.insert(s.end(), p.begin(), p.end());
        return s;
    };
    // A DHT record: table 0, `n` codes of length `len`, then the symbols.
    auto dhtRecord = [](int len, int n, std::vector<std::uint8_t> symbols) {
        std::vector<std::uint8_t> p(17, 0);
        // Byte 0 is the table id, so the count for length `len` sits at index `len`.
        p[static_cast<std::size_t>(len)] = static_cast<std::uint8_t>(n);
        p.insert(p.end(), symbols.begin(), symbols.end());
        return p;
    };
    // Precision 16, height 4, width 8, one component with id 1.
    const auto sof3 = segment(0xC3, {16, 0, 4, 0, 8, 1, 1, 0x11, 0});
    const auto dht = segment(0xC4, dhtRecord(1, 1, {0}));  // one code "0" for category 0
    // One component, id 1 with table 0, then predictor 1 and a point transform of 0.
    const auto sos = segment(0xDA, {1, 1, 0x00, 1, 0, 0});
    std::vector<std::uint8_t> wrongSOS = good;  // SOS names component ids 0,1: make the second 7
    for (std::size_t i = 2; i + 1 < wrongSOS.size(); ++i)
        if (wrongSOS[i] == 0xFF && wrongSOS[i + 1] == 0xDA) {
            // Offset 7 passes the marker (2), the length (2), the component count (1) and the
            // first id and table pair (2), landing on the second id.
            wrongSOS[i + 7] = 7;
            break;
        }

    // An empty text means that only the kind is checked.
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
        K kind;
        std::string text;
    };
    // Each stream carries one defect. Three codes of length 1 and nine of length 3 exceed the 2
    // and 8 that exist; selector 0x30 asks for table 3, which was never defined; FF 00 feeds one
    // bits to a table whose only code is 0. The last case states 65535 x 65535 x 4 samples, about
    // 17 billion, in a stream of under a hundred bytes, so it has to be refused from its size
    // rather than decoded.
    std::vector<Case> cases = {
        {"empty", {}, K::notLosslessJPEG, "not a lossless JPEG stream"},
        {"no SOI", {0x00, 0xD8, 0xFF, 0xC3, 0x00, 0x00}, K::notLosslessJPEG, {}},
        {"five bytes", {0xFF, 0xD8, 0xFF, 0xC3, 0x00}, K::truncated, "lossless JPEG stream ends early"},
        {"segment past end", stream({{0xFF, 0xC4, 0x40, 0x00, 0x00}}), K::truncated, {}},
        {"no SOS", stream({sof3, dht}), K::truncated, {}},
        {"SOF0", stream({segment(0xC0, {8, 0, 1, 0, 1, 1, 1, 0x11, 0})}), K::unsupported,
         "lossless JPEG: not process 14 (marker c0)"},
        {"SOF15", stream({segment(0xCF, {8})}), K::unsupported, "lossless JPEG: not process 14 (marker cf)"},
        {"SOS before SOF3", stream({dht, sos}), K::notLosslessJPEG, {}},
        {"scan of 1 of 2", stream({segment(0xC3, {16, 0, 4, 0, 8, 2, 1, 0x11, 0, 2, 0x11, 0}), dht, sos}),
         K::unsupported, "lossless JPEG: 1 of 2 components in scan"},
        {"unknown component", wrongSOS, K::notLosslessJPEG, {}},
        {"component without table", stream({sof3, segment(0xDA, {1, 1, 0x30, 1, 0, 0}), {0, 0}}), K::badHuffman,
         "lossless JPEG Huffman code is invalid"},
        {"over-subscribed table", stream({segment(0xC4, dhtRecord(1, 3, {0, 1, 2}))}), K::badHuffman, {}},
        {"nine codes of length 3", stream({segment(0xC4, dhtRecord(3, 9, {0, 1, 2, 3, 4, 5, 6, 7, 8}))}),
         K::badHuffman, {}},
        {"DHT symbols past segment", stream({segment(0xC4, dhtRecord(1, 5, {}))}), K::truncated, {}},
        {"SOF3 shorter than its fields", stream({segment(0xC3, {16, 0, 4, 0, 8, 3, 1})}), K::truncated, {}},
        {"code matching nothing", stream({sof3, dht, sos, {0xFF, 0x00, 0xFF, 0x00}}), K::badHuffman, {}},
        {"symbol above 16",
         stream({sof3, segment(0xC4, dhtRecord(1, 1, {200})), sos, {0x00}}),
         K::badHuffman, {}},
        {"frame far larger than its stream",
         stream({segment(0xC3, {16, 0xFF, 0xFF, 0xFF, 0xFF, 4, 1, 0x11, 0, 2, 0x11, 0, 3, 0x11, 0, 4, 0x11, 0}), dht,
                 segment(0xDA, {4, 1, 0, 2, 0, 3, 0, 4, 0, 1, 0, 0})}),
         K::truncated, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        expectFailure([&] { (void)LJ92::decode(c.bytes); }, c.kind, c.text);
    }
}

TEST(LJ92, EveryPrefixAndByteFlipOfAStreamIsHandled) {
    // Damaged streams either decode or fail with the codec's own error.
    const LJ92::Frame frame{12, 6, 2, 16};
    const auto samples = grainImage(12, 6, 2, 16, 2);
    const auto good = LJ92::encode(samples, frame);
    // The entropy-coded data starts after the SOS segment.
    std::size_t sosEnd = 0;
    // The !sosEnd condition keeps the first match, so an FF DA pair further on cannot move the
    // boundary.
    for (std::size_t i = 2; i + 3 < good.size() && !sosEnd; ++i)
        if (good[i] == 0xFF && good[i + 1] == 0xDA) sosEnd = i + 2 + (good[i + 2] << 8 | good[i + 3]);
    ASSERT_GT(sosEnd, 0u);
    // At least one scan byte has to lie between the headers and the end marker, or the cuts below
    // would never reach the scan data.
    ASSERT_LT(sosEnd, good.size() - 2);

    using Outcome = std::variant<LJ92::Decoded, LJ92::Failure>;
    // Turns either permitted ending into a value, so callers can inspect it without their own try
    // block. Any other std::exception is recorded as a test failure.
    auto decode = [](std::span<const std::uint8_t> bytes) -> Outcome {
        try {
            return LJ92::decode(bytes);
        } catch (const LJ92::Failure& f) {
            EXPECT_FALSE(std::string(f.what()).empty());
            return f;
        } catch (const std::exception& e) {
            ADD_FAILURE() << "not the codec's error: " << e.what();
        }
        // Reached only after that failure was recorded; it merely supplies a value to return.
        return LJ92::Failure::truncated();
    };
    // A decoded stream holds exactly the samples its frame states.
    auto consistent = [](const LJ92::Decoded& d) { return d.samples.size() == d.frame.sampleCount(); };

    // Covers each length from the empty stream to the complete one.
    for (std::size_t n = 0; n <= good.size(); ++n) {
        SCOPED_TRACE(::testing::Message() << "first " << n << " of " << good.size() << " bytes");
        const Outcome o = decode(std::span<const std::uint8_t>(good.data(), n));
        if (n < sosEnd) {
            // Before the scan starts nothing decodes: no SOI, or a header
            // that ends early.
            ASSERT_TRUE(std::holds_alternative<LJ92::Failure>(o));
            // The change at five bytes agrees with the "five bytes" case above, which also expects
            // truncated.
            EXPECT_EQ(std::get<LJ92::Failure>(o).kind(),
                      n < 5 ? LJ92::Failure::Kind::notLosslessJPEG : LJ92::Failure::Kind::truncated);
        } else if (const auto* d = std::get_if<LJ92::Decoded>(&o)) {
            // Missing scan data reads as zero bits: the whole frame comes
            // out, exact once only the end marker is missing.
            EXPECT_EQ(d->frame, frame);
            EXPECT_TRUE(consistent(*d));
            // From this length on all scan data is present, and at most the two bytes of the end
            // marker are missing.
            if (n >= good.size() - 2) {
                EXPECT_EQ(d->samples, samples);
            }
        } else {
            EXPECT_EQ(std::get<LJ92::Failure>(o).kind(), LJ92::Failure::Kind::badHuffman);
            // A refusal is tolerated only while scan data is really missing.
            EXPECT_LT(n, good.size() - 2);
        }
    }

    std::mt19937 rng(4);
    // The tallies keep the loop honest: a decoder that refused every flip as badHuffman would
    // satisfy each check inside it.
    int decoded = 0, refused = 0;
    for (int k = 0; k < 2000; ++k) {
        // Starts from the intact stream each time, so exactly one bit is wrong per round.
        auto bad = good;
        const std::size_t at = rng() % bad.size();
        bad[at] ^= static_cast<std::uint8_t>(1u << (rng() % 8));
        const Outcome o = decode(bad);
        if (const auto* d = std::get_if<LJ92::Decoded>(&o)) {
            ++decoded;
            EXPECT_TRUE(consistent(*d)) << "flip at " << at;
            // A flip in the scan data can change samples, never the frame.
            if (at >= sosEnd) {
                EXPECT_EQ(d->frame, frame) << "flip at " << at;
            }
        } else {
            ++refused;
            // Damaged scan data can only miss the table.
            if (at >= sosEnd) {
                EXPECT_EQ(std::get<LJ92::Failure>(o).kind(), LJ92::Failure::Kind::badHuffman) << "flip at " << at;
            }
        }
    }
    // Both ways out were taken.
    EXPECT_GT(decoded, 0);
    EXPECT_GT(refused, 0);
}
