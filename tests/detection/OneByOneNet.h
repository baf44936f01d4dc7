#pragma once

#include "detection/DetectorNet.h"

#include <cstdint>
#include <span>
#include <vector>

namespace derodedo::testing {

// The model asked for square tiles only, one by one: what a thin picture's
// windows shaped to it are read against.
class OneByOneNet final : public DetectorNet {
public:
    explicit OneByOneNet(ModelDetectorNet& net) : net_(net) {}
    std::vector<float> probabilityTile(std::span<const std::uint8_t> rgba, int width, int height, int ox, int oy,
                                       int tile) override {
        return net_.probabilityTile(rgba, width, height, ox, oy, tile);
    }

private:
    ModelDetectorNet& net_;
};

}  // namespace derodedo::testing
