#pragma once
// Proposes the quarter turn that stands a scan upright from the faces in it,
// tells which frames belong to one roll from their file names, and decides a
// roll-wide turn from the proposals of its frames. Callers add the degrees to
// an image's rotation (clockwise as seen), modulo 360.

#include "platform/graphics/Image.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace derodedo::OrientationDetector {

struct Guess {
    int degrees = 0;    // 0, 90, 180 or 270
    double weight = 0;  // summed face weight behind the proposal
};

// A face as the guess reads it: in-plane roll in radians (none when unknown),
// its box's width and height as fractions of the picture, a confidence 0...1.
struct Face {
    std::optional<double> roll;
    double width = 0;
    double height = 0;
    double confidence = 0;
};

// The proposal for one picture, or none when its faces do not decide. Runs
// the face search on the calling thread; call it off the main thread.
std::optional<Guess> guess(const gfx::ImageRef& image);
// The proposal from faces already found.
std::optional<Guess> guess(const std::vector<Face>& faces);

// The folder holding the file, "|", and the file's stem without its trailing
// frame numbers.
std::string rollKey(const std::filesystem::path& url);

// The roll-wide turn, or none.
std::optional<int> consensus(const std::vector<Guess>& guesses);

}  // namespace derodedo::OrientationDetector
