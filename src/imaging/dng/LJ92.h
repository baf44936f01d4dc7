#pragma once
// Lossless JPEG (ITU-T T.81 process 14: predictive coding with Huffman
// tables), the compression DNG calls 7. Samples are unsigned 16-bit values,
// interleaved by component within each pixel, rows top to bottom.
//
// The decoder reads what DNG writers produce: one SOF3 frame, any number of
// Huffman tables, an optional restart interval, one scan of all components,
// predictors 1 to 7 and a point transform. The encoder always writes the
// simplest form: predictor 1, one table, no restarts, no point transform.
//
// Every operation is a pure function of its arguments: any number of tiles may
// be decoded or encoded on different threads at once.

#include <array>
#include <bit>
#include <cstring>
#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace derodedo::LJ92 {

// The frame header of one stream; also the input of the encoder.
// Sample (row r, column x, component c) is at (r * width + x) * components + c.
struct Frame {
    int width = 0;       // samples per row per component
    int height = 0;      // rows
    int components = 0;  // components interleaved in each pixel
    int precision = 0;   // bits per sample

    std::size_t sampleCount() const {
        return static_cast<std::size_t>(width) * static_cast<std::size_t>(height) *
               static_cast<std::size_t>(components);
    }
    bool operator==(const Frame&) const = default;
};

// A refusal of the decoder.
class Failure : public std::runtime_error {
public:
    enum class Kind { unsupported, notLosslessJPEG, truncated, badHuffman };

    static Failure unsupported(std::string reason) { return Failure(Kind::unsupported, std::move(reason)); }
    static Failure notLosslessJPEG() { return Failure(Kind::notLosslessJPEG, {}); }
    static Failure truncated() { return Failure(Kind::truncated, {}); }
    static Failure badHuffman() { return Failure(Kind::badHuffman, {}); }

    Kind kind() const { return kind_; }
    // The reason text of `unsupported`; empty for the other kinds.
    const std::string& payload() const { return payload_; }
    std::string description() const { return what(); }

    static std::string describe(Kind kind, const std::string& payload);

private:
    Failure(Kind kind, std::string payload)
        : std::runtime_error(describe(kind, payload)), kind_(kind), payload_(std::move(payload)) {}
    Kind kind_;
    std::string payload_;
};

// One decoding table, built from the 16 code counts and the symbols of a DHT
// record. Codes of up to 9 bits resolve with one lookup in `fast`.
struct Huffman {
    std::array<std::int32_t, 18> maxcode{};  // largest code per length; -1 when none; [17] = INT32_MAX
    std::array<std::int32_t, 17> valptr{};   // index in vals of the first symbol of each length
    std::array<std::int32_t, 17> mincode{};  // smallest code of each length
    std::vector<std::uint8_t> vals;          // symbols in code order
    std::array<std::uint16_t, 512> fast{};   // (length << 8) + symbol for 9-bit prefixes; 0 elsewhere

    Huffman() = default;
    // Throws badHuffman when the counts do not add up to the symbols, or when
    // they ask for more codes of some length than the code space holds.
    Huffman(std::span<const std::uint8_t> bits, std::span<const std::uint8_t> vals);
};

// Reads the entropy-coded data of one scan: a 64-bit accumulator with the next
// bit on top, refilled to at least 57 bits. Byte stuffing (FF 00) is undone;
// a marker, or the end of the data, supplies zero bytes from then on.
struct BitReader {
    const std::uint8_t* p = nullptr;
    std::size_t size = 0;
    std::size_t pos = 0;
    std::uint64_t acc = 0;
    int nbits = 0;
    bool hitMarker = false;

    BitReader() = default;
    BitReader(std::span<const std::uint8_t> bytes, std::size_t at) : p(bytes.data()), size(bytes.size()), pos(at) {}

    void fill() {
        // Fast path: eight bytes ahead with no FF among them can be taken
        // whole, as many as fit below the valid bits.
        if (!hitMarker && nbits <= 56 && pos + 8 <= size) {
            std::uint64_t w;
            std::memcpy(&w, p + pos, 8);
            if constexpr (std::endian::native == std::endian::little) w = __builtin_bswap64(w);
            // A byte is FF exactly when its complement is zero.
            const std::uint64_t inv = ~w;
            const bool anyFF = ((inv - 0x0101010101010101ULL) & ~inv & 0x8080808080808080ULL) != 0;
            if (!anyFF) {
                const int take = (64 - nbits) >> 3;  // whole bytes that fit: 1..8
                const int keep = take * 8;
                const std::uint64_t top = keep == 64 ? w : (w >> (64 - keep));
                acc |= keep == 64 ? top : (top << (64 - keep - nbits));
                nbits += keep;
                pos += static_cast<std::size_t>(take);
                return;
            }
        }
        while (nbits <= 56) {
            acc |= static_cast<std::uint64_t>(nextByte()) << (56 - nbits);
            nbits += 8;
        }
    }
    int peek(int n) {
        if (n <= 0) return 0;
        if (nbits < n) fill();
        return static_cast<int>(acc >> (64 - n));
    }
    void skip(int n) {
        if (n <= 0) return;
        acc = n >= 64 ? 0 : (acc << n);
        nbits -= n;
    }
    int bits(int n) {
        if (n <= 0) return 0;
        if (nbits < n) fill();
        const int v = static_cast<int>(acc >> (64 - n));
        acc <<= n;
        nbits -= n;
        return v;
    }
    // Clears the accumulator and continues after the next restart marker
    // (FF D0..D7); without one, only zeros follow.
    void restart();

private:
    std::uint8_t nextByte() {
        if (hitMarker || pos >= size) return 0;
        const std::uint8_t b = p[pos];
        if (b != 0xFF) {
            ++pos;
            return b;
        }
        if (pos + 1 < size && p[pos + 1] == 0x00) {
            pos += 2;
            return 0xFF;
        }
        hitMarker = true;
        return 0;
    }
};

struct Decoded {
    Frame frame;
    std::vector<std::uint16_t> samples;
};

// Parses the markers and decodes the first scan.
Decoded decode(std::span<const std::uint8_t> data);

// The same, but the samples stop after the first `limit` of them (the frame
// still says what the stream holds). A caller that keeps only a prefix of a
// frame neither decodes nor allocates the rest.
Decoded decode(std::span<const std::uint8_t> data, std::size_t limit);

// Decodes the entropy-coded data from `pos` with one table per component
// (`huff[c]` for component c). At most `limit` samples are produced.
std::vector<std::uint16_t> scan(std::span<const std::uint8_t> p, std::size_t pos, const Frame& frame,
                                const std::vector<Huffman>& huff, int predictor, int pointTransform,
                                int restartInterval, std::size_t limit = SIZE_MAX);

// One prediction difference. Throws badHuffman for a code that matches no
// table entry or a symbol above 16.
int decodeDiff(const Huffman& huff, BitReader& reader);

// A complete stream (SOI to EOI) of the samples with predictor 1. The caller
// keeps: samples.size() == frame.sampleCount() > 0, precision 1..16, width and
// height at most 65,535, components 1..255. Samples above 2^P - 1 are clamped.
std::vector<std::uint8_t> encode(std::span<const std::uint16_t> samples, const Frame& frame);

// Code counts for lengths 1..16 and the symbols, in code order, of an optimal
// table with codes of at most 16 bits (ITU-T T.81 Annex K.2) for a histogram
// indexed by symbol (at most 257 entries).
struct Table {
    std::array<std::uint8_t, 16> bits{};
    std::vector<std::uint8_t> vals;
};
Table huffmanTable(std::span<const int> histogram);

}  // namespace derodedo::LJ92
