#pragma once
// The live heal: one brush stroke, heal stroke or loop healed on a small crop
// of the scan off the main thread, with its rules at tonal boundaries and at
// the frame's rebate; and the cancel token and loop clip shared with the
// workflows that start heals and batch runs.
//
// Crop buffers are row-major over cw × ch pixels (8-bit RGBA, 4 bytes a
// pixel; 16-bit twins 4 values a pixel); crop index i is the image pixel
// (x0 + i mod cw, y0 + i / cw). Masks are one 0/1 byte a pixel.

#include "repair/core/Inpainter.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <span>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace derodedo {
class CleanedSource;
class InpaintModel;
}  // namespace derodedo

namespace derodedo::LiveHeal {

using Inpainter::Bytes;
using Inpainter::Mask;
using Inpainter::Words;

// ---- Cancel token and loop clip ------------------------------------------------------

// A one-way stop flag shared by whoever runs a heal or batch and whoever
// stops it. Raising it twice is raising it once; it never goes down.
class Cancel {
public:
    void set() {
        std::lock_guard lock(lock_);
        flag_ = true;
    }
    bool isSet() const {
        std::lock_guard lock(lock_);
        return flag_;
    }

private:
    mutable std::mutex lock_;
    bool flag_ = false;
};

// The region of a user-drawn loop: a rectangle of the image and, inside it,
// which pixels lie within the loop (cw × ch flags, row-major).
struct LoopClip {
    int x0 = 0;
    int y0 = 0;
    int cw = 0;
    int ch = 0;
    std::vector<std::uint8_t> inside;

    // Whether image pixel (x, y) or a pixel within `rim` of it (a square)
    // lies inside the loop; positions outside the rectangle count as outside.
    bool contains(int x, int y, int rim) const;
};

// Receives the erased pixels a heal filled anyway (image indices).
class Reclaim {
public:
    std::vector<int> px;
};

// ---- Results ----------------------------------------------------------------------------

struct Patch8 {
    int index;  // image index y·w + x
    std::uint8_t r, g, b;
    bool operator==(const Patch8&) const = default;
};
struct Patch16 {
    int index;
    std::uint16_t r, g, b;
    bool operator==(const Patch16&) const = default;
};

struct FillResult {
    enum class Kind { patches, failed, nothingInLoop };
    Kind kind = Kind::failed;
    std::vector<Patch8> patches8;    // crop row-major order
    std::vector<Patch16> patches16;  // the same pixels, empty without a 16-bit result
    // The stroke's pixels the heal left as they are (picture beside its
    // defect), at their value in the picture it healed: its answer there
    // too. 16-bit entries only with a 16-bit result.
    std::vector<Patch8> left8;
    std::vector<Patch16> left16;
    bool stopped = false;            // failed because the heal was cancelled

    static FillResult failed(bool stopped) {
        FillResult r;
        r.kind = Kind::failed;
        r.stopped = stopped;
        return r;
    }
};

using Touches = std::unordered_map<int, std::array<std::uint8_t, 3>>;

// The bytes of an image's user mask from image index `first` on: the whole
// mask, or only the stretch a heal's crop lies over, so that a caller need
// not copy a whole frame's mask for the few rows the heal reads.
struct UserMarks {
    std::span<const std::uint8_t> bytes;
    std::int64_t first = 0;
    // Whether indices a to b (both included) are held.
    bool covers(std::int64_t a, std::int64_t b) const {
        return a >= first && a <= b && b - first < static_cast<std::int64_t>(bytes.size());
    }
    std::uint8_t operator[](std::int64_t i) const { return bytes[static_cast<std::size_t>(i - first)]; }
};
using Status = std::function<void(const std::string&)>;

// What a heal is told beside its scan, crop and stroke; every field has the
// value of a plain heal without a cleaned image or user marks.
struct FillOptions {
    // The current repaired image, asked once for the crop; null, or no
    // answer for the crop: the original scan serves.
    const CleanedSource* cleaned = nullptr;
    // The answer carries 16-bit patches.
    bool deep = false;
    // The image's user mask (1 painted, 2 erased), which must reach over
    // every row of the crop, or null.
    const UserMarks* user = nullptr;
    // Earlier live touch-ups, or null.
    const Touches* touch8 = nullptr;
    // Pixels that clone stamps own, or null.
    const std::unordered_set<int>* clonePinned = nullptr;
    // Over the crop (cw × ch, row-major): the pixels the detector marks as a
    // defect, or null. A stroke grows along a defect beyond three times its
    // own size only over these.
    const Mask* detected = nullptr;
    bool traceConnected = false;
    int healAttempt = 0;
    InpaintModel* lama = nullptr;
    const LoopClip* clip = nullptr;
    // Null: never stopped.
    const Cancel* cancelToken = nullptr;
    // Set when the fill proper starts, or null.
    std::chrono::system_clock::time_point* tFill = nullptr;
    // None stands for true without a clip and false with one.
    std::optional<bool> brushFootprint;
    // Told the texts a heal shows, or empty.
    Status status;
    Reclaim* reclaim = nullptr;
};

// Heals one stroke (`idxs`, image indices) in the crop (x0, y0, cw, ch) of a
// w × h scan. Never throws.
FillResult fill(int x0, int y0, int cw, int ch, int w, int h, const Bytes& rgba, const Words* rgba16,
                const std::vector<int>& idxs, const FillOptions& options = {});

// The marks of a whole user mask of a w × h scan; a mask shorter than the
// scan holds nothing, so that a heal given it is refused like one whose
// stretch misses the crop.
UserMarks wholeUserMarks(const std::vector<std::uint8_t>& user, int w, int h);

// The text shown when a brush stroke finds a defect running well past it.
std::string runsPastStrokeText(long long pixels);

// ---- Switches read at every use --------------------------------------------------------------

bool freshContextEnabled();   // DERODEDO_FRESHCONTEXT, else its defaults key, else on
bool edgeContextGuard();      // DERODEDO_EDGECONTEXT, likewise
bool holeToFootprint();       // DERODEDO_HOLE_TO_FOOTPRINT, likewise
bool barrierSameSide();       // on unless DERODEDO_BARRIER_SAMESIDE is "0"
bool rebateModelEnabled();    // on unless DERODEDO_REBATE_MODEL is "0"

// The graze guard's knobs, read once per process.
bool grazeGuard();   // DERODEDO_GRAZE, on unless "0"
int grazePercent();  // DERODEDO_GRAZE_PCT, 12
int grazeReach();    // DERODEDO_GRAZE_REACH, 10
int grazeLeak();     // DERODEDO_GRAZE_LEAK, 20
int grazeDeep();     // DERODEDO_GRAZE_DEEP, 40
int grazeThin();     // DERODEDO_GRAZE_THIN, 12

// Side levels below this are dark rebate, above `rebateLight` light rebate.
inline constexpr float rebateDark = 20;
inline constexpr float rebateLight = 240;

// ---- Frame-edge side tests ------------------------------------------------------------------

struct RayAnswer {
    bool ok = false;
    std::string why;
};
// A walk over the scan to its edge, looking for rebate.
struct BorderWalk {
    // From (x, y) of the scan in direction (dx, dy).
    double x = 0, y = 0, dx = 0, dy = 0;
    // Rebate is a 3 × 3 sample within `bar` of `side`.
    float side = 0, bar = 0;
    // Passes over the samples it holds for (column, row); none: every sample counts.
    std::function<bool(int, int)> skip;
};
// Tells whether the way to the scan's edge is rebate (90 % of its samples).
RayAnswer rayToBorderIsSide(const Bytes& rgba, int w, int h, const BorderWalk& walk);

// Marks the stroke pixels inside the convex hull of the picture's boundary
// points around the stroke (within 60 px); returns how many it set.
int pictureHullMark(Mask& into, const Mask& strokeMask, const Mask& mask, const std::vector<float>& smooth,
                    float side, float bar, int cw, int ch);

// ---- Rebate edge model ----------------------------------------------------------------------

struct EdgeLine {
    double nx = 0;  // unit normal pointing to the picture
    double ny = 0;
    double c = 0;   // signed distance nx·x + ny·y − c, positive on the picture side
    bool operator==(const EdgeLine&) const = default;
};

struct RebateModel {
    Bytes out8;
    std::optional<Words> out16;
    Mask synth;
    Mask keep;
    std::string summary;
    std::vector<double> dist;
    std::vector<EdgeLine> lines;
    std::vector<float> fit;
};

struct FullScan {
    const Bytes* rgba = nullptr;
    int w = 0;
    int h = 0;
    int x0 = 0;
    int y0 = 0;
};

// Decides whether the film around a stroke is a frame border of one or two
// straight edges between a flat rebate and the picture and, when it is,
// rebuilds the stroke from a model of the edge. None when any test fails.
std::optional<RebateModel> rebateModel(const Bytes& pic, const Words* pic16, const Mask& hole, const Mask& stroke,
                                       float side, float bar, int cw, int ch, std::optional<FullScan> full,
                                       const std::optional<std::vector<EdgeLine>>& fixedLines);

}  // namespace derodedo::LiveHeal
