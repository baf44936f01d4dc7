#pragma once
// Faces and eyes in a picture, for keeping catchlights out of the dust marks
// and for guessing how a scan is turned. Behind this header sit OpenCV's
// cascade classifiers (a face cascade and an eye cascade, from the Debian
// package opencv-data); nothing else in the program sees OpenCV.
//
// The cascade files are looked for in the folder named by DERODEDO_CASCADES,
// else /usr/share/opencv4/haarcascades. When they are missing every search
// answers "cannot run" and one line says so in the debug log.
//
// Coordinates follow the platform's face-detection convention: normalized to
// 0 ... 1, origin at the lower-left corner, y growing upwards.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace derodedo::faces {

// The EXIF orientations the searches can be told the picture has: the
// picture is turned as a viewer would turn it (right: a quarter turn
// clockwise) before faces are looked for, and results are given in that
// turned frame.
enum class Orientation : int { up = 1, right = 6, down = 3, left = 8 };

struct NormPoint {
    double x = 0, y = 0;
};

struct NormRect {
    double x = 0, y = 0, width = 0, height = 0;
};

// One face: its box in the turned picture and, when the eyes were found,
// each eye's outline as points normalized to the face box. An eye outline is
// four points: the corners of the eye itself within the eye cascade's box
// (which also takes in the brow). leftEye is the subject's left eye (on the
// picture's right).
struct FaceLandmarks {
    NormRect box;
    std::optional<std::vector<NormPoint>> leftEye;
    std::optional<std::vector<NormPoint>> rightEye;
};

// One face for the orientation guess: its box in the upright picture, the
// in-plane roll in radians (the clockwise turn, in quarter turns, that stands
// the face upright: 0, pi/2, pi or -pi/2) and a confidence from 0 to 1 (more
// merged cascade detections and eyes found in the face raise it).
struct FaceRect {
    NormRect box;
    std::optional<double> roll;
    double confidence = 0;
};

class FaceFinder {
public:
    // Whether both cascades could be loaded.
    static bool available();
    // The cascade pairs loaded now, in a search or kept for the next: as
    // many as searches ran at once.
    static int cascadePairs();

    // Faces with eyes in 8-bit RGBA pixels (alpha ignored) seen in the given
    // orientation. None when the search cannot run (no cascades, no pixels).
    static std::optional<std::vector<FaceLandmarks>> landmarks(const std::uint8_t* rgba, std::size_t width,
                                                                std::size_t height, std::size_t bytesPerRow,
                                                                Orientation orientation);

    // Faces in any of the four quarter turns, each face once (the most
    // confident turn wins where two turns find the same face). None when the
    // search cannot run.
    static std::optional<std::vector<FaceRect>> rectangles(const std::uint8_t* rgba, std::size_t width,
                                                           std::size_t height, std::size_t bytesPerRow);
};

}  // namespace derodedo::faces
