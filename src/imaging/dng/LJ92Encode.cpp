// Lossless JPEG encoding: predictor 1, one optimal Huffman table built from the
// tile's own statistics, no restarts, no point transform.

#include "imaging/dng/LJ92.h"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <limits>

namespace derodedo::LJ92 {

// Repeatedly merges the two rarest groups of symbols, each merge making every code in both groups
// one bit longer, then reduces the lengths to at most 16. If symbol 0 alone occurs, it merges once
// with the reserved slot and gets the 1-bit code 0. An empty histogram gives an empty table.
Table huffmanTable(std::span<const int> histogram) {
    constexpr int kSlots = 257;
    std::array<std::int64_t, kSlots> freq{};
    for (std::size_t i = 0; i < histogram.size() && i < kSlots; ++i) freq[i] = std::max(histogram[i], 0);
    freq[256] = 1;  // reserved: no code may be all 1 bits
    std::array<int, kSlots> codesize{};
    std::array<int, kSlots> others;
    others.fill(-1);

    for (;;) {
        int c1 = -1;
        std::int64_t v = std::numeric_limits<std::int64_t>::max();
        for (int i = 0; i < kSlots; ++i) {
            // The <= picks the highest index among equal counts, so the reserved slot 256, with
            // count 1, is merged first and ends up among the longest codes.
            if (freq[static_cast<std::size_t>(i)] > 0 && freq[static_cast<std::size_t>(i)] <= v) {
                v = freq[static_cast<std::size_t>(i)];
                c1 = i;
            }
        }
        int c2 = -1;
        v = std::numeric_limits<std::int64_t>::max();
        for (int i = 0; i < kSlots; ++i) {
            if (i != c1 && freq[static_cast<std::size_t>(i)] > 0 && freq[static_cast<std::size_t>(i)] <= v) {
                v = freq[static_cast<std::size_t>(i)];
                c2 = i;
            }
        }
        if (c2 < 0) break;
        freq[static_cast<std::size_t>(c1)] += freq[static_cast<std::size_t>(c2)];
        freq[static_cast<std::size_t>(c2)] = 0;
        ++codesize[static_cast<std::size_t>(c1)];
        // `others` links the symbols of a group into a chain. The walk lengthens each member's
        // code and leaves c1 at the tail, where the second group is then attached.
        while (others[static_cast<std::size_t>(c1)] >= 0) {
            c1 = others[static_cast<std::size_t>(c1)];
            ++codesize[static_cast<std::size_t>(c1)];
        }
        others[static_cast<std::size_t>(c1)] = c2;
        ++codesize[static_cast<std::size_t>(c2)];
        while (others[static_cast<std::size_t>(c2)] >= 0) {
            c2 = others[static_cast<std::size_t>(c2)];
            ++codesize[static_cast<std::size_t>(c2)];
        }
    }

    // 257 slots merge at most 256 times, so no code grows past 256 bits.
    std::array<int, 258> bits{};
    for (int i = 0; i < kSlots; ++i)
        if (codesize[static_cast<std::size_t>(i)] > 0) ++bits[static_cast<std::size_t>(std::min(codesize[static_cast<std::size_t>(i)], 257))];
    for (int i = 257; i > 16; --i) {
        while (bits[static_cast<std::size_t>(i)] > 0) {
            // Two codes of length i share a prefix. One of them takes that prefix as its code of
            // length i - 1; the other pairs with a code of length j, and both become j + 1 long.
            // The number of codes and the code space used stay the same: for i = 17 and j = 15,
            // two codes of 17 and one of 15 become three of 16.
            int j = i - 2;
            while (bits[static_cast<std::size_t>(j)] == 0) --j;
            bits[static_cast<std::size_t>(i)] -= 2;
            bits[static_cast<std::size_t>(i - 1)] += 1;
            bits[static_cast<std::size_t>(j + 1)] += 2;
            bits[static_cast<std::size_t>(j)] -= 1;
        }
    }
    int i = 16;
    while (i > 0 && bits[static_cast<std::size_t>(i)] == 0) --i;
    // Drops the last of the longest codes, the one with all 1 bits, on behalf of the reserved
    // slot. The counts then add up to the symbols listed below, as the Huffman constructor
    // demands.
    if (i > 0) bits[static_cast<std::size_t>(i)] -= 1;

    Table t;
    for (int l = 1; l <= 16; ++l) t.bits[static_cast<std::size_t>(l - 1)] = static_cast<std::uint8_t>(bits[static_cast<std::size_t>(l)]);
    // Orders symbols by their length before the reduction. Final lengths come from the counts
    // alone, so more frequent symbols still get the shorter codes.
    for (int size = 1; size <= 257; ++size)
        for (int j = 0; j < 256; ++j)
            if (codesize[static_cast<std::size_t>(j)] == size) t.vals.push_back(static_cast<std::uint8_t>(j));
    return t;
}

// Goes over the samples twice, because the table depends on statistics of the whole tile: the
// first pass stores each difference's category and extra bits, the second writes them with the
// finished codes.
std::vector<std::uint8_t> encode(std::span<const std::uint16_t> samples, const Frame& frame) {
    const int W = frame.width, H = frame.height, C = frame.components, P = frame.precision;
    const std::size_t n = samples.size();
    const auto maxv = static_cast<std::uint16_t>((1u << P) - 1u);
    // Must equal the first prediction in scan, here with a point transform of 0.
    const int init = 1 << (P - 1);
    const std::size_t rowLen = static_cast<std::size_t>(W) * static_cast<std::size_t>(C);

    // Pass 1: categories, difference bits and the histogram.
    std::vector<std::uint8_t> cat(n);
    std::vector<std::uint16_t> extra(n);
    std::array<int, 17> hist{};
    // Predictions go through the clamp as well, so they use the values the decoder will have
    // reconstructed.
    auto clampAt = [&](std::size_t i) -> int { return std::min(samples[i], maxv); };
    auto account = [&](std::size_t i, int pred) {
        // Wraps the difference to 16 bits, which the decoder's masking undoes: 65,535 after a
        // prediction of 0 is coded as -1, in category 1 instead of 16.
        const auto d = static_cast<std::int16_t>(static_cast<std::uint16_t>(clampAt(i) - pred));
        const int mag = std::abs(static_cast<int>(d));
        const int s = mag == 0 ? 0 : std::bit_width(static_cast<unsigned>(mag));
        cat[i] = static_cast<std::uint8_t>(s);
        // Negative values are stored less one, in s bits: -3 has s = 2 and becomes -4 & 3 = 0,
        // which diff turns back into 0 - 4 + 1 = -3. Category 16 is only ever -32768 and needs no
        // extra bits.
        if (s >= 1 && s <= 15) extra[i] = static_cast<std::uint16_t>((d > 0 ? d : d - 1) & ((1 << s) - 1));
        ++hist[static_cast<std::size_t>(s)];
    };
    const std::size_t comps = static_cast<std::size_t>(C);
    // The caller keeps samples.size() == W * H * C; never read past it.
    const std::size_t rows = rowLen == 0 ? 0 : std::min<std::size_t>(static_cast<std::size_t>(std::max(H, 0)), n / rowLen);
    for (std::size_t r = 0; r < rows; ++r) {
        const std::size_t base = r * rowLen;
        // The first pixel of a row is predicted from the row above, or from init in row 0,
        // matching scan.
        for (std::size_t k = 0; k < comps && k < rowLen; ++k)
            account(base + k, r == 0 ? init : clampAt(base + k - rowLen));
        for (std::size_t k = comps; k < rowLen; ++k) account(base + k, clampAt(base + k - comps));
    }

    const Table table = huffmanTable(hist);
    std::array<std::uint32_t, 17> code{};
    std::array<int, 17> len{};
    {
        // Numbers the codes just as the Huffman constructor does; any difference would make the
        // stream undecodable.
        std::uint32_t c = 0;
        std::size_t k = 0;
        for (int l = 1; l <= 16; ++l) {
            for (int j = 0; j < table.bits[static_cast<std::size_t>(l - 1)]; ++j, ++k) {
                const std::uint8_t sym = table.vals[k];
                if (sym <= 16) {
                    code[sym] = c;
                    len[sym] = l;
                }
                ++c;
            }
            c <<= 1;
        }
    }

    // Pass 2: the entropy-coded bytes.
    std::vector<std::uint8_t> ecs;
    ecs.reserve(2 * n + 16);
    std::uint64_t acc = 0;
    int nb = 0;
    auto emit = [&](std::uint32_t v, int bitsN) {
        // At most 7 bits are left over from before and at most 16 + 15 arrive, so the pending bits
        // fit easily. Bits already written may stay above them, as the byte cast cuts them off.
        acc = (acc << bitsN) | v;
        nb += bitsN;
        while (nb >= 8) {
            nb -= 8;
            const auto b = static_cast<std::uint8_t>(acc >> nb);
            ecs.push_back(b);
            // A zero after FF marks it as data; the decoder would otherwise stop there as at a
            // marker.
            if (b == 0xFF) ecs.push_back(0x00);
        }
    };
    for (std::size_t i = 0; i < rows * rowLen; ++i) {
        const int s = cat[i];
        if (s >= 1 && s <= 15) emit((code[static_cast<std::size_t>(s)] << s) | extra[i], len[static_cast<std::size_t>(s)] + s);
        else emit(code[static_cast<std::size_t>(s)], len[static_cast<std::size_t>(s)]);
    }
    if (nb > 0) {
        // Fills the last byte with 1 bits, which cannot form a code since the all-ones code is
        // left out: pending bits 101 become 10111111.
        const int pad = 8 - nb;
        const auto b = static_cast<std::uint8_t>(((acc << pad) | ((1u << pad) - 1u)) & 0xFF);
        ecs.push_back(b);
        if (b == 0xFF) ecs.push_back(0x00);
    }

    std::vector<std::uint8_t> out;
    out.reserve(ecs.size() + 64 + 5 * static_cast<std::size_t>(C) + table.vals.size());
    auto u8 = [&](int v) { out.push_back(static_cast<std::uint8_t>(v)); };
    auto u16 = [&](int v) {
        u8((v >> 8) & 0xFF);
        u8(v & 0xFF);
    };
    u8(0xFF); u8(0xD8);
    u8(0xFF); u8(0xC3);
    // Counts the length field itself (2), precision (1), height and width (4), the component count
    // (1) and 3 bytes per component.
    u16(8 + 3 * C);
    u8(P);
    u16(H);
    u16(W);
    u8(C);
    for (int k = 0; k < C; ++k) {
        // The ids repeat in the scan header below, where the decoder looks them up.
        u8(k);
        u8(0x11);
        u8(0);
    }
    u8(0xFF); u8(0xC4);
    // 2 bytes of length, 1 of table number and 16 counts, then the symbols.
    u16(19 + static_cast<int>(table.vals.size()));
    u8(0x00);
    for (auto b : table.bits) u8(b);
    for (auto v : table.vals) u8(v);
    u8(0xFF); u8(0xDA);
    u16(6 + 2 * C);
    u8(C);
    for (int k = 0; k < C; ++k) {
        u8(k);
        u8(0x00);
    }
    u8(1);  // Ss: predictor 1
    u8(0);  // Se
    u8(0);  // Ah/Al
    out.insert(out.end(), ecs.begin(), ecs.end());
    u8(0xFF); u8(0xD9);
    return out;
}

}  // namespace derodedo::LJ92
