#pragma once
// Internal stages of the repair pipeline shared between its files.

#include "repair/core/Inpainter.h"
#include "repair/core/PixelToolkit.h"

#include <optional>
#include <set>
#include <vector>

namespace derodedo {
class InpaintModel;
}

namespace derodedo::Inpainter {

// The pipeline behind inpaint: one call repairs every marked pixel of one
// image (no long-stroke sections, no guided tone, no crossing-line fix).
// The entry's options are taken as they are, except that a core run never
// cuts sections (allowSegments is not read).
std::optional<Result> inpaintCore(const Bytes& rgba, const Words* rgba16, int width, int height, const Mask& mask,
                                  const Options& options);

// The long-stroke section plan: the components whose far-end distance
// exceeds L leave the remainder and are cut into overlapping sections.
struct SectionPlan {
    Mask remainder;
    std::vector<std::vector<int>> sections;
};
SectionPlan planSections(const Mask& mask, int width, int height, int L);

// Keeps the part of a line levelling that lies near the mark (its change made
// neutral in colour) and puts the rest back; returns the kept pixels.
PixelSet keepNear(const std::vector<int>& component, const PixelSet& leveled, const PixelSet& alsoNear, int width,
                  int height, const Bytes& rgba, const Words* rgba16, Bytes& out, Words* out16);

// Writes the run statistics under their lock.
void setLastRun(const RunStats& stats);
void updateLastRunLama(int toLama, int lamaPixels);

// Per-component routing: which components go to the model, and which of
// them straddle a film edge (or were forced).
struct Routing {
    std::vector<std::uint8_t> toLama;
    std::set<int> straddlers;
};
Routing routeComponents(const Bytes& rgba, int width, int height, const Mask& mask, const std::vector<int>& indices,
                        const std::vector<int>& componentOf, const std::vector<Box>& boxes, int attempt);

// The line pre-pass: levels long thin components of the mask in place (or,
// with the levelling off, marks line bands).
struct LinePass {
    PixelSet leveled;
    PixelSet lineBands;
};
LinePass levelDetectedLines(Mask& mask, Bytes& out, Words* out16, const Bytes& rgba, const Words* rgba16, int width,
                            int height, bool brushFootprint);

// The small-mark 2x prepass: repairs qualifying marks on 2x crops and
// averages them back; returns the repaired pixels. Reads the run's model
// (which must be given), attempt, hand stroke, brush mask and stop question.
PixelSet small2xPrepass(Bytes& out, Words* out16, Mask& mask, int width, int height, const Options& options,
                        PixelSet* clonedGlobal);
// Native-scale level and grain matching over the pixels repaired at 2x.
void postPassOver2xFills(const PixelSet& fills, Bytes& out, Words* out16, const Bytes& rgba, int width, int height,
                         const Mask& mask, const Mask* unreliable);

// The 448 × 448 bilinear 2x crop of a 224 × 224 native area at (ox, oy).
void build2xCrop8(const Bytes& src, int width, int ox, int oy, Bytes& crop);
void build2xCrop16(const Words& src, int width, int ox, int oy, Words& crop);

}  // namespace derodedo::Inpainter
