#pragma once
// Fake detector networks and small image helpers for the detection tests.

#include "detection/DetectionEngine.h"
#include "detection/DetectorNet.h"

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
// beyond the image), and records every call.
class FunctionNet final : public DetectorNet {
public:
    struct Call {
        int width, height, ox, oy, tile;
    };
    using Fn = std::function<float(int x, int y, int width, int height)>;

    explicit FunctionNet(Fn f) : f_(std::move(f)) {}

    std::vector<float> probabilityTile(std::span<const std::uint8_t>, int width, int height, int ox, int oy,
                                       int tile) override {
        calls.push_back({width, height, ox, oy, tile});
        std::vector<float> p(static_cast<std::size_t>(tile) * tile, 0.0f);
        const int rows = std::min(tile, height - oy), cols = std::min(tile, width - ox);
        for (int r = 0; r < rows; ++r)
            for (int c = 0; c < cols; ++c) p[static_cast<std::size_t>(r) * tile + c] = f_(ox + c, oy + r, width, height);
        return p;
    }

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

}  // namespace derodedo::testing
