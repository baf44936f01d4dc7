#pragma once
// The sizes and texts of the filmstrip and the grid, as plain functions of
// their inputs: the strip's cross size and cell side, a filmstrip cell's
// lane and picture, a grid cell's picture, the grid's column count, the
// filter field's width and the re-repair chip's title. The views draw from
// these; the tests hold them to their tables.

#include <cstdint>
#include <optional>
#include <string>

namespace derodedo::ui::strip {

struct SizeF {
    double width = 0, height = 0;
    bool operator==(const SizeF&) const = default;
};

// A crop in unit coordinates (of the straightened picture for the filmstrip,
// of the thumbnail for the grid).
struct UnitRect {
    double x = 0, y = 0, width = 0, height = 0;
};

// Gaps of the strip and the grid, in points.
constexpr double cellSpacing = 8;
constexpr double captionGap = 3;
constexpr double gridSpacing = 10;
constexpr double gridMargin = 12;

// Height of a horizontal strip (the filter bar included) or width of a
// vertical one.
double stripCrossSize(bool horizontal, double filmstripSize);
// The cell's base size: the lane is 0.72 × side high in a horizontal strip
// and side wide in a vertical one.
double cellSide(bool horizontal, double filmstripSize);

// Whether a display rotation turns the picture a quarter (negative ones too).
bool turnedQuarter(int displayRotation);

// What a filmstrip cell knows of its document.
struct CellInputs {
    std::optional<double> headerAspect;
    double laneAspect = 1.5;
    std::optional<UnitRect> crop;
    double straighten = 0;
    int displayRotation = 0;
    // Pixel size of the thumbnail; none while there is none.
    std::optional<SizeF> thumbPixels;
};

// The box a cell reserves in the strip; never depends on the thumbnail.
SizeF lane(const CellInputs& in, double side, bool horizontal);
// Width over height of the picture on screen (after crop, straighten, turn).
double drawnAspect(const CellInputs& in);
// The picture fitted into the lane, touching it on two sides.
SizeF drawnSize(double aspect, const SizeF& lane);
// The size of the unturned picture that covers the drawn size once turned.
SizeF preRotationSize(const SizeF& drawn, bool turned);

// A grid cell: the picture area's side, the drawn aspect (crop of the
// thumbnail's own pixels, no straighten) and the drawn size in the square.
double gridPictureSide(double side);
struct GridInputs {
    std::optional<SizeF> thumbPixels;
    std::optional<UnitRect> crop;
    int displayRotation = 0;
};
// The crop cut from a w × h thumbnail in whole pixels, or none when it
// yields no picture (then the thumbnail itself is drawn).
struct PixelRect {
    int x = 0, y = 0, width = 0, height = 0;
};
std::optional<PixelRect> gridCropPixels(const std::optional<UnitRect>& crop, int width, int height);
double gridDrawnAspect(const GridInputs& in);
SizeF gridDrawnSize(double aspect, double pictureSide);

// Columns of a grid sheet `width` points wide with cells of `cell` points.
int gridColumns(double width, double cell);

// The horizontal strip's filter field grows with its text.
double filterFieldWidth(std::size_t characters);

// The re-repair chip: `total` images listed, `left` of them unrepaired.
std::string reRepairTitle(std::int64_t total, std::int64_t left, bool filterOn);

}  // namespace derodedo::ui::strip
