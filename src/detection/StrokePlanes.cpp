/*
 * Each block is turned into two byte planes, a lift and a set of flags, kept in blocks_ and read
 * back through flags() and lift(). A block is filled either in a batch by prepare() or on the
 * first read of one of its pixels, and both ways end in work(). There the channel sums are opened
 * or closed to give the ground, the difference gives the lift, and a second opening of the
 * thresholded pixels tells patches from lines.
 */
#include "detection/StrokePlanes.h"

#include "detection/SquareFilter.h"

namespace derodedo::StrokeGrowth {
namespace {

using Tone = std::uint16_t;  // the sum of the three channels
constexpr int levels = 3;

}  // namespace

// Block counts are rounded up, so a picture 257 pixels wide takes two across. The blocks start
// empty, which at() reads as not worked out yet. The pixels are only viewed, so they must outlive
// this object.
StrokePlanes::StrokePlanes(std::span<const std::uint8_t> rgba, int width, int height, bool bright,
                           const PlaneSizes& sizes)
    : rgba_(rgba), width_(width), height_(height), W_(static_cast<std::size_t>(width)), bright_(bright),
      sizes_(sizes), blocksAcross_((W_ + blockSide - 1) / blockSide),
      blocksDown_((static_cast<std::size_t>(height) + blockSide - 1) / blockSide),
      blocks_(blocksAcross_ * blocksDown_) {}

void StrokePlanes::prepare(const std::vector<std::size_t>& blocks) {
    // Each call writes its own block alone, so the list must name no block twice. Working a block
    // out again clears the flags a flood has set in it.
    dispatch::concurrentPerform(blocks.size(), [&](std::size_t k) { work(blocks[k]); });
}

// The block and its margin: the opening's two picks (each its reach), then
// the patch test's two (wideReach, wideNear) read that far round each pixel.
void StrokePlanes::work(std::size_t block) {
    const int bx0 = static_cast<int>(block % blocksAcross_) * blockSide;
    const int by0 = static_cast<int>(block / blocksAcross_) * blockSide;
    const int bx1 = std::min(width_, bx0 + blockSide), by1 = std::min(height_, by0 + blockSide);
    // With the default sizes this is 2 * 3 + 2 + 3 = 11 pixels.
    const int margin = 2 * sizes_.openingReach + sizes_.wideReach + sizes_.wideNear;
    const int wx0 = std::max(0, bx0 - margin), wy0 = std::max(0, by0 - margin);
    const int lw = std::min(width_, bx1 + margin) - wx0, lh = std::min(height_, by1 + margin) - wy0;
    const std::size_t LW = static_cast<std::size_t>(lw), n = LW * static_cast<std::size_t>(lh);
    const auto tone = [&](int lx, int ly) {
        const std::size_t i = (static_cast<std::size_t>(wy0 + ly) * W_ + static_cast<std::size_t>(wx0 + lx)) * 4;
        return static_cast<Tone>(rgba_[i] + rgba_[i + 1] + rgba_[i + 2]);
    };
    const auto loadTones = [&](int y, Tone* row) {
        for (int x = 0; x < lw; ++x) row[x] = tone(x, y);
    };
    // The blocks are worked out side by side, each on one thread.
    constexpr auto serial = SquareFilter::Run::serial;
    std::vector<Tone> spare(n);
    const std::vector<Tone> ground =
        bright_ ? SquareFilter::twoPicks<Tone>(loadTones, spare, lw, lh, sizes_.openingReach, SquareFilter::Least{},
                                               SquareFilter::Most{}, serial)
                : SquareFilter::twoPicks<Tone>(loadTones, spare, lw, lh, sizes_.openingReach, SquareFilter::Most{},
                                               SquareFilter::Least{}, serial);
    std::vector<std::uint8_t> lift(n), off(n), wide(n), scratch(n);
    for (int ly = 0; ly < lh; ++ly)
        for (int lx = 0; lx < lw; ++lx) {
            const std::size_t k = static_cast<std::size_t>(ly) * LW + static_cast<std::size_t>(lx);
            const int d = bright_ ? tone(lx, ly) - ground[k] : ground[k] - tone(lx, ly);
            // The sum's difference becomes a mean over the channels, rounded down: 59 gives 19,
            // short of a strokeLift of 20, and 60 gives 20.
            lift[k] = static_cast<std::uint8_t>(std::min(255, std::max(0, d) / levels));
            off[k] = lift[k] >= sizes_.strokeLift ? 1 : 0;
        }
    const auto rowsOf = [&](const std::vector<std::uint8_t>& from) {
        return [&](int y, std::uint8_t* row) { std::copy_n(from.data() + static_cast<std::size_t>(y) * LW, LW, row); };
    };
    using SquareFilter::alongRows, SquareFilter::downColumns;
    // Least keeps a pixel only where the whole square round it stands off; Most then spreads it
    // over wideNear, back over that square and a little beyond.
    alongRows(rowsOf(off), scratch, lw, lh, sizes_.wideReach, SquareFilter::Least{}, serial);
    downColumns(scratch, wide, lw, lh, sizes_.wideReach, SquareFilter::Least{}, serial);
    alongRows(rowsOf(wide), scratch, lw, lh, sizes_.wideNear, SquareFilter::Most{}, serial);
    downColumns(scratch, wide, lw, lh, sizes_.wideNear, SquareFilter::Most{}, serial);

    Block& b = blocks_[block];
    // Edge blocks are full size too, zero past the picture, so local() needs no special case.
    b.lift.assign(static_cast<std::size_t>(blockSide) * blockSide, 0);
    b.flags.assign(b.lift.size(), 0);
    for (int y = by0; y < by1; ++y)
        for (int x = bx0; x < bx1; ++x) {
            const std::size_t k = static_cast<std::size_t>(y - wy0) * LW + static_cast<std::size_t>(x - wx0);
            const std::size_t o = static_cast<std::size_t>(y - by0) * blockSide + static_cast<std::size_t>(x - bx0);
            b.lift[o] = lift[k];
            if (off[k]) b.flags[o] = wide[k] ? standsOff : standsOff | onStroke;
        }
}

}  // namespace derodedo::StrokeGrowth
