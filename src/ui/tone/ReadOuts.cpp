// The histogram and the vectorscope.

#include "ui/tone/ReadOuts.h"

#include "app/state/AppState.h"
#include "platform/Dispatch.h"
#include "ui/kit/Symbols.h"
#include "ui/kit/Tip.h"
#include "ui/kit/Translate.h"
#include "ui/theme/Palette.h"
#include "ui/theme/TextStyles.h"
#include "ui/theme/ThemeStore.h"
#include "ui/tone/ToneMath.h"

#include <QApplication>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <functional>
#include <mutex>

namespace derodedo::ui {

namespace {

QPainterPath rounded(const QRectF& r, double radius) {
    QPainterPath p;
    p.addRoundedRect(r, radius, radius);
    return p;
}

// A 9 × 9 lamp; its colour and tooltip are set by the histogram.
class LampWidget final : public QWidget {
public:
    explicit LampWidget(QWidget* parent) : QWidget(parent) { setFixedSize(9, 9); }
    QColor color;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.fillPath(rounded(QRectF(rect()), 2), color);
    }
};

}  // namespace

// The histogram's antialiased areas cost milliseconds each in Qt's raster
// engine, which also hands the spans of a large fill to its own threads and
// waits for them: on the main thread, while the pool is busy toning the
// canvas, that held up everything queued behind the paint (the toned tiles'
// landing among them). So the pictures are drawn on the pool as soon as
// their data come, and the paint only places them. A paint that needs one before it lands draws it
// itself when the pool has not begun it, or waits for the drawing under way.
class PictureJob {
public:
    explicit PictureJob(std::function<QImage()> draw) : draw_(std::move(draw)) {}

    // On the pool; does nothing when the paint took the drawing over.
    void run() {
        {
            std::lock_guard lock(mutex_);
            if (state_ != State::queued) return;
            state_ = State::running;
        }
        QImage picture = draw_();
        {
            std::lock_guard lock(mutex_);
            picture_ = std::move(picture);
            state_ = State::done;
        }
        doneCv_.notify_all();
    }

    // On the main thread, once: the picture.
    QImage take() {
        std::unique_lock lock(mutex_);
        if (state_ == State::queued) {
            state_ = State::taken;
            lock.unlock();
            return draw_();
        }
        doneCv_.wait(lock, [this] { return state_ == State::done; });
        state_ = State::taken;
        return std::move(picture_);
    }

    // A job whose data were replaced before the pool began it is not drawn.
    void cancel() {
        std::lock_guard lock(mutex_);
        if (state_ == State::queued) state_ = State::taken;
    }

    // Starts `job` on the pool; `landed` runs on the main thread afterwards.
    static void start(const std::shared_ptr<PictureJob>& job, std::function<void()> landed) {
        dispatch::async(dispatch::Priority::userInitiated, [job, landed = std::move(landed)]() mutable {
            job->run();
            QMetaObject::invokeMethod(qApp, std::move(landed), Qt::QueuedConnection);
        });
    }

private:
    enum class State { queued, running, done, taken };
    std::function<QImage()> draw_;
    std::mutex mutex_;
    std::condition_variable doneCv_;
    State state_ = State::queued;
    QImage picture_;
};

HistogramView::HistogramView(QWidget* parent) : QWidget(parent) {
    for (auto& l : lamps_) l = new LampWidget(this);
    setData(std::nullopt, {}, false);
}

void HistogramView::setData(const std::optional<Histogram>& counts, const ClipCounts& clipped, bool armed) {
    // The panel refreshes on every change of the state; the same read-out
    // is not drawn again.
    if (shown_ && counts == counts_ && clipped == clipped_ && armed == armed_) return;
    // Only the areas change: their picture lands from the pool and repaints.
    const bool areasOnly = shown_ && armed == armed_ && counts.has_value() == counts_.has_value();
    bool deferred = false;
    shown_ = true;
    clipped_ = clipped;
    if (counts != counts_) {
        counts_ = counts;
        layerStale_ = true;
        if (layerJob_) layerJob_->cancel();
        layerJob_.reset();
        deferred = startLayer() && areasOnly;
    }
    armed_ = armed;
    for (int i = 0; i < 2; ++i) {
        const bool shadow = i == 0;
        const auto lamp = tonemath::clipLamp(shadow ? clipped.shadow : clipped.highlight, shadow);
        lit_[i] = lamp.lit;
        auto* w = static_cast<LampWidget*>(lamps_[i]);
        const QColor color = !lamp.lit ? QColor::fromRgbF(1, 1, 1, 0.18)
                             : shadow  ? QColor::fromRgbF(0.35, 0.6, 1.0)
                                       : QColor::fromRgbF(1.0, 0.35, 0.35);
        tipVerbatim(w, QString::fromStdString(lamp.tooltip));
        w->setVisible(counts_.has_value());
        // A lamp repaints the histogram under it: only when it changes.
        if (color != w->color) {
            w->color = color;
            w->update();
        }
    }
    if (!deferred) update();
}

namespace {

// One channel of a premultiplied pixel added to another, held at 255: the
// raster engine's additive composition.
inline quint32 addSaturated(quint32 d, quint32 s) {
    quint32 r = 0;
    for (int shift = 0; shift < 32; shift += 8)
        r |= std::min<quint32>(255, ((d >> shift) & 0xff) + ((s >> shift) & 0xff)) << shift;
    return r;
}

// x·a + y·b over 255, per channel, rounded as the raster engine rounds a
// partly covered pixel.
inline quint32 interpolate255(quint32 x, quint32 a, quint32 y, quint32 b) {
    quint32 t = (x & 0xff00ff) * a + (y & 0xff00ff) * b;
    t = ((t + ((t >> 8) & 0xff00ff) + 0x800080) >> 8) & 0xff00ff;
    quint32 u = ((x >> 8) & 0xff00ff) * a + ((y >> 8) & 0xff00ff) * b;
    u = (u + ((u >> 8) & 0xff00ff) + 0x800080) & 0xff00ff00;
    return u | t;
}

}  // namespace

QImage HistogramView::areaLayer(const Histogram& counts, double w, double h, qreal dpr) {
    const QSize pixels(int(std::ceil(w * dpr)), int(std::ceil(h * dpr)));
    const double peak = std::max(1, *std::max_element(counts.luma.begin(), counts.luma.end()));
    QImage layer(pixels, QImage::Format_ARGB32_Premultiplied);
    layer.setDevicePixelRatio(dpr);
    layer.fill(Qt::transparent);
    // Each area's coverage is drawn alone, replacing what is there, and then
    // added over the layer here: the same pixels as filling it with the Plus
    // mode, whose partly covered spans the raster engine hands out to its
    // own threads and waits for, at many times the cost of the additions.
    // A combed histogram (a stretched 8-bit picture) makes each area
    // hundreds of thin spikes and its fill over a millisecond: the three are
    // drawn at once, then added in their order.
    const std::pair<const std::vector<int>*, QColor> areas[] = {{&counts.r, QColor::fromRgbF(1.0, 0.16, 0.16)},
                                                                {&counts.g, QColor::fromRgbF(0.16, 1.0, 0.16)},
                                                                {&counts.b, QColor::fromRgbF(0.24, 0.36, 1.0)}};
    QImage coverage[3];
    dispatch::concurrentPerform(3, [&](std::size_t k) {
        const std::vector<int>& list = *areas[k].first;
        const std::size_t n = list.size();
        if (n <= 1) return;
        QPainterPath area;
        area.moveTo(0, h);
        for (std::size_t i = 0; i < n; ++i)
            area.lineTo(w * double(i) / double(n - 1), h * (1 - std::sqrt(double(list[i]) / peak)));
        area.lineTo(w, h);
        area.closeSubpath();
        QImage& cover = coverage[k];
        cover = QImage(pixels, QImage::Format_ARGB32_Premultiplied);
        cover.setDevicePixelRatio(dpr);
        cover.fill(Qt::transparent);
        QPainter cp(&cover);
        cp.setRenderHint(QPainter::Antialiasing);
        cp.setCompositionMode(QPainter::CompositionMode_Source);
        cp.fillPath(area, Qt::white);
    });
    for (std::size_t k = 0; k < 3; ++k) {
        if (coverage[k].isNull()) continue;
        const quint32 c = qPremultiply(areas[k].second.rgba64()).toArgb32();
        for (int y = 0; y < pixels.height(); ++y) {
            const auto* cover = reinterpret_cast<const quint32*>(coverage[k].constScanLine(y));
            auto* out = reinterpret_cast<quint32*>(layer.scanLine(y));
            for (int x = 0; x < pixels.width(); ++x) {
                const quint32 a = cover[x] >> 24;
                if (a == 0) continue;
                const quint32 d = out[x], sum = addSaturated(d, c);
                out[x] = a == 255 ? sum : interpolate255(sum, a, d, 255 - a);
            }
        }
    }
    return layer;
}

bool HistogramView::startLayer() {
    if (!counts_ || counts_->luma.size() != 256 || !isVisible() || width() < 1 || height() < 1) return false;
    const qreal dpr = devicePixelRatioF();
    const double w = width(), h = height();
    layerJobPixels_ = QSize(int(std::ceil(w * dpr)), int(std::ceil(h * dpr)));
    layerJobDpr_ = dpr;
    auto job = std::make_shared<PictureJob>([counts = *counts_, w, h, dpr] { return areaLayer(counts, w, h, dpr); });
    layerJob_ = job;
    QPointer<HistogramView> self(this);
    PictureJob::start(job, [self, job] {
        if (self && self->layerJob_ == job) {
            self->adoptLayer();
            self->update();
        }
    });
    return true;
}

void HistogramView::adoptLayer() {
    layer_ = layerJob_->take();
    layerJob_.reset();
    layerStale_ = false;
    ++layerPictures_;
}

void HistogramView::resizeEvent(QResizeEvent*) {
    lamps_[0]->move(3, 3);
    lamps_[1]->move(width() - 3 - 9, 3);
}

void HistogramView::paintEvent(QPaintEvent* event) {
    const Palette pal = paletteOf(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const QPainterPath shape = rounded(r, 4);
    p.save();
    p.setClipPath(shape);
    p.fillPath(shape, pal.scheme == ColorScheme::light ? QColor::fromRgbF(0.11, 0.11, 0.12) : pal.panelDeep);
    const double w = width(), h = height();
    if (counts_ && counts_->luma.size() == 256) {
        // The three areas add up among themselves (overlaps turn yellow,
        // cyan, magenta, white), then lie over the ground as one layer.
        const qreal dpr = p.device()->devicePixelRatioF();
        const QSize pixels(int(std::ceil(w * dpr)), int(std::ceil(h * dpr)));
        const int before = layerPictures_;
        if (layerStale_ && layerJob_ && layerJobPixels_ == pixels && layerJobDpr_ == dpr) adoptLayer();
        if (layerStale_ || layer_.size() != pixels || layer_.devicePixelRatio() != dpr) {
            layer_ = areaLayer(*counts_, w, h, dpr);
            layerStale_ = false;
            ++layerPictures_;
            // One drawn for another size is not wanted any more.
            if (layerJob_) layerJob_->cancel();
            layerJob_.reset();
        }
        // A lamp's repaint can be the first to take the new picture: it
        // paints only under the lamp, and the job's landing finds its picture
        // taken. The rest of the view shows the new areas too. (A region's
        // contains() of a rectangle only asks whether they overlap.)
        if (layerPictures_ != before && !(QRegion(rect()) - event->region()).isEmpty()) update();
        p.setOpacity(0.85);
        p.drawImage(QPointF(0, 0), layer_);
        p.setOpacity(1);
        p.setPen(QPen(QColor::fromRgbF(1, 1, 1, 0.1), 1));
        for (int q = 1; q <= 3; ++q) p.drawLine(QPointF(w * q / 4, 0), QPointF(w * q / 4, h));
    } else {
        p.setPen(dimText(this));
        p.setFont(textFont(TextStyle::caption2));
        p.drawText(rect(), Qt::AlignCenter, QString::fromUtf8("\u2014"));
    }
    p.restore();
    p.setPen(QPen(armed_ ? pal.accent : pal.hairline, 1));
    p.setBrush(Qt::NoBrush);
    p.drawPath(shape);
}

namespace {

constexpr double skinCos = 0.9135454576426009, skinSin = 0.40673664307580015;

}  // namespace

VectorscopeView::VectorscopeView(QWidget* parent) : QWidget(parent) {
    tip(this, "Vectorscope: which way the colors in the view lean, and how strongly. Center is neutral; the line near "
              "red is the skin-tone line.");
    zoomButton_ = new QToolButton(this);
    zoomButton_->setAutoRaise(true);
    zoomButton_->setFont(textFont(TextStyle::caption2));
    zoomButton_->setText(QString::fromUtf8("2\u00d7"));
    tip(zoomButton_, "Zoom the scope. Film color is gentle; 2× spreads it out.");
    QObject::connect(zoomButton_, &QToolButton::clicked, this, [this] {
        zoom_ = !zoom_;
        zoomButton_->setText(QString::fromUtf8(zoom_ ? "1\u00d7" : "2\u00d7"));
        update();
    });
    auto* l = new QVBoxLayout(this);
    l->setContentsMargins(4, 4, 4, 4);
    l->addWidget(zoomButton_, 0, Qt::AlignTop | Qt::AlignRight);
}

void VectorscopeView::setData(const std::optional<std::vector<float>>& bins) {
    if (bins == bins_) return;
    // New cells over old ones land from the pool and repaint.
    const bool cellsOnly = bins.has_value() && bins_.has_value();
    bins_ = bins;
    cellsStale_ = true;
    if (cellsJob_) cellsJob_->cancel();
    cellsJob_.reset();
    if (!(startCells() && cellsOnly)) update();
}

bool VectorscopeView::startCells() {
    if (!bins_ || !isVisible() || width() < 1 || height() < 1) return false;
    const qreal dpr = devicePixelRatioF();
    const double w = width(), h = height();
    const bool zoom = zoom_;
    cellsJobSize_ = size();
    cellsJobDpr_ = dpr;
    cellsJobZoom_ = zoom;
    auto job = std::make_shared<PictureJob>([bins = *bins_, w, h, zoom, dpr] { return cellImage(w, h, bins, zoom, dpr); });
    cellsJob_ = job;
    QPointer<VectorscopeView> self(this);
    PictureJob::start(job, [self, job] {
        if (self && self->cellsJob_ == job) {
            self->adoptCells();
            self->update();
        }
    });
    return true;
}

void VectorscopeView::adoptCells() {
    cells_ = cellsJob_->take();
    cellsJob_.reset();
    cellsSize_ = cellsJobSize_;
    cellsDpr_ = cellsJobDpr_;
    cellsZoom_ = cellsJobZoom_;
    cellsStale_ = false;
    ++cellPictures_;
}

QImage VectorscopeView::cellImage(double w, double h, const std::vector<float>& bins, bool zoom, qreal dpr) {
    QImage img(QSize(int(std::ceil(w * dpr)), int(std::ceil(h * dpr))), QImage::Format_ARGB32_Premultiplied);
    img.setDevicePixelRatio(dpr);
    img.fill(Qt::transparent);
    constexpr int n = 160;
    if (bins.size() < std::size_t(n) * n) return img;
    QPainter p(&img);
    const double divisor = tonemath::scopeDivisor(bins);
    for (int r = 0; r < n; ++r)
        for (int c = 0; c < n; ++c) {
            auto cell = tonemath::scopeCell(r, c, bins[std::size_t(r) * n + c], divisor, w, h, zoom);
            if (!cell) continue;
            QColor color = QColor::fromHsvF(cell->hue, cell->saturation, 1);
            color.setAlphaF(cell->alpha);
            p.fillRect(QRectF(cell->x - cell->size / 2, cell->y - cell->size / 2, cell->size + 0.5, cell->size + 0.5),
                       color);
        }
    return img;
}

void VectorscopeView::draw(QPainter& p, double w, double h, const std::vector<float>* bins, bool zoom,
                           const QImage& cells) {
    const double cx = w / 2, cy = h / 2, radius = std::min(w, h) / 2 - 10;
    auto at = [&](double degrees, double d) {
        const double a = degrees * M_PI / 180;
        return QPointF(cx + d * std::cos(a), cy - d * std::sin(a));
    };
    p.setRenderHint(QPainter::Antialiasing);
    QPen dashed(QColor::fromRgbF(1, 1, 1, 0.18), 1);
    dashed.setDashPattern({3, 3});
    p.setPen(dashed);
    for (double t : {0.0, 60.0, 120.0}) p.drawLine(at(t, radius), at(t + 180, radius));
    QPainterPath wedge;
    wedge.moveTo(cx, cy);
    wedge.arcTo(QRectF(cx - radius, cy - radius, 2 * radius, 2 * radius), 16, 16);
    wedge.closeSubpath();
    p.fillPath(wedge, QColor::fromRgbF(1, 1, 1, 0.07));
    p.setPen(QPen(QColor::fromRgbF(1, 1, 1, 0.45), 1));
    p.drawLine(QPointF(cx, cy), QPointF(cx + radius * skinCos, cy - radius * skinSin));
    if (bins && !bins->empty() && !cells.isNull()) p.drawImage(QPointF(0, 0), cells);
    (void)zoom;
    const QRectF circle(cx - radius, cy - radius, 2 * radius, 2 * radius);
    for (int i = 0; i < 120; ++i) {
        p.setPen(QPen(QColor::fromHsvF(i / 120.0, 0.65, 0.62), 3, Qt::SolidLine, Qt::FlatCap));
        p.drawArc(circle, int(3 * i * 16), int(3.5 * 16));
    }
    p.setPen(Qt::NoPen);
    for (int i = 0; i < 6; ++i) {
        p.setBrush(QColor::fromHsvF(i / 6.0, 0.7, 0.7));
        p.drawEllipse(at(60.0 * i, radius), 5, 5);
    }
    const QPointF mark(std::min(cx + (radius + 1) * skinCos + 8, w - 8), cy - (radius + 1) * skinSin - 8);
    const QPixmap person = symbolPixmap("person", {11, 11}, QColor::fromRgbF(1, 1, 1, 0.7), p.device()->devicePixelRatioF());
    if (!person.isNull())
        p.drawPixmap(QPointF(mark.x() - 5.5, mark.y() - 5.5), person);
}

void VectorscopeView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const qreal dpr = p.device()->devicePixelRatioF();
    if (cellsStale_ && cellsJob_ && cellsJobSize_ == size() && cellsJobDpr_ == dpr && cellsJobZoom_ == zoom_)
        adoptCells();
    if (bins_ && (cellsStale_ || cellsSize_ != size() || cellsDpr_ != dpr || cellsZoom_ != zoom_)) {
        cells_ = cellImage(width(), height(), *bins_, zoom_, dpr);
        cellsSize_ = size();
        cellsDpr_ = dpr;
        cellsZoom_ = zoom_;
        cellsStale_ = false;
        ++cellPictures_;
        // One drawn for another size or zoom is not wanted any more.
        if (cellsJob_) cellsJob_->cancel();
        cellsJob_.reset();
    }
    draw(p, width(), height(), bins_ ? &*bins_ : nullptr, zoom_, cells_);
}

HistogramSection::HistogramSection(std::shared_ptr<AppState> state, QWidget* parent)
    : SectionContent(parent), s_(std::move(state)) {
    auto* l = new QVBoxLayout(this);
    l->setContentsMargins(0, 0, 0, 0);
    view_ = new HistogramView(this);
    view_->setFixedHeight(78);
    l->addWidget(view_);
}

void HistogramSection::refresh() { view_->setData(s_->histogram.get(), s_->clipCounts.get(), s_->clipPreview.get()); }

ScopeSection::ScopeSection(std::shared_ptr<AppState> state, QWidget* parent)
    : SectionContent(parent), s_(std::move(state)) {
    auto* l = new QVBoxLayout(this);
    l->setContentsMargins(0, 0, 0, 0);
    view_ = new VectorscopeView(this);
    view_->setFixedHeight(180);
    l->addWidget(view_);
}

void ScopeSection::refresh() { view_->setData(s_->vectorscope.get()); }

}  // namespace derodedo::ui
