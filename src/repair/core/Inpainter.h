#pragma once
// The repair engine's entry. Given a scan as 8-bit RGBA with an optional
// 16-bit twin and a mask of defect pixels, `inpaint` repairs every marked
// pixel and returns the repaired pair, or nothing when the input is refused
// or the run was cancelled. The input is never changed.
//
// Conventions shared by the whole engine:
//  - rgba: 4 bytes a pixel (R, G, B, A), row-major; rgba16: the same layout in
//    16 bits. Every fill writes both in step: the 8-bit value is the channel
//    value clamped to 0…255 and rounded half away from zero, the 16-bit value
//    257 times the same clamped value, rounded the same way, at most 65535.
//    Alpha is never written in the 8-bit buffer.
//  - masks: one 0/1 byte a pixel; a pixel index is y·width + x (int: images
//    hold fewer than 2^31 pixels).
//  - the same scan, mask and attempt always give the same pixels.

#include <cstdint>
#include <functional>
#include <optional>
#include <unordered_set>
#include <vector>

namespace derodedo {
class InpaintModel;
}

namespace derodedo::Inpainter {

using Bytes = std::vector<std::uint8_t>;
using Words = std::vector<std::uint16_t>;
using Mask = std::vector<std::uint8_t>;
using PixelSet = std::unordered_set<int>;
using ShouldContinue = std::function<bool()>;
using Progress = std::function<void(double)>;
using PixelsOut = std::function<void(const PixelSet&)>;

// The inclusive bounding box of one connected component and its pixel count.
struct Box {
    int x0 = 0;
    int y0 = 0;
    int x1 = 0;
    int y1 = 0;
    int area = 0;
    bool operator==(const Box&) const = default;
};

// How the most recent pipeline run was routed (whichever thread made it).
struct RunStats {
    int marks = 0;         // components of the main pass
    int maskedPixels = 0;  // pixels the main pass set out to fill
    int toLama = 0;        // components filled by the model
    int lamaPixels = 0;    // pixels filled by the model
    bool operator==(const RunStats&) const = default;
};

// A repaired image pair.
struct Result {
    Bytes rgba;
    std::optional<Words> rgba16;
};

// The statistics of the last run, read as one consistent record.
RunStats lastRun();

// An empty shouldContinue means "always continue".
inline bool keepGoing(const ShouldContinue& shouldContinue) { return !shouldContinue || shouldContinue(); }
inline void report(const Progress& progress, double fraction) {
    if (progress) progress(fraction);
}

// What a repair is told beside its scan and mask; every field has the value
// a plain whole-image repair uses.
struct Options {
    // The user's brush footprint (one byte a pixel), or null.
    const Mask* brushMask = nullptr;
    // The inpainting model; null means classical fills only.
    InpaintModel* lama = nullptr;
    // Each compact hole given to the model keeps whichever fill restored its
    // probe on known picture beside it best; off, the model's fill stays (a
    // stand-in model's blurred answer would always lose, and a test of the
    // model's road wants the model to fill).
    bool judgeHoles = true;
    // A straddler the model filled as a blend of its two sides is filled
    // again side by side, each from its own side's film.
    bool refillBlendedSides = true;
    // The re-roll number: each attempt routes and places its fills anew.
    int attempt = 0;
    // Level scanner lines across the whole frame first.
    bool destripe = false;
    // Diffusion iterations of the classical fill.
    int iterations = 400;
    // The small-mark 2x prepass may run; off, guided tone, the line fixes and
    // the sections are left out too (the 2x crops themselves run so).
    bool allowPrepass = true;
    // The whole mask is one hand stroke.
    bool handStroke = false;
    // The mask is the brush's footprint rather than a detection.
    bool brushFootprint = false;
    // Earlier repairs the fills must not take as film, or null.
    const Mask* unreliable = nullptr;
    // Long marks may be cut into sections healed one after another.
    bool allowSegments = true;
    // A quick answer: the total-variation fallback is left out.
    bool draft = false;
    // Empty: always continue.
    ShouldContinue shouldContinue;
    // Told the pixels repaired beyond the caller's mask.
    PixelsOut absorbedOut;
    // Told the pixels filled by cloning.
    PixelsOut clonedOut;
    // Told the pixels the inpainting model filled.
    PixelsOut modelOut;
    Progress progress;
};

// The repair entry.
std::optional<Result> inpaint(const Bytes& rgba, const Words* rgba16, int width, int height, const Mask& mask,
                              const Options& options = {});

// For one connected component (its pixel indices, at least one): the
// 4-connected path length inside it from its far end to every pixel, as
// parallel lists (pixels in visiting order).
struct Geodesic {
    std::vector<int> pixels;
    std::vector<int> distance;
};
Geodesic geodesicFromEnd(const std::vector<int>& pixels, int width);

}  // namespace derodedo::Inpainter
