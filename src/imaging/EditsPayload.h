#pragma once
// Byte layouts of the per-image files the store keeps: the image key, the
// run-length masks, the half-precision probability map and the repair patch.
// These files outlive program versions, so every layout here is fixed:
// little-endian numbers, no magic number, no version field.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace derodedo {

// Repaired pixels as (index, red, green, blue); index = row × width + column.
// An encoded patch carries one list, matching its depth; in memory both may be
// filled (the touch-up ledger of a document holding 8- and 16-bit touch-ups).
struct RepairPixelPatch {
    struct Entry8 {
        std::int64_t index = 0;
        std::uint8_t r = 0, g = 0, b = 0;
        bool operator==(const Entry8&) const = default;
    };
    struct Entry16 {
        std::int64_t index = 0;
        std::uint16_t r = 0, g = 0, b = 0;
        bool operator==(const Entry16&) const = default;
    };

    std::vector<Entry8> p8;
    std::vector<Entry16> p16;

    bool isEmpty() const { return p8.empty() && p16.empty(); }
    bool operator==(const RepairPixelPatch&) const = default;
};

namespace EditsPayload {

using Data = std::vector<std::uint8_t>;

// 64-bit FNV-1a of the path's UTF-8 bytes as 16 lower-case hex digits.
std::string key(std::string_view path);

// Runs of (value byte, UInt32 length).
Data rleEncode(std::span<const std::uint8_t> bytes);
// How many bytes of the encoded runs hold `value`.
std::int64_t rleCount(std::span<const std::uint8_t> runs, std::uint8_t value);
// None unless the whole runs add up to exactly `count` bytes; a trailing partial
// run is ignored.
std::optional<std::vector<std::uint8_t>> rleDecode(std::span<const std::uint8_t> data, std::int64_t count);

// UInt64 width, UInt64 height, then width × height half-precision values.
// Negative sizes count as 0; a list shorter than width × height is padded with
// zeros and a longer one cut, so the blob always matches its header.
Data probEncode(std::span<const float> prob, std::int64_t width, std::int64_t height);
std::optional<std::vector<float>> probDecode(std::span<const std::uint8_t> data, std::int64_t expectedWidth,
                                             std::int64_t expectedHeight);
// The values as a saved map reads them back. A map held at full precision
// and compared with a threshold would mark what its saved copy does not (a
// pixel at 0.5001 over 0.5 reads back 0.5), so the maps a session keeps are
// held at this precision from the start.
void probAsStored(std::span<float> prob);
float probAsStored(float value);

// Depth byte (8 or 16), UInt32 width, UInt32 height, then 7- or 10-byte records.
// Sizes outside 0…4,294,967,295 are clamped into it and entries whose index
// does not fit the 32-bit field are left out.
Data encodePatch(const RepairPixelPatch& patch, bool deep, std::int64_t width, std::int64_t height);

struct DecodedPatch {
    RepairPixelPatch patch;
    std::int64_t width = 0;
    std::int64_t height = 0;
};
std::optional<DecodedPatch> decodePatch(std::span<const std::uint8_t> data);

// Half-precision conversions used by the map layout (round to nearest even).
void floatsToHalves(const float* in, std::uint16_t* out, std::size_t count);
void halvesToFloats(const std::uint16_t* in, float* out, std::size_t count);

}  // namespace EditsPayload
}  // namespace derodedo
