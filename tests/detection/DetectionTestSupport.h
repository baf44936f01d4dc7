#pragma once
// Fake detector networks and small image helpers for the detection tests.

#include "detection/DetectionEngine.h"
#include "detection/DetectorNet.h"
#include "detection/PlainBlots.h"

#include <algorithm>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace derodedo::testing {

inline std::filesystem::path modelFixture(const std::string& name) {
    return std::filesystem::path(DERODEDO_TEST_MODELS) / name;
}

// Answers f(x, y, width, height) at every image position of a tile (and 0
// beyond the image), and records every call. Its windows are square tiles
// unless `shape` says otherwise.
class FunctionNet final : public DetectorNet {
public:
    struct Call {
        int width, height, ox, oy, tile;  // tile: the window's columns
        int rows = tile;
    };
    using Fn = std::function<float(int x, int y, int width, int height)>;

    explicit FunctionNet(Fn f) : f_(std::move(f)) {}

    std::vector<float> probabilityTile(std::span<const std::uint8_t> rgba, int width, int height, int ox, int oy,
                                       int tile) override {
        return probabilityWindow(rgba, width, height, ox, oy, {tile, tile});
    }
    Window window(int, int, int tile) const override { return shape.value_or(Window{tile, tile}); }
    std::vector<float> probabilityWindow(std::span<const std::uint8_t>, int width, int height, int ox, int oy,
                                         Window w) override {
        calls.push_back({width, height, ox, oy, w.cols, w.rows});
        std::vector<float> p(static_cast<std::size_t>(w.cols) * w.rows, 0.0f);
        const int rows = std::min(w.rows, height - oy), cols = std::min(w.cols, width - ox);
        for (int r = 0; r < rows; ++r)
            for (int c = 0; c < cols; ++c)
                p[static_cast<std::size_t>(r) * w.cols + c] = f_(ox + c, oy + r, width, height);
        return p;
    }

    std::optional<Window> shape;

    // The distinct pass sizes in the order the passes ran.
    std::vector<std::pair<int, int>> passSizes() const {
        std::vector<std::pair<int, int>> sizes;
        for (const Call& c : calls)
            if (sizes.empty() || sizes.back() != std::make_pair(c.width, c.height)) sizes.emplace_back(c.width, c.height);
        return sizes;
    }

    std::vector<Call> calls;

private:
    Fn f_;
};

inline std::shared_ptr<FunctionNet> constantNet(float value) {
    return std::make_shared<FunctionNet>([value](int, int, int, int) { return value; });
}

// An opaque image of one grey level.
inline std::vector<std::uint8_t> greyImage(int width, int height, std::uint8_t level = 128) {
    std::vector<std::uint8_t> rgba(static_cast<std::size_t>(width) * height * 4, level);
    for (std::size_t i = 3; i < rgba.size(); i += 4) rgba[i] = 255;
    return rgba;
}

// Sets an environment variable for the life of the guard (unset = none).
class EnvGuard {
public:
    EnvGuard(const char* name, std::optional<std::string> value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        value ? setenv(name, value->c_str(), 1) : unsetenv(name);
    }
    ~EnvGuard() { old_ ? setenv(name_, old_->c_str(), 1) : unsetenv(name_); }
    EnvGuard(const EnvGuard&) = delete;
    EnvGuard& operator=(const EnvGuard&) = delete;

private:
    const char* name_;
    std::optional<std::string> old_;
};

// The road's map of a picture over a net that answers 0 everywhere, with
// the plain passes on or off: what those passes mark on their own.
inline std::vector<float> mapWithoutNet(const std::vector<std::uint8_t>& rgba, int width, int height,
                                        bool plainPasses) {
    DetectionEngine engine(constantNet(0.0f), "fake.pt");
    engine.setOptions({.plainBlots = plainPasses});
    return engine.probabilityMapSRGB(rgba, width, height, std::nullopt, false, {}, {});
}

// Whether one of the blots a pass found holds the pixel.
inline bool anyBlotHolds(const std::vector<PlainBlots::Blot>& found, int pixel) {
    return std::any_of(found.begin(), found.end(), [&](const PlainBlots::Blot& b) {
        return std::binary_search(b.pixels.begin(), b.pixels.end(), pixel);
    });
}

}  // namespace derodedo::testing
