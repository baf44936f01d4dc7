// Per-component routing: each component of the repair mask goes to the
// inpainting model or to the classical fills.

#include "repair/core/FilmTests.h"
#include "repair/core/Knobs.h"
#include "repair/core/Pipeline.h"

#include <algorithm>

namespace derodedo::Inpainter {

Routing routeComponents(const Bytes& rgba, int width, int height, const Mask& mask, const std::vector<int>& indices,
                        const std::vector<int>& componentOf, const std::vector<Box>& boxes, int attempt) {
    Routing r;
    r.toLama.assign(boxes.size(), 0);
    for (std::size_t ki = 0; ki < boxes.size(); ++ki) {
        const int k = static_cast<int>(ki);
        const Box& b = boxes[ki];
        if (envIs("DERODEDO_FORCE_LAMA", "1")) {
            r.toLama[ki] = 1;
            r.straddlers.insert(k);
            continue;
        }
        if (filmLevel(rgba, width, height, mask, b, 10).spread < 6.0) continue;
        if (straddleRouting() && straddlesEdge(rgba, width, height, mask, b, false)) {
            r.toLama[ki] = 1;
            r.straddlers.insert(k);
            continue;
        }
        if (attempt >= 1) {
            r.toLama[ki] = 1;
            continue;
        }
        const int bw = b.x1 - b.x0 + 1, bh = b.y1 - b.y0 + 1;
        if (b.area <= lamaAreaThreshold && std::max(bw, bh) <= lamaSpanThreshold) continue;
        if (coreRouting() && coreRadius(k, boxes, indices, componentOf, width) <= lamaCoreRadius) continue;
        if (surroundIsFlat(rgba, width, height, mask, b)) continue;
        r.toLama[ki] = 1;
    }
    return r;
}

}  // namespace derodedo::Inpainter
