/*
 * Draws one session as a clickable card and turns clicks and keys into two signals, openRequested
 * and forgetRequested; the card itself opens or removes nothing. The hover, focus and missing
 * states are read when the card paints, so the handlers that change them just ask for a repaint.
 * The size hint, the detail width and the painting share the same fonts and gaps, and a change to
 * one has to be made in the others.
 */
#include "ui/sessions/SessionCard.h"

#include <QApplication>
#include <QDateTime>
#include <QEnterEvent>
#include <QIcon>
#include <QKeyEvent>
#include <QLocale>
#include <QPainter>
#include <QPainterPath>
#include <QRegularExpression>
#include <QStyle>

namespace derodedo::ui {

namespace {

constexpr int kSpacing = 6;

QFont calloutFont(const QFont& base) {
    QFont f = base;
    f.setPointSizeF(base.pointSizeF() * 1.0);
    f.setWeight(QFont::Medium);
    return f;
}

QFont captionFont(const QFont& base) {
    QFont f = base;
    f.setPointSizeF(base.pointSizeF() * 0.85);
    return f;
}

// The round white button with a dark cross that removes the card.
class RemoveButton final : public QAbstractButton {
public:
    explicit RemoveButton(QWidget* parent) : QAbstractButton(parent) {
        setFixedSize(20, 20);
        setCursor(Qt::ArrowCursor);
        // Without a focus policy, a click here leaves the keyboard focus where it was, and Tab
        // goes from card to card.
        setFocusPolicy(Qt::NoFocus);
        setToolTip(QStringLiteral("Remove this session from the list"));
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF r = QRectF(rect()).adjusted(1, 1, -1, -1);
        p.setPen(Qt::NoPen);
        p.setBrush(Qt::white);
        p.drawEllipse(r);
        QPen cross(QColor(0, 0, 0, 128), 2.0, Qt::SolidLine, Qt::RoundCap);
        p.setPen(cross);
        const QPointF c = r.center();
        // The 20 pixel button leaves an 18 pixel circle, so d is 3.6 and each stroke of the cross
        // spans 7.2 pixels across.
        const double d = r.width() * 0.2;
        p.drawLine(c + QPointF(-d, -d), c + QPointF(d, d));
        p.drawLine(c + QPointF(-d, d), c + QPointF(d, -d));
    }
};

}  // namespace

SessionCard::SessionCard(SessionStore::HistoryEntry entry, bool saved, QWidget* parent)
    : QAbstractButton(parent), entry_(std::move(entry)), saved_(saved) {
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_Hover);
    setMouseTracking(true);
    // An entry without a thumbnail, or a file that fails to load, leaves thumb_ null, and
    // paintEvent() draws an icon instead.
    if (entry_.thumb) thumb_.load(QString::fromStdString(entry_.thumb->string()));
    // As a child button it takes its own mouse clicks, so removing a session does not also open
    // it.
    remove_ = new RemoveButton(this);
    remove_->hide();
    connect(remove_, &QAbstractButton::clicked, this, &SessionCard::forgetRequested);
    connect(this, &QAbstractButton::clicked, this, &SessionCard::openRequested);
    setToolTip(toolTipText());
}

// A saved session goes by its title. A recent one goes by its folder, or by its title if the
// folder is empty.
QString SessionCard::nameLine() const {
    if (saved_) return QString::fromStdString(entry_.title);
    return QString::fromStdString(entry_.folder.empty() ? entry_.title : entry_.folder);
}

QString SessionCard::detailLine() const {
    if (missing_) return QStringLiteral("Files no longer on disk");
    // Seconds become whole milliseconds, and the date and time are then shown in the local time
    // zone.
    const QDateTime when =
        QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(entry_.savedAt.unixSeconds() * 1000.0));
    const QLocale locale;
    // A short time is hours and minutes; some locales' short form (the C
    // locale's among them) carries the seconds too.
    QString time = locale.timeFormat(QLocale::ShortFormat);
    // "HH:mm:ss" becomes "HH:mm"; a format without seconds stays as it is.
    time.remove(QRegularExpression(QStringLiteral("[:.]ss")));
    const QString date = locale.toString(when.date(), QStringLiteral("MMM d, yyyy")) + QStringLiteral(", ") +
                         locale.toString(when.time(), time);
    return QString::number(entry_.count) + (entry_.count == 1 ? QStringLiteral(" image") : QStringLiteral(" images")) +
           QStringLiteral("  \u00B7  ") + date;
}

QString SessionCard::toolTipText() const {
    if (saved_) return QString::fromStdString(entry_.title + " \u00B7 from " + entry_.folder);
    return QString::fromStdString(entry_.title);
}

void SessionCard::setMissing(bool missing) {
    // The new text also feeds fullDetailWidth(), so the next layout of the grid measures the line
    // as it now reads.
    if (missing_ == missing) return;
    missing_ = missing;
    update();
}

QSize SessionCard::sizeHint() const {
    const QFontMetrics name(calloutFont(font())), detail(captionFont(font()));
    // The fixed parts add up to 16 + 118 + 6 + 6 = 146; with text heights of 17 and 14 the card
    // asks for 177. paintEvent() steps down by the same amounts, so both must change together.
    return {190, 2 * margin + pictureHeight + kSpacing + name.height() + kSpacing + detail.height()};
}

QSize SessionCard::minimumSizeHint() const { return sizeHint(); }

int SessionCard::fullDetailWidth() const {
    const QFontMetrics detail(captionFont(font()));
    // Mirrors the width of detailRect in paintEvent(), plus one spare pixel so that the text is
    // not elided at exactly this width.
    return 2 * margin + detail.horizontalAdvance(detailLine()) + 1;
}

QRect SessionCard::pictureRect() const { return {margin, margin, width() - 2 * margin, pictureHeight}; }

// Qt sends the card no leave event when the pointer moves onto a child, so the remove button stays
// visible while it is being pointed at.
void SessionCard::setHovering(bool on) {
    if (hovering_ == on) return;
    hovering_ = on;
    remove_->setVisible(on);
    update();
}

void SessionCard::enterEvent(QEnterEvent* event) {
    setHovering(true);
    QAbstractButton::enterEvent(event);
}

void SessionCard::leaveEvent(QEvent* event) {
    setHovering(false);
    QAbstractButton::leaveEvent(event);
}

void SessionCard::focusInEvent(QFocusEvent* event) {
    update();
    QAbstractButton::focusInEvent(event);
}

void SessionCard::focusOutEvent(QFocusEvent* event) {
    update();
    QAbstractButton::focusOutEvent(event);
}

void SessionCard::keyPressEvent(QKeyEvent* event) {
    // These keys open the session on press and skip the base class, which would otherwise turn
    // Space into a click on release and emit openRequested a second time. Accepting the event also
    // keeps Return from reaching a parent dialog and its default button.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Space) {
        event->accept();
        Q_EMIT openRequested();
        return;
    }
    QAbstractButton::keyPressEvent(event);
}

void SessionCard::resizeEvent(QResizeEvent* event) {
    const QRect pic = pictureRect();
    // QRect::right() is the last column inside the rectangle, hence the + 1. On a card 190 wide
    // the picture covers 8 to 181, and the button lands at 156 to 175, leaving 6 pixels free on
    // its right.
    remove_->move(pic.right() - 6 - remove_->width() + 1, pic.top() + 6);
    QAbstractButton::resizeEvent(event);
}

void SessionCard::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QPalette& pal = palette();
    const QRectF whole = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);

    if (hovering_) {
        QColor wash = pal.color(QPalette::WindowText);
        wash.setAlphaF(0.08f);
        p.setPen(Qt::NoPen);
        p.setBrush(wash);
        p.drawRoundedRect(whole, 9, 9);
    }

    // The picture: the session's thumbnail filling the area, or a stack of
    // photos when there is none.
    const QRect pic = pictureRect();
    QPainterPath clip;
    clip.addRoundedRect(QRectF(pic), 6, 6);
    // The rounded clip must end with the picture: without the matching restore(), the name, the
    // detail line and the focus ring would be cut away.
    p.save();
    p.setClipPath(clip);
    p.fillRect(pic, QColor::fromRgbF(0.16f, 0.16f, 0.16f));
    if (!thumb_.isNull()) {
        // The image covers the whole area and the overflow is clipped. A 400 x 300 thumbnail in a
        // 174 x 118 picture becomes 174 x 130, losing 12 rows shared between top and bottom.
        const QSize scaled = thumb_.size().scaled(pic.size(), Qt::KeepAspectRatioByExpanding);
        QRect target(QPoint(0, 0), scaled);
        target.moveCenter(pic.center());
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        p.drawImage(target, thumb_);
    } else {
        // The icon theme is tried for two names, and the style's folder icon stands in when the
        // theme has neither.
        QIcon icon = QIcon::fromTheme(QStringLiteral("folder-pictures"),
                                      QIcon::fromTheme(QStringLiteral("image-x-generic")));
        if (icon.isNull()) icon = style()->standardIcon(QStyle::SP_DirIcon);
        const int side = 28;
        QRect box(0, 0, side, side);
        box.moveCenter(pic.center());
        icon.paint(&p, box, Qt::AlignCenter, QIcon::Disabled);
    }
    p.restore();

    // The name, then the count and date.
    int y = pic.bottom() + 1 + kSpacing;
    const QFont nameFont = calloutFont(font());
    const QFontMetrics nameMetrics(nameFont);
    p.setFont(nameFont);
    p.setPen(pal.color(QPalette::WindowText));
    const QRect nameRect(margin, y, width() - 2 * margin, nameMetrics.height());
    p.drawText(nameRect, Qt::AlignLeft | Qt::AlignVCenter,
               nameMetrics.elidedText(nameLine(), Qt::ElideMiddle, nameRect.width()));
    y += nameMetrics.height() + kSpacing;
    const QFont detailFont = captionFont(font());
    const QFontMetrics detailMetrics(detailFont);
    p.setFont(detailFont);
    // The orange marks a session whose files were not found, matching the text detailLine()
    // returns then.
    p.setPen(missing_ ? QColor(255, 149, 0) : pal.color(QPalette::PlaceholderText));
    const QRect detailRect(margin, y, width() - 2 * margin, detailMetrics.height());
    p.drawText(detailRect, Qt::AlignLeft | Qt::AlignVCenter,
               detailMetrics.elidedText(detailLine(), Qt::ElideRight, detailRect.width()));

    if (hasFocus()) {
        // Drawn last so that it lies over the hover wash; the inset of 1 keeps the 2 pixel stroke
        // inside the widget.
        QPen border(pal.color(QPalette::Highlight), 2);
        p.setPen(border);
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 9, 9);
    }
}

}  // namespace derodedo::ui
