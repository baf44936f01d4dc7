// Per-component routing: each component of the repair mask goes to the
// inpainting model or to the classical fills.

#include "repair/core/FilmTests.h"
#include "repair/core/Knobs.h"
#include "repair/core/Pipeline.h"
#include "repair/core/PixelToolkit.h"

#include "platform/DebugLog.h"

#include <algorithm>
#include <optional>
#include <string>

namespace derodedo::Inpainter {

namespace {

// The rules' answer for one component, with the straddle test's log line.
struct Route {
    bool toLama = false;
    bool straddler = false;
    std::optional<std::string> line;
};

// What the film round a box holds beyond its grain, as the rules read it.
struct Reading {
    bool structured = false, lines = false;
};

Reading readAround(const Bytes& rgba, int width, int height, const Mask& mask, const Box& b) {
    const SurroundStructure around = surroundStructure(rgba, width, height, mask, b);
    // Structure all round, or a few strong lines or edges in plain film.
    // Speckle that runs no way (bare ground, cork, dry grass) is filled by
    // the model no better than by the classical fills until it is stronger.
    const double strength = around.coherence < lamaSpeckleCoherence ? lamaSpeckleStrength : lamaStructureStrength;
    return {around.strength >= strength || around.peak >= lamaStructurePeak,
            around.strength >= lamaLinesStrength && around.coherence >= lamaLinesCoherence};
}

// The model takes a sprawling network whole when the film round any of a
// few pieces of it, 128 px square at pixels spread along it, holds what the
// model carries better (its lines, edges and texture), as a compact
// component's would.
bool anyPieceForModel(const Bytes& rgba, int width, int height, const Mask& mask, const std::vector<int>& pixels) {
    constexpr int kHalf = 64;
    constexpr std::size_t kPieces = 8;
    const std::size_t count = std::min(kPieces, pixels.size());
    for (std::size_t i = 0; i < count; ++i) {
        const int p = pixels[(2 * i + 1) * pixels.size() / (2 * count)];
        const int x = p % width, y = p / width;
        const Box piece{std::max(x - kHalf, 0), std::max(y - kHalf, 0), std::min(x + kHalf - 1, width - 1),
                        std::min(y + kHalf - 1, height - 1), 0};
        const Reading r = readAround(rgba, width, height, mask, piece);
        if (!r.lines && filmLevel(rgba, width, height, mask, piece, 10).spread < 6.0) continue;
        if (r.lines || (r.structured && !surroundIsFlat(rgba, width, height, mask, piece))) return true;
    }
    return false;
}

// The model carries the picture's lines, edges, lettering and texture
// through a hole better than the classical fills; on plain or soft film, on
// sand's speckle or a fine weave it does no better and often worse. What the
// film round a component holds beyond its grain decides with the rules of
// size and surround. `pixels` holds a sprawling component's pixels.
Route routeOne(const Bytes& rgba, int width, int height, const Mask& mask, const std::vector<int>& indices,
               const std::vector<int>& componentOf, const std::vector<Box>& boxes, int attempt, std::size_t ki,
               const std::vector<int>* pixels) {
    const int k = static_cast<int>(ki);
    const Box& b = boxes[ki];
    if (envIs("DERODEDO_FORCE_LAMA", "1")) return {true, true, std::nullopt};
    if (pixels) {
        if (straddleRouting())
            if (auto line = straddleLine(rgba, width, height, mask, b)) return {true, true, std::move(line)};
        if (attempt >= 1 || anyPieceForModel(rgba, width, height, mask, *pixels)) return {true, false, std::nullopt};
        return {};
    }
    const int bw = b.x1 - b.x0 + 1, bh = b.y1 - b.y0 + 1;
    const bool small = b.area <= lamaAreaThreshold && std::max(bw, bh) <= lamaSpanThreshold;
    // A small component is classical whatever the film round it holds.
    const Reading around = small ? Reading{} : readAround(rgba, width, height, mask, b);
    // Thin lines on plain film hardly move its spread: a large hole over
    // them is no flat film.
    if (!around.lines && filmLevel(rgba, width, height, mask, b, 10).spread < 6.0) return {};
    if (straddleRouting())
        if (auto line = straddleLine(rgba, width, height, mask, b)) return {true, true, std::move(line)};
    if (attempt >= 1) return {true, false, std::nullopt};
    if (small) return {};
    if (coreRouting() && coreRadius(k, boxes, indices, componentOf, width) <= lamaCoreRadius) return {};
    if (around.lines) return {true, false, std::nullopt};
    if (!around.structured || surroundIsFlat(rgba, width, height, mask, b)) return {};
    return {true, false, std::nullopt};
}

// The pixels of every sprawling component, in raster order; none for the
// others.
std::vector<std::vector<int>> sprawlingPixels(const std::vector<int>& indices, const std::vector<int>& componentOf,
                                              const std::vector<Box>& boxes) {
    std::vector<std::vector<int>> out(boxes.size());
    std::vector<std::uint8_t> wide(boxes.size(), 0);
    bool any = false;
    for (std::size_t k = 0; k < boxes.size(); ++k) any |= (wide[k] = sprawls(boxes[k])) != 0;
    if (!any) return out;
    for (std::size_t i = 0; i < indices.size(); ++i) {
        const auto k = static_cast<std::size_t>(componentOf[i]);
        if (wide[k]) out[k].push_back(indices[i]);
    }
    for (std::size_t k = 0; k < boxes.size(); ++k) std::sort(out[k].begin(), out[k].end());
    return out;
}

}  // namespace

Routing routeComponents(const Bytes& rgba, int width, int height, const Mask& mask, const std::vector<int>& indices,
                        const std::vector<int>& componentOf, const std::vector<Box>& boxes, int attempt) {
    // Every component's rules read only the unrepaired scan and the mask: all
    // are asked at once, the largest first (a long mark's film level takes as
    // long as many small marks), and the answers and their log lines are
    // taken in component order.
    std::vector<Route> routes(boxes.size());
    const std::vector<std::vector<int>> sprawling = sprawlingPixels(indices, componentOf, boxes);
    costliestFirst(
        boxes.size(),
        [&](std::size_t k) {
            const Box& b = boxes[k];
            return static_cast<long long>(b.x1 - b.x0 + 1) * (b.y1 - b.y0 + 1);
        },
        [&](std::size_t k) {
            routes[k] = routeOne(rgba, width, height, mask, indices, componentOf, boxes, attempt, k,
                                 sprawling[k].empty() ? nullptr : &sprawling[k]);
        });
    Routing r;
    r.toLama.assign(boxes.size(), 0);
    for (std::size_t k = 0; k < boxes.size(); ++k) {
        if (routes[k].line) dlog(*routes[k].line);
        r.toLama[k] = routes[k].toLama ? 1 : 0;
        if (routes[k].straddler) r.straddlers.insert(static_cast<int>(k));
    }
    return r;
}

}  // namespace derodedo::Inpainter
