// The last stages of a live heal: what the user erased, the hole brought
// back to the stroke, the fill input, the debug images, the loop clip, the
// repair engine's fill and the feathered write-back as patches.

#include "repair/live/LiveHealDetail.h"

#include "platform/DebugLog.h"
#include "platform/UserDefaults.h"
#include "repair/core/Knobs.h"
#include "repair/core/RepairLog.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <unordered_set>

namespace derodedo::LiveHeal::detail {
namespace {

// Output is cut at 255 characters, because snprintf never writes past the buffer and the result is
// read back as a C string. The arguments go through C varargs, so each must match its conversion:
// a std::string has to be passed as c_str(), and a size as the type the format names.
std::string format(const char* f, auto... args) {
    char buf[256];
    std::snprintf(buf, sizeof buf, f, args...);
    return buf;
}

}  // namespace

namespace {

// Marks are indexed by position in the whole image, the hole by position in the crop. The image
// index is worked out once per row and then counted up with x, which holds because a crop row lies
// on consecutive image indices. A mark of 2 means erased, and 1 means marked by the user as
// defect.
bool erasedInHole(const Heal& heal) {
    const UserMarks& user = *heal.user;
    const std::size_t cw = static_cast<std::size_t>(heal.cw);
    for (int y = 0; y < heal.ch; ++y) {
        const std::uint8_t* hole = heal.hole.data() + static_cast<std::size_t>(y) * cw;
        const int first = heal.imageIndex(static_cast<std::size_t>(y) * cw);
        for (std::size_t x = 0; x < cw; ++x)
            if (hole[x] && user[first + static_cast<int>(x)] == 2) return true;
    }
    return false;
}

}  // namespace

// Works in two passes. The first, run when the heal has a reclaim record, picks erased pixels that
// still look like part of the defect. The second takes the other erased pixels out of the hole and
// puts back their source content. Without a reclaim record the first pass picks nothing, so the
// whole erased area leaves the hole.
void erasedSkirt(Heal& heal) {
    if (!heal.user) return;
    const UserMarks& user = *heal.user;
    const std::size_t len = heal.len;
    // Only erased pixels in the hole are ever kept or given back: without
    // one, the skirt's planes below would be measured for nothing.
    if (!erasedInHole(heal)) return;
    std::unordered_set<int> keepErased;
    if (heal.reclaim) {
        Mask marked(len, 0);
        bool anyMarked = false;
        for (std::size_t i = 0; i < len; ++i)
            if (heal.hole[i] && user[heal.imageIndex(i)] == 1) {
                marked[i] = 1;
                anyMarked = true;
            }
        // An erased pixel can rejoin the fill only within this reach of a marked one, so a similar
        // tone farther off is not pulled in.
        const Mask nearMarked = dilate(heal, marked, 5);
        // The band between the two dilations is the reference film: far enough out to miss the
        // defect's soft rim, near enough to share its background.
        const Mask outer = dilate(heal, heal.refinedHole, 16), inner = dilate(heal, heal.refinedHole, 8);
        double n = 0, mx = 0, my = 0, ml = 0;
        for (std::size_t i = 0; i < len; ++i)
            if (outer[i] && !inner[i]) {
                n += 1;
                mx += static_cast<double>(i % static_cast<std::size_t>(heal.cw));
                my += static_cast<double>(i / static_cast<std::size_t>(heal.cw));
                ml += heal.lumAt(i);
            }
        // With fewer than 30 reference pixels no plane is fitted and nothing is reclaimed; the
        // erased pixels then simply leave the hole below.
        if (n >= 30) {
            mx /= n;
            my /= n;
            ml /= n;
            // Moments are taken about the means, so the plane passes through (mx, my, ml) and only
            // the two slopes remain to be solved from a 2×2 system.
            double sxx = 0, syy = 0, sxy = 0, sxl = 0, syl = 0;
            for (std::size_t i = 0; i < len; ++i)
                if (outer[i] && !inner[i]) {
                    const double dx = static_cast<double>(i % static_cast<std::size_t>(heal.cw)) - mx;
                    const double dy = static_cast<double>(i / static_cast<std::size_t>(heal.cw)) - my;
                    const double dl = heal.lumAt(i) - ml;
                    sxx += dx * dx;
                    syy += dy * dy;
                    sxy += dx * dy;
                    sxl += dx * dl;
                    syl += dy * dl;
                }
            double b = 0, c = 0;
            // The determinant is tested on per-pixel averages, so the threshold does not depend on
            // how many pixels were sampled. If the band is degenerate, for example all on one
            // line, the slopes stay zero and the plane is the flat mean.
            const double det = (sxx / n) * (syy / n) - (sxy / n) * (sxy / n);
            if (det > 1e-6) {
                const double d = sxx * syy - sxy * sxy;
                b = (syy * sxl - sxy * syl) / d;
                c = (sxx * syl - sxy * sxl) / d;
            }
            // Signed distance from the background plane in luminance levels. With ml = 100, b =
            // 0.5 and c = 0, a pixel 10 columns right of the centroid is expected at 105; one
            // measured at 97 gives −8.
            auto off = [&](std::size_t i) {
                const double x = static_cast<double>(i % static_cast<std::size_t>(heal.cw)) - mx;
                const double y = static_cast<double>(i / static_cast<std::size_t>(heal.cw)) - my;
                return heal.lumAt(i) - (ml + b * x + c * y);
            };
            double sum = 0;
            long long nm = 0;
            for (std::size_t i = 0; i < len; ++i)
                if (marked[i]) {
                    sum += off(i);
                    ++nm;
                }
            const double D = nm > 0 ? sum / static_cast<double>(nm) : 0.0;
            // A defect less than 3 levels from its background is too faint to tell its shoulder
            // from the film, so nothing is reclaimed.
            if (anyMarked && std::fabs(D) >= 3) {
                for (std::size_t i = 0; i < len; ++i) {
                    const int idx = heal.imageIndex(i);
                    if (!heal.hole[i] || !nearMarked[i] || marked[i] || user[idx] != 2) continue;
                    const double o = off(i);
                    // The pixel must deviate in the same direction as the defect, by at least 1.5
                    // levels. For a defect at D = −8, an erased pixel at −2 is kept in the hole,
                    // while one at −1 or at +4 is given back.
                    if ((D >= 0 && o >= 1.5) || (D < 0 && o <= -1.5)) keepErased.insert(idx);
                }
                if (!keepErased.empty()) {
                    // The record holds whole-image indices in no particular order, since they come
                    // from a hash set. It is left untouched when nothing was reclaimed.
                    heal.reclaim->px.assign(keepErased.begin(), keepErased.end());
                    dlog(format("reclaim: %d erased skirt px read as the defect's shoulder (defect %+.1f levels) and join the fill",
                                static_cast<int>(keepErased.size()), D));
                }
            }
        }
    }
    for (std::size_t i = 0; i < len; ++i) {
        const int idx = heal.imageIndex(i);
        if (user[idx] != 2 || keepErased.count(idx)) continue;
        // The hole has to be tested before it is cleared on the next line: pixels that were never
        // in it keep their working content.
        if (heal.hole[i]) heal.restoreFromSource(i);
        heal.hole[i] = 0;
    }
}

// Peels the mask layer by layer and numbers the layers from 1 at the rim; pixels outside get 0 and
// everything deeper than F layers gets F + 1. A stripe 7 px wide with F = 2 reads 1 2 3 3 3 2 1
// across. Neighbours are the four direct ones, so the depth is a city-block distance.
std::vector<int> featherDistances(const Mask& writeMask, int cw, int ch, int F) {
    const std::size_t len = static_cast<std::size_t>(cw) * static_cast<std::size_t>(ch);
    std::vector<int> dist(len, 0);
    Mask in = writeMask;
    std::vector<std::size_t> peel;
    for (int k = 1; k <= F + 1; ++k) {
        peel.clear();
        for (int y = 0; y < ch; ++y)
            for (int x = 0; x < cw; ++x) {
                const std::size_t i = static_cast<std::size_t>(y) * static_cast<std::size_t>(cw) + static_cast<std::size_t>(x);
                if (!in[i]) continue;
                // The crop's border counts as a rim. Those tests also come first so that the
                // neighbour lookups after them never leave the buffer.
                const bool edge = x == 0 || y == 0 || x == cw - 1 || y == ch - 1 || !in[i - 1] || !in[i + 1] ||
                                  !in[i - static_cast<std::size_t>(cw)] || !in[i + static_cast<std::size_t>(cw)];
                if (edge) peel.push_back(i);
            }
        // The layer is removed after the full scan. Clearing pixels during it would expose their
        // right and lower neighbours at once, and a single pass would eat through the mask.
        for (std::size_t i : peel) {
            dist[i] = k;
            in[i] = 0;
        }
    }
    for (std::size_t i = 0; i < len; ++i)
        if (in[i]) dist[i] = F + 1;
    return dist;
}

namespace {

// The environment value wins over the preference, and one that does not parse as an integer falls
// through to it. The clamp keeps the narrowing to int and the later F + 1 in range; in writeBack a
// result below 1 turns the feather off.
int featherWidth() {
    if (auto v = Inpainter::envValue("DERODEDO_HEAL_FEATHER"))
        if (auto n = Inpainter::parseIntegerText(*v)) return static_cast<int>(std::clamp<std::int64_t>(*n, -1, 1 << 16));
    return static_cast<int>(std::clamp<std::int64_t>(UserDefaults::standard().integer("healFeather"), -1, 1 << 16));
}

}  // namespace

namespace {

// Hole pixels beyond the stroke's reach go back to context.
void holeToStroke(Heal& heal) {
    if (!holeToFootprint()) return;
    // A margin of 2 px around the written pixels stays in the hole, so the fill also covers the
    // immediate surroundings of what will be written.
    const Mask near = dilate(heal, heal.writeMask, 2);
    int n = 0;
    for (std::size_t i = 0; i < heal.len; ++i)
        if (heal.hole[i] && !near[i]) {
            heal.hole[i] = 0;
            heal.restoreFromSource(i);
            ++n;
        }
    if (n > 0)
        dlog("holetofootprint: " + std::to_string(n) + " hole px beyond the stroke returned to context, " +
             std::to_string(count(heal.hole)) + " left");
}

// The fill starts from the current image under earlier fills.
void setFillInput(Heal& heal) {
    // Current content is used by default; setting the variable to 0 makes the fill start from the
    // original under earlier fills too. Pixels outside the hole are not touched here.
    const bool fromCurrent = !Inpainter::envIs("DERODEDO_HEAL_CURRENT", "0");
    for (std::size_t i = 0; i < heal.len; ++i) {
        if (!heal.hole[i]) continue;
        if (heal.priorFill[i] && fromCurrent)
            heal.restoreFromSource(i);
        else
            heal.resetToOriginal(i);
    }
}

// Where and under which name the heal's stage images go.
struct Dumps {
    // Empty when dumping is off; dumpFilled tests this as well.
    std::optional<std::filesystem::path> dir;
    long long stamp = 0;
    std::string name;
};

Dumps stampAndDump(const Heal& heal, std::chrono::system_clock::time_point& tFill) {
    const int cw = heal.cw, ch = heal.ch;
    // The time is handed back to the caller through tFill even when no images are written, so it
    // is set on every way out of fillAndWrite.
    tFill = std::chrono::system_clock::now();
    Dumps d;
    d.stamp = std::chrono::duration_cast<std::chrono::seconds>(tFill.time_since_epoch()).count();
    d.dir = Inpainter::dumpDir();
    const auto pref = UserDefaults::standard().text("DERODEDO_DUMP_DIR");
    dlog("healdump: dir=" + (d.dir ? d.dir->string() : std::string("nil")) + " pref=" + pref.value_or("nil"));
    d.name = "heal-" + std::to_string(d.stamp);
    if (!d.dir) return d;
    const std::string& name = d.name;
    Inpainter::dumpMask(heal.writeMask, cw, ch, name + "-stroke");
    Inpainter::dumpMask(heal.footprint, cw, ch, name + "-footprint");
    if (edgeContextGuard() && !heal.holeNoHeld.empty()) Inpainter::dumpMask(heal.holeNoHeld, cw, ch, name + "-holenoheld");
    Inpainter::dumpMask(heal.hole, cw, ch, name + "-hole");
    Inpainter::dumpRGBA(heal.sourceCrop, cw, ch, name + "-crop");
    // The original is cut from the whole image here because the two crops the heal carries may
    // already hold earlier repairs or prepared fill input.
    Bytes original(heal.len * 4);
    for (std::size_t i = 0; i < heal.len; ++i)
        for (std::size_t c = 0; c < 4; ++c)
            original[i * 4 + c] = (*heal.rgba)[static_cast<std::size_t>(heal.imageIndex(i)) * 4 + c];
    Inpainter::dumpRGBA(original, cw, ch, name + "-original");
    Inpainter::dumpRGBA(heal.workingCrop, cw, ch, name + "-ctx");
    if (heal.working16) Inpainter::dumpRGBA16(*heal.working16, cw, ch, name + "-ctx16");
    dlog("healdump: " + std::to_string(d.stamp) + " footprint " + std::to_string(count(heal.footprint)) +
         " px, stroke " + std::to_string(count(heal.writeMask)) + " px, hole " + std::to_string(count(heal.hole)) +
         " px, crop " + std::to_string(cw) + "x" + std::to_string(ch));
    return d;
}

// Hole pixels outside the loop leave the hole; false when none is left.
bool clipToLoop(Heal& heal) {
    if (!heal.clip) return true;
    int dropped = 0;
    for (std::size_t i = 0; i < heal.len; ++i) {
        if (!heal.hole[i]) continue;
        // The loop is given in image coordinates, so the crop's origin is added before the test.
        const int x = heal.x0 + static_cast<int>(i % static_cast<std::size_t>(heal.cw));
        const int y = heal.y0 + static_cast<int>(i / static_cast<std::size_t>(heal.cw));
        if (heal.clip->contains(x, y, 1)) continue;
        heal.hole[i] = 0;
        ++dropped;
    }
    if (dropped > 0) dlog("lintclip: " + std::to_string(dropped) + " px outside the loop dropped from the hole");
    // The count is taken even if nothing was dropped, so with a loop a hole that was already empty
    // also ends the heal here.
    if (count(heal.hole) == 0) {
        dlog("lintclip: nothing left inside the loop");
        return false;
    }
    return true;
}

std::optional<Inpainter::Result> fill(const Heal& heal, InpaintModel* lama, int healAttempt,
                                      std::optional<bool> brushFootprint) {
    // Earlier fills and replaced pixels are flagged to the engine as unreliable. The mask is a
    // local copy passed by address, which works because it outlives the inpaint call. An empty
    // replaced mask means there is nothing to add.
    Mask unreliable = heal.priorFill;
    if (!heal.replaced.empty())
        for (std::size_t i = 0; i < heal.len; ++i) unreliable[i] = unreliable[i] || heal.replaced[i];
    // The caller's choice wins; without one, the footprint counts as a brush's when no loop clip
    // is set.
    const bool footprintFlag = brushFootprint.value_or(heal.clip == nullptr);
    return Inpainter::inpaint(heal.workingCrop, heal.working16 ? &*heal.working16 : nullptr, heal.cw, heal.ch,
                              heal.hole,
                              {.lama = lama,
                               .attempt = healAttempt,
                               .handStroke = true,
                               .brushFootprint = footprintFlag,
                               .unreliable = &unreliable,
                               .shouldContinue = heal.predicate()});
}

void dumpFilled(const Dumps& dumps, const Inpainter::Result& answer, int cw, int ch) {
    if (!dumps.dir) return;
    Inpainter::dumpRGBA(answer.rgba, cw, ch, dumps.name + "-filled");
    // These are the figures of the most recent run, so this has to follow the fill before another
    // inpaint takes place.
    const Inpainter::RunStats st = Inpainter::lastRun();
    dlog("healdump: " + std::to_string(dumps.stamp) + " routed " + std::to_string(st.marks) + " marks, " +
         std::to_string(st.maskedPixels) + " px masked, " + std::to_string(st.toLama) + " to LaMa (" +
         std::to_string(st.lamaPixels) + " px)");
}

// The 8-bit choice at one written pixel, for the 16-bit choice to follow.
struct Chosen {
    // The fill came back close to its own input while the current image lies farther from that
    // input, so the current image is kept.
    bool settled = false;
    bool fromModel = false;
    bool mixed = false;  // moved toward the current image by the feather
    // Share of the new value in the feathered mix; 1 means no mixing.
    double w = 1.0;
};

// The 16-bit value of a written pixel, following the 8-bit choice.
std::array<std::uint16_t, 3> deepValue(const Heal& heal, std::size_t k, const Chosen& chosen, const Words& f16,
                                       const Words* k16, const Words* s16) {
    const double w = chosen.w;
    std::array<std::uint16_t, 3> v16;
    // k is the offset of the pixel's first channel in the four-channel buffers. The model's own
    // 16-bit value is taken where the 8-bit side took the model's, then feathered with the same
    // weight: source 20000, model 24000 and w = 0.25 give 21000.
    if (chosen.fromModel && heal.rebate->out16 && s16) {
        for (std::size_t c = 0; c < 3; ++c) v16[c] = (*heal.rebate->out16)[k + c];
        if (chosen.mixed)
            for (std::size_t c = 0; c < 3; ++c) {
                const double s = (*s16)[k + c];
                v16[c] = static_cast<std::uint16_t>(std::clamp(std::round(s + w * (v16[c] - s)), 0.0, 65535.0));
            }
        return v16;
    }
    // Compared at 16 bits, because a fill can round to the same 8-bit value and still differ here.
    bool sameDeep = true;
    if (k16)
        for (std::size_t c = 0; c < 3; ++c) sameDeep = sameDeep && f16[k + c] == (*k16)[k + c];
    bool fromF16 = false;
    if (k16 && heal.deep && sameDeep && s16) {
        for (std::size_t c = 0; c < 3; ++c) v16[c] = (*s16)[k + c];
    } else if (k16 && heal.deep && !sameDeep && chosen.settled && s16) {
        for (std::size_t c = 0; c < 3; ++c) v16[c] = (*s16)[k + c];
    } else {
        for (std::size_t c = 0; c < 3; ++c) v16[c] = f16[k + c];
        fromF16 = true;
    }
    // Values copied from the source need no feather, since mixing them with the source would
    // return the same number.
    if (fromF16 && chosen.mixed && s16)
        for (std::size_t c = 0; c < 3; ++c) {
            const double s = (*s16)[k + c];
            v16[c] = static_cast<std::uint16_t>(std::clamp(std::round(s + w * (v16[c] - s)), 0.0, 65535.0));
        }
    return v16;
}

// A pixel of the stroke the heal did not write, at its value in the source.
void leftAsItIs(const Heal& heal, std::size_t i, bool deep, FillResult& result) {
    const std::size_t k = i * 4;
    const int index = heal.imageIndex(i);
    const auto& s8 = heal.sourceCrop;
    result.left8.push_back({index, s8[k], s8[k + 1], s8[k + 2]});
    if (!deep) return;
    // Without a 16-bit source the 8-bit level is spread over the full range: 200 becomes 51400 and
    // 255 becomes 65535.
    const auto deepAt = [&](std::size_t c) {
        return heal.source16 ? (*heal.source16)[k + c] : static_cast<std::uint16_t>(s8[k + c] * 257);
    };
    result.left16.push_back({index, deepAt(0), deepAt(1), deepAt(2)});
}

// Feathered write-back of the stroke's pixels as 8-bit and 16-bit patches.
FillResult writeBack(const Heal& heal, const Inpainter::Result& answer) {
    const int F = featherWidth();
    std::vector<int> dist;
    // Distances come from the whole write mask, before kept pixels are skipped, so a kept pixel
    // does not create a feathered rim around itself.
    if (F >= 1) dist = featherDistances(heal.writeMask, heal.cw, heal.ch, F);
    const Bytes& f8 = answer.rgba;
    const Words* f16 = answer.rgba16 ? &*answer.rgba16 : nullptr;
    const Words* k16 = heal.working16 ? &*heal.working16 : nullptr;
    const Words* s16 = heal.source16 ? &*heal.source16 : nullptr;
    const bool keepSet = !heal.keepMask.empty();
    FillResult result;
    result.kind = FillResult::Kind::patches;
    for (std::size_t i = 0; i < heal.len; ++i) {
        // Neither case gets a patch. If the pixel belongs to the stroke, its present value is
        // still reported, so the caller learns what was left alone.
        if (!heal.writeMask[i] || (keepSet && heal.keepMask[i])) {
            if (!heal.stroke.empty() && heal.stroke[i]) leftAsItIs(heal, i, f16 != nullptr, result);
            continue;
        }
        const std::size_t k = i * 4;
        bool same = true, fillNear = true, sourceFar = false;
        // Both differences are measured against the fill's input. With input 100, fill 102 and
        // current image 110 in each channel, the fill is near and the source far, so 110 is
        // written rather than 102. One far channel is enough for the source, but the fill must be
        // near in all three.
        for (std::size_t c = 0; c < 3; ++c) {
            const int df = static_cast<int>(f8[k + c]) - heal.workingCrop[k + c];
            const int ds = static_cast<int>(heal.sourceCrop[k + c]) - heal.workingCrop[k + c];
            same = same && df == 0;
            fillNear = fillNear && std::abs(df) <= 3;
            sourceFar = sourceFar || std::abs(ds) > 3;
        }
        Chosen chosen;
        chosen.settled = fillNear && sourceFar;
        chosen.fromModel = heal.rebate && heal.rebate->synth[i];
        std::array<std::uint8_t, 3> v8;
        bool fromSource = false;
        // The edge model goes first, even where the fill would have counted as unchanged.
        if (chosen.fromModel) {
            for (std::size_t c = 0; c < 3; ++c) v8[c] = heal.rebate->out8[k + c];
        } else if (same || chosen.settled) {
            for (std::size_t c = 0; c < 3; ++c) v8[c] = heal.sourceCrop[k + c];
            fromSource = true;
        } else {
            for (std::size_t c = 0; c < 3; ++c) v8[c] = f8[k + c];
        }
        // Depth 1 with F = 3 gives w = 0.25, so a source of 100 and a new value of 140 are written
        // as 110; from depth 4 inwards the new value stands alone.
        chosen.w = F >= 1 ? static_cast<double>(dist[i]) / (F + 1) : 1.0;
        chosen.mixed = !fromSource && F >= 1 && chosen.w < 1;
        if (chosen.mixed)
            for (std::size_t c = 0; c < 3; ++c) {
                const double s = heal.sourceCrop[k + c];
                v8[c] = static_cast<std::uint8_t>(std::clamp(std::round(s + chosen.w * (v8[c] - s)), 0.0, 255.0));
            }
        const int index = heal.imageIndex(i);
        result.patches8.push_back({index, v8[0], v8[1], v8[2]});
        // With a 16-bit answer the two patch lists run in step, one entry in each per written
        // pixel; without one the second stays empty.
        if (!f16) continue;
        const std::array<std::uint16_t, 3> v16 = deepValue(heal, k, chosen, *f16, k16, s16);
        result.patches16.push_back({index, v16[0], v16[1], v16[2]});
    }
    return result;
}

}  // namespace

FillResult fillAndWrite(Heal& heal, InpaintModel* lama, int healAttempt, std::optional<bool> brushFootprint,
                        std::chrono::system_clock::time_point& tFill) {
    // The hole takes its shape first, because setFillInput prepares just the pixels still in it.
    // The dumped hole is the one before the loop clip.
    erasedSkirt(heal);
    holeToStroke(heal);
    setFillInput(heal);
    const Dumps dumps = stampAndDump(heal, tFill);
    if (heal.stopped()) return stoppedBeforeTheFill();
    if (!clipToLoop(heal)) {
        FillResult r;
        r.kind = FillResult::Kind::nothingInLoop;
        return r;
    }
    const std::optional<Inpainter::Result> answer = fill(heal, lama, healAttempt, brushFootprint);
    if (!answer) {
        // An empty answer can mean a stop or a real failure; the heal's own stop state tells them
        // apart for the caller.
        if (heal.stopped()) {
            dlog("healcancel: the fill stopped");
            return FillResult::failed(true);
        }
        return FillResult::failed(false);
    }
    dumpFilled(dumps, *answer, heal.cw, heal.ch);
    return writeBack(heal, *answer);
}

}  // namespace derodedo::LiveHeal::detail
