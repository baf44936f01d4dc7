/*
 * Works out the sizes and two small texts of the filmstrip and the grid as plain functions that
 * keep no state. For a strip cell, cellSide() gives the base measure, lane() the box to reserve,
 * and drawnAspect() with drawnSize() the picture's size inside that box. The grid has its own
 * pair, which rounds the crop to whole pixels first. Odd input such as a zero aspect mostly falls
 * back to 3:2.
 */
#include "ui/window/StripRules.h"

#include "imaging/PictureGeometry.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace derodedo::ui::strip {

namespace {

// A ratio that can size a box: finite and above zero.
bool usable(double ratio) { return std::isfinite(ratio) && ratio > 0; }

}  // namespace

double stripCrossSize(bool horizontal, double filmstripSize) {
    return horizontal ? std::max(filmstripSize, 130.0) : filmstripSize;
}

// For a horizontal strip, lane() multiplies by the same 0.72 to get the picture's height, so the
// two must change together. At the least height of 130 this gives 62 / 0.72, about 86, and lane()
// gets 62 back.
double cellSide(bool horizontal, double filmstripSize) {
    if (!horizontal) return filmstripSize - 24;
    // The picture takes the strip's height less the filter bar, the paddings,
    // the caption and the scroll bar's room.
    const double side = (std::max(filmstripSize, 130.0) - 30 - 18 - 16 - 4) / 0.72;
    // A NaN size passes through std::max and compares false with 44, hence its own test.
    return side < 44 || std::isnan(side) ? 44 : side;
}

// Holds for negative and large angles too: -90 and 270 leave a remainder, 180 and 360 do not.
bool turnedQuarter(int displayRotation) { return displayRotation % 180 != 0; }

SizeF lane(const CellInputs& in, double side, bool horizontal) {
    double c = in.headerAspect ? *in.headerAspect : in.laneAspect;
    if (in.crop && in.crop->width > 0 && in.crop->height > 0) {
        const double theta = in.straighten * std::numbers::pi / 180;
        // With the picture taken as c wide and 1 high, the box around it after turning by theta is
        // s + c * k wide and k + c * s high; the crop is a fraction of that box. With no
        // straightening, c = 1.5 and a crop half the width give 0.75.
        const double s = std::abs(std::sin(theta)), k = std::abs(std::cos(theta));
        c = (in.crop->width * (s + c * k)) / (in.crop->height * (k + c * s));
    }
    if (turnedQuarter(in.displayRotation)) c = 1 / c;
    // A header or sampled aspect of zero (or worse) would give a cell of no
    // size or an endless one: such a cell takes the film's 3:2.
    if (!usable(c)) c = turnedQuarter(in.displayRotation) ? 2.0 / 3.0 : 1.5;
    // A horizontal strip fixes the height, a vertical one the width. For side 100 and aspect 1.5
    // that is 108 by 72, or 100 by about 67.
    if (horizontal) {
        const double h = side * 0.72;
        return {h * c, h};
    }
    return {side, side / c};
}

double drawnAspect(const CellInputs& in) {
    double w = 3, h = 2;
    if (in.thumbPixels) {
        w = in.thumbPixels->width;
        h = in.thumbPixels->height;
        if (in.crop) {
            const auto sz = PictureGeometry::straightenedSize(static_cast<std::int64_t>(w),
                                                              static_cast<std::int64_t>(h), in.straighten);
            w = sz.width * in.crop->width;
            h = sz.height * in.crop->height;
        }
        if (!(w > 0) || !(h > 0)) return 1.5;
    }
    const double a = w / h;
    return turnedQuarter(in.displayRotation) ? 1 / a : a;
}

// Fits the aspect inside the lane: in 108 by 72, aspect 2 gives 108 by 54 and aspect 1 gives 72 by
// 72.
SizeF drawnSize(double aspect, const SizeF& lane) {
    if (!usable(aspect) || !(lane.height > 0)) return lane;
    if (aspect >= lane.width / lane.height) return {lane.width, lane.width / aspect};
    return {aspect * lane.height, lane.height};
}

SizeF preRotationSize(const SizeF& drawn, bool turned) {
    return turned ? SizeF{drawn.height, drawn.width} : drawn;
}

double gridPictureSide(double side) { return side - 18; }

std::optional<PixelRect> gridCropPixels(const std::optional<UnitRect>& crop, int width, int height) {
    if (!crop || width <= 0 || height <= 0) return std::nullopt;
    const double x0 = std::clamp(crop->x * width, 0.0, double(width));
    const double y0 = std::clamp(crop->y * height, 0.0, double(height));
    const double x1 = std::clamp((crop->x + crop->width) * width, 0.0, double(width));
    const double y1 = std::clamp((crop->y + crop->height) * height, 0.0, double(height));
    // std::clamp lets NaN through, and converting NaN to int is undefined.
    if (!std::isfinite(x0 + y0 + x1 + y1)) return std::nullopt;
    PixelRect r{static_cast<int>(std::floor(x0)), static_cast<int>(std::floor(y0)), 0, 0};
    r.width = static_cast<int>(std::ceil(x1)) - r.x;
    r.height = static_cast<int>(std::ceil(y1)) - r.y;
    if (r.width <= 0 || r.height <= 0) return std::nullopt;
    return r;
}

double gridDrawnAspect(const GridInputs& in) {
    double a = 1.5;
    if (in.thumbPixels) {
        double w = in.thumbPixels->width, h = in.thumbPixels->height;
        if (auto r = gridCropPixels(in.crop, static_cast<int>(w), static_cast<int>(h))) {
            w = r->width;
            h = r->height;
        }
        if (w < 1 || h < 1) return 1.5;
        a = w / h;
    }
    return turnedQuarter(in.displayRotation) ? 1 / a : a;
}

SizeF gridDrawnSize(double aspect, double pictureSide) {
    if (!usable(aspect)) aspect = 1.5;
    if (aspect >= 1) return {pictureSide, pictureSide / aspect};
    return {aspect * pictureSide, pictureSide};
}

int gridColumns(double width, double cell) {
    double usable = width - 2 * gridMargin;
    if (usable < cell) usable = cell;
    // n cells have n - 1 gaps, so one more gap is added before dividing. If cells were 100 and
    // gaps 10, a usable 430 would give 440 / 110 = 4.
    const double n = std::trunc((usable + gridSpacing) / (cell + gridSpacing));
    // Written as a negation so that NaN also ends as one column.
    if (!(n >= 1)) return 1;
    return n > 10000 ? 10000 : static_cast<int>(n);
}

// Ten characters would give 89 and are raised to 180, 40 give 284, and from 61 on the width stays
// at 420.
double filterFieldWidth(std::size_t characters) {
    return std::min(std::max(6.5 * static_cast<double>(characters) + 24, 180.0), 420.0);
}

std::string reRepairTitle(std::int64_t total, std::int64_t left, bool filterOn) {
    if (left != 0) return "Needs Re-repair \u00b7 " + std::to_string(left) + " of " + std::to_string(total) + " left";
    std::string t = "All " + std::to_string(total) + " repaired";
    if (filterOn) t += " \u00b7 Show All";
    return t;
}

}  // namespace derodedo::ui::strip
