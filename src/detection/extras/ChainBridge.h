#pragma once
// Joins the pieces of a hair or scratch that detection found broken: every
// connected piece of a defect mask is described by its principal axes; from
// both ends of every elongated piece the defect's direction is followed across
// gaps, straight to another elongated piece or hopping over specks, and thick
// connecting segments are painted into the mask.
//
// Masks are one byte per pixel (0 or 1), row-major; pixel (x, y) is at
// y * width + x. x is the column, y the row.

#include <cstdint>
#include <span>
#include <vector>

namespace derodedo::ChainBridge {

struct Point {
    double x = 0, y = 0;
};

struct Piece {
    int area = 0;
    Point center;
    double width = 0;   // elongated: area / (extent along the axis + 1); else sqrt(area)
    double length = 0;  // 4 * sqrt(larger eigenvalue)
    bool long_ = false; // elongated
    std::vector<Point> ends;  // elongated: the two pixels farthest apart along the piece (over 20,000
                              // px: the extreme projections on the axis), the lower projection
                              // first; else the centre
    std::vector<Point> tips;  // elongated: unit direction at each end, outwards
    std::vector<Point> axes;  // elongated: -axis, +axis
};

struct Result {
    std::vector<std::uint8_t> mask;
    int bridges = 0;
    int added = 0;
};

struct Axes {
    Point center;
    Point axis;  // unit main axis
    double large = 0;
    double small = 0;
};

Result bridge(std::span<const std::uint8_t> mask, int width, int height, double maxGap = 120, double dotGap = 60,
              double maxAngleDeg = 15, int maxDotHops = 6, double minAspect = 3, double minLength = 25);

std::vector<Piece> pieces(std::span<const std::uint8_t> mask, int width, int height, double minAspect = 3,
                          double minLength = 25);

// Principal axes of the points (xs and ys of equal length).
Axes pca(const std::vector<double>& xs, const std::vector<double>& ys);

// Paints the segment from..to of the given thickness into a w x h mask;
// returns the number of pixels newly set.
int rasterize(Point from, Point to, double width, std::vector<std::uint8_t>& into, int w, int h);

}  // namespace derodedo::ChainBridge
