#pragma once
// The re-heal of long marks after a whole-image repair: marks are cut into
// sections that are healed again in their own windows, by the repair engine
// off tonal edges and by the brush heal at edges, with a referee that keeps
// the first repair where the brush answer would be clearly worse. Marks on
// the film rebate are first rebuilt from the rebate edge model.

#include "repair/live/LiveHeal.h"
#include "repair/core/Inpainter.h"

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace derodedo {
class InpaintModel;
}

namespace derodedo::Inpainter {

// The referee's verdict between the first repair and a brush answer.
struct RefereeVerdict {
    bool firstWins = false;
    double firstErr = 0;  // mean error of the first repair off the line across
    double brushErr = 0;  // the same for the brush answer
    int n = 0;            // pixels measured
};

// Judges a section as a line: both answers are compared, pixel by pixel,
// with the straight interpolation between the unmarked film on the two sides
// of the line. `section`: image pixel numbers; `original`: the scan; `first`:
// the image as it stands (w × h × 4 bytes); `brush`: entries whose index is a
// pixel number of the window (x0, y0, cw wide). None when the section is too
// short, not elongated or too wide to bridge.
std::optional<RefereeVerdict> crossingReferee(const std::vector<int>& section, int w, int h, const Mask& mask,
                                              const Bytes& original, const std::uint8_t* first,
                                              const std::vector<LiveHeal::Patch8>& brush, int x0, int y0, int cw);

// Rebuilds the marks of `mask` that lie on the film rebate from the rebate
// edge model, after growing each over the smudge around it on the rebate
// side. Writes `out` (and `out16` when it and `original16` are given);
// erased pixels are neither grown over nor written; `beyondMask` hears of
// every written pixel outside the mask. Returns the rebuilt marks, each by
// the first pixel of its pixel list.
std::set<int> rebatePass(Bytes& out, Words* out16, const Bytes& original, const Words* original16, int width,
                         int height, const Mask& mask, const std::function<bool(int)>& erasedAt,
                         const ShouldContinue& shouldContinue = {}, const std::function<void(int)>& beyondMask = {});

struct RehealCounts {
    int marks = 0;     // long marks taken up
    int sections = 0;  // sections that went through the plain branch
};

struct RehealOptions {
    // The inpainting model; null means classical fills only.
    InpaintModel* lama = nullptr;
    ShouldContinue shouldContinue;
    // The image's hand marks (2 = erased), ignored unless it holds one byte
    // a pixel; null: none.
    const std::vector<std::uint8_t>* erased = nullptr;
    // Hears of the pixels written outside the mask.
    PixelsOut absorbedOut;
};

// Re-heals the long marks of `mask` in `filled` (and `filled16` when it and
// `original16` are given) section by section.
RehealCounts sectionReheal(Bytes& filled, Words* filled16, const Bytes& original, const Words* original16, int width,
                           int height, const Mask& mask, const RehealOptions& options = {});

// The same on buffers taken by value.
struct RehealResult {
    Bytes rgba;
    std::optional<Words> rgba16;
    int marks = 0;
    int sections = 0;
};
RehealResult sectionReheal(Bytes filled, std::optional<Words> filled16, const Bytes& original, const Words* original16,
                           int width, int height, const Mask& mask, const RehealOptions& options);

// The callers' entry: runs the section re-heal when it is switched on and
// logs one summary line naming `context`.
void rehealLongMarksIfOn(Bytes& rgba, Words* rgba16, const Bytes& original, const Words* original16, int width,
                         int height, const Mask& mask, const std::string& context, const RehealOptions& options = {});

// Switches of the re-heal, read at every use.
bool rehealSections();        // DERODEDO_REHEAL_SECTIONS "1", else the "rehealLongMarks" setting, else on
bool revertUntouched();       // DERODEDO_REHEAL_REVERT "1"
bool rehealGrainCheck();      // on unless DERODEDO_REHEAL_GRAIN is "0"
bool brushPipelineAtEdges();  // on unless DERODEDO_REHEAL_EDGE is "0"

}  // namespace derodedo::Inpainter
