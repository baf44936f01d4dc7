#pragma once
// Drawing shared by the filmstrip and grid cells: the state badges, the
// ring of the current and selected images, the placeholder of a picture
// that is not there yet, and the file name.

#include <QColor>
#include <QImage>
#include <QRectF>
#include <QString>

#include <string>
#include <vector>

class QPainter;

namespace derodedo::ui::cellpaint {

// The standard state colours on images.
QColor blue();
QColor orange();
QColor red();
QColor green();
QColor yellow();
QColor teal();
QColor purple();

struct Badge {
    const char* symbol;
    QColor color;
};

// Badges left to right, `gap` apart, the row's bottom-right corner inset by
// `inset` from the picture's; each a white symbol of `symbolSize` points on
// a filled circle, padded 3 points.
void drawBadges(QPainter& p, const QRectF& picture, const std::vector<Badge>& badges, double symbolSize,
                double inset, double gap);
// A 2-point ring on the picture's rounded outline: the accent when active,
// white at 0.7 when selected, nothing otherwise.
void drawRing(QPainter& p, const QRectF& picture, bool active, bool selected, const QColor& accent);
// The faint rectangle with a question-marked folder (failed), `note` under
// it where there is room, or a spinner.
void drawPlaceholder(QPainter& p, const QRectF& picture, bool failed, const QColor& text, const QColor& dim,
                     const std::string& note = {});
// The first badge of a file that could not be read.
Badge unreadableBadge();
// One line, cut in the middle when too long, centred in `box`.
void drawCaption(QPainter& p, const QRectF& box, const std::string& name, const QColor& color);
// Line height of the caption font.
double captionHeight();

// The rounded outline every picture is clipped to.
constexpr double cornerRadius = 4;

// A cell's kept picture (its corners already rounded, sized in device
// pixels) at the picture rectangle, its origin snapped to the device pixel
// grid so the raster engine blits it instead of resampling it each paint.
void drawPicture(QPainter& p, const QRectF& picture, const QImage& image);
// The same for a cell whose picture area the list leaves to it: `ground`
// goes first under what of the picture is not opaque, and the opaque rows
// are copied rather than blended. `clearCorners` is the side of the corner
// squares that may be see-through (the rest is opaque), or -1 when any
// pixel may be.
void drawPictureOnGround(QPainter& p, const QRectF& picture, const QImage& image, int clearCorners,
                         const QColor& ground);

}  // namespace derodedo::ui::cellpaint
