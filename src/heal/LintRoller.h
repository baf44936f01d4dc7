#pragma once
// The speck finder of the Dedu Rariv and the small mask and plane primitives
// that the detection and repair code share.
//
// Masks are one flag per pixel (bool or 0/1 bytes), planes one Float per pixel,
// rows one after another: pixel (x, y) at index y * width + x. Arrays hold at
// least width * height entries; only the first width * height are read. Pixel
// indices are `int`: images have fewer than 2^31 pixels.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace derodedo::LintRoller {

using Component = std::vector<int>;
using ShouldContinue = std::function<bool()>;

// The 4-connected components of the set pixels, in increasing order of their
// first (smallest) index; each list begins with that pixel and goes on in the
// order a stack-based flood fill reaches the others (neighbours pushed left,
// right, up, down). Before starting a component at an index that is a
// multiple of 65,536 it asks shouldContinue; false ends the scan and the
// components found so far are returned.
std::vector<Component> components(std::span<const bool> mask, int width, int height,
                                  const ShouldContinue& shouldContinue = {});
std::vector<Component> components(std::span<const std::uint8_t> mask, int width, int height,
                                  const ShouldContinue& shouldContinue = {});

// The median of the plane (quantised to whole levels 0…255) over the
// (2 radius + 1)-square window around every pixel, clipped to the image; for
// an even count the upper middle value. Asks shouldContinue at every 32nd
// row; false returns the rows done so far followed by zeros.
std::vector<float> medianBackground(std::span<const float> plane, int width, int height, int radius,
                                    const ShouldContinue& shouldContinue = {});

// How long and thin the set pixels of a region are: the ratio of the longer
// to the shorter principal standard deviation (the shorter scatter floored at
// 1e-9). 1 for an empty region, fewer than 3 pixels, or a round blob.
double loopElongation(std::span<const bool> region, int width);
double loopElongation(std::span<const std::uint8_t> region, int width);
// The same of a component's pixels (indices in rows of `width`).
double componentElongation(std::span<const int> pixels, int width);

// Sets every unset pixel that no 4-connected path of unset pixels joins to
// the image's border: what an outline or a ring encloses. Returns how many
// it set.
int fillHoles(std::span<std::uint8_t> mask, int width, int height);

// ---- Specks and the picture they touch ----------------------------------------------------

// How far each pixel departs from its ground the way a defect does (positive:
// darker than the film round a dark speck, brighter round a bright one), and
// what counts as a compact object on it.
struct Departures {
    std::span<const float> plane;
    int width = 0, height = 0;
    bool eightConnected = false;
    // An object holds at most growFactor times its seeds, or its seeds and
    // minAllowance more, and never more than maxObject (or its seeds): a
    // flood that wants more has run on into picture.
    std::size_t growFactor = 4, minAllowance = 200, maxObject = 4000;
    // Longer and thinner than this (loopElongation's measure) is a line:
    // a blade, a stem, an edge, a hair.
    double maxElongation = 4.0;
    // Wider across (its box's longer side) than this many times the root of
    // its area is a speck with a line running on from it: a blot beside the
    // line of a mouth, which the elongation of the whole does not tell.
    double maxSpread = 2.5;
};

// The object the seeds belong to: the seeds and every pixel past `bar` they
// reach through pixels past it. None when it runs on past its allowance, is
// longer than maxElongation or spreads wider than maxSpread.
std::optional<std::vector<int>> compactObject(const Departures& d, std::span<const int> seeds, float bar);

// The compact objects the seeds (pixels that may hold a defect) belong to.
// Each 4-connected group of seeds past half the contrast takes its object
// when that is compact; a group whose object runs on into picture (a black
// blot on the dark line of a mouth) tries again with its seeds past five
// eighths, three quarters and seven eighths of the contrast, so that a
// defect that stands out further than the picture it touches is still
// found. Such a core counts only as a plateau with a steep edge, as dirt
// is: one rung higher it keeps most of itself, where the top of a smooth
// rise of the picture shrinks away. No bar is below floorBar. Seeds of no
// compact object are left out.
std::vector<std::vector<int>> compactObjects(const Departures& d, std::span<const int> seeds, float contrast,
                                             float floorBar);

// The elongation above which a drawn loop counts as a swept line of marks:
// DERODEDO_LINTLONG as a number, read once per process; 2.5 when missing or
// not a number. 0 or below switches that rule off for its caller.
double longLoopRatio();

// A speck-finder setting: the environment variable `key` when its whole text
// reads as a number; else the user-defaults value under the same key (a
// number, or a text that reads as one); else none. Nothing is cached.
std::optional<double> knob(const std::string& key);

// The whole text as a decimal floating-point number ("inf" and "nan" read
// too), nothing else.
std::optional<double> parseDouble(const std::string& text);
// An optional sign and decimal digits, nothing else, within 64 bits.
std::optional<std::int64_t> parseInteger(const std::string& text);

// ---- The speck finder -------------------------------------------------------------------

// The finder's answer: the pixels to mark (scan indices, ascending, once
// each), the mean strength of the kept marks in noise levels, and how many
// marks were kept (1 or more).
struct Found {
    std::vector<int> indices;
    double sigma = 0;
    int count = 0;
};

// What the calls of one sweep (one loop, run once or as tiles) share: when
// the sweep started, and whether a wide call that kept nothing found a mark
// wider than the background window can measure. Made by the caller for each
// sweep and handed to every call of it, so the answer does not depend on the
// order in which tiles run.
class Sweep {
public:
    Sweep() : started_(std::chrono::steady_clock::now()) {}
    std::chrono::steady_clock::time_point started() const { return started_; }
    bool hitSizeCeiling() const { return hit_.load(); }
    void noteSizeCeiling() { hit_.store(true); }

private:
    std::chrono::steady_clock::time_point started_;
    std::atomic<bool> hit_{false};
};

// Finds the speck (single target: the one best mark, or every strand of a
// cluster of hairs; a blot at the loop's middle before any speck) or the
// specks inside a user-drawn loop. `rgba` is the scan (rows of `width` pixels), the crop
// (x0, y0, cw, ch) lies inside it, `region` is the loop's interior over the
// crop, `prob` the detector's probabilities for the crop or null. None when
// nothing is kept, the crop is smaller than 9 × 9, the loop is empty, or
// shouldContinue stopped it.
struct FindOptions {
    // The detector's probabilities for the crop, or null.
    const std::vector<float>* prob = nullptr;
    // The one best mark rather than every speck in the loop.
    bool singleTarget = false;
    ShouldContinue shouldContinue;
    // Null: the call is a sweep of its own.
    Sweep* sweep = nullptr;
};
std::optional<Found> find(std::span<const std::uint8_t> rgba, int width, int x0, int y0, int cw, int ch,
                          std::span<const std::uint8_t> region, const FindOptions& options = {});

// ---- Statistics of the finder ------------------------------------------------------------

// Separable Gaussian blur, radius max(1, round(3σ)), edges repeated.
std::vector<float> blur(std::span<const float> plane, int width, int height, double sigma);
// 1.4826 × the median absolute deviation of the selected values (upper
// medians); 1 with fewer than 9.
float mad(std::span<const float> plane, std::span<const std::uint8_t> selection);
// A per-pixel noise level interpolated from a mesh of tiles of `cell` pixels,
// each with its own robust spread, never below `floor`.
std::vector<float> meshMAD(std::span<const float> plane, std::span<const std::uint8_t> selection, int width,
                           int height, int cell, float floor, const ShouldContinue& shouldContinue = {});
// After nothing cleared the gate: whether the loop holds a significant patch
// too wide for the background window to measure (logs it).
bool sizeCeilingSuspected(const std::vector<std::vector<float>>& planes, std::span<const std::uint8_t> region,
                          int cw, int ch, const ShouldContinue& shouldContinue = {});

// The radius of the finder's median background: DERODEDO_LINTBGRADIUS as a
// knob, 15 when missing or outside 3 … 120.
int backgroundRadius();
// How many robust spreads a pixel must stand out: DERODEDO_LINTGATE, 4.
double acceptSigma();

}  // namespace derodedo::LintRoller
