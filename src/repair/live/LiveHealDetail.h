#pragma once
// The working state of one live heal and its stages, shared by the files
// that implement them. Private to the heal.

#include "repair/live/LiveHeal.h"

#include <optional>

namespace derodedo::LiveHeal::detail {

using ShouldContinue = Inpainter::ShouldContinue;

// The share of a stroke's pixels whose extreme tells its defect's contrast
// (Inpainter::departure): a speck may be a few hundredths of a loose loop.
inline constexpr double strokeTail = 0.02;

struct Heal {
    // ---- Inputs.
    int x0 = 0, y0 = 0, cw = 0, ch = 0, w = 0, h = 0;
    std::size_t len = 0;
    const Bytes* rgba = nullptr;
    const Words* rgba16 = nullptr;
    bool deep = false;
    const UserMarks* user = nullptr;
    const std::unordered_set<int>* clonePinned = nullptr;
    const Mask* detected = nullptr;  // over the crop, or null
    bool traceConnected = false;
    const LoopClip* clip = nullptr;
    const Cancel* cancel = nullptr;
    const Status* status = nullptr;
    Reclaim* reclaim = nullptr;

    // ---- Buffers and masks over the crop.
    Bytes sourceCrop;
    std::optional<Words> source16;
    Bytes workingCrop;
    std::optional<Words> working16;
    bool sourceCleaned = false;
    Mask stroke;  // the pixels the heal was given: the painted or found marks
    Mask footprint, hole, writeMask, priorFill, refinedHole, holeNoHeld;
    Mask keepMask;  // empty unless a rule leaves stroke pixels as picture
    std::optional<RebateModel> rebate;
    Mask replaced;  // context pixels replaced by same-side donors during a graze

    // ---- Helpers.
    int imageIndex(std::size_t i) const {
        return (y0 + static_cast<int>(i / static_cast<std::size_t>(cw))) * w + x0 +
               static_cast<int>(i % static_cast<std::size_t>(cw));
    }
    bool pinned(std::size_t i) const { return clonePinned && clonePinned->count(imageIndex(i)) != 0; }
    // A loop's stroke is the speck the finder found inside it: the defect
    // whole, with nothing of a brush's reach onto picture about it.
    bool foundInALoop() const { return clip != nullptr; }
    // (R + G + B) / 3 of the original scan at crop index i.
    double lumAt(std::size_t i) const {
        const std::size_t k = static_cast<std::size_t>(imageIndex(i)) * 4;
        return (static_cast<double>((*rgba)[k]) + (*rgba)[k + 1] + (*rgba)[k + 2]) / 3.0;
    }
    // Sets RGBA of the working crop (and its twin) at i from the original scan.
    void resetToOriginal(std::size_t i);
    // Sets RGBA of the working crop (and its twin) at i from the source crop.
    void restoreFromSource(std::size_t i);
    bool stopped() const { return cancel && cancel->isSet(); }
    ShouldContinue predicate() const {
        const Cancel* c = cancel;
        return [c] { return !(c && c->isSet()); };
    }
};

int count(const Mask& m);
Mask dilate(const Heal& heal, const Mask& m, int radius);

// Stages 1 and 2: the crop, the footprint, the prior fills; false when the
// crop cannot be read at all.
bool readCrop(Heal& heal, const CleanedSource* cleaned, const std::vector<int>& idxs, const Touches* touch8);
// Stages 3 to 6; false when stopped at a checkpoint.
bool buildHole(Heal& heal);
// Stage 7; false when stopped.
bool edgeContext(Heal& heal);
// Stage 8; false when stopped.
bool sameSide(Heal& heal);
// Stage 9: erased pixels leave the hole, except an erased skirt that reads as
// the shoulder of a painted defect (reported through the Reclaim).
void erasedSkirt(Heal& heal);
// Stages 9 to 15 (the fill and the write-back).
FillResult fillAndWrite(Heal& heal, InpaintModel* lama, int healAttempt, std::optional<bool> brushFootprint,
                        std::chrono::system_clock::time_point& tFill);

// The feather distance of every write-mask pixel: peeled ring by ring, the
// outermost ring 1 (also every pixel on the crop's border), the interior F + 1.
std::vector<int> featherDistances(const Mask& writeMask, int cw, int ch, int F);

// One horizontal then one vertical 13-wide mean of a crop's channel-mean
// luminance (or of such a mean), each over the window's positions inside the
// crop, into out; mid and column are scratch.
void boxMean13(const std::vector<float>& in, std::vector<float>& out, std::vector<float>& mid,
               std::vector<double>& column, int cw, int ch);

// The heal's checkpoint line and answer.
FillResult stoppedBeforeTheFill();

}  // namespace derodedo::LiveHeal::detail
