#pragma once
// An independent lossless JPEG writer for the decoder tests: every predictor,
// restart intervals, a point transform, one fixed table per component with
// codes long enough to leave the decoder's 9-bit lookup, and extra segments
// in unusual places. The product encoder writes only predictor 1.

#include <cstdint>
#include <vector>

namespace derodedo::testing {

struct RefOptions {
    int width = 16;
    int height = 8;
    int components = 1;
    int precision = 16;
    int predictor = 1;
    int restartInterval = 0;  // pixels; 0 for none
    int pointTransform = 0;
};

// Codes per category (0..16): lengths 2,2,3,3,4,4,5,5,6,6,7,7,10,10,12,14,16.
inline void refTable(std::vector<std::uint8_t>& bits, std::vector<std::uint8_t>& vals) {
    bits.assign(16, 0);
    const int lengths[17] = {2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 10, 10, 12, 14, 16};
    for (int l : lengths) ++bits[static_cast<std::size_t>(l - 1)];
    vals.clear();
    for (int l = 1; l <= 16; ++l)
        for (int s = 0; s < 17; ++s)
            if (lengths[s] == l) vals.push_back(static_cast<std::uint8_t>(s));
}

inline std::vector<std::uint8_t> refEncode(const std::vector<std::uint16_t>& samples, const RefOptions& o) {
    std::vector<std::uint8_t> bits, vals;
    refTable(bits, vals);
    // Canonical codes.
    std::uint32_t code[17] = {};
    int len[17] = {};
    {
        std::uint32_t c = 0;
        std::size_t k = 0;
        for (int l = 1; l <= 16; ++l) {
            for (int j = 0; j < bits[static_cast<std::size_t>(l - 1)]; ++j, ++k) {
                code[vals[k]] = c++;
                len[vals[k]] = l;
            }
            c <<= 1;
        }
    }

    std::vector<std::uint8_t> out = {0xFF, 0xD8};
    auto u8 = [&](int v) { out.push_back(static_cast<std::uint8_t>(v)); };
    auto u16 = [&](int v) {
        u8(v >> 8);
        u8(v & 0xFF);
    };
    // An application segment the decoder must skip.
    u8(0xFF); u8(0xE1); u16(6); u8('t'); u8('e'); u8('s'); u8('t');
    // Tables before the frame, one per component under ids 0..3 (class bits set
    // to show they are ignored).
    for (int c = 0; c < o.components; ++c) {
        u8(0xFF); u8(0xC4);
        u16(2 + 1 + 16 + static_cast<int>(vals.size()));
        u8(0x10 | c);
        for (auto b : bits) u8(b);
        for (auto v : vals) u8(v);
    }
    if (o.restartInterval > 0) {
        u8(0xFF); u8(0xDD); u16(4); u16(o.restartInterval);
    }
    u8(0xFF); u8(0xC3);
    u16(8 + 3 * o.components);
    u8(o.precision);
    u16(o.height);
    u16(o.width);
    u8(o.components);
    for (int c = 0; c < o.components; ++c) {
        u8(10 + c);  // identifiers other than the index
        u8(0x11);
        u8(0);
    }
    u8(0xFF); u8(0xDA);
    u16(6 + 2 * o.components);
    u8(o.components);
    // Components listed in reverse order: the decoder matches them by id.
    for (int c = o.components - 1; c >= 0; --c) {
        u8(10 + c);
        u8((c << 4) | 0x0F);  // DC table c; the AC half is ignored
    }
    u8(o.predictor);
    u8(0);
    u8(o.pointTransform);

    std::uint64_t acc = 0;
    int nb = 0;
    auto emit = [&](std::uint32_t v, int n) {
        acc = (acc << n) | v;
        nb += n;
        while (nb >= 8) {
            nb -= 8;
            const auto b = static_cast<std::uint8_t>(acc >> nb);
            out.push_back(b);
            if (b == 0xFF) out.push_back(0);
        }
    };
    auto flush = [&] {
        if (nb > 0) emit((1u << (8 - nb)) - 1u, 8 - nb);
    };

    const int W = o.width, C = o.components;
    const int shift = o.precision - o.pointTransform - 1;
    const int init = (shift >= 0 && shift <= 15) ? (1 << shift) : 0;
    std::vector<int> v(samples.size());
    for (std::size_t i = 0; i < samples.size(); ++i) v[i] = samples[i] >> o.pointTransform;
    auto at = [&](int r, int x, int c) { return v[(static_cast<std::size_t>(r) * W + x) * C + c]; };
    long m = 0;
    int firstRow = 0;
    int rst = 0;
    for (int r = 0; r < o.height; ++r) {
        for (int x = 0; x < W; ++x, ++m) {
            if (o.restartInterval > 0 && m > 0 && m % o.restartInterval == 0) {
                flush();
                out.push_back(0xFF);
                out.push_back(static_cast<std::uint8_t>(0xD0 + (rst++ & 7)));
                firstRow = r;
            }
            for (int c = 0; c < C; ++c) {
                int pred;
                if (r == firstRow) {
                    pred = x == 0 ? init : at(r, x - 1, c);
                } else if (x == 0) {
                    pred = at(r - 1, 0, c);
                } else {
                    const int ra = at(r, x - 1, c), rb = at(r - 1, x, c), rc = at(r - 1, x - 1, c);
                    switch (o.predictor) {
                        case 2: pred = rb; break;
                        case 3: pred = rc; break;
                        case 4: pred = ra + rb - rc; break;
                        case 5: pred = ra + ((rb - rc) >> 1); break;
                        case 6: pred = rb + ((ra - rc) >> 1); break;
                        case 7: pred = (ra + rb) >> 1; break;
                        default: pred = ra; break;
                    }
                }
                int d = (at(r, x, c) - pred) & 0xFFFF;
                if (d >= 32768) d -= 65536;
                int s = 0;
                for (int a = d < 0 ? -d : d; a > 0; a >>= 1) ++s;
                emit(code[s], len[s]);
                if (s >= 1 && s <= 15) emit(static_cast<std::uint32_t>((d > 0 ? d : d - 1) & ((1 << s) - 1)), s);
            }
        }
    }
    flush();
    out.push_back(0xFF);
    out.push_back(0xD9);
    return out;
}

}  // namespace derodedo::testing
