#pragma once
// Small pieces the window's bars share: a borderless button whose face is a
// symbol and/or a text drawn in the dim text colour (or a tint of its own),
// optionally on a rounded highlight; a short vertical divider; and a capsule
// that stands its children on a faint tint of the text colour.

#include <QAbstractButton>
#include <QColor>
#include <QWidget>

#include <optional>

namespace derodedo::ui {

class BarButton : public QAbstractButton {
    Q_OBJECT
public:
    // `returnKey`: Return while focused clicks it (most bar buttons).
    explicit BarButton(QWidget* parent = nullptr, bool returnKey = true);

    // A symbol of `symbolSize` points in a face of `face` (26 × 22 for the
    // strip's icon buttons); empty for none.
    void setSymbol(const QString& name, double symbolSize = 15);
    // The face's size; zero width or height: the content's natural size
    // plus the padding.
    void setFace(QSize face) { face_ = face; updateGeometry(); }
    void setPadding(int horizontal, int vertical) { padH_ = horizontal; padV_ = vertical; updateGeometry(); }
    // Moves the text down this many points (the strip's "1:1").
    void setTextDrop(double drop) { drop_ = drop; }
    // Draws in the primary text colour instead of the dim one.
    void setPrimary(bool primary) { primary_ = primary; update(); }
    // The rounded rectangle behind the face (none: clear).
    void setHighlight(std::optional<QColor> fill, double radius = 5);
    // A fixed foreground (black on the DEV pill); none: the dim text colour.
    void setForeground(std::optional<QColor> color) { fg_ = color; update(); }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent*) override;
    QSize contentSize() const;
    QColor foreground() const;

private:
    QString symbol_;
    double symbolSize_ = 15;
    QSize face_;
    int padH_ = 0, padV_ = 0;
    double drop_ = 0;
    bool primary_ = false;
    std::optional<QColor> highlight_;
    double radius_ = 5;
    std::optional<QColor> fg_;
};

// A vertical line `height` points high in the palette's hairline colour.
class BarDivider final : public QWidget {
public:
    explicit BarDivider(int height, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent*) override;
};

// Paints a capsule (fully rounded ends) in the text colour at low opacity
// behind whatever its layout holds.
class Capsule final : public QWidget {
public:
    explicit Capsule(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent*) override;
};

// The faint tint of the foreground that capsules stand on.
QColor quaternaryTint(const QWidget* widget);

}  // namespace derodedo::ui
