#pragma once
// The post-fill passes that give every fill the film's level, tone, grain
// and colour, and their small helpers (the film map, hand components).

#include "repair/core/Inpainter.h"
#include "repair/core/PixelToolkit.h"

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <vector>

namespace derodedo::Inpainter {

using ComponentSet = std::set<int>;
using Footprints = std::map<int, std::vector<int>>;

// The exclusion map of the film measures: the mask plus the unreliable
// pixels outside it; none when that adds nothing (the mask alone applies).
std::optional<Mask> filmMap(const Mask& mask, const Mask* unreliable);

// One flag per component: all set for a hand stroke; else, with a brush mask,
// set when at least a quarter of the component's pixels (and at least one)
// lie under the brush.
std::vector<std::uint8_t> handComponents(const std::vector<int>& indices, const std::vector<int>& componentOf,
                                         int count, const Mask* brushMask, bool handStroke);

// The bulk film level around a box when a rebate barrier (luma above 240 or
// below 12) lies in it: the median of the film on the picture side of the
// barrier, with its spread and the barrier levels.
struct FilmBulk {
    double level = 0;
    bool hasBarrier = false;
    double whiteAt = 0;     // 240, or +infinity without a white barrier
    double blackAt = 0;     // 12, or -infinity without a black barrier
    double filmSpread = 0;  // p90 - p10 of the kept film
};
std::optional<FilmBulk> filmBulkLevel(const Bytes& rgba, int width, int height, const Mask& mask, const Box& box,
                                      int margin);

// The straddle guard of the tone match (DERODEDO_STRADDLE_TONEGUARD, read at
// every use).
bool straddleToneGuard();

struct ToneMatchOptions {
    // Components left alone, or null.
    const ComponentSet* exclude = nullptr;
    // The pixels each clone fill wrote, by component, moved in place of the
    // component's own; or null.
    const Footprints* footprints = nullptr;
    // The model's fills, or null: they are moved only where their rim lies
    // against the barrier.
    const ComponentSet* painted = nullptr;
};
// One shift per component (or a smooth field of cell shifts over a large
// one) toward the film on the picture side of a rebate barrier; components
// are taken in ascending number.
void toneMatch(Bytes& into, Words* out16, const Bytes& rgba, int width, int height, const Mask& mask,
               const Components& components, const Slot& slot, const ToneMatchOptions& options = {});

// Every fill pixel beside film takes the grain of the film beside it by the
// film's own pixel-to-pixel correlation (measured on the film within 8 px of
// the 64 px tile the pixel lies in), keeping its own for the rest and its
// smooth tone as it is, so that no one-pixel seam of unrelated grain runs
// round a fill. `film` excludes, with `mask`, the pixels that are no film
// (none: the mask alone); components in `skip` are left alone. Tiles run at
// once, each reading the fill as the passes before left it.
void rimGrain(Bytes& into, Words* out16, const Bytes& rgba, int width, int height, const Mask& mask,
              const Components& components, const ComponentSet& skip, const Mask* film);

// Components level at once where their windows allow: a component reads the
// fill over its box grown by this (its window) and writes inside it only.
inline constexpr int levelWindowMargin = 10;
struct LevelOptions {
    // Components left alone, or null.
    const ComponentSet* skip = nullptr;
    // Components of more pixels are left alone; none: no limit.
    std::optional<std::int64_t> maxPx;
    // The largest correction; none: unbounded.
    std::optional<double> maxShift;
    // The two sides of a film edge are levelled separately.
    bool sideSplit = false;
    // Only pixels whose ring is flat are corrected.
    bool flatOnly = false;
    // The pixels each clone fill wrote, by component, or null.
    const Footprints* footprints = nullptr;
};
void levelMatch(Bytes& into, Words* out16, const Bytes& rgba, int width, int height, const Mask& mask,
                const Components& components, const LevelOptions& options = {});

// As levelMatch's window: the band planes of a component cover its box
// grown by this, and it writes its own pixels inside them.
inline constexpr int segmentWindowMargin = 14;
void segmentMatch(Bytes& into, Words* out16, const Bytes& rgba, int width, int height, const Mask& mask,
                  const std::vector<int>& indices, const std::vector<int>& componentOf,
                  const std::vector<Box>& boxes);

// Components run at once where their windows allow: a component reads the
// fill over its box grown by this (its window) and writes its own pixels.
inline constexpr int grainWindowMargin = 24;
struct GrainMatchOptions {
    // Components left alone, or null.
    const ComponentSet* skip = nullptr;
    // With the mask, the pixels that are no film; null: the mask alone.
    const Mask* film = nullptr;
    // Film on a steep smooth tone is left out of the film's histograms.
    bool excludeEdges = false;
    // The model's fills, which keep the lines they carry; or null.
    const ComponentSet* painted = nullptr;
    // Model fills whose regrain gave them the film's fine spread, or null:
    // they are not matched to the film's histograms, though one on picture
    // texture still takes the texture beside it.
    const ComponentSet* regrained = nullptr;
};
void matchGrainDistribution(Bytes& into, Words* out16, const Bytes& rgba, int width, int height, const Mask& mask,
                            const Components& components, const GrainMatchOptions& options = {});

struct ChromaToneOptions {
    // Components left alone, or null.
    const ComponentSet* skip = nullptr;
    // With the mask, the pixels that are no film; null: the mask alone.
    const Mask* film = nullptr;
    // The model's fills, or null: matched whether or not the pass is on for
    // the other fills, and moved as far as the ring's colour at their tone
    // lies. Round a thin dark band between a sky and a sea the model paints
    // the blue of most of its window into the band at the band's luma.
    const ComponentSet* painted = nullptr;
};
void matchChromaToTone(Bytes& into, Words* out16, const Bytes& rgba, int width, int height, const Mask& mask,
                       const Components& components, const ChromaToneOptions& options = {});

// Gives thin elongated fills the grain of the film beside them; returns the
// number of pixels changed.
int thinGrainTransplant(Bytes& out, Words* out16, int width, int height, const Mask& mask,
                        const std::vector<int>& indices, const std::vector<int>& componentOf, int count);

}  // namespace derodedo::Inpainter
