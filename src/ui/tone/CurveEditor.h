#pragma once
// The Curves section: a strip of four channels (RGB, R, G, B), the plot
// whose points are placed, dragged and removed by hand, and the reset of
// one channel or, with Alt, all four. A gesture on the plot writes as it
// moves under one undo step.

#include "ui/tone/SectionViews.h"
#include "ui/tone/ToneMath.h"

#include <optional>

class QPushButton;

namespace derodedo::ui {

class CurvePlot;

class CurveEditor final : public SectionContent {
public:
    CurveEditor(std::shared_ptr<AppState> state, QWidget* parent);
    void refresh() override;

    int channel() const { return channel_; }
    // As a click on a channel's button (the grey-scan question included).
    void chooseChannel(int channel);
    tonemath::Curve shownPoints() const;
    // Stores the shown channel's new list on the current image.
    void write(const tonemath::Curve& points);

    CurvePlot* plot() const { return plot_; }
    QAbstractButton* channelButton(int channel) const { return channels_[channel]; }
    QPushButton* resetButton() const { return reset_; }
    QColor tint() const;

private:
    friend class CurvePlot;
    std::shared_ptr<AppState> s_;
    int channel_ = 0;
    QAbstractButton* channels_[4];
    CurvePlot* plot_;
    QPushButton* reset_;
};

class CurvePlot final : public QWidget {
public:
    explicit CurvePlot(CurveEditor* editor);
    // The centre of a point in the plot's coordinates.
    QPointF at(const AdjustmentState::CurvePoint& p) const;

protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent*) override;
    void mouseMoveEvent(QMouseEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;

private:
    std::optional<std::size_t> handleAt(const QPointF& pos) const;
    CurveEditor* editor_;
    std::optional<std::size_t> pressedHandle_, dragging_, adding_;
    bool wrote_ = false;
};

}  // namespace derodedo::ui
