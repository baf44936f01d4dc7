#pragma once
// Keeps the small specular highlights in eyes (catchlights) out of the dust
// marks: faces and eyes are found on a reduced copy of the scan, and small,
// round, central detections inside an eye are cleared from the probability
// map. It reads the probability map only; no brightness test on the pixels.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace derodedo::CatchlightGuard {

// One eye's box in full-resolution pixels, origin top-left, y down.
struct EyeBox {
    double x = 0, y = 0, width = 0, height = 0;
};

struct Stats {
    int faces = 0;   // distinct faces found
    int eyes = 0;    // eye boxes that passed the size test
    int kept = 0;    // detections cleared as catchlights
    int keptPx = 0;  // probability values set to 0
    std::vector<std::string> where_;  // one description per cleared detection
};

// False exactly when DERODEDO_CATCHLIGHT is "0" (read at every call).
bool enabled();

// Clears catchlight detections in prob (width * height values, changed in
// place). rgba: the scan as 8-bit RGBA, premultiplied alpha last, packed rows.
// Wrong sizes, a switched-off guard or a face search that cannot run leave
// the map alone and give empty Stats. Writes a summary line to the debug log
// on every call.
Stats protect(std::span<float> prob, std::span<const std::uint8_t> rgba, int width, int height, float cut = 0.3f);

}  // namespace derodedo::CatchlightGuard
