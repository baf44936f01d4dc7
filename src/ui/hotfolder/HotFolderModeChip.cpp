/*
 * Paints a label that follows the hot folder's after-repair mode. A change in the engine leads to
 * refresh, which turns the mode into a look and stores it; sizing and painting then read only the
 * stored look, never the engine. Without a look the widget hides itself and paints nothing.
 */
#include "ui/hotfolder/HotFolderModeChip.h"

#include "ui/theme/TextStyles.h"
#include "ui/theme/ThemeStore.h"

#include <QEvent>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

namespace derodedo::ui {

std::optional<ModeChipLook> modeChipLook(HotFolderEngine::AfterRepair mode) {
    switch (mode) {
        case HotFolderEngine::AfterRepair::keep: return std::nullopt;
        case HotFolderEngine::AfterRepair::remove: return ModeChipLook{"REMOVING ORIGINALS FROM IN", ModeChipLook::Fill::yellow};
        case HotFolderEngine::AfterRepair::replace: return ModeChipLook{"OVERWRITING ORIGINALS", ModeChipLook::Fill::accent};
    }
    return std::nullopt;
}

HotFolderModeChip::HotFolderModeChip(std::shared_ptr<HotFolderEngine> hot, bool compact, QWidget* parent)
    : QWidget(parent), hot_(std::move(hot)), compact_(compact) {
    setSizePolicy(compact_ ? QSizePolicy::Expanding : QSizePolicy::Fixed, QSizePolicy::Fixed);
    if (hot_) sub_ = hot_->observe([this] { refresh(); });
    // Called once directly so that the chip is right from the start, without waiting for the
    // engine's first change.
    refresh();
}

void HotFolderModeChip::refresh() {
    auto next = hot_ ? modeChipLook(hot_->afterRepair()) : std::nullopt;
    // Only the presence and the text of the look affect the size, so the layout is asked to
    // measure again just for those. The repaint below is unconditional.
    const bool changed = next.has_value() != look_.has_value() || (next && look_ && next->text != look_->text);
    look_ = std::move(next);
    setVisible(look_.has_value());
    if (changed) updateGeometry();
    update();
}

QFont HotFolderModeChip::chipFont() const {
    QFont f = textFont(TextStyle::caption2);
    f.setBold(true);
    f.setLetterSpacing(QFont::AbsoluteSpacing, 0.6);
    return f;
}

QSize HotFolderModeChip::sizeHint() const {
    const QFontMetricsF fm(chipFont());
    const double padX = compact_ ? 8 : 6, padY = compact_ ? 4 : 2;
    // Measured with chipFont, so the bold weight and letter spacing are counted. In the compact
    // form a text 100 wide gives 100 + 2 * 8 = 116.
    const double w = look_ ? fm.horizontalAdvance(QString::fromStdString(look_->text)) : 0;
    return QSize(int(std::ceil(w + 2 * padX)), int(std::ceil(fm.height() + 2 * padY)));
}

QSize HotFolderModeChip::minimumSizeHint() const {
    // The text may shrink to 80 % to fit.
    QSize s = sizeHint();
    return QSize(int(s.width() * 0.8), s.height());
}

void HotFolderModeChip::changeEvent(QEvent* e) {
    if (e->type() == QEvent::PaletteChange || e->type() == QEvent::FontChange) update();
    QWidget::changeEvent(e);
}

void HotFolderModeChip::paintEvent(QPaintEvent*) {
    if (!look_) return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const double radius = compact_ ? 5 : std::min(r.height() / 2, 99.0);
    QColor fill, ink;
    if (look_->fill == ModeChipLook::Fill::yellow) {
        fill = QColor(255, 204, 0);
        ink = Qt::black;
    } else {
        const Palette pal = paletteOf(this);
        fill = pal.accent;
        ink = pal.onAccent;
    }
    QPainterPath path;
    path.addRoundedRect(r, radius, radius);
    p.fillPath(path, fill);
    QFont f = chipFont();
    const QString text = QString::fromStdString(look_->text);
    const double padX = compact_ ? 8 : 6;
    const double avail = r.width() - 2 * padX;
    const double natural = QFontMetricsF(f).horizontalAdvance(text);
    if (natural > avail && avail > 0) {
        // The theme's fonts are sized in pixels; shrink whichever unit is set.
        const double k = std::max(0.8, avail / natural);
        if (f.pixelSize() > 0)
            f.setPixelSize(std::max(1, int(std::lround(f.pixelSize() * k))));
        else if (f.pointSizeF() > 0)
            f.setPointSizeF(f.pointSizeF() * k);
    }
    p.setFont(f);
    p.setPen(ink);
    p.drawText(r, Qt::AlignCenter | Qt::TextSingleLine, text);
}

}  // namespace derodedo::ui
