#pragma once
// The developer training corpus: a correction written at once as an image
// and its label mask into a folder tree on the developer's disk, instead of
// a contributable sample. Film pairs keep full resolution ("dirty" inside
// the corpus, masks in "processed/masks" beside it); digital captures are
// shrunk to 2048 pixels and go to "sensor/pairs2k" beside it. And the two
// luma helpers the smart heal shares with it. Static and synchronous; any
// thread.

#include "contribute/CorrectionStore.h"

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace derodedo::DevCorpus {

// Longest edge of a digital pair.
inline constexpr int digitalEdge = 2048;

// Where a pair goes, from the corpus folder.
struct Layout {
    std::filesystem::path images, masks, sweeps, seen;
};
Layout layout(const std::filesystem::path& corpus, bool digital);

// The pair's size: full resolution, except a digital capture longer than
// 2048 pixels, shrunk (truncating) so its long edge is 2048.
struct PairSize {
    int width = 0, height = 0;
};
PairSize pairSize(int width, int height, bool digital);

// Writes one image and its label mask (the mask's value in red, green and
// blue, alpha 255), then the sweeps record (a changed one keeps the earlier
// record under "-replaced-<yyyyMMdd-HHmm>") and the examined area. True when
// the image and the mask were written; when either fails the image is
// removed again. `sample.kind` plays no part.
bool writeDevPair(const std::filesystem::path& corpus, const CorrectionStore::Sample& sample, bool digital);

// 0.299 R + 0.587 G + 0.114 B of pixel `i` of 8-bit RGBA; 0 past the end.
float lumaAt(std::span<const std::uint8_t> rgba, std::size_t i);
// The luma plane of a w × h image, box-blurred over 2 radius + 1 samples
// along rows and then columns, edges repeated; empty for a bad size.
std::vector<float> boxBlurLuma(std::span<const std::uint8_t> rgba, int w, int h, int radius);

}  // namespace derodedo::DevCorpus
