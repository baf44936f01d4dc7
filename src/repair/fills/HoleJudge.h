#pragma once
// Each hole the rules give the model judges its own fill: the hole's shape is
// laid on known picture beside it (a probe), the model fills the probe in the
// hole's own window while it fills the hole, the classical fill fills it in a
// crop, the picture a move along stands in it as a clone would, and
// the hole keeps the way that restored the probe's known picture best. A
// rule read off a bench of scenes meets pictures it was not read on; the
// probe asks the hole's own picture.

#include "repair/core/Inpainter.h"
#include "repair/core/PixelToolkit.h"
#include "repair/fills/HoleClone.h"
#include "repair/fills/ModelFill.h"

#include <array>
#include <cstdint>
#include <map>
#include <set>
#include <vector>

namespace derodedo::Inpainter {

// The probes of the judged components: `components[q]` is the component
// probe q stands for.
struct HoleProbePlan {
    std::vector<int> components;
    // The move from each hole to its probe, x then y.
    std::vector<std::array<int, 2>> moves;
    // Whether the probe's clone can be tested, so that the hole may be
    // cloned from the probe's place: the picture one move past the probe or,
    // failing that, one move back past the hole is clear film; and the move
    // from the probe to the picture its test copies.
    std::vector<std::uint8_t> cloneable;
    std::vector<std::array<int, 2>> cloneTests;
    // The direction the picture's edges run round each hole (unit, x then
    // y): its clone bends across it.
    std::vector<std::array<double, 2>> runs;
    ModelProbes probes;
};

// The way a judged hole is filled.
enum class HoleWay { model, classical, clone };
struct HoleVerdict {
    HoleWay way = HoleWay::model;
    // For a clone: the move to the picture it copies, the hole's pixels
    // (ascending) and their copy, bent off that move where an edge entering
    // the hole asks.
    std::array<int, 2> from{0, 0};
    std::vector<int> pixels;
    HoleCopy copy;
};

// A hole whose box spans more than this is not probed: its probe beside it
// would not fit the model's window with it.
inline constexpr int holeProbeMaxSpan = 128;

// Places one probe for each of `judged` that has room: the component's
// pixels moved across by its box and a gap, along the run of the picture's
// edges round it first, onto film that holds no marked pixel within a few
// pixels and no other probe.
HoleProbePlan placeHoleProbes(const Bytes& rgba, int width, int height, const Mask& mask, const Components& c,
                              const std::set<int>& judged);

// The verdict of each answered probe whose hole another way restores
// better than the model's answer did: the classical fill (diffusion, with
// `iterations`, in a crop round the probe) or, where the plan allows it, a
// clone from the probe's place (tested on the probe with the picture a move
// along from it, aligned and bent as the hole's copy is). The error: each channel low-passed at σ 2 px
// over the probe and a 2 px ring, against the known picture. One log line a
// judged probe.
std::map<int, HoleVerdict> holesOtherWaysRestoreBetter(const Bytes& rgba, int width, int height, const Mask& mask,
                                                      const HoleProbePlan& plan, int iterations);

}  // namespace derodedo::Inpainter
