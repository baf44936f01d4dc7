#pragma once
// The mini-map in the canvas area's corner: the visible part of the scan, moved by click or drag.

#include "imaging/PictureGeometry.h"
#include "platform/graphics/BitmapContext.h"

#include <QImage>
#include <QPointF>
#include <QWidget>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace derodedo {
class AppState;
class ImageDoc;
class Subscription;
}

namespace derodedo::ui {

// Where an image lies in the navigator's box: its straightened canvas, the
// photo's corners on it, the crop, the quarter turn and the scale (points
// per image pixel). Lengths in image pixels unless said otherwise.
struct NavigatorGeometry {
    using Point = PictureGeometry::Point;

    static constexpr double maxWidth = 200, maxHeight = 150;

    double W = 0, H = 0;    // the image
    double Ws = 0, Hs = 0;  // its straightened canvas
    std::vector<Point> quad;  // top-left, top-right, bottom-right, bottom-left
    gfx::Rect crop;           // on the straightened canvas
    int turn = 0;             // degrees clockwise, a multiple of 90
    double scale = 0;
    double boxW = 0, boxH = 0;  // points

    static NavigatorGeometry of(std::int64_t width, std::int64_t height, double straighten,
                                const std::optional<gfx::Rect>& unitCrop, int displayRotation);
    bool valid() const { return W > 0 && H > 0 && scale > 0; }
    // The angle of the photo's top edge on its canvas, degrees.
    double photoAngle() const;

    // A point of the image in the box (points, y down).
    QPointF toBox(Point image) const;
    // A point of the box back in the image, kept inside it.
    Point toImage(QPointF box) const;

    // Where the visible area's centre lies in the box, and how near a press
    // must be to it to take hold of the outline (half-extents, points).
    QPointF outlineCentre(const gfx::Rect& viewport) const;
    QPointF grabExtent(const std::vector<Point>& viewportQuad) const;
};

class NavigatorView final : public QWidget {
    Q_OBJECT
public:
    explicit NavigatorView(std::shared_ptr<AppState> state, QWidget* parent = nullptr);
    ~NavigatorView() override;

    const NavigatorGeometry& geometryNow() const { return geometry_; }
    const std::optional<QPointF>& grabOffset() const { return grabOffset_; }
    QSize sizeHint() const override;

    // Takes up the current image and its picture again.
    void refresh();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void dragTo(QPointF location, std::optional<QPointF> start);
    void watchDoc();

    std::shared_ptr<AppState> state_;
    std::shared_ptr<ImageDoc> doc_;
    NavigatorGeometry geometry_;
    gfx::ImageRef pictureRef_;
    QImage picture_;
    bool dragging_ = false;
    std::optional<QPointF> grabOffset_;
    std::unique_ptr<Subscription> stateWatch_;
    std::unique_ptr<Subscription> docWatch_;
};

}  // namespace derodedo::ui
