#pragma once
// The line beside the filmstrip; dragging it resizes the strip.

#include <QPointF>
#include <QWidget>

#include <memory>
#include <optional>

namespace derodedo {
class AppState;
}

namespace derodedo::ui {

class FilmstripDivider final : public QWidget {
    Q_OBJECT
public:
    // `axis` is the direction a drag resizes in (horizontal for a strip at
    // the left or right edge); `sign` is +1 when the strip stands before the
    // divider (left or top) and -1 when after it.
    explicit FilmstripDivider(std::shared_ptr<AppState> state, Qt::Orientation axis, double sign, QWidget* parent = nullptr);
    ~FilmstripDivider() override;

    static constexpr int thickness = 7;

    // The size for a drag of `translation` points from a press at `start`:
    // kept inside the strip's range and rounded to whole points, halves
    // away from zero.
    static double dragged(double start, double translation, double sign);

    Qt::Orientation axis() const { return axis_; }
    double sign() const { return sign_; }
    bool dragging() const { return startSize_.has_value(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void follow(const QPointF& globalPos);

    std::shared_ptr<AppState> state_;
    Qt::Orientation axis_;
    double sign_;
    // The size at the press and where it was (screen coordinates, so the
    // divider moving under the pointer does not change the distance).
    std::optional<double> startSize_;
    QPointF pressAt_;
};

}  // namespace derodedo::ui
