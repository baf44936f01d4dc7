#pragma once
// The tone pixel engine: pure functions that turn a tone state into changed
// pixels, measure pictures for the tone panel and for auto levels, and fit
// colour corrections. Every stage runs in one order on every path: the three
// tables, saturation and vibrance, split toning, local tone. Luma is Rec. 709.
//
// Passes over pixels are split by rows over the worker pool; each pixel
// depends only on itself and the guide (whose cells sum in index order), so
// a parallel pass gives the same bytes as a serial one.
//
// Buffers are packed RGBA, 4 values a pixel, alpha last; the tone stages
// never change alpha. The neutral state costs nothing: the passes return at
// once and the renders give back their input picture.

#include "platform/graphics/Image.h"
#include "tone/AdjustmentState.h"
#include "tone/AdjustmentTable.h"
#include "tone/SplitTone.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace derodedo::Adjustments {

// ---- Curves

// The curve through `points` at i / (steps − 1); the curve editor draws 64.
std::vector<double> curveSamples(const AdjustmentState::Curve& points, std::size_t steps);

// ---- Applying tone

// The per-pixel stage on channel values 0…255 (floats between table entries
// interpolate): table, saturation and vibrance, split toning; clamped to
// 0…255, not rounded.
std::array<float, 3> pointwise(const AdjustmentTable& table, float sat, float vib, const SplitTone& split, float r,
                               float g, float b);

// In place. width and height are needed only for local tone's neighbourhood
// guide: without them (or when the buffer is not width·height pixels) each
// pixel is its own guide. A trailing incomplete pixel is left alone.
void apply(const AdjustmentState& state, std::span<std::uint8_t> rgba, std::size_t width = 0, std::size_t height = 0);
// The same on 16-bit values: the tables' unrounded entries interpolated and
// scaled by 257, so fine gradations survive and a steep transfer stays even.
void apply16(const AdjustmentState& state, std::span<std::uint16_t> rgba16, std::size_t width = 0,
             std::size_t height = 0);
// Local tone (highlights, shadows) alone, over an 8-bit buffer as it stands.
void localTone(const AdjustmentState& state, std::span<std::uint8_t> rgba, std::size_t width, std::size_t height);

// An 8-bit tone render in the picture's colour space (sRGB when it has no RGB
// space): the pixels are copied once into the result and toned there. The
// input itself under the neutral state; null when the memory cannot be had.
gfx::ImageRef render(const gfx::ImageRef& image, const AdjustmentState& state);
// The export render: a 16-bit picture stays 16-bit; anything else is `render`.
gfx::ImageRef renderForExport(const gfx::ImageRef& image, const AdjustmentState& state);

// ---- The preview cube

// size³ entries of (r, g, b, 1) on the 0…1 scale, red fastest, then green,
// then blue: the point-wise stages baked into a lattice (local tone cannot
// be). Empty for sizes below 2 or above 256.
std::vector<float> toneCube(const AdjustmentState& state, std::size_t size = 48);
// The same lattice written over `into`, whose storage is kept when it has the
// room: a drag makes one a step, and fresh memory costs a fault a page.
void toneCube(const AdjustmentState& state, std::size_t size, std::vector<float>& into);

// Where a 4-value pixel keeps its colour: RGBA, or BGRA as a little-endian
// 32-bit ARGB word holds it (QImage::Format_RGB32 and ARGB32).
enum class ChannelOrder { rgba, bgra };

// Applies a cube by trilinear interpolation, rows in parallel. Values are
// truncated as the processor render truncates, so the two previews agree;
// the identity cube changes nothing. src and dst may be the same rows; the
// fourth value of a pixel is copied. Strides are in values (bytes or 16-bit
// words) per row. False, and nothing written, when the cube is not size³
// entries of four floats or a stride is short.
bool applyToneCube(std::span<const float> cube, std::size_t size, const std::uint8_t* src, std::size_t srcStride,
                   std::uint8_t* dst, std::size_t dstStride, std::size_t width, std::size_t height,
                   ChannelOrder order = ChannelOrder::rgba);
bool applyToneCube(std::span<const float> cube, std::size_t size, const std::uint16_t* src, std::size_t srcStride,
                   std::uint16_t* dst, std::size_t dstStride, std::size_t width, std::size_t height,
                   ChannelOrder order = ChannelOrder::rgba);
// Packed buffers in place.
bool applyToneCube(std::span<const float> cube, std::size_t size, std::span<std::uint8_t> pixels, std::size_t width,
                   std::size_t height, ChannelOrder order = ChannelOrder::rgba);
bool applyToneCube(std::span<const float> cube, std::size_t size, std::span<std::uint16_t> pixels,
                   std::size_t width, std::size_t height, ChannelOrder order = ChannelOrder::rgba);

// A cube made ready for 8-bit pictures: along every green and blue lattice
// line, the blend along red for each of the 256 red values, taken once
// (size² × 256 entries of four floats; 9.4 MB for size 48). Applying it
// gives applyToneCube's bytes with half its blending and a quarter of its
// reads of the cube: worth its build (about a third of a megapixel's
// toning) when one cube tones a megapixel or more, as the canvas's tiles do.
struct PreparedCube8 {
    std::size_t size = 0;
    std::vector<float> planes;
};
// None when the cube is not size³ entries of four floats.
std::optional<PreparedCube8> prepareCube8(std::span<const float> cube, std::size_t size);
// The same into `into`, whose storage is reused: a drag prepares a cube per
// step, and a fresh 9.4 MB each time is paid in page faults. False (and
// `into` left as it was) when the cube is not size³ entries of four floats.
bool prepareCube8(std::span<const float> cube, std::size_t size, PreparedCube8& into);
// What a prepared cube of that size holds, in bytes.
std::size_t preparedCube8Bytes(std::size_t size);
bool applyToneCube(const PreparedCube8& cube, const std::uint8_t* src, std::size_t srcStride, std::uint8_t* dst,
                   std::size_t dstStride, std::size_t width, std::size_t height, ChannelOrder order = ChannelOrder::rgba);

// ---- Scopes// ---- Scopes

struct Histograms {
    std::vector<std::int64_t> r = std::vector<std::int64_t>(256, 0);
    std::vector<std::int64_t> g = std::vector<std::int64_t>(256, 0);
    std::vector<std::int64_t> b = std::vector<std::int64_t>(256, 0);
    std::vector<std::int64_t> luma = std::vector<std::int64_t>(256, 0);
    bool operator==(const Histograms&) const = default;
};

inline constexpr int scopeN = 160;      // the vectorscope is scopeN × scopeN cells
inline constexpr float scopeSpan = 1;  // chroma that reaches the grid's edge

struct Scopes {
    Histograms hist;
    std::vector<float> scope;  // scopeN² counts, row-major; row 0 is green's side
};

// Pixels 0, stride, 2·stride, … of a packed 8-bit RGBA buffer.
Histograms histogram(std::span<const std::uint8_t> rgba, std::size_t stride = 1);
std::vector<float> vectorscope(std::span<const std::uint8_t> rgba, std::size_t stride = 1);
// The picture as 8-bit RGBA in its own space, sampled to about 400,000
// pixels; none when it cannot be drawn.
std::optional<Histograms> histogram(const gfx::Image& image);
std::optional<Scopes> scopes(const gfx::Image& image);
// The sampling stride of a picture of this many pixels.
std::size_t scopeStride(std::size_t pixels);
// Chroma coordinates of a colour on the 0…1 scale: grey at (0, 0), red at (1, 0).
std::array<float, 2> scopeXY(float r, float g, float b);

// What the levels would clip: black where every channel is at or below the
// black point, white where all reach the white point, grey where none clips,
// else the clipped channels at full. Only the two points of the state count.
gfx::ImageRef renderClipping(const gfx::ImageRef& image, const AdjustmentState& state);

// ---- Auto levels

struct LevelBounds {
    float black = 0, white = 255;
};
// Common black and white points letting clipPercent of the samples clip at
// each end (the darkest channel's low end, the brightest channel's high end);
// none when the picture cannot be drawn or spans too little range.
std::optional<LevelBounds> autoLevelsBounds(const gfx::Image& image, double clipPercent);
std::optional<LevelBounds> autoLevelsBounds(const Histograms& hist, double clipPercent);

// ---- Colour-cast measurements (8-bit RGBA pixels, evaluated through the
// state's point-wise stages; local tone is not part of them)

struct NeutralFit {
    float warmth = 0, tint = 0;
    float before = 0, after = 0;  // chroma of the mean sample colour
    float level = 0;              // luma 0…255 of the mean under the fit
    int pixels = 0;
    bool mostlyClipped = false;
};
enum class NeutralMiss { tooBright, tooDark, tooSmall };
struct NeutralMissReport {
    NeutralMiss reason = NeutralMiss::tooSmall;
    int bright = 0, dark = 0, seen = 0;
};
struct ShadowCast {
    float hue = 0;       // degrees, a multiple of 0.5
    float strength = 0;  // 0…100, one decimal
    float before = 0, after = 0;
    int pixels = 0;
};

// The warmth and tint that make the box grey after the whole tone pipeline.
std::optional<NeutralFit> neutralFit(const AdjustmentState& state, std::span<const std::uint8_t> rgba);
// Why a box gave no fit.
NeutralMissReport neutralMiss(const AdjustmentState& state, std::span<const std::uint8_t> rgba);
// A shadow toning hue and strength that cancels the cast of the near-neutral shadows.
std::optional<ShadowCast> shadowCast(const AdjustmentState& state, std::span<const std::uint8_t> rgba);

// ---- Tests

// While one lives, tone passes started on this thread run as one serial loop
// each instead of on the pool: what tests compare the parallel passes with.
class SerialPasses {
public:
    SerialPasses();
    ~SerialPasses();
    SerialPasses(const SerialPasses&) = delete;
    SerialPasses& operator=(const SerialPasses&) = delete;

private:
    bool previous_;
};

// While one lives, cubes applied from this thread take the portable
// four-lane kernel even where a wider one is at hand: what tests compare the
// wider one with.
class PortableCube {
public:
    PortableCube();
    ~PortableCube();
    PortableCube(const PortableCube&) = delete;
    PortableCube& operator=(const PortableCube&) = delete;

private:
    bool previous_;
};

}  // namespace derodedo::Adjustments
