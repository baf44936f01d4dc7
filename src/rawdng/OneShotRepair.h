#pragma once
// Repairing a raw DNG from start to finish with no document, view or user:
// decode, detect on the display positive, refine and fill the marks with the
// repair engine, carry the repaired pixels back onto the sensor samples and
// write a repaired DNG with its undo record.

#include "rawdng/DNGRepair.h"

#include <functional>

namespace derodedo {
class DetectionEngine;
class InpaintModel;
}  // namespace derodedo

namespace derodedo::DNGRepair {

using ShouldContinue = std::function<bool()>;

// Throws DetectionCancelled when cancelled (nothing is written), Failure for a
// target that is the input, and the failures of decoding, detection and
// writing.
Result repair(const fs::path& input, const fs::path& output, DetectionEngine& detection, InpaintModel* lama,
              float threshold = 0.5f, bool look = true, const std::optional<Crop>& crop = std::nullopt,
              const std::optional<fs::path>& positiveOut = std::nullopt, const ShouldContinue& shouldContinue = {});

// A 16-bit sRGB picture of the samples, written by extension. Throws
// DustError::save when the picture cannot be made or written.
void writePositive(std::span<const std::uint16_t> rgba16, int width, int height, const fs::path& to);

}  // namespace derodedo::DNGRepair
