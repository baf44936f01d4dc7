#pragma once
// Lines and bands that a scanner or film holder leaves on every frame of a
// roll: the roll-wide search (profiles of every frame compared across the
// roll), the roll model, and the per-frame corrections (thin lines, bands,
// grain). Stateless; every function works on its arguments only.
//
// Pixel values here are on the 8-bit scale (0 to 255) even when fractional.
// A "position" indexes the lines of an axis (rows: y, columns: x); "along"
// indexes the pixels of one line.

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace derodedo::RollLines {

enum class Axis : int { rows = 0, cols = 1 };

// Per-channel medians of every row and every column of one frame (every
// second pixel sampled). rows[3y + c], cols[3x + c]; c = 0 red, 1 green, 2 blue.
struct Profile {
    int width = 0;
    int height = 0;
    std::vector<float> rows;
    std::vector<float> cols;

    const std::vector<float>& line(Axis axis) const { return axis == Axis::rows ? rows : cols; }
    int length(Axis axis) const { return axis == Axis::rows ? height : width; }
};

struct Band {
    Axis axis = Axis::rows;
    int start = 0;  // first position, inclusive
    int end = 0;    // last position, inclusive
    float strength = 0;
    bool operator==(const Band&) const = default;
};

struct Thin {
    Axis axis = Axis::rows;
    int at = 0;
    float strength = 0;
    bool operator==(const Thin&) const = default;
};

// Keys "axis" (0 rows, 1 columns), "start", "end", "strength" / "axis", "at",
// "strength". Reading throws nlohmann::json::exception on a missing key, a
// wrong type or an axis other than 0 or 1.
void to_json(nlohmann::json& j, const Band& band);
void from_json(const nlohmann::json& j, Band& band);
void to_json(nlohmann::json& j, const Thin& thin);
void from_json(const nlohmann::json& j, Thin& thin);

struct Model {
    int width = 0;
    int height = 0;
    std::vector<Band> bands;
    std::vector<Thin> thin;
    // One per band: (end - start + 1) * L * 3 values at ((r * L) + t) * 3 + c,
    // L the length along the band's lines.
    std::vector<std::vector<float>> shapes;

    bool isEmpty() const { return bands.empty() && thin.empty(); }
    // "no lines", or "rows 120-135 (3.42), column ~512 (1.87)".
    std::string summary() const;
};

// Where one thin line was removed on one frame.
struct FixedLine {
    Axis axis = Axis::rows;
    std::vector<int> track;  // centre position at every along index
    int half = 0;            // half-width of the removed line
    std::vector<bool> done;  // removed at that along index
};

// The working copy of one frame: red, green, blue per pixel, row-major,
// alpha dropped, on the 8-bit scale.
struct Frame {
    int w = 0;
    int h = 0;
    std::vector<float> v;

    Frame() = default;
    Frame(int width, int height);
    // From 8-bit RGBA; an empty rgba16, or one shorter than 4 * w * h samples,
    // means the 8-bit values are used, else each 16-bit sample / 257.
    Frame(std::span<const std::uint8_t> rgba, std::span<const std::uint16_t> rgba16, int width, int height);

    float at(Axis axis, int line, int along, int channel) const { return v[index(axis, line, along, channel)]; }
    void add(Axis axis, int line, int along, int channel, float delta) { v[index(axis, line, along, channel)] += delta; }

    std::size_t index(Axis axis, int line, int along, int channel) const {
        std::size_t x = axis == Axis::rows ? std::size_t(along) : std::size_t(line);
        std::size_t y = axis == Axis::rows ? std::size_t(line) : std::size_t(along);
        return (y * std::size_t(w) + x) * 3 + std::size_t(channel);
    }
};

struct Applied {
    int thinFixed = 0;
    int bandsFixed = 0;
    int grainAdded = 0;
    std::string line() const;
};

// ---- Constants.
inline constexpr float bandThreshold = 2.5f;
inline constexpr float bandAgree = 0.8f;
inline constexpr int smooth = 31;
inline constexpr int edge = 40;
inline constexpr float thinThreshold = 1.5f;
inline constexpr float thinSeen = 0.5f;
inline constexpr int drift = 10;
inline constexpr int search = 18;
inline constexpr int narrowBand = 14;
inline constexpr int maxThin = 12;
inline constexpr int piece = 96;
inline constexpr int minFrames = 5;

// ---- Roll analysis.
// rgba: 8-bit RGBA, 4 * width * height bytes. Rows and columns in parallel.
Profile profile(std::span<const std::uint8_t> rgba, int width, int height);

struct Found {
    std::vector<Band> bands;
    std::vector<Thin> thin;
    std::string note;
};
Found find(const std::vector<Profile>& profiles);

// Each interleaved channel minus its centred box mean over `window` positions
// (ends repeated).
std::vector<float> highPass(const std::vector<float>& values, int window);
// Peaks of one frame's profile: (position, magnitude). length >= 81.
std::vector<std::pair<int, float>> thinPeaks(const std::vector<float>& line, int length);
// Peaks that recur across frames: (position, strength), by position.
std::vector<std::pair<int, float>> cluster(const std::vector<std::vector<std::pair<int, float>>>& peaks, int frames);
// Sorts values ascending in place; 0 for none, the mean of the two middle
// values for an even count.
float median(std::vector<float>& values);

// ---- One thin line on one frame. Null when the line is not found or is not
// a line along the frame; then the frame is unchanged.
std::optional<FixedLine> fixThin(Frame& frame, const Thin& thin, int radius = 18, float minStrength = 1.05f);

// ---- Bands.
// Centred box mean of the first n interleaved positions (ends repeated);
// entries at or beyond 3n are 0.
std::vector<float> boxAlong(const std::vector<float>& values, int n, int window);
// Departure of each band line from the film level interpolated between the
// strips above and below: nb * L * 3 values.
std::vector<float> departure(const Frame& frame, const Band& band);
// The band as it sits on this frame: unchanged or moved by up to 6 lines.
Band aligned(const Frame& frame, const Band& band, const std::vector<float>& shape);
// Removes the band from the frame; returns the band as aligned on it.
Band subtractBand(Frame& frame, const Band& band, const std::vector<float>& shape);
// Grain strength of the lines first ... last.
float texture(const Frame& frame, Axis axis, int first, int last);
// Restores grain in a band flatter than its neighbours; true when it did.
bool regrain(Frame& frame, const Band& band);

// ---- Roll model and per-frame entry points.
// frame(i) is asked for i = 0 ... frames - 1 in order, once each.
Model model(int width, int height, const std::vector<Band>& bands, const std::vector<Thin>& thin, int frames,
            const std::function<std::optional<Frame>(int)>& frame);
// Removes the model's lines from one frame, writing changed samples back into
// rgba and (when not empty) its 16-bit twin rgba16.
Applied apply(const Model& model, std::span<std::uint8_t> rgba, std::span<std::uint16_t> rgba16, int width,
              int height);
// The write-back shared by apply and fix: every red, green and blue sample
// whose working value differs from the buffers' own goes back rounded to the
// 8-bit buffer, and its 16-bit twin (when not empty) moves by 257 times the
// change, keeping its own fine levels.
void writeBack(const Frame& frame, std::span<std::uint8_t> rgba, std::span<std::uint16_t> rgba16);
// Straight thin lines the detector marked along most of the frame.
std::vector<Thin> seeds(std::span<const float> prob, int width, int height, float threshold = 0.2f,
                        int minSegments = 7);
// Removes seeded lines from one frame; buffers as in apply.
std::vector<FixedLine> fix(const std::vector<Thin>& seeds, std::span<std::uint8_t> rgba,
                           std::span<std::uint16_t> rgba16, int width, int height, int radius = 8);

}  // namespace derodedo::RollLines
