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

// The model carries the picture's lines, edges, lettering and texture
// through a hole better than the classical fills; on plain or soft film, on
// sand's speckle or a fine weave it does no better and often worse. What the
// film round a component holds beyond its grain decides with the rules of
// size and surround.
Route routeOne(const Bytes& rgba, int width, int height, const Mask& mask, const std::vector<int>& indices,
               const std::vector<int>& componentOf, const std::vector<Box>& boxes, int attempt, std::size_t ki) {
    const int k = static_cast<int>(ki);
    const Box& b = boxes[ki];
    if (envIs("DERODEDO_FORCE_LAMA", "1")) return {true, true, std::nullopt};
    const int bw = b.x1 - b.x0 + 1, bh = b.y1 - b.y0 + 1;
    const bool small = b.area <= lamaAreaThreshold && std::max(bw, bh) <= lamaSpanThreshold;
    // A small component is classical whatever the film round it holds.
    const SurroundStructure around = small ? SurroundStructure{} : surroundStructure(rgba, width, height, mask, b);
    // Structure all round, or a few strong lines or edges in plain film.
    // Speckle that runs no way (bare ground, cork, dry grass) is filled by
    // the model no better than by the classical fills until it is stronger.
    const double strength = around.coherence < lamaSpeckleCoherence ? lamaSpeckleStrength : lamaStructureStrength;
    const bool structured = around.strength >= strength || around.peak >= lamaStructurePeak;
    // Thin lines on plain film hardly move its spread: a large hole over
    // them is no flat film.
    const bool lines = !small && around.strength >= lamaLinesStrength && around.coherence >= lamaLinesCoherence;
    if (!lines && filmLevel(rgba, width, height, mask, b, 10).spread < 6.0) return {};
    if (straddleRouting())
        if (auto line = straddleLine(rgba, width, height, mask, b)) return {true, true, std::move(line)};
    if (attempt >= 1) return {true, false, std::nullopt};
    if (small) return {};
    if (coreRouting() && coreRadius(k, boxes, indices, componentOf, width) <= lamaCoreRadius) return {};
    if (lines) return {true, false, std::nullopt};
    if (!structured || surroundIsFlat(rgba, width, height, mask, b)) return {};
    return {true, false, std::nullopt};
}

}  // namespace

Routing routeComponents(const Bytes& rgba, int width, int height, const Mask& mask, const std::vector<int>& indices,
                        const std::vector<int>& componentOf, const std::vector<Box>& boxes, int attempt) {
    // Every component's rules read only the unrepaired scan and the mask: all
    // are asked at once, the largest first (a long mark's film level takes as
    // long as many small marks), and the answers and their log lines are
    // taken in component order.
    std::vector<Route> routes(boxes.size());
    costliestFirst(
        boxes.size(),
        [&](std::size_t k) {
            const Box& b = boxes[k];
            return static_cast<long long>(b.x1 - b.x0 + 1) * (b.y1 - b.y0 + 1);
        },
        [&](std::size_t k) { routes[k] = routeOne(rgba, width, height, mask, indices, componentOf, boxes, attempt, k); });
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
