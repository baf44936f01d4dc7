/*
 * Packs byte masks, grids of floats and lists of changed pixels into compact byte buffers and
 * unpacks them again. Masks become runs of one value byte and a four-byte length; grids become a
 * 16-byte head and half-precision values; patches become a 9-byte head and fixed-size records.
 * Floats go through a hardware conversion where the processor has it, eight at a time, and a
 * scalar one finishes the rest. The mask and grid decoders return nothing unless the data fills
 * the expected size exactly, while the patch decoder leaves out single records that fall outside
 * the image.
 */
#include "imaging/EditsPayload.h"

#include "platform/LargeMemory.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>

#if defined(__linux__)
#include <sys/mman.h>
#endif

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define DERODEDO_HAVE_F16C_PATH 1
#endif

namespace derodedo::EditsPayload {

static_assert(std::endian::native == std::endian::little, "the payload layouts are written in host order");

namespace {

constexpr std::uint64_t kU32Max = 0xFFFF'FFFFull;

// memcpy, because the fields sit at odd offsets such as run + 1, where a plain integer load or
// store would be undefined.
inline void putU32(std::uint8_t* p, std::uint32_t v) { std::memcpy(p, &v, 4); }
inline void putU64(std::uint8_t* p, std::uint64_t v) { std::memcpy(p, &v, 8); }
inline void putU16(std::uint8_t* p, std::uint16_t v) { std::memcpy(p, &v, 2); }
inline std::uint32_t getU32(const std::uint8_t* p) {
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}
inline std::uint64_t getU64(const std::uint8_t* p) {
    std::uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}
inline std::uint16_t getU16(const std::uint8_t* p) {
    std::uint16_t v;
    std::memcpy(&v, p, 2);
    return v;
}

// Fresh multi-megabyte buffers cost one page fault per 4 KB page, which on
// some machines takes longer than the whole conversion.
template <class T>
void reserveLarge(std::vector<T>& v, std::size_t count) {
    // Reserving allocates without writing elements, so the huge-page advice is given before they
    // are first filled.
    v.reserve(count);
    memory::adviseHugePages(v.data(), count * sizeof(T));
}

constexpr std::size_t kChunk = 8192;

inline std::uint32_t clampU32(std::int64_t v) {
    if (v < 0) return 0;
    return static_cast<std::uint64_t>(v) > kU32Max ? static_cast<std::uint32_t>(kU32Max) : static_cast<std::uint32_t>(v);
}

// Round-to-nearest-even float → half without a branch per magnitude class
// beyond the three below. NaNs keep their top payload bits and become quiet,
// as the hardware conversion does, so both paths give the same bytes.
inline std::uint16_t floatToHalf(float f) {
    std::uint32_t x = std::bit_cast<std::uint32_t>(f);
    const std::uint32_t sign = x & 0x8000'0000u;
    x ^= sign;
    std::uint16_t o;
    if (x >= (127u + 16u) << 23) {  // 65536 or more, infinity or NaN
        if (x > 0x7F80'0000u)
            o = static_cast<std::uint16_t>(0x7E00u | ((x >> 13) & 0x3FFu));
        else
            o = 0x7C00u;
    } else if (x < (113u << 23)) {  // below the smallest normal half: subnormal or zero
        // magicBits is 0.5, whose last mantissa bit is worth 2^-24, the step of a subnormal half.
        // After the addition the low bits count those steps: 2^-23 gives 2, so the half is 0x0002.
        constexpr std::uint32_t magicBits = ((127u - 15u) + (23u - 10u) + 1u) << 23;
        const float magic = std::bit_cast<float>(magicBits);
        const float sum = std::bit_cast<float>(x) + magic;  // the FPU rounds to nearest even here
        o = static_cast<std::uint16_t>(std::bit_cast<std::uint32_t>(sum) - magicBits);
    } else {
        const std::uint32_t mantOdd = (x >> 13) & 1u;
        // Moves the exponent from bias 127 to 15 and rounds: a tie in the 13 dropped bits carries
        // only if the kept last bit is odd. For 1.0, 0x3F800000 becomes 0x07800FFF, and the shift
        // gives 0x3C00.
        x += (static_cast<std::uint32_t>(15 - 127) << 23) + 0xFFFu;
        x += mantOdd;
        o = static_cast<std::uint16_t>(x >> 13);  // overflow past 65504 lands on infinity
    }
    return static_cast<std::uint16_t>(o | (sign >> 16));
}

inline float halfToFloat(std::uint16_t h) {
    const std::uint32_t sign = static_cast<std::uint32_t>(h & 0x8000u) << 16;
    const std::uint32_t e = (h >> 10) & 0x1Fu;
    const std::uint32_t m = h & 0x3FFu;
    if (e == 0) {
        const float v = static_cast<float>(m) * 5.9604644775390625e-08f;  // m × 2^-24, exact
        return std::bit_cast<float>(std::bit_cast<std::uint32_t>(v) | sign);
    }
    // The added mantissa bit makes a NaN quiet, as in the other direction; infinity stays without
    // it.
    if (e == 31) return std::bit_cast<float>(sign | 0x7F80'0000u | (m << 13) | (m ? 0x0040'0000u : 0u));
    return std::bit_cast<float>(sign | ((e + 112u) << 23) | (m << 13));
}

#ifdef DERODEDO_HAVE_F16C_PATH
// Converts only whole groups of eight and returns how many values it did: for 20 it returns 16,
// and the caller's scalar loop does the last four. Call it only after hasF16C() says yes; the
// target attribute lets it compile even when the build does not assume these instructions.
__attribute__((target("avx,f16c"))) std::size_t floatsToHalvesF16C(const float* in, std::uint16_t* out,
                                                                    std::size_t count) {
    std::size_t i = 0;
    for (; i + 8 <= count; i += 8) {
        __m256 v = _mm256_loadu_ps(in + i);
        __m128i h = _mm256_cvtps_ph(v, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), h);
    }
    return i;
}
__attribute__((target("avx,f16c"))) std::size_t halvesToFloatsF16C(const std::uint16_t* in, float* out,
                                                                    std::size_t count) {
    std::size_t i = 0;
    for (; i + 8 <= count; i += 8) {
        __m128i h = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
        _mm256_storeu_ps(out + i, _mm256_cvtph_ps(h));
    }
    return i;
}
bool hasF16C() {
    static const bool yes = __builtin_cpu_supports("f16c") && __builtin_cpu_supports("avx");
    return yes;
}
#endif

}  // namespace

void floatsToHalves(const float* in, std::uint16_t* out, std::size_t count) {
    std::size_t i = 0;
#ifdef DERODEDO_HAVE_F16C_PATH
    if (hasF16C()) i = floatsToHalvesF16C(in, out, count);
#endif
    for (; i < count; ++i) out[i] = floatToHalf(in[i]);
}

void halvesToFloats(const std::uint16_t* in, float* out, std::size_t count) {
    std::size_t i = 0;
#ifdef DERODEDO_HAVE_F16C_PATH
    if (hasF16C()) i = halvesToFloatsF16C(in, out, count);
#endif
    for (; i < count; ++i) out[i] = halfToFloat(in[i]);
}

// FNV-1a hash of the path's bytes, written as exactly 16 lower-case hex digits with leading zeros
// kept. The same path always gives the same key; two different paths can in principle share one.
std::string key(std::string_view path) {
    std::uint64_t h = 0xcbf29ce484222325ull;
    for (unsigned char c : path) {
        h ^= c;
        h *= 0x100000001b3ull;
    }
    static const char digits[] = "0123456789abcdef";
    std::string s(16, '0');
    for (int i = 15; i >= 0; --i) {
        s[static_cast<std::size_t>(i)] = digits[h & 0xF];
        h >>= 4;
    }
    return s;
}

// Each run is five bytes: {0, 0, 0, 255} becomes 00 03 00 00 00 FF 01 00 00 00. Empty input gives
// empty output, and a run longer than 32 bits can count continues as a second run of the same
// value.
Data rleEncode(std::span<const std::uint8_t> bytes) {
    Data out;
    if (bytes.empty()) return out;
    const std::uint8_t* p = bytes.data();
    const std::uint8_t* end = p + bytes.size();
    while (p < end) {
        const std::uint8_t v = *p;
        const std::size_t room = static_cast<std::size_t>(end - p);
        const std::size_t limit = std::min<std::size_t>(room, kU32Max);
        std::size_t n = 1;
        // A mask is mostly long runs: eight bytes are compared at a time
        // while they all hold the run's value.
        const std::uint64_t all = 0x0101010101010101ull * v;
        // The bound keeps the eight-byte load inside the input; the byte loop after it finds the
        // exact end.
        while (n + 8 <= limit) {
            std::uint64_t word;
            std::memcpy(&word, p + n, 8);
            if (word != all) break;
            n += 8;
        }
        while (n < limit && p[n] == v) ++n;
        std::uint8_t run[5];
        run[0] = v;
        putU32(run + 1, static_cast<std::uint32_t>(n));
        out.insert(out.end(), run, run + 5);
        p += n;
    }
    return out;
}

// Sums run lengths without unpacking; a tail shorter than five bytes is not read.
std::int64_t rleCount(std::span<const std::uint8_t> runs, std::uint8_t value) {
    std::int64_t n = 0;
    for (std::size_t r = 0; r + 5 <= runs.size(); r += 5)
        if (runs[r] == value) n += getU32(runs.data() + r + 1);
    return n;
}

std::optional<std::vector<std::uint8_t>> rleDecode(std::span<const std::uint8_t> data, std::int64_t count) {
    if (count < 0) return std::nullopt;
    const std::uint64_t total = static_cast<std::uint64_t>(count);
    std::vector<std::uint8_t> out;
    reserveLarge(out, static_cast<std::size_t>(total));
    out.resize(static_cast<std::size_t>(total), 0);
    std::uint64_t pos = 0;
    const std::size_t runs = data.size() / 5;
    const std::uint8_t* p = data.data();
    for (std::size_t r = 0; r < runs; ++r, p += 5) {
        const std::uint8_t v = p[0];
        const std::uint64_t len = getU32(p + 1);
        // Tested before the write, so a run cannot pass the end of out. Zero runs only move pos,
        // as the buffer is already zero.
        if (pos + len > total) return std::nullopt;
        if (v != 0 && len > 0) std::memset(out.data() + pos, v, static_cast<std::size_t>(len));
        pos += len;
    }
    // Runs that stop short are refused as well; no data with a count of 0 gives an empty mask, not
    // a failure.
    if (pos != total) return std::nullopt;
    return out;
}

// A 2 × 1 grid takes 16 + 4 = 20 bytes. Negative sides count as 0, and values beyond width ×
// height are left out.
Data probEncode(std::span<const float> prob, std::int64_t width, std::int64_t height) {
    const std::uint64_t w = width < 0 ? 0 : static_cast<std::uint64_t>(width);
    const std::uint64_t h = height < 0 ? 0 : static_cast<std::uint64_t>(height);
    const std::size_t n = static_cast<std::size_t>(w * h);
    Data out;
    reserveLarge(out, 16 + 2 * n);
    std::uint8_t head[16];
    putU64(head, w);
    putU64(head + 8, h);
    out.insert(out.end(), head, head + 16);
    const std::size_t have = std::min(n, prob.size());
    std::uint16_t chunk[kChunk];
    for (std::size_t i = 0; i < have; i += kChunk) {
        const std::size_t k = std::min(kChunk, have - i);
        floatsToHalves(prob.data() + i, chunk, k);
        const auto* b = reinterpret_cast<const std::uint8_t*>(chunk);
        out.insert(out.end(), b, b + 2 * k);
    }
    out.resize(16 + 2 * n, 0);  // a short list is padded with zeros
    return out;
}

// Sends the values through halves and back in place, so they equal what probDecode would return
// after saving: 0.1 becomes 0.0999755859375.
void probAsStored(std::span<float> prob) {
    std::uint16_t chunk[kChunk];
    for (std::size_t i = 0; i < prob.size(); i += kChunk) {
        const std::size_t k = std::min(kChunk, prob.size() - i);
        floatsToHalves(prob.data() + i, chunk, k);
        halvesToFloats(chunk, prob.data() + i, k);
    }
}

float probAsStored(float value) {
    probAsStored(std::span<float>(&value, 1));
    return value;
}

std::optional<std::vector<float>> probDecode(std::span<const std::uint8_t> data, std::int64_t expectedWidth,
                                             std::int64_t expectedHeight) {
    if (data.size() < 16) return std::nullopt;
    const std::uint64_t w = getU64(data.data());
    const std::uint64_t h = getU64(data.data() + 8);
    constexpr std::uint64_t i64max = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    // Both sides are checked before the casts, so a value with the top bit set cannot turn
    // negative.
    if (w > i64max || h > i64max) return std::nullopt;
    if (expectedWidth < 0 || expectedHeight < 0) return std::nullopt;
    if (static_cast<std::int64_t>(w) != expectedWidth || static_cast<std::int64_t>(h) != expectedHeight)
        return std::nullopt;
    // The size is computed in 128 bits because w × h × 2 could wrap in 64 and match a short buffer
    // by chance. Once it equals data.size(), the narrower product below is exact.
    unsigned __int128 need = static_cast<unsigned __int128>(w) * h * 2u + 16u;
    if (need != data.size()) return std::nullopt;
    const std::size_t n = static_cast<std::size_t>(w * h);
    std::vector<float> out;
    reserveLarge(out, n);
    const std::uint8_t* src = data.data() + 16;
    std::uint16_t halves[kChunk];
    float floats[kChunk];
    for (std::size_t i = 0; i < n; i += kChunk) {
        const std::size_t k = std::min(kChunk, n - i);
        std::memcpy(halves, src + 2 * i, 2 * k);
        halvesToFloats(halves, floats, k);
        out.insert(out.end(), floats, floats + k);
    }
    return out;
}

// Only the list that deep picks is written: records of 10 bytes with 16-bit values or 7 with 8-bit
// ones, after a depth byte and two sides clamped to 32 bits.
Data encodePatch(const RepairPixelPatch& patch, bool deep, std::int64_t width, std::int64_t height) {
    const std::size_t rec = deep ? 10 : 7;
    const std::size_t n = deep ? patch.p16.size() : patch.p8.size();
    Data out(9 + rec * n);
    out[0] = deep ? 16 : 8;
    putU32(out.data() + 1, clampU32(width));
    putU32(out.data() + 5, clampU32(height));
    std::uint8_t* p = out.data() + 9;
    auto fits = [](std::int64_t i) { return i >= 0 && static_cast<std::uint64_t>(i) <= kU32Max; };
    if (deep) {
        for (const auto& e : patch.p16) {
            if (!fits(e.index)) continue;
            putU32(p, static_cast<std::uint32_t>(e.index));
            putU16(p + 4, e.r);
            putU16(p + 6, e.g);
            putU16(p + 8, e.b);
            p += 10;
        }
    } else {
        for (const auto& e : patch.p8) {
            if (!fits(e.index)) continue;
            putU32(p, static_cast<std::uint32_t>(e.index));
            p[4] = e.r;
            p[5] = e.g;
            p[6] = e.b;
            p += 7;
        }
    }
    // Entries whose index does not fit 32 bits were skipped, so the buffer is cut to what was
    // written.
    out.resize(static_cast<std::size_t>(p - out.data()));
    return out;
}

std::optional<DecodedPatch> decodePatch(std::span<const std::uint8_t> data) {
    if (data.size() < 9) return std::nullopt;
    const std::uint8_t depth = data[0];
    if (depth != 8 && depth != 16) return std::nullopt;
    DecodedPatch out;
    const std::uint64_t w = getU32(data.data() + 1);
    const std::uint64_t h = getU32(data.data() + 5);
    out.width = static_cast<std::int64_t>(w);
    out.height = static_cast<std::int64_t>(h);
    // A 100 × 50 image admits indices 0 to 4999. If a side is 0 there is no size to test against,
    // and the bound is the 32-bit maximum. Two 32-bit sides cannot overflow the 64-bit product.
    const std::uint64_t limit = (w != 0 && h != 0) ? w * h : kU32Max;
    const std::size_t rec = depth == 16 ? 10 : 7;
    const std::size_t n = (data.size() - 9) / rec;
    const std::uint8_t* p = data.data() + 9;
    if (depth == 16) {
        out.patch.p16.reserve(n);
        for (std::size_t i = 0; i < n; ++i, p += rec) {
            const std::uint64_t idx = getU32(p);
            if (idx >= limit) continue;
            out.patch.p16.push_back({static_cast<std::int64_t>(idx), getU16(p + 4), getU16(p + 6), getU16(p + 8)});
        }
    } else {
        out.patch.p8.reserve(n);
        for (std::size_t i = 0; i < n; ++i, p += rec) {
            const std::uint64_t idx = getU32(p);
            if (idx >= limit) continue;
            out.patch.p8.push_back({static_cast<std::int64_t>(idx), p[4], p[5], p[6]});
        }
    }
    return out;
}

}  // namespace derodedo::EditsPayload
