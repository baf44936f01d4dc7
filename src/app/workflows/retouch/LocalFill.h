#pragma once
// What the local fills under a stroke or mark share: the stamped disc, the
// crop around marks, and the crop's pixels (the repaired picture around the
// marks, the scan's own under them) that the repair engine fills.

#include "app/state/StateTypes.h"
#include "app/workflows/retouch/LiveHealFacet.h"
#include "imaging/EditsPayload.h"
#include "platform/graphics/Image.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace derodedo::LocalFill {

// Every pixel within the stamps' discs (radius rounded half away from zero,
// centre truncated), one byte per image pixel.
std::vector<std::uint8_t> stampMask(const Stamps& stamps, int width, int height);

// The box grown by 96 px and widened to `side` where the image allows.
LiveHealFacet::Window cropAround(int minX, int maxX, int minY, int maxY, int width, int height, int side);

struct Crops {
    std::vector<std::uint8_t> rgba;
    std::optional<std::vector<std::uint16_t>> rgba16;
};
// The scan's pixels of the window, with R, G and B of the repaired picture
// outside `mask` (window-sized); alpha stays the scan's. The 16-bit crop is
// made when the scan has 16 bits, from the picture's 16-bit read, or its
// 8-bit values × 257 when that read fails.
Crops cropsFor(const gfx::ImageRef& cleaned, const std::vector<std::uint8_t>& rgba,
               const std::vector<std::uint16_t>* rgba16, int width, const LiveHealFacet::Window& w,
               const std::vector<std::uint8_t>& mask);

// The filled pixels of the window under `mask` as a patch: from the 16-bit
// result when the scan and the result have one, else from the 8-bit result.
RepairPixelPatch patchFrom(const std::vector<std::uint8_t>& rgba, const std::vector<std::uint16_t>* rgba16,
                           bool scanDeep, int width, const LiveHealFacet::Window& w,
                           const std::vector<std::uint8_t>& mask);

// Reads an integer knob at every call: absent or not an integer gives `fallback`.
int intKnobNow(const char* name, int fallback);

// Pushes an undo step, keeping at most 50, and empties the redo stack.
template <class Doc, class Entry>
void pushUndo(Doc& doc, Entry entry) {
    if (doc.undoStack.size() >= 50) doc.undoStack.erase(doc.undoStack.begin());
    doc.undoStack.push_back(std::move(entry));
    doc.redoStack.clear();
}

}  // namespace derodedo::LocalFill
