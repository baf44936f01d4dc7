// The first stages of a live heal: read the crop, find earlier fills, turn
// the painted stroke into the hole, let the mask refinement tighten it, grow
// it along the connected defect, and pull touching earlier fills into it.

#include "repair/live/LiveHealDetail.h"

#include "heal/LintRoller.h"
#include "platform/DebugLog.h"
#include "imaging/EnginePixels.h"
#include "repair/core/Knobs.h"
#include "repair/core/MaskOps.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>

namespace derodedo::LiveHeal::detail {
namespace {

// The radius of the median background a brush stroke's defects are told
// against (a 41-px window), and how far round the stroke it is taken.
constexpr int kBackgroundRadius = 20, kBackgroundReach = 48;

std::string format(const char* f, auto... args) {
    char buf[512];
    std::snprintf(buf, sizeof buf, f, args...);
    return buf;
}

// Joins to the hole every pixel of each connected piece of `candidate` that
// touches `anchor`, optionally only inside `within`; pinned pixels never join.
// Returns the pixels added.
std::vector<std::size_t> joinPieces(Heal& heal, const Mask& candidate, const Mask& anchor, const Mask* within) {
    std::vector<std::size_t> added;
    for (const auto& piece : LintRoller::components(std::span<const std::uint8_t>(candidate), heal.cw, heal.ch)) {
        bool touches = false;
        for (int p : piece)
            if (anchor[static_cast<std::size_t>(p)]) {
                touches = true;
                break;
            }
        if (!touches) continue;
        for (int p : piece) {
            const std::size_t i = static_cast<std::size_t>(p);
            if (heal.hole[i] || heal.pinned(i) || (within && !(*within)[i])) continue;
            heal.hole[i] = 1;
            added.push_back(i);
        }
    }
    return added;
}

// A stroke that covers only part of a speck, or rings a blot and leaves its
// core, takes the whole of it before anything is filled: the fill would
// otherwise rebuild a trimmed remnant beside what was painted. The growth
// is written like the stroke, whatever the tool.
void growToWholeSpeck(Heal& heal, const Bytes& original) {
    Mask grown = heal.hole;
    if (Inpainter::growToObjects(grown, original, heal.cw, heal.ch) == 0) return;
    for (std::size_t i = 0; i < heal.len; ++i)
        if (grown[i] && !heal.hole[i] && !heal.pinned(i)) {
            heal.hole[i] = 1;
            heal.resetToOriginal(i);
        }
}

bool nearBlack(const Heal& heal, std::size_t i) {
    const std::size_t k = i * 4;
    const double l = 0.299 * heal.sourceCrop[k] + 0.587 * heal.sourceCrop[k + 1] + 0.114 * heal.sourceCrop[k + 2];
    return l < Inpainter::filmEdgeBarrierDark;
}

}  // namespace

bool readCrop(Heal& heal, const CleanedSource* cleaned, const std::vector<int>& idxs, const Touches* touch8) {
    const std::size_t len = heal.len;
    const std::size_t W = static_cast<std::size_t>(heal.w);
    // ---- Stage 1: the crop.
    std::optional<CleanedWindow> window =
        cleaned ? cleaned->cleanedPixels(heal.x0, heal.y0, heal.cw, heal.ch, heal.deep) : std::nullopt;
    const bool usable = window.has_value() && window->rgba.size() == len * 4;
    if (window && !usable)
        dlog("healcrop: the current image answered " + std::to_string(window->rgba.size()) + " bytes for a " +
             std::to_string(heal.cw) + "x" + std::to_string(heal.ch) + " crop—reading the original");
    if (usable) {
        heal.sourceCleaned = true;
        heal.sourceCrop.swap(window->rgba);
        if (heal.deep && window->rgba16 && window->rgba16->size() == len * 4) {
            heal.source16.emplace();
            heal.source16->swap(*window->rgba16);
        }
    } else {
        heal.sourceCrop.resize(len * 4);
        if (heal.deep && heal.rgba16) heal.source16.emplace(len * 4);
        for (int r = 0; r < heal.ch; ++r) {
            const std::size_t src = ((static_cast<std::size_t>(heal.y0 + r)) * W + static_cast<std::size_t>(heal.x0)) * 4;
            const std::size_t dst = static_cast<std::size_t>(r) * static_cast<std::size_t>(heal.cw) * 4;
            std::copy_n(heal.rgba->begin() + static_cast<std::ptrdiff_t>(src), heal.cw * 4,
                        heal.sourceCrop.begin() + static_cast<std::ptrdiff_t>(dst));
            if (heal.source16)
                std::copy_n(heal.rgba16->begin() + static_cast<std::ptrdiff_t>(src), heal.cw * 4,
                            heal.source16->begin() + static_cast<std::ptrdiff_t>(dst));
        }
    }
    dlog(std::string("healcrop: source=") + (heal.sourceCleaned ? "cleaned" : "original"));
    heal.workingCrop = heal.sourceCrop;
    if (heal.deep) {
        if (heal.source16) {
            heal.working16 = heal.source16;
        } else {
            // A deep heal whose source has no twin starts its own from the
            // 8-bit crop.
            heal.working16.emplace(len * 4);
            for (std::size_t k = 0; k < len * 4; ++k) (*heal.working16)[k] = static_cast<std::uint16_t>(heal.sourceCrop[k] * 257);
        }
    }

    Mask stroke(len, 0);
    int outside = 0;
    for (int p : idxs) {
        const int x = p % heal.w - heal.x0, y = p / heal.w - heal.y0;
        if (p < 0 || x < 0 || y < 0 || x >= heal.cw || y >= heal.ch) {
            ++outside;
            continue;
        }
        stroke[static_cast<std::size_t>(y) * static_cast<std::size_t>(heal.cw) + static_cast<std::size_t>(x)] = 1;
    }
    if (outside > 0) dlog("healcrop: " + std::to_string(outside) + " stroke px outside the crop left out");
    heal.footprint = dilate(heal, stroke, 2);
    heal.hole = heal.footprint;
    heal.stroke = std::move(stroke);

    heal.priorFill.assign(len, 0);
    if (heal.sourceCleaned) {
        // Row by row: the scan's row of the crop lies in one stretch.
        const std::size_t cw = static_cast<std::size_t>(heal.cw);
        for (std::size_t y = 0; y < static_cast<std::size_t>(heal.ch); ++y) {
            const std::uint8_t* now = heal.sourceCrop.data() + y * cw * 4;
            const std::uint8_t* scan = heal.rgba->data() + static_cast<std::size_t>(heal.imageIndex(y * cw)) * 4;
            std::uint8_t* prior = heal.priorFill.data() + y * cw;
            for (std::size_t x = 0; x < cw; ++x) {
                bool moved = false;
                for (std::size_t c = 0; c < 3; ++c)
                    moved = moved || std::abs(static_cast<int>(now[x * 4 + c]) - scan[x * 4 + c]) > 2;
                prior[x] = moved;
            }
        }
    } else if (touch8 && !touch8->empty()) {
        for (std::size_t i = 0; i < len; ++i)
            if (touch8->count(heal.imageIndex(i))) heal.priorFill[i] = 1;
    }

    // ---- Stage 2: overlap with earlier fills.
    int a = 0, b = 0;
    for (std::size_t i = 0; i < len; ++i)
        if (heal.priorFill[i]) (heal.hole[i] ? a : b) += 1;
    dlog("healoverlap: refilling " + std::to_string(a) + " already-healed px, " + std::to_string(b) +
         " more sit in the crop as context (prior fill " + std::to_string(a + b) + " px by diff)");
    return true;
}

namespace {

// Stage 3: brushrefine, on the crop with the footprint reset to the
// original; false when stopped.
bool brushRefine(Heal& heal, const Bytes& original, const ShouldContinue& go) {
    if (Inpainter::envIs("DERODEDO_NOREFINE", "1")) return true;
    if (heal.stopped()) return false;
    const int n = count(heal.hole);
    const Mask r = Inpainter::refineMask(heal.hole, original, heal.cw, heal.ch, 2.5f, 2, true, go);
    if (heal.stopped()) return false;
    const int kept = count(r);
    if (kept < std::max(n / 10, 4)) {
        dlog("brushrefine: kept " + std::to_string(n) + " px—refinement found too little to trust");
    } else {
        heal.hole = r;
        dlog("brushrefine: hole " + std::to_string(n) + " -> " + std::to_string(kept) + " px");
    }
    return true;
}

double lumaOf(const Bytes& crop, std::size_t i) {
    return (static_cast<double>(crop[i * 4]) + crop[i * 4 + 1] + crop[i * 4 + 2]) / 3.0;
}

double upperMedian(std::vector<double>& v) {
    std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2), v.end());
    return v[v.size() / 2];
}

// The ground round a stroke: the level of the film and picture in a ring of
// 2 to 8 px round it (less what `candidate` holds), its spread, and the
// grain of the film there: the spread of one pixel against the next, which
// the edges of picture in the ring (lips and skin, a blade in grass) hardly
// move.
struct Ground {
    double level = 0, noise = 1, grain = 1;
};
std::optional<Ground> groundRound(const Heal& heal, const Mask& S, const Mask& candidate, const Bytes& original) {
    const Mask outer = dilate(heal, S, 8), inner = dilate(heal, S, 2);
    std::vector<double> ring, steps;
    const std::size_t cw = static_cast<std::size_t>(heal.cw);
    for (std::size_t i = 0; i < heal.len; ++i) {
        if (!outer[i] || inner[i] || candidate[i]) continue;
        ring.push_back(lumaOf(original, i));
        if ((i + 1) % cw != 0 && outer[i + 1] && !inner[i + 1] && !candidate[i + 1])
            steps.push_back(std::fabs(lumaOf(original, i + 1) - ring.back()));
    }
    if (ring.size() < 24) return std::nullopt;
    Ground g;
    g.level = upperMedian(ring);
    for (double& v : ring) v = std::fabs(v - g.level);
    g.noise = std::max(1.4826 * upperMedian(ring), 1.0);
    // The difference of two grains spreads √2 times one.
    if (steps.size() >= 24) g.grain = std::max(1.4826 * upperMedian(steps) / std::sqrt(2.0), 1.0);
    else g.grain = g.noise;
    return g;
}

// The film's own level about each pixel near the stroke (within
// kBackgroundReach of its box), over a window wide enough that a blot of
// some 30 px across does not lift it; farther out, the pixel's own level,
// so that nothing there stands out.
std::vector<float> backgroundNear(const Heal& heal, const Bytes& original) {
    const int cw = heal.cw, ch = heal.ch;
    int x0 = cw, x1 = -1, y0 = ch, y1 = -1;
    for (int y = 0; y < ch; ++y)
        for (int x = 0; x < cw; ++x)
            if (heal.hole[static_cast<std::size_t>(y) * cw + x])
                x0 = std::min(x0, x), x1 = std::max(x1, x), y0 = std::min(y0, y), y1 = std::max(y1, y);
    std::vector<float> out(heal.len);
    for (std::size_t i = 0; i < heal.len; ++i) out[i] = static_cast<float>(lumaOf(original, i));
    if (x1 < 0) return out;
    x0 = std::max(0, x0 - kBackgroundReach), y0 = std::max(0, y0 - kBackgroundReach);
    x1 = std::min(cw - 1, x1 + kBackgroundReach), y1 = std::min(ch - 1, y1 + kBackgroundReach);
    const int bw = x1 - x0 + 1, bh = y1 - y0 + 1;
    std::vector<float> box(static_cast<std::size_t>(bw) * bh);
    for (int y = 0; y < bh; ++y)
        for (int x = 0; x < bw; ++x) box[static_cast<std::size_t>(y) * bw + x] = out[static_cast<std::size_t>(y + y0) * cw + x + x0];
    const std::vector<float> level = LintRoller::medianBackground(box, bw, bh, kBackgroundRadius);
    for (int y = 0; y < bh; ++y)
        for (int x = 0; x < bw; ++x) out[static_cast<std::size_t>(y + y0) * cw + x + x0] = level[static_cast<std::size_t>(y) * bw + x];
    return out;
}

// The compact defects a brush stroke covers, on one side of the film round
// them (darker, or brighter): what stands out from the local background past
// half the stroke's extreme on that side and lies wholly under the stroke (a
// speck, or a hair painted end to end), or is a compact speck the stroke
// covers part of. What stands out so and runs on past the stroke is
// picture: the line of a mouth, a dark stem, a blade.
int defectsOnSide(const Heal& heal, const std::vector<float>& background, const Bytes& original, const Ground& g,
                  int sign, Mask& defect) {
    const std::size_t len = heal.len;
    const int cw = heal.cw, ch = heal.ch;
    std::vector<float> plane(len);
    std::vector<double> own;
    for (std::size_t i = 0; i < len; ++i) {
        plane[i] = static_cast<float>(sign * (lumaOf(original, i) - background[i]));
        if (heal.hole[i]) own.push_back(plane[i]);
    }
    if (own.empty()) return 0;
    const auto tail = own.begin() + static_cast<std::ptrdiff_t>(static_cast<double>(own.size()) * (1 - strokeTail));
    std::nth_element(own.begin(), tail, own.end());
    const double contrast = *tail;
    // Only a defect that stands clear of the grain is told from picture.
    if (contrast < std::max(20.0, 6 * g.grain)) return 0;
    const float bar = static_cast<float>(std::max(contrast / 2, 3 * g.grain));
    // What stands at the defect's own level: the pupil beside a blot on an
    // iris stands past half the blot's contrast too, and is picture.
    const float level = static_cast<float>(
        std::max<double>(Inpainter::plateauDeparture(own, 0, {.sign = 1, .contrast = contrast}, g.grain), bar));
    const Mask near = dilate(heal, heal.hole, 2);
    Mask standing(len, 0);
    for (std::size_t i = 0; i < len; ++i) standing[i] = heal.hole[i] && plane[i] > level;
    const LintRoller::Departures whole{
        .plane = plane, .width = cw, .height = ch, .growFactor = len, .maxObject = len, .maxElongation = 1e9,
        .maxSpread = 1e9};
    LintRoller::Departures speck{.plane = plane, .width = cw, .height = ch};
    speck.growFactor = 8;
    int defects = 0;
    for (const auto& group : LintRoller::components(std::span<const std::uint8_t>(standing), cw, ch)) {
        std::vector<std::vector<int>> found;
        if (auto object = LintRoller::compactObject(whole, group, level);
            object && std::all_of(object->begin(), object->end(), [&](int p) { return near[static_cast<std::size_t>(p)]; }))
            found.push_back(std::move(*object));
        else
            found = LintRoller::compactObjects(speck, group, static_cast<float>(contrast), static_cast<float>(3 * g.grain));
        for (const auto& object : found) {
            ++defects;
            for (int p : object) defect[static_cast<std::size_t>(p)] = 1;
        }
    }
    return defects;
}

// Whether the footprint beyond the defects holds picture: edges that step
// further than grain does over a few pixels (a lip against skin, soft as it
// is, a blade in grass, the line of a mouth). Plain film there is healed
// with the rest of the stroke.
bool pictureBeside(const Heal& heal, const Bytes& original, const Mask& keep, double grain) {
    const int cw = heal.cw, ch = heal.ch;
    const double step = std::max(12.0, 5 * grain);
    const int span = 3;
    int edges = 0, beyond = 0;
    for (int y = 0; y < ch; ++y)
        for (int x = 0; x < cw; ++x) {
            const std::size_t i = static_cast<std::size_t>(y) * cw + x;
            if (!heal.hole[i] || keep[i]) continue;
            ++beyond;
            const double v = lumaOf(original, i);
            const auto stepsTo = [&](std::size_t j) { return std::fabs(lumaOf(original, j) - v) > step; };
            edges += (x + span < cw && stepsTo(i + span)) || (y + span < ch && stepsTo(i + span * static_cast<std::size_t>(cw)));
        }
    return edges >= std::max(4, beyond / 100);
}

// A brush stroke heals the defect under it and the brush's footprint over
// that defect, not the picture the footprint only touches: the lips round a
// blot on a lip, the blade beside a blot in grass. Where the footprint
// beyond the defects holds picture, the hole keeps the defects with a rim of
// 3 px for their soft edge and the fill's margin, takes the rest of a
// compact speck it covers part of, and gives the rest of the footprint back
// to context. A stroke with no such defect (a faint stain, a hair painted
// in part), or over plain film round it, is healed as painted.
void brushToDefect(Heal& heal, const Bytes& original) {
    const std::size_t len = heal.len;
    const auto ground = groundRound(heal, heal.hole, Mask(len, 0), original);
    if (!ground) return;
    const std::vector<float> background = backgroundNear(heal, original);
    Mask defect(len, 0);
    const int defects = defectsOnSide(heal, background, original, *ground, -1, defect) +
                        defectsOnSide(heal, background, original, *ground, 1, defect);
    if (defects == 0) return;
    const Mask keep = dilate(heal, defect, 3);
    if (!pictureBeside(heal, original, keep, ground->grain)) return;
    int dropped = 0, added = 0;
    for (std::size_t i = 0; i < len; ++i) {
        if (heal.hole[i] && !keep[i]) {
            heal.hole[i] = 0;
            heal.restoreFromSource(i);
            ++dropped;
        } else if (defect[i] && !heal.hole[i] && !heal.pinned(i)) {
            heal.hole[i] = 1;
            heal.resetToOriginal(i);
            ++added;
        }
    }
    if (dropped > 0 || added > 0)
        dlog("healtodefect: the brush stroke keeps to its " + std::to_string(defects) + " defect(s): " +
             std::to_string(dropped) + " px of its footprint left as they are, +" + std::to_string(added) +
             " px of the defect");
}

// Stage 4: earlier fills and near pixels the refinement dropped come back,
// the hole takes the whole speck it covers part of, and becomes what is
// written.
void giveBack(Heal& heal, const Bytes& original) {
    const std::size_t len = heal.len;
    for (std::size_t i = 0; i < len; ++i)
        if (heal.footprint[i] && heal.priorFill[i] && !heal.hole[i] && !heal.pinned(i)) heal.hole[i] = 1;
    heal.refinedHole = heal.hole;
    const Mask near = dilate(heal, heal.hole, 5);
    for (std::size_t i = 0; i < len; ++i)
        if (near[i] && heal.footprint[i] && !heal.hole[i] && !heal.pinned(i)) heal.hole[i] = 1;
    // A loop's speck and its margin are healed as Repair fills that mark:
    // cutting it back to what stands out from the background there would
    // leave the speck's side against dark picture (a stalk) unhealed.
    if (!heal.traceConnected && !heal.foundInALoop()) brushToDefect(heal, original);
    growToWholeSpeck(heal, original);
    heal.writeMask = heal.hole;
}

// The defect the stroke holds, against the ground just round it: which way
// it departs (darker, or brighter on a negative) and the bar a pixel must
// pass to read as more of it, half its contrast.
struct Speck {
    int sign = -1;
    double ground = 0;
    double bar = 0;
    // Past this it departs as far as the defect itself does: at its level.
    double level = 0;
    bool stands(const Bytes& crop, std::size_t i) const { return sign * (lumaOf(crop, i) - ground) > bar; }
    bool atLevel(const Bytes& crop, std::size_t i) const { return sign * (lumaOf(crop, i) - ground) > level; }
};

std::optional<Speck> speckOf(const Heal& heal, const Mask& S, const Mask& candidate, const Bytes& original) {
    const auto g = groundRound(heal, S, candidate, original);
    if (!g) return std::nullopt;
    std::vector<double> own;
    for (std::size_t i = 0; i < heal.len; ++i)
        if (S[i]) own.push_back(lumaOf(original, i));
    if (own.empty()) return std::nullopt;
    Speck sp;
    sp.ground = g->level;
    const Inpainter::Departure d = Inpainter::departure(own, sp.ground, strokeTail);
    sp.sign = d.sign;
    sp.bar = std::max(d.contrast / 2, 3 * g->noise);
    // The defect's level is told against the grain of the film round it,
    // not its spread: round a blot on an eye the ring holds lashes, iris and
    // the white of the eye, and a blot standing clear of each of them would
    // not stand clear of all of them at once.
    sp.level = std::max({Inpainter::plateauDeparture(own, sp.ground, d, g->grain), d.contrast / 2, 3 * g->grain});
    return sp;
}

// The refinement's pieces round the stroke, kept only where they stand out
// as the stroke's own defect does: picture that merely touches the defect
// (the blade a speck sits on, the stem beside it) reads as the ground it is.
Mask extensionCandidate(const Heal& heal, const Mask& S, const Bytes& original, const ShouldContinue& go) {
    Mask candidate =
        Inpainter::refineMask(dilate(heal, heal.hole, 24), heal.sourceCrop, heal.cw, heal.ch, 2.5f, 2, false, go);
    const auto speck = speckOf(heal, S, candidate, original);
    for (std::size_t i = 0; i < heal.len; ++i)
        if (candidate[i] && !S[i] && !(speck && speck->stands(original, i))) candidate[i] = 0;
    return candidate;
}

// Stage 5: strokeextend; false when stopped. `capped`: the extension was
// cut back to the near-rescue band.
bool strokeExtend(Heal& heal, const Bytes& original, const ShouldContinue& go, bool& capped) {
    const std::size_t len = heal.len;
    const Mask S = heal.hole;
    const int s = count(S);
    const Mask candidate = extensionCandidate(heal, S, original, go);
    if (heal.stopped()) return false;
    const std::vector<std::size_t> added = joinPieces(heal, candidate, S, nullptr);
    const int a = static_cast<int>(added.size());
    int kS = 0, kA = 0, vouched = 0;
    for (std::size_t i = 0; i < len; ++i)
        if (S[i] && nearBlack(heal, i)) ++kS;
    for (std::size_t i : added) {
        if (nearBlack(heal, i)) ++kA;
        if (heal.detected && (*heal.detected)[i]) ++vouched;
    }
    bool runaway = false;
    if (a >= 1) {
        const double addedShare = static_cast<double>(kA) / a;
        const double strokeShare = s > 0 ? static_cast<double>(kS) / s : 0.0;
        runaway = addedShare > 0.5 && (s == 0 || (strokeShare < 0.5 && s < a));
        dlog(format("strokeextend: +%d on %d px; near-black share added %.2f stroke %.2f%s", a, s, addedShare,
                    strokeShare, runaway ? "—walked into the black, treated as a runaway" : ""));
    }
    // A stroke grows by at most three times itself, unless the detector's
    // map marks the rest of the defect too.
    const long long third = static_cast<long long>(len) / 3;
    if (s + a <= third && 3 * s >= a - vouched && !runaway) {
        if (a >= 1) {
            for (std::size_t i : added) heal.resetToOriginal(i);
            dlog("strokeextend: +" + std::to_string(a) + " px along the connected defect" +
                 (vouched > 0 ? " (" + std::to_string(vouched) + " marked by the detector)" : ""));
            if (a > 200 && count(heal.writeMask) < a && !heal.traceConnected && heal.status && *heal.status)
                (*heal.status)(runsPastStrokeText(a));
        }
        return true;
    }
    heal.hole = S;
    const Mask N = dilate(heal, S, 8);
    const std::vector<std::size_t> rescued = joinPieces(heal, candidate, N, &N);
    const int b = static_cast<int>(rescued.size());
    bool skipped = false;
    if (b > 3 * s) {
        heal.hole = S;
        skipped = true;
    } else if (b >= 1) {
        for (std::size_t i : rescued) heal.resetToOriginal(i);
        dlog("strokeextend: runaway capped to near rescue: +" + std::to_string(b) +
             " px within 8 of the stroke (refine wanted " + std::to_string(a) + ")");
        capped = true;
    } else {
        skipped = true;
    }
    if (skipped)
        dlog("strokeextend: skipped—would mask " + std::to_string(s + a) + " of " + std::to_string(len) + " px (" +
             std::to_string(a) + " added on a " + std::to_string(s) + " px stroke)");
    return true;
}

// A traced stroke heals its defect, not the film and picture round it that
// the stroke or the detector's loose look took in: the hole keeps what
// stands out at the defect's own level, with a rim of 3 px for its soft edge
// and the fill's margin, and the rest is context again. A blade the loop
// crossed, or the pupil beside a blot on an iris, stays as it is, and the
// fill reads it.
void holeToDefect(Heal& heal, const Bytes& original) {
    const std::size_t len = heal.len;
    const auto speck = speckOf(heal, heal.hole, Mask(len, 0), original);
    if (!speck) return;
    Mask core(len, 0);
    bool any = false;
    for (std::size_t i = 0; i < len; ++i)
        if (heal.hole[i] && speck->atLevel(original, i)) core[i] = 1, any = true;
    if (!any) return;  // nothing stands out: the stroke is all there is to go by
    const Mask keep = dilate(heal, core, 3);
    int n = 0;
    for (std::size_t i = 0; i < len; ++i)
        if (heal.hole[i] && !keep[i]) {
            heal.hole[i] = heal.writeMask[i] = 0;
            heal.restoreFromSource(i);
            ++n;
        }
    if (n > 0) dlog("healtodefect: " + std::to_string(n) + " px of the stroke beyond its defect left as they are");
}

// Stage 6: freshcontext; false when stopped.
bool freshContext(Heal& heal) {
    if (heal.stopped()) return false;
    if (!heal.sourceCleaned || count(heal.priorFill) == 0 || !freshContextEnabled()) return true;
    const std::size_t len = heal.len;
    const Mask H = heal.hole;
    const Mask near = dilate(heal, heal.hole, 2);
    const std::vector<std::size_t> added = joinPieces(heal, heal.priorFill, near, nullptr);
    const int f = static_cast<int>(added.size());
    const int holeCount = count(heal.hole);
    if (static_cast<long long>(holeCount) > static_cast<long long>(len) / 3) {
        heal.hole = H;
        dlog("freshcontext: skipped—would have masked " + std::to_string(holeCount) + " of " + std::to_string(len) +
             " px in the crop");
    } else if (f > 0) {
        dlog("freshcontext: " + std::to_string(f) + " previously filled px moved from context into the hole");
    }
    return !heal.stopped();
}

}  // namespace

bool buildHole(Heal& heal) {
    const std::size_t len = heal.len;
    const ShouldContinue go = heal.predicate();
    // The crop as the scan has it under the stroke: what the refinement and
    // the growth judge.
    Bytes original = heal.sourceCrop;
    for (std::size_t i = 0; i < len; ++i)
        if (heal.footprint[i]) {
            const std::size_t k = static_cast<std::size_t>(heal.imageIndex(i)) * 4;
            for (std::size_t c = 0; c < 4; ++c) original[i * 4 + c] = (*heal.rgba)[k + c];
        }
    if (!brushRefine(heal, original, go)) return false;
    giveBack(heal, original);
    if (heal.stopped()) return false;

    bool capped = false;
    if (!Inpainter::envIs("DERODEDO_NOEXTEND", "1") && !strokeExtend(heal, original, go, capped)) return false;
    const bool rescueWrite = Inpainter::envIs("DERODEDO_RESCUE_WRITE", "1");
    if ((heal.traceConnected && !capped) || rescueWrite)
        for (std::size_t i = 0; i < len; ++i)
            if (heal.hole[i]) heal.writeMask[i] = 1;
    if (heal.traceConnected && capped && !rescueWrite)
        dlog("strokeextend: near-rescue band kept as context only, not written");
    if (heal.traceConnected) holeToDefect(heal, original);
    if (heal.stopped()) return false;
    return freshContext(heal);
}

}  // namespace derodedo::LiveHeal::detail
