#pragma once
// The two read-outs of the tone panel: the adjusted image's histogram with
// its clipping lamps, and its vectorscope with the skin-tone line.

#include "app/state/StateTypes.h"
#include "ui/tone/SectionViews.h"

#include <QImage>
#include <QWidget>

#include <memory>
#include <optional>
#include <vector>

class QToolButton;

namespace derodedo::ui {

// A read-out's picture drawn on the worker pool for a paint still to come.
class PictureJob;

class HistogramView final : public QWidget {
public:
    explicit HistogramView(QWidget* parent = nullptr);
    void setData(const std::optional<Histogram>& counts, const ClipCounts& clipped, bool armed);
    bool armed() const { return armed_; }
    QWidget* shadowLamp() const { return lamps_[0]; }
    QWidget* highlightLamp() const { return lamps_[1]; }
    bool lit(bool shadow) const { return lit_[shadow ? 0 : 1]; }
    // Area pictures drawn so far (tests: the cache holds while nothing changes).
    int layerPictures() const { return layerPictures_; }
    // Whether the areas of the current counts are being drawn on the pool.
    bool layerPending() const { return layerJob_ != nullptr; }

    // The three areas of `counts` over a w × h view, added among themselves.
    static QImage areaLayer(const Histogram& counts, double w, double h, qreal dpr);

protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;

private:
    bool startLayer();
    void adoptLayer();
    std::optional<Histogram> counts_;
    ClipCounts clipped_;
    bool shown_ = false;  // setData has run once
    // The three areas drawn for the current counts, size and pixel ratio:
    // a repaint that changes none of them only places the picture.
    QImage layer_;
    bool layerStale_ = true;
    int layerPictures_ = 0;
    // New counts are drawn on the pool while the view is shown, so that the
    // main thread only places the picture.
    std::shared_ptr<PictureJob> layerJob_;
    QSize layerJobPixels_;
    qreal layerJobDpr_ = 0;
    bool armed_ = false;
    bool lit_[2] = {false, false};
    QWidget* lamps_[2];
};

class VectorscopeView final : public QWidget {
public:
    explicit VectorscopeView(QWidget* parent = nullptr);
    void setData(const std::optional<std::vector<float>>& bins);
    bool zoomed() const { return zoom_; }
    QToolButton* zoomButton() const { return zoomButton_; }
    // Cell pictures made so far (tests: the cache holds while nothing changes).
    int cellPictures() const { return cellPictures_; }
    bool cellsPending() const { return cellsJob_ != nullptr; }

    // The whole scope, drawn into any painter.
    static void draw(QPainter& p, double w, double h, const std::vector<float>* bins, bool zoom, const QImage& cells);
    static QImage cellImage(double w, double h, const std::vector<float>& bins, bool zoom, qreal dpr);

protected:
    void paintEvent(QPaintEvent*) override;

private:
    bool startCells();
    void adoptCells();
    std::optional<std::vector<float>> bins_;
    bool zoom_ = false;
    QToolButton* zoomButton_;
    QImage cells_;
    QSize cellsSize_;
    qreal cellsDpr_ = 0;
    bool cellsZoom_ = false;
    bool cellsStale_ = true;
    int cellPictures_ = 0;
    std::shared_ptr<PictureJob> cellsJob_;
    QSize cellsJobSize_;
    qreal cellsJobDpr_ = 0;
    bool cellsJobZoom_ = false;
};

class HistogramSection final : public SectionContent {
public:
    HistogramSection(std::shared_ptr<AppState> state, QWidget* parent);
    void refresh() override;
    HistogramView* view() const { return view_; }

private:
    std::shared_ptr<AppState> s_;
    HistogramView* view_;
};

class ScopeSection final : public SectionContent {
public:
    ScopeSection(std::shared_ptr<AppState> state, QWidget* parent);
    void refresh() override;
    VectorscopeView* view() const { return view_; }

private:
    std::shared_ptr<AppState> s_;
    VectorscopeView* view_;
};

}  // namespace derodedo::ui
