#pragma once
// What the stroke growth reads of a picture, one polarity at a time: how far
// each pixel stands off the picture opened (bright lines) or closed (dark
// ones) by a square, and whether it is a stroke's. Worked out a block at a
// time where it is asked for: the growth keeps near the marks, and most of
// a large scan is never read. Each block is worked out over its own pixels
// and a margin wide enough that it reads as the whole picture worked out at
// once would.

#include "platform/Dispatch.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace derodedo::StrokeGrowth {

// A pixel's flags: it stands the stroke lift off the picture, it is a
// stroke's (no wide patch of such pixels near it), a flood has reached it,
// and that flood found a stroke too large.
inline constexpr std::uint8_t standsOff = 1, onStroke = 2, reached = 4, tooLarge = 8;

struct PlaneSizes {
    int openingReach = 3;  // the square's reach either side
    int wideReach = 2;     // a square of 2 wideReach + 1 such pixels is a patch
    int wideNear = 3;      // and the pixels within wideNear - wideReach of it its own
    float strokeLift = 20.0f;
};

class StrokePlanes {
public:
    StrokePlanes(std::span<const std::uint8_t> rgba, int width, int height, bool bright, const PlaneSizes& sizes);

    // Works out, side by side, every block that holds a pixel `wanted` picks.
    template <class Wanted>
    void prepareWhere(Wanted wanted);

    bool bright() const { return bright_; }  // the lines brighter than the picture, not darker

    std::uint8_t& flags(std::size_t i) { return at(i).flags[local(i)]; }
    std::uint8_t lift(std::size_t i) { return at(i).lift[local(i)]; }

    static constexpr int blockSide = 256;

private:
    struct Block {
        std::vector<std::uint8_t> lift, flags;  // blockSide rows of blockSide, the picture's edge cut off
    };
    std::size_t blockOf(std::size_t i) const {
        return (i / W_ / blockSide) * blocksAcross_ + (i % W_) / blockSide;
    }
    std::size_t local(std::size_t i) const { return (i / W_ % blockSide) * blockSide + (i % W_) % blockSide; }
    Block& at(std::size_t i) {
        Block& b = blocks_[blockOf(i)];
        if (b.flags.empty()) work(blockOf(i));
        return b;
    }
    void work(std::size_t block);
    void prepare(const std::vector<std::size_t>& blocks);

    std::span<const std::uint8_t> rgba_;
    int width_, height_;
    std::size_t W_;
    bool bright_;
    PlaneSizes sizes_;
    std::size_t blocksAcross_, blocksDown_;
    std::vector<Block> blocks_;
};

template <class Wanted>
void StrokePlanes::prepareWhere(Wanted wanted) {
    std::vector<std::uint8_t> any(blocks_.size(), 0);
    dispatch::concurrentPerform(blocksDown_, [&](std::size_t by) {
        const std::size_t y1 = std::min<std::size_t>(static_cast<std::size_t>(height_), (by + 1) * blockSide);
        for (std::size_t y = by * blockSide; y < y1; ++y)
            for (std::size_t x = 0; x < W_; ++x)
                if (wanted(y * W_ + x)) any[by * blocksAcross_ + x / blockSide] = 1;
    });
    std::vector<std::size_t> list;
    for (std::size_t b = 0; b < any.size(); ++b)
        if (any[b]) list.push_back(b);
    prepare(list);
}

}  // namespace derodedo::StrokeGrowth
