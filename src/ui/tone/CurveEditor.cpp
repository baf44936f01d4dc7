// The curve editor.

#include "ui/tone/CurveEditor.h"

#include "app/state/AppState.h"
#include "tone/AdjustmentTable.h"
#include "ui/kit/Display.h"
#include "ui/kit/Tip.h"
#include "ui/theme/Palette.h"
#include "ui/theme/TextStyles.h"
#include "ui/theme/ThemeStore.h"

#include <QAbstractButton>
#include <QApplication>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>

namespace derodedo::ui {

namespace {

// Lets the user edit the tone curves of the current image, one of four channels at a time. The
// editor holds just the chosen channel; the points live in the image's adjustments and are read
// afresh for each paint and mouse event. The plot turns a press, the moves and the release into
// whole new point lists and hands them to the editor's write(), which stores them, announces the
// change and refreshes buttons and plot. Press and release also bracket the writes with
// beginAdjust() and endAdjust(), so the calls must stay in that order.
constexpr const char* channelNames[4] = {"RGB", "R", "G", "B"};

QColor channelTint(int channel, const Palette& pal) {
    switch (channel) {
    case 1: return QColor::fromRgbF(1.0, 0.3, 0.3);
    case 2: return QColor::fromRgbF(0.3, 0.9, 0.4);
    case 3: return QColor::fromRgbF(0.4, 0.55, 1.0);
    default: return pal.accent;
    }
}

// A channel's button in the strip. It asks the editor which channel is shown at each paint, so
// switching channels needs no more than a repaint; hasCurve is set from outside by
// CurveEditor::refresh().
class ChannelButton final : public QAbstractButton {
public:
    ChannelButton(int channel, CurveEditor* editor) : QAbstractButton(editor), channel_(channel), editor_(editor) {
        setText(channelNames[channel]);
        setFont(textFont(TextStyle::caption2));
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }
    bool hasCurve = false;
    QSize sizeHint() const override { return {20, QFontMetrics(font()).height() + 4}; }

protected:
    void paintEvent(QPaintEvent*) override {
        const Palette pal = paletteOf(this);
        const bool shown = editor_->channel() == channel_;
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        if (shown) {
            QPainterPath bg;
            bg.addRoundedRect(QRectF(rect()), 3, 3);
            p.fillPath(bg, pal.buttonFill);
        }
        QFont f = font();
        f.setWeight(shown ? QFont::DemiBold : QFont::Normal);
        p.setFont(f);
        p.setPen(shown ? pal.text : pal.secondary);
        p.drawText(rect(), Qt::AlignCenter, text());
        // The dot marks a channel that has a curve even while another one is shown. It keeps 2
        // pixels from the top and right edges: on a 20 pixel wide button it spans x 15 to 18.
        if (hasCurve) {
            p.setPen(Qt::NoPen);
            p.setBrush(pal.accent);
            p.drawEllipse(QRectF(width() - 2 - 3, 2, 3, 3));
        }
    }

private:
    int channel_;
    CurveEditor* editor_;
};

}  // namespace

CurveEditor::CurveEditor(std::shared_ptr<AppState> state, QWidget* parent) : SectionContent(parent), s_(std::move(state)) {
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(5);
    auto* strip = new QHBoxLayout;
    strip->setSpacing(3);
    for (int c = 0; c < 4; ++c) {
        channels_[c] = new ChannelButton(c, this);
        QObject::connect(channels_[c], &QAbstractButton::clicked, this, [this, c] { chooseChannel(c); });
        strip->addWidget(channels_[c], 1);
    }
    col->addLayout(strip);
    plot_ = new CurvePlot(this);
    col->addWidget(plot_);
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    reset_ = new QPushButton(this);
    QFont f = reset_->font();
    f.setPixelSize(9);
    reset_->setFont(f);
    tip(reset_, "Straightens this channel's curve. Hold \u2325 to straighten RGB, R, G and B at once.");
    QObject::connect(reset_, &QPushButton::clicked, this, [this] {
        // The click's own modifiers decide, not the watched Alt state.
        if (QApplication::keyboardModifiers() & Qt::AltModifier)
            s_->resetAllCurves();
        else
            s_->resetCurve(channel_);
    });
    row->addWidget(reset_);
    col->addLayout(row);
}

QColor CurveEditor::tint() const { return channelTint(channel_, paletteOf(this)); }

// Without an image this gives the straight line from (0,0) to (1,1), so the plot has something to
// draw; the mouse handlers check for an image themselves before they write.
tonemath::Curve CurveEditor::shownPoints() const {
    auto doc = s_->current();
    return doc ? tonemath::shownPoints(doc->adjust, channel_) : tonemath::Curve{{0, 0}, {1, 1}};
}

void CurveEditor::chooseChannel(int c) {
    auto doc = s_->current();
    // Asked only when a colour channel would bring the first colour into a grey image: RGB, or an
    // image with a channel curve or an active split already, switches at once. The channel stays
    // as it was until the answer is yes, and the guarded pointer covers an editor destroyed while
    // the question is open.
    if (c >= 1 && doc && doc->sourceIsGray() && !doc->adjust.hasChannelCurve() && !doc->adjust.splitActive()) {
        QPointer<CurveEditor> self(this);
        s_->confirmGrayColor(false, [self, c](bool yes) {
            if (!self || !yes) return;
            self->channel_ = c;
            self->refresh();
        });
        return;
    }
    channel_ = c;
    refresh();
}

void CurveEditor::write(const tonemath::Curve& points) {
    auto doc = s_->current();
    if (!doc) return;
    // The list must be stored before the calls below, since refresh() reads it back from the
    // image.
    tonemath::writeCurve(doc->adjust, channel_, points);
    s_->scheduleAdjustedRefresh("CurveEditor", __LINE__);
    s_->objectWillChange();
    refresh();
}

void CurveEditor::refresh() {
    auto doc = s_->current();
    for (int c = 0; c < 4; ++c) {
        auto* b = static_cast<ChannelButton*>(channels_[c]);
        // The list of curves may be shorter than four, hence the size check: with one entry, R, G
        // and B count as having no curve. An empty entry means the same.
        b->hasCurve = doc && std::size_t(c) < doc->adjust.curves.size() && !doc->adjust.curves[std::size_t(c)].empty();
        b->update();
    }
    const bool all = s_->optionHeld.get();
    reset_->setText(fixedText(all ? "Reset All" : "Reset"));
    // Follows the label: with Alt held any active curve enables the button, otherwise only the
    // shown channel's own does. With a curve on R alone and G shown, "Reset" is disabled and
    // "Reset All" enabled.
    bool enabled = false;
    if (doc) {
        const auto& curves = doc->adjust.curves;
        enabled = all ? doc->adjust.curvesActive()
                      : std::size_t(channel_) < curves.size() && !curves[std::size_t(channel_)].empty();
    }
    reset_->setEnabled(enabled);
    plot_->update();
}

CurvePlot::CurvePlot(CurveEditor* editor) : QWidget(editor), editor_(editor) {
    setFixedHeight(132);
    tip(this, "Click to add a point and drag it in one motion. \u2325click removes one. The ends never go\u2014a curve "
              "with no endpoints has nothing to interpolate between.");
}

QPointF CurvePlot::at(const AdjustmentState::CurvePoint& p) const {
    // Curve values grow upwards, widget coordinates downwards, so y is flipped: in a plot 200 wide
    // and 132 high, the point (0.25, 0.75) lies at (50, 33).
    return {width() * double(p.x), height() * (1 - double(p.y))};
}

std::optional<std::size_t> CurvePlot::handleAt(const QPointF& pos) const {
    const auto pts = editor_->shownPoints();
    // The last handle drawn is on top.
    for (std::size_t i = pts.size(); i-- > 0;) {
        const QPointF d = at(pts[i]) - pos;
        // Compares squared distances, which saves the root. An offset of (3, 4) gives 25 and still
        // hits, one pixel beyond the drawn radius of 4.
        if (d.x() * d.x() + d.y() * d.y() <= 5 * 5) return i;
    }
    return std::nullopt;
}

void CurvePlot::paintEvent(QPaintEvent*) {
    const Palette pal = paletteOf(this);
    const double w = width(), h = height();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath bg;
    bg.addRoundedRect(QRectF(rect()), 4, 4);
    p.fillPath(bg, pal.panelDeep);
    QColor grid = pal.hairline;
    grid.setAlphaF(grid.alphaF() * 0.6);
    p.setPen(QPen(grid, 0.5));
    for (int q = 1; q <= 3; ++q) {
        p.drawLine(QPointF(w * q / 4, 0), QPointF(w * q / 4, h));
        p.drawLine(QPointF(0, h * q / 4), QPointF(w, h * q / 4));
    }
    QPen dashed(pal.hairline, 1);
    dashed.setDashPattern({3, 3});
    p.setPen(dashed);
    p.drawLine(QPointF(0, h), QPointF(w, 0));
    const auto pts = editor_->shownPoints();
    const QColor tint = editor_->tint();
    const auto c = AdjustmentTable::sampleCurve(pts, 64);
    QPainterPath curve;
    curve.moveTo(0, h * (1 - c[0]));
    // 64 samples span 63 steps, so dividing by 63 puts the last one exactly on the right edge.
    for (std::size_t i = 1; i < c.size(); ++i) curve.lineTo(w * double(i) / 63, h * (1 - c[i]));
    p.setPen(QPen(tint, 1.5));
    p.drawPath(curve);
    p.setPen(QPen(pal.panelDeep, 1));
    p.setBrush(tint);
    for (const auto& pt : pts) p.drawEllipse(at(pt), 4, 4);
}

void CurvePlot::mousePressEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton) return QWidget::mousePressEvent(e);
    auto& s = *editor_->s_;
    wrote_ = false;
    pressedHandle_ = handleAt(e->position());
    if (pressedHandle_) {
        // Alt on a handle removes it; the event's own modifiers decide (a
        // window manager that takes Alt+click never lets this one through).
        if (e->modifiers() & Qt::AltModifier) {
            const auto shorter = tonemath::withoutPoint(editor_->shownPoints(), *pressedHandle_);
            // Forgotten before anything is written, or a move with the button still down would
            // drag whichever point now has this index.
            pressedHandle_.reset();
            if (!shorter || !s.current()) return;
            s.beginAdjust();
            editor_->write(*shorter);
            s.endAdjust();
            // Saved here because wrote_ stays false on this path, so the release schedules
            // nothing.
            s.scheduleSessionSave();
        }
        // A still press writes nothing; the drag begins with the first move.
        return;
    }
    if (!s.current()) return;
    const auto point = tonemath::plotPoint(e->position().x(), e->position().y(), width(), height());
    auto pts = editor_->shownPoints();
    // The index keeps the new point in its place by x and is remembered in adding_, so that the
    // following moves carry this same point.
    const std::size_t a = tonemath::insertIndex(pts, point.x);
    pts.insert(pts.begin() + std::ptrdiff_t(a), point);
    s.beginAdjust();
    adding_ = a;
    editor_->write(pts);
    wrote_ = true;
}

void CurvePlot::mouseMoveEvent(QMouseEvent* e) {
    // A move event names no single button, so the held ones are tested.
    if (!(e->buttons() & Qt::LeftButton)) return;
    auto& s = *editor_->s_;
    if (!s.current()) return;
    const auto point = tonemath::plotPoint(e->position().x(), e->position().y(), width(), height());
    auto pts = editor_->shownPoints();
    if (pressedHandle_) {
        const std::size_t i = *pressedHandle_;
        // True just for the first move of a drag, as dragging_ is empty until then; later moves
        // write under the step already begun.
        if (dragging_ != i) {
            dragging_ = i;
            s.beginAdjust();
        }
        // The list was read anew for this move and may have become shorter since the press.
        if (i >= pts.size()) return;
        pts[i] = point;
        editor_->write(pts);
        wrote_ = true;
    } else if (adding_ && *adding_ < pts.size()) {
        pts[*adding_] = point;
        editor_->write(pts);
        wrote_ = true;
    }
}

void CurvePlot::mouseReleaseEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton) return QWidget::mouseReleaseEvent(e);
    pressedHandle_.reset();
    dragging_.reset();
    adding_.reset();
    editor_->s_->endAdjust();
    // A crash after a curve gesture keeps it.
    if (std::exchange(wrote_, false)) editor_->s_->scheduleSessionSave();
}

}  // namespace derodedo::ui
