#pragma once
// Keeps faces out of the dust marks: faces and eyes are found on a reduced
// copy of the scan; small, round, central detections inside an eye (the
// specular highlights, catchlights) are cleared from the probability map, and
// so is whatever lies on a face's eyes, nose and mouth or covers much of the
// face (the net takes a small picture's features for blots, and a repair
// there paints the person out), but not a thin line across most of it nor
// sure dust far smaller than a large face's features, nor a face that is not
// of skin's colour in a picture of colours (the cascade sees faces in grass,
// leaves and skies, often round a pair of dust blots). Apart from that
// colour it reads the probability map only; no brightness test on the
// pixels.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace derodedo::CatchlightGuard {

// One eye's box in full-resolution pixels, origin top-left, y down.
struct EyeBox {
    double x = 0, y = 0, width = 0, height = 0;
};

// One face's box in full-resolution pixels, origin top-left, y down.
struct FaceBox {
    double x = 0, y = 0, width = 0, height = 0;
    int eyes = 0;  // the eyes the eye cascade found in it, 0 to 2
};

struct Stats {
    int faces = 0;         // distinct faces found
    int eyes = 0;          // eye boxes that passed the size test
    int kept = 0;          // detections cleared as catchlights
    int keptPx = 0;        // probability values set to 0
    int featureMarks = 0;  // detections cleared, wholly or in part, off a face's features
    int featurePx = 0;     // probability values above the cut set to 0 there
    int notSkin = 0;       // faces whose features were not cleared: of no skin's colour in a picture of colours
    std::vector<std::string> where_;  // one description per cleared detection
};

// False exactly when DERODEDO_CATCHLIGHT is "0" (read at every call).
bool enabled();

struct Options {
    float cut = 0.3f;  // the probability above which a value belongs to a detection
    // The marks on a face's features kept off as well as the catchlights;
    // false only for the tools that measure the catchlight rule alone.
    bool features = true;
};

// Clears catchlight detections in prob (width * height values, changed in
// place). rgba: the scan as 8-bit RGBA, premultiplied alpha last, packed rows.
// Wrong sizes, a switched-off guard or a face search that cannot run leave
// the map alone and give empty Stats. Writes a summary line to the debug log
// on every call.
Stats protect(std::span<float> prob, std::span<const std::uint8_t> rgba, int width, int height,
              const Options& options = {});

}  // namespace derodedo::CatchlightGuard
