/*
 * Turns the hot folder engine's state into a small painted button. The engine's observer calls
 * refresh(), which takes its text from label(), asks for a new width when the text has changed and
 * shows the chip only while the engine runs. sizeHint() and paintEvent() measure with the same
 * constants, so the room asked for matches what is drawn.
 */
#include "ui/window/WatchingChip.h"

#include "hotfolder/HotFolderEngine.h"
#include "ui/inspector/HotFolderSection.h"
#include "ui/kit/Tip.h"
#include "ui/theme/TextStyles.h"
#include "ui/window/BarParts.h"
#include "ui/window/BarTexts.h"

#include <QPainter>
#include <QPainterPath>

namespace derodedo::ui {

namespace {

constexpr int kPadH = 7, kPadV = 2, kSpacing = 5;
constexpr double kDot = 7;
const QColor kRed(255, 59, 48);

}  // namespace

WatchingChip::WatchingChip(std::shared_ptr<HotFolderEngine> hot, QWidget* parent)
    : QAbstractButton(parent), hot_(std::move(hot)) {
    setObjectName("watchingChip");
    setFocusPolicy(Qt::NoFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setTextStyle(this, TextStyle::caption, TextTone::dim);
    tip(this, "Hot Folder is watching. Click for its window.");
    // The one Hot Folder window: the hook opens it or brings it forward.
    QObject::connect(this, &QAbstractButton::clicked, this, [] {
        // With no hook set, a click does nothing.
        if (auto& open = HotFolderSection::openWindow()) open();
    });
    if (hot_) sub_ = hot_->observe([this] { refresh(); });
    refresh();
}

QString WatchingChip::label() const {
    if (!hot_) return {};
    bars::WatchingCounts c;
    if (const auto& in = hot_->inputFolder.get()) {
        auto name = in->filename();
        // A path that ends in a separator has an empty filename(), so the parent's is taken:
        // "/scans/in/" gives "in".
        if (name.empty()) name = in->parent_path().filename();
        c.folderName = name.string();
    }
    c.done = hot_->processedCount.get();
    c.openHere = hot_->openInApp.get();
    c.toReview = std::int64_t(hot_->flaggedFiles->size());
    return QString::fromStdString(bars::watchingLabel(c));
}

void WatchingChip::refresh() {
    const bool on = hot_ && hot_->isRunning.get();
    if (on) {
        const QString t = label();
        // The size policy is fixed, so the width follows a new text only once updateGeometry()
        // makes the layout ask sizeHint() again.
        if (t != text()) {
            setText(t);
            updateGeometry();
        }
    }
    // isHidden() is the chip's own flag, unlike isVisible(), which is also false while the window
    // is not shown.
    if (on == isHidden()) setVisible(on);
    update();
}

QSize WatchingChip::sizeHint() const {
    const QFontMetrics fm(font());
    // A text 100 pixels wide needs 7 * 2 + 7 + 5 + 100 = 126 pixels.
    return {kPadH * 2 + int(kDot) + kSpacing + fm.horizontalAdvance(text()), fm.height() + kPadV * 2};
}

void WatchingChip::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath capsule;
    capsule.addRoundedRect(QRectF(rect()), height() / 2.0, height() / 2.0);
    p.fillPath(capsule, quaternaryTint(this));
    p.setPen(Qt::NoPen);
    p.setBrush(kRed);
    p.drawEllipse(QRectF(kPadH, (height() - kDot) / 2, kDot, kDot));
    QColor fg = dimText(this);
    if (isDown()) fg = fg.lighter(140);
    p.setPen(fg);
    p.setFont(font());
    const double x = kPadH + kDot + kSpacing;
    p.drawText(QRectF(x, 0, width() - x, height()), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, text());
}

}  // namespace derodedo::ui
