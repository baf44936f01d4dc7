#pragma once
// The drawing engine behind BitmapContext: converts a picture's layout and
// colour space into a target's, scales it into a rectangle and composites it
// source-over. Targets are any block of memory with a pixel format, so code
// that owns its buffer can draw straight into it.

#include "platform/graphics/BitmapContext.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>

namespace derodedo::gfx::detail {

struct DrawTarget {
    std::uint8_t* data = nullptr;
    std::size_t width = 0, height = 0, bytesPerRow = 0;
    PixelFormat format;
    ColorSpaceRef space;
    Interpolation interpolation = Interpolation::low;
};

inline DrawTarget targetOf(BitmapContext& ctx) {
    return DrawTarget{ctx.data(), ctx.width(), ctx.height(), ctx.bytesPerRow(), ctx.format(), ctx.colorSpace(),
                      ctx.interpolation()};
}

// Whether a target of this layout can be drawn into.
bool validTarget(const DrawTarget& target);

// One draw of the whole picture into rect (target coordinates, y up).
void drawImage(const DrawTarget& target, const Image& image, const Rect& rect);

// The whole-picture draw: one draw when the target holds fewer than
// bandThreshold bytes (or the picture has fewer than two rows), else
// horizontal bands of at most 2^28 source bytes with two rows of overlap.
void drawWholeImage(const DrawTarget& target, const Image& image, const Rect& rect, std::size_t bandThreshold);

// Draws a picture that arrives in rows, top to bottom, over the whole target
// with low interpolation: the same weights, colour conversion and rounding as
// drawImage of the whole picture into {0, 0, width, height}, without the
// picture ever being in memory at once. The target's rows are split into
// bands, each fed the source rows it needs; bands may run at once.
class RowReducer {
public:
    // Null when the layouts cannot be drawn.
    static std::unique_ptr<RowReducer> create(const DrawTarget& target, std::size_t srcWidth, std::size_t srcHeight,
                                              const PixelFormat& format, const ColorSpaceRef& space);
    ~RowReducer();
    RowReducer(const RowReducer&) = delete;
    RowReducer& operator=(const RowReducer&) = delete;

    std::size_t targetRows() const;
    // The source rows [first, last) that target rows [j0, j1) are made from.
    std::pair<std::size_t, std::size_t> sourceRows(std::size_t j0, std::size_t j1) const;

    class Band {
    public:
        ~Band();
        Band(const Band&) = delete;
        Band& operator=(const Band&) = delete;
        // Source row sy: srcWidth pixels in the reducer's format. Rows come in
        // increasing order; those the band does not use are ignored. A target
        // row is written once its last source row is in.
        void add(std::size_t sy, const std::uint8_t* row);

    private:
        friend class RowReducer;
        struct State;
        explicit Band(std::unique_ptr<State> s);
        std::unique_ptr<State> s_;
    };
    // The band of target rows [j0, j1); null when its memory cannot be had.
    std::unique_ptr<Band> band(std::size_t j0, std::size_t j1) const;

private:
    struct State;
    explicit RowReducer(std::unique_ptr<State> s);
    std::unique_ptr<State> s_;
};

}  // namespace derodedo::gfx::detail
