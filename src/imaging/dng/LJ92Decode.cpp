// Lossless JPEG decoding: marker walk, Huffman tables, bit reader and the
// predictive scan.

#include "imaging/dng/LJ92.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <optional>

namespace derodedo::LJ92 {

namespace {

// A stream may not claim more samples than this many per byte (plus a fixed
// allowance): every complete lossless JPEG stream spends at least one bit per
// sample, so anything far beyond that is a hostile header, refused before the
// output is allocated.
constexpr std::size_t kSamplesPerByte = 64;
// Gives small streams a budget of 1,048,576 samples on top of the 64 per byte: a 1,000-byte stream
// may ask for up to 1,112,576.
constexpr std::size_t kSampleAllowance = std::size_t{1} << 20;

// Big-endian 16-bit read with no bounds check: the caller must know that i + 1 lies inside the
// data.
int be16(std::span<const std::uint8_t> d, std::size_t i) { return (d[i] << 8) | d[i + 1]; }

}  // namespace

// Runs while the base class is being initialized, before kind_ and payload_ exist, so it is static
// and works from its arguments alone.
std::string Failure::describe(Kind kind, const std::string& payload) {
    switch (kind) {
        case Kind::unsupported: return "lossless JPEG: " + payload;
        case Kind::notLosslessJPEG: return "not a lossless JPEG stream";
        case Kind::truncated: return "lossless JPEG stream ends early";
        case Kind::badHuffman: return "lossless JPEG Huffman code is invalid";
    }
    return {};
}

// Assigns canonical codes: within one length they count up by one, and each step to the next
// length doubles the counter. One 2-bit and two 3-bit codes come out as 00, 010 and 011. encode
// numbers its codes by the same rule, which is why a stream carries just the counts and symbols.
Huffman::Huffman(std::span<const std::uint8_t> bits, std::span<const std::uint8_t> symbols) {
    if (bits.size() < 16) throw Failure::badHuffman();
    std::size_t sum = 0;
    for (int l = 0; l < 16; ++l) sum += bits[static_cast<std::size_t>(l)];
    if (sum != symbols.size()) throw Failure::badHuffman();
    vals.assign(symbols.begin(), symbols.end());

    std::int32_t code = 0;
    std::int32_t k = 0;
    maxcode[0] = -1;
    for (int l = 1; l <= 16; ++l) {
        const std::int32_t n = bits[static_cast<std::size_t>(l - 1)];
        if (n > 0) {
            valptr[static_cast<std::size_t>(l)] = k;
            mincode[static_cast<std::size_t>(l)] = code;
            code += n;
            k += n;
            // More codes of this length than l bits can number: the table
            // over-subscribes the code space and cannot be canonical.
            if (code > (std::int32_t{1} << l)) throw Failure::badHuffman();
            maxcode[static_cast<std::size_t>(l)] = code - 1;
            // The range check above also bounds this fill: with c below 2^l, base + e stays under
            // 512. The 2-bit code 10 has base 256 and spread 128, so slots 256 to 383 get its
            // entry. An entry is at least 256, because l is at least 1, which leaves 0 free to
            // mean "no code of up to 9 bits".
            if (l <= 9) {
                const int spread = 1 << (9 - l);
                for (std::int32_t j = 0; j < n; ++j) {
                    const std::int32_t c = mincode[static_cast<std::size_t>(l)] + j;
                    const auto entry = static_cast<std::uint16_t>(
                        (l << 8) + vals[static_cast<std::size_t>(valptr[static_cast<std::size_t>(l)] + j)]);
                    const int base = c << (9 - l);
                    for (int e = 0; e < spread; ++e) fast[static_cast<std::size_t>(base + e)] = entry;
                }
            }
        } else {
            // A code read from the stream is never negative, so the length search in diff passes
            // over this length.
            maxcode[static_cast<std::size_t>(l)] = -1;
        }
        code <<= 1;
    }
    maxcode[17] = 2147483647;
}

// The reader stops in front of a marker instead of consuming it, so the marker that ends the
// current interval is still at or after pos, however many bytes were buffered ahead. Buffered bits
// are dropped first, since they are the padding or leftovers of the old interval.
void BitReader::restart() {
    acc = 0;
    nbits = 0;
    std::size_t i = pos;
    bool found = false;
    while (i + 1 < size) {
        if (p[i] == 0xFF && p[i + 1] >= 0xD0 && p[i + 1] <= 0xD7) {
            pos = i + 2;
            found = true;
            break;
        }
        ++i;
    }
    if (!found) pos = size;
    // Without this reset nextByte would go on returning zeros after the marker has been passed.
    hitMarker = false;
}

namespace {

// Decodes one Huffman symbol, which is the bit length s of the difference, then reads s more bits
// for its value. Errors surface as badHuffman; running out of data does not, because the reader
// then supplies zero bits.
inline int diff(const Huffman& h, BitReader& r) {
    // One fill covers the longest code and its extra bits (16 + 15): filling
    // earlier than needed hands out the same bits in the same order.
    if (r.nbits < 32) r.fill();
    // The top 9 bits of the accumulator index the table directly; whatever follows a shorter code
    // does not matter, as its entry fills all the slots with that prefix.
    const std::uint16_t f = h.fast[static_cast<std::size_t>(r.acc >> 55)];
    int l;
    int s;
    if (f != 0) {
        l = f >> 8;
        s = f & 0xFF;
    } else {
        // Codes of up to 9 bits were ruled out by the empty fast entry, so the search starts at
        // 10. It lengthens the code until it is no larger than the largest one of its length.
        l = 10;
        std::int32_t code = 0;
        for (; l <= 16; ++l) {
            code = static_cast<std::int32_t>(r.acc >> (64 - l));
            if (code <= h.maxcode[static_cast<std::size_t>(l)]) break;
        }
        if (l > 16) throw Failure::badHuffman();
        // The offset from the smallest code of this length, added to the place of that length's
        // first symbol, gives the symbol's index.
        const std::int64_t idx = std::int64_t{h.valptr[static_cast<std::size_t>(l)]} + code -
                                 h.mincode[static_cast<std::size_t>(l)];
        if (idx < 0 || idx >= static_cast<std::int64_t>(h.vals.size())) throw Failure::badHuffman();
        s = h.vals[static_cast<std::size_t>(idx)];
    }
    if (s == 0) {
        r.skip(l);
        return 0;
    }
    // Length 16 stands for the single difference 32768 and has no extra bits. Skipping any here
    // would shift the rest of the scan.
    if (s == 16) {
        r.skip(l);
        return 32768;
    }
    // A difference cannot be longer than 16 bits.
    if (s > 16) throw Failure::badHuffman();
    // The upper half of the s-bit values are the positive differences, the lower half the negative
    // ones. For s = 3, bits 101 are 5 and stay 5, while bits 010 are 2 and become 2 - 8 + 1 = -5.
    const int v = static_cast<int>((r.acc << l) >> (64 - s));
    r.skip(l + s);
    return v >= (1 << (s - 1)) ? v : v - (1 << s) + 1;
}

// Decodes pixels [x0, x1) of a row that is not the current first row, x0 >= 1,
// with the predictor fixed at compile time, and the component count too when
// it is one of the common ones (Comps > 0).
template <int Pred, int Comps>
void runRow(std::uint16_t* row, const std::uint16_t* up, int x0, int x1, int comps, const Huffman* const* tabs,
            BitReader& r) {
    const std::size_t C = Comps > 0 ? static_cast<std::size_t>(Comps) : static_cast<std::size_t>(comps);
    for (int x = x0; x < x1; ++x) {
        const std::size_t i = static_cast<std::size_t>(x) * C;
        for (std::size_t c = 0; c < C; ++c) {
            const std::size_t k = i + c;
            // The sample to the left is ra, the one above rb and the one above left rc. With ra =
            // 100, rb = 110 and rc = 104, predictors 4 to 7 give 106, 103, 108 and 105. The x0 >=
            // 1 condition keeps k - C inside the row.
            const int ra = row[k - C];
            int pred;
            if constexpr (Pred == 1) {
                pred = ra;
            } else {
                const int rb = up[k];
                const int rc = up[k - C];
                if constexpr (Pred == 2) pred = rb;
                else if constexpr (Pred == 3) pred = rc;
                else if constexpr (Pred == 4) pred = ra + rb - rc;
                else if constexpr (Pred == 5) pred = ra + ((rb - rc) >> 1);
                else if constexpr (Pred == 6) pred = rb + ((ra - rc) >> 1);
                else pred = (ra + rb) >> 1;
            }
            // Sums wrap modulo 65,536, so a prediction below 0 or above 65,535 still reconstructs
            // the right sample.
            row[k] = static_cast<std::uint16_t>((pred + diff(*tabs[c], r)) & 0xFFFF);
        }
    }
}

// Turns the run-time component count into a template argument, so that the inner loop of runRow
// has a constant length for 1 to 4 components; 0 makes it use comps instead.
template <int Pred>
void runRowAny(std::uint16_t* row, const std::uint16_t* up, int x0, int x1, int comps, const Huffman* const* tabs,
               BitReader& r) {
    switch (comps) {
        case 1: runRow<Pred, 1>(row, up, x0, x1, comps, tabs, r); break;
        case 2: runRow<Pred, 2>(row, up, x0, x1, comps, tabs, r); break;
        case 3: runRow<Pred, 3>(row, up, x0, x1, comps, tabs, r); break;
        case 4: runRow<Pred, 4>(row, up, x0, x1, comps, tabs, r); break;
        default: runRow<Pred, 0>(row, up, x0, x1, comps, tabs, r); break;
    }
}

}  // namespace

int decodeDiff(const Huffman& huff, BitReader& reader) { return diff(huff, reader); }

// Works in whole rows and cuts the result to `limit` at the end, since a later row needs the
// complete row above it. Each row is split into runs at the restart points, and a run uses either
// first-row prediction or the chosen predictor.
std::vector<std::uint16_t> scan(std::span<const std::uint8_t> p, std::size_t pos, const Frame& frame,
                                const std::vector<Huffman>& huff, int predictor, int pointTransform,
                                int restartInterval, std::size_t limit) {
    const std::size_t total = frame.sampleCount();
    const std::size_t wanted = std::min(total, limit);
    if (wanted == 0 || frame.width <= 0 || frame.height <= 0 || frame.components <= 0) return {};
    if (huff.size() < static_cast<std::size_t>(frame.components)) throw Failure::badHuffman();

    const int W = frame.width;
    const int C = frame.components;
    const std::size_t rowLen = static_cast<std::size_t>(W) * static_cast<std::size_t>(C);
    // Rounds up to the rows that cover the wanted samples: with 8 samples per row and a limit of
    // 20, 3 rows are decoded and 24 samples allocated.
    const int rows = static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(frame.height),
                                                            (wanted + rowLen - 1) / rowLen));
    std::vector<std::uint16_t> out(static_cast<std::size_t>(rows) * rowLen);

    // The first prediction is half the sample range after the point transform: 14 bits without a
    // transform start at 8192.
    const int shift = frame.precision - pointTransform - 1;
    // Only the low 16 bits of a prediction matter: 2^k for k >= 16 is 0 here.
    const int init = (shift >= 0 && shift <= 15) ? (1 << shift) : 0;

    std::vector<const Huffman*> tabs(static_cast<std::size_t>(C));
    for (int c = 0; c < C; ++c) tabs[static_cast<std::size_t>(c)] = &huff[static_cast<std::size_t>(c)];

    BitReader r(p, pos);
    std::int64_t m = 0;  // pixels decoded so far
    int firstRow = 0;
    const std::int64_t interval = restartInterval;

    for (int y = 0; y < rows; ++y) {
        std::uint16_t* row = out.data() + static_cast<std::size_t>(y) * rowLen;
        const std::uint16_t* up = y > 0 ? row - rowLen : nullptr;
        int x = 0;
        while (x < W) {
            // The pixels up to the next restart point form one run.
            int x1 = W;
            if (interval > 0) {
                // Restarts are counted in pixels, not samples. The m > 0 test keeps the start of
                // the scan, which has no marker before it, from looking for one.
                if (m > 0 && m % interval == 0) {
                    r.restart();
                    // The row above belongs to the previous interval, so this row has to be
                    // predicted like the first row of the image. At 8 pixels per row and an
                    // interval of 16, rows 2, 4 and so on become first rows.
                    firstRow = y;
                }
                const std::int64_t toNext = interval - (m % interval);
                if (toNext < W - x) x1 = x + static_cast<int>(toNext);
            }
            // Both branches below advance x, so the start is kept to count the pixels of this run.
            const int runStart = x;
            if (y == firstRow) {
                for (; x < x1; ++x) {
                    const std::size_t i = static_cast<std::size_t>(x) * static_cast<std::size_t>(C);
                    for (int c = 0; c < C; ++c) {
                        // A first row has nothing usable above it: it starts from init and then
                        // predicts from the left, whatever the predictor is.
                        const int pred = x == 0 ? init : row[i + static_cast<std::size_t>(c) - static_cast<std::size_t>(C)];
                        row[i + static_cast<std::size_t>(c)] =
                            static_cast<std::uint16_t>((pred + diff(*tabs[static_cast<std::size_t>(c)], r)) & 0xFFFF);
                    }
                }
            } else {
                // Column 0 has no left neighbour, so it is predicted from above for each
                // predictor. Starting the rest at x = 1 also meets the precondition of runRow.
                if (x == 0) {
                    for (int c = 0; c < C; ++c)
                        row[c] = static_cast<std::uint16_t>((up[c] + diff(*tabs[static_cast<std::size_t>(c)], r)) & 0xFFFF);
                    x = 1;
                }
                if (x < x1) {
                    switch (predictor) {
                        case 2: runRowAny<2>(row, up, x, x1, C, tabs.data(), r); break;
                        case 3: runRowAny<3>(row, up, x, x1, C, tabs.data(), r); break;
                        case 4: runRowAny<4>(row, up, x, x1, C, tabs.data(), r); break;
                        case 5: runRowAny<5>(row, up, x, x1, C, tabs.data(), r); break;
                        case 6: runRowAny<6>(row, up, x, x1, C, tabs.data(), r); break;
                        case 7: runRowAny<7>(row, up, x, x1, C, tabs.data(), r); break;
                        default: runRowAny<1>(row, up, x, x1, C, tabs.data(), r); break;
                    }
                    x = x1;
                }
            }
            m += x1 - runStart;
        }
    }

    out.resize(wanted);
    // Restores the scale only now, because predictions work on the reduced values. With a
    // transform of 2, a decoded 5 becomes 20.
    if (pointTransform != 0) {
        for (auto& v : out) v = static_cast<std::uint16_t>((static_cast<std::uint32_t>(v) << pointTransform) & 0xFFFF);
    }
    return out;
}

Decoded decode(std::span<const std::uint8_t> data) { return decode(data, SIZE_MAX); }

// Walks the marker segments, collecting the frame, tables and restart interval, until the first
// scan header, which it decodes and returns. Later definitions replace earlier ones, and anything
// after that scan is ignored.
Decoded decode(std::span<const std::uint8_t> data, std::size_t limit) {
    const std::size_t n = data.size();
    if (n < 5 || data[0] != 0xFF || data[1] != 0xD8) throw Failure::notLosslessJPEG();
    if (n == 5) throw Failure::truncated();

    std::optional<Frame> frame;
    std::vector<int> ids;
    std::array<std::optional<Huffman>, 16> tables;
    int restartInterval = 0;

    std::size_t i = 2;
    while (i + 4 <= n) {
        // Steps over stray bytes and over FF fill bytes until an FF is followed by a marker code.
        if (data[i] != 0xFF || data[i + 1] == 0xFF) {
            ++i;
            continue;
        }
        const int marker = data[i + 1];
        // The length counts its own two bytes but not the marker. Even a length of 0 puts `end`
        // two bytes on, so the walk always advances.
        const std::size_t len = static_cast<std::size_t>(be16(data, i + 2));
        if (i + 2 + len > n) throw Failure::truncated();
        const std::size_t pl = i + 4;          // payload start
        const std::size_t end = i + 2 + len;  // payload end
        // A segment shorter than the fields it must hold ends early.
        auto need = [&](std::size_t bytes) {
            if (len < 2 || pl + bytes > end) throw Failure::truncated();
        };

        switch (marker) {
            case 0xC3: {
                need(6);
                Frame f;
                f.precision = data[pl];
                f.height = be16(data, pl + 1);
                f.width = be16(data, pl + 3);
                f.components = data[pl + 5];
                // The component count has to be read before the size of the list of 3-byte entries
                // can be checked.
                need(6 + 3 * static_cast<std::size_t>(f.components));
                ids.clear();
                for (int k = 0; k < f.components; ++k) ids.push_back(data[pl + 6 + 3 * static_cast<std::size_t>(k)]);
                frame = f;
                break;
            }
            case 0xC4: {
                std::size_t j = pl;
                // One record may hold several tables, each with 1 byte of number, 16 counts and
                // then the symbols. The low four bits of the first byte give the number, 0 to 15,
                // which fits the array.
                while (j < end) {
                    if (j + 17 > end) throw Failure::truncated();
                    const int th = data[j] & 0x0F;
                    std::size_t count = 0;
                    for (std::size_t l = 0; l < 16; ++l) count += data[j + 1 + l];
                    if (j + 17 + count > end) throw Failure::truncated();
                    tables[static_cast<std::size_t>(th)] = Huffman(data.subspan(j + 1, 16), data.subspan(j + 17, count));
                    j += 17 + count;
                }
                break;
            }
            case 0xDD:
                need(2);
                restartInterval = be16(data, pl);
                break;
            case 0xC0: case 0xC1: case 0xC2: case 0xC5: case 0xC6: case 0xC7:
            case 0xC9: case 0xCA: case 0xCB: case 0xCD: case 0xCE: case 0xCF: {
                char hex[8];
                std::snprintf(hex, sizeof hex, "%02x", marker);
                throw Failure::unsupported(std::string("not process 14 (marker ") + hex + ")");
            }
            case 0xDA: {
                if (!frame) throw Failure::notLosslessJPEG();
                need(1);
                const int ns = data[pl];
                if (ns != frame->components)
                    throw Failure::unsupported(std::to_string(ns) + " of " + std::to_string(frame->components) +
                                               " components in scan");
                need(1 + 2 * static_cast<std::size_t>(ns) + 3);
                // Indexed by the component's place in the frame, found through its id, because
                // scan expects huff[c] to belong to component c.
                std::vector<int> tableOf(static_cast<std::size_t>(frame->components), 0);
                for (int k = 0; k < ns; ++k) {
                    const int id = data[pl + 1 + 2 * static_cast<std::size_t>(k)];
                    const auto it = std::find(ids.begin(), ids.end(), id);
                    if (it == ids.end()) throw Failure::notLosslessJPEG();
                    tableOf[static_cast<std::size_t>(it - ids.begin())] = data[pl + 2 + 2 * static_cast<std::size_t>(k)] >> 4;
                }
                const int predictor = data[pl + 1 + 2 * static_cast<std::size_t>(ns)];
                // After the component pairs come the predictor, one byte not used here, and a byte
                // whose low half is the point transform. With two components they sit at pl + 5,
                // pl + 6 and pl + 7.
                const int pointTransform = data[pl + 3 + 2 * static_cast<std::size_t>(ns)] & 0x0F;
                std::vector<Huffman> huff;
                huff.reserve(tableOf.size());
                for (int t : tableOf) {
                    if (!tables[static_cast<std::size_t>(t)]) throw Failure::badHuffman();
                    huff.push_back(*tables[static_cast<std::size_t>(t)]);
                }
                // The size check uses the limited count, so a large frame can pass when the caller
                // wants just a small part of it.
                const std::size_t want = std::min(frame->sampleCount(), limit);
                if (want > kSamplesPerByte * n + kSampleAllowance) throw Failure::truncated();
                Decoded result;
                result.frame = *frame;
                result.samples = scan(data, end, *frame, huff, predictor, pointTransform, restartInterval, limit);
                return result;
            }
            default:
                break;
        }
        // Jumping over the payload keeps FF bytes inside it from being taken for markers.
        i = end;
    }
    throw Failure::truncated();
}

}  // namespace derodedo::LJ92
