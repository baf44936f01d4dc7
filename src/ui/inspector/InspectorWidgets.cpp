#include "ui/inspector/InspectorWidgets.h"

#include "ui/kit/Symbols.h"
#include "ui/theme/ThemeStore.h"

#include <QPainter>
#include <QTextLayout>

#include <algorithm>
#include <cmath>
#include <vector>

namespace derodedo::ui {

ElidedLabel::ElidedLabel(Qt::TextElideMode mode, QWidget* parent) : QLabel(parent), mode_(mode) {
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
}

void ElidedLabel::setFullText(const QString& text) {
    if (text == full_) return;
    full_ = text;
    setText(text);
    updateGeometry();
    update();
    refreshTip();
}

void ElidedLabel::tipWhenShortened() {
    tipWhenShortened_ = true;
    refreshTip();
}

void ElidedLabel::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    refreshTip();
}

void ElidedLabel::refreshTip() {
    if (!tipWhenShortened_) return;
    const bool shortened = fontMetrics().elidedText(full_, mode_, width()) != full_;
    setToolTip(shortened ? full_ : QString());
}

namespace {

// Rows the underscore takes below the font's descent. Fonts such as DejaVu
// Sans draw it a pixel under the descent at small sizes, and a label only
// as tall as the font's height cut it off: "scan_01.tif" read "scan 01.tif".
int belowDescent(const QFontMetrics& fm) {
    return std::max(0, fm.tightBoundingRect(QStringLiteral("_")).bottom() + 1 - fm.descent());
}

}  // namespace

QSize ElidedLabel::minimumSizeHint() const { return QSize(0, fontMetrics().height() + belowDescent(fontMetrics())); }
QSize ElidedLabel::sizeHint() const {
    // The text's advance is fractional and the eliding compares it exactly:
    // a width rounded down would cut the last glyph of a text that fits.
    return QSize(static_cast<int>(std::ceil(QFontMetricsF(font()).horizontalAdvance(full_))),
                 fontMetrics().height() + belowDescent(fontMetrics()));
}

void ElidedLabel::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setPen(palette().color(foregroundRole()));
    p.setFont(font());
    const QString shown = fontMetrics().elidedText(full_, mode_, width());
    // The line keeps the rows under it that its underscores reach into.
    p.drawText(rect().adjusted(0, 0, 0, -belowDescent(fontMetrics())), int(alignment()) | Qt::TextSingleLine | Qt::TextDontClip,
               shown);
}

LineLimitedLabel::LineLimitedLabel(int lines, QWidget* parent) : QLabel(parent), lines_(std::max(lines, 1)) {
    setWordWrap(true);
    QSizePolicy policy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

void LineLimitedLabel::setFullText(const QString& text) {
    if (text == this->text()) return;
    setText(text);
    updateTip();
    updateGeometry();
    update();
}

QStringList LineLimitedLabel::shownLines(int width) const {
    QStringList out;
    if (text().isEmpty() || width <= 0) return out;
    QTextLayout layout(text(), font());
    layout.beginLayout();
    std::vector<std::pair<int, int>> spans;
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        spans.emplace_back(line.textStart(), line.textLength());
    }
    layout.endLayout();
    const std::size_t kept = std::min(spans.size(), static_cast<std::size_t>(lines_));
    for (std::size_t i = 0; i + 1 < kept; ++i) out << text().mid(spans[i].first, spans[i].second).trimmed();
    if (kept == 0) return out;
    // The last line drawn holds the rest of the text, shortened to fit.
    const QString rest = text().mid(spans[kept - 1].first).trimmed();
    out << fontMetrics().elidedText(rest, Qt::ElideRight, width);
    return out;
}

int LineLimitedLabel::heightForWidth(int width) const {
    const int n = static_cast<int>(shownLines(width).size());
    return std::max(n, 1) * fontMetrics().lineSpacing();
}

QSize LineLimitedLabel::sizeHint() const {
    const int w = width() > 0 ? width() : fontMetrics().averageCharWidth() * 32;
    return QSize(w, heightForWidth(w));
}

QSize LineLimitedLabel::minimumSizeHint() const { return QSize(0, fontMetrics().lineSpacing()); }

void LineLimitedLabel::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setPen(palette().color(foregroundRole()));
    p.setFont(font());
    const int step = fontMetrics().lineSpacing();
    int y = 0;
    for (const QString& line : shownLines(width())) {
        p.drawText(QRect(0, y, width(), step), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, line);
        y += step;
    }
}

void LineLimitedLabel::resizeEvent(QResizeEvent* e) {
    QLabel::resizeEvent(e);
    updateTip();
}

void LineLimitedLabel::updateTip() {
    const bool cut = width() > 0 && shownLines(width()).join(' ').simplified() != text().simplified();
    setToolTip(cut ? text() : QString());
}

SymbolButton::SymbolButton(const QString& symbol, Tint tint, int size, QWidget* parent)
    : QToolButton(parent), symbol_(symbol), tint_(tint), size_(size) {
    setAutoRaise(true);
    setCursor(Qt::ArrowCursor);
    setFixedSize(size + 4, size + 4);
    setFocusPolicy(Qt::NoFocus);
}

void SymbolButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const Palette pal = paletteOf(this);
    QColor c = tint_ == Tint::accent ? pal.accent : pal.secondary;
    if (!isEnabled()) c.setAlphaF(c.alphaF() * 0.4);
    if (isDown()) c = c.darker(130);
    const QPixmap px = symbolPixmap(symbol_, QSizeF(size_, size_), c, devicePixelRatioF());
    if (!px.isNull()) {
        const QSizeF logical = px.deviceIndependentSize();
        p.drawPixmap(QPointF((width() - logical.width()) / 2, (height() - logical.height()) / 2), px);
        return;
    }
    // Without the symbol anywhere, a plain cross still says what it does.
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(c, 1.5));
    const QRectF r = QRectF(rect()).adjusted(5, 5, -5, -5);
    p.drawLine(r.topLeft(), r.bottomRight());
    p.drawLine(r.topRight(), r.bottomLeft());
}

}  // namespace derodedo::ui
