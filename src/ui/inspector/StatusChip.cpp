/*
 * Shows a tinted pill with an icon and a counted title, which opens a popup list of the files
 * behind it. StatusChip holds the content and the list's state; ChipFace holds no text of its own
 * and reads title() and content() back from the chip. A click on the face toggles setListOpen(),
 * which builds the list anew, and setContent() refills a list that is open. The list can also be
 * closed by Qt itself, and eventFilter() then brings the state back in line. Buttons in the list
 * run the content's optional callbacks through ran(), which closes it afterwards.
 */
#include "ui/inspector/StatusChip.h"

#include "ui/inspector/ChipTime.h"
#include "ui/kit/Display.h"
#include "ui/kit/Symbols.h"
#include "ui/kit/Tip.h"
#include "ui/theme/TextStyles.h"
#include "ui/theme/ThemeStore.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <chrono>

namespace derodedo::ui {

namespace {

// The chip's face: icon, "N noun", a chevron.
class ChipFace final : public QAbstractButton {
public:
    explicit ChipFace(StatusChip* chip) : QAbstractButton(chip), chip_(chip) {
        QFont f = textFont(TextStyle::caption);
        f.setWeight(QFont::DemiBold);
        setFont(f);
        setCursor(Qt::ArrowCursor);
        QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        // A layout asks for heightForWidth() only when the size policy says so too; the override
        // alone isn't enough.
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
    }
    // The natural size is one line: a title 100 wide asks for 27 + 100 + 16 = 143. Wrapping comes
    // in only when the layout gives less.
    QSize sizeHint() const override {
        const QFontMetrics fm(font());
        const int w = textLeft + fm.horizontalAdvance(QString::fromStdString(chip_->title())) + textRight;
        return QSize(w, fm.height() + 10);
    }
    QSize minimumSizeHint() const override { return QSize(60, sizeHint().height()); }
    // In a narrow inspector the words go on to a second line rather than
    // being cut ("3 repairs skipped on 1 i…").
    bool hasHeightForWidth() const override { return true; }
    // Uses the same textBox() as the paint, so the height asked for and the lines drawn agree. The
    // 10 is the padding above and below together, as in sizeHint().
    int heightForWidth(int w) const override { return textBox(w).height() + 10; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const Palette pal = paletteOf(this);
        const auto& c = chip_->content();
        const double dpr = devicePixelRatioF();
        const int h = height();
        double x = 9;
        const QPixmap icon = symbolPixmap(QString::fromStdString(c.icon), QSizeF(12, 12), c.tint, dpr);
        if (!icon.isNull()) p.drawPixmap(QPointF(x, (h - 12) / 2.0), icon);
        const QPixmap chevron = symbolPixmap("chevron.down", QSizeF(8, 8), pal.secondary, dpr);
        const double chevronX = width() - 4 - 8;
        p.setFont(font());
        p.setPen(pal.text);
        const QRect box = textBox(width());
        const QString title = QString::fromStdString(chip_->title());
        // A single word wider than the room is still cut, at its end.
        const QString text = box.height() > fontMetrics().height() || fits(title, box.width())
                                 ? title
                                 : fontMetrics().elidedText(title, Qt::ElideRight, box.width());
        p.drawText(QRect(textLeft, (h - box.height()) / 2, box.width(), box.height()),
                   Qt::AlignLeft | Qt::AlignVCenter | Qt::TextWordWrap, text);
        if (!chevron.isNull()) p.drawPixmap(QPointF(chevronX, (h - 8) / 2.0), chevron);
    }

private:
    // Icon, its gap and the padding before the text; spacer, chevron and the
    // padding after it.
    static constexpr int textLeft = 9 + 12 + 6, textRight = 4 + 8 + 4;
    bool fits(const QString& text, int room) const { return fontMetrics().horizontalAdvance(text) <= room; }
    // The text's room at a width and the lines it takes there (one at least).
    QRect textBox(int w) const {
        // The sides take 43, so a face 200 wide leaves 157 for the text. At 43 or less the room
        // would be zero or negative, and it is held at 1.
        const int room = std::max(1, w - textLeft - textRight);
        const QString title = QString::fromStdString(chip_->title());
        // The very tall rectangle only gives the wrapping a width to work to; the height that
        // comes back is what the text needs.
        const QRect need = fontMetrics().boundingRect(QRect(0, 0, room, 1 << 16), Qt::TextWordWrap, title);
        return QRect(0, 0, room, std::max(fontMetrics().height(), need.height()));
    }
    StatusChip* chip_;
};

}  // namespace

StatusChip::StatusChip(Content content, QWidget* parent) : QWidget(parent), c_(std::move(content)) {
    auto* lay = new QHBoxLayout(this);
    lay->setContentsMargins(0, 0, 0, 0);
    lay->setSpacing(0);
    main_ = new ChipFace(this);
    auto* x = new SymbolButton("xmark", SymbolButton::Tint::secondary, 9, this);
    x->setFixedSize(22, 22);
    tip(x, "Dismiss");
    dismiss_ = x;
    lay->addWidget(main_, 1);
    lay->addWidget(dismiss_);
    // Toggles from listOpen_, which must therefore be right however the list was last closed.
    QObject::connect(main_, &QAbstractButton::clicked, this, [this] { setListOpen(!listOpen_); });
    QObject::connect(dismiss_, &QAbstractButton::clicked, this, [this] {
        if (c_.dismiss) c_.dismiss();
    });
    // As tall as its words need at its width (see the face).
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // Repeated on the chip so that the layout around it also asks for a height at the width it
    // gives.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

// The new title may need more or fewer lines, hence the new geometry as well as the repaint. An
// open list is refilled in place and stays open.
void StatusChip::setContent(Content content) {
    c_ = std::move(content);
    main_->updateGeometry();
    main_->update();
    update();
    if (list_) fillList();
}

std::string StatusChip::title() const {
    // An explicit count wins over the number of files, even when it is 0. With no count and three
    // files the title is "3 " and the label, which is added as it stands.
    const int n = c_.count.value_or(static_cast<int>(c_.files.size()));
    return std::to_string(n) + " " + c_.label;
}

std::string StatusChip::when(double secondsSince1970) {
    // Wall-clock time, unlike the progress clocks, because it is compared with a moment given in
    // seconds since 1970.
    const double now =
        std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    return chipTime(secondsSince1970, now);
}

void StatusChip::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath path;
    path.addRoundedRect(r, r.height() / 2, r.height() / 2);
    QColor fill = c_.tint, line = c_.tint;
    fill.setAlphaF(0.16);
    line.setAlphaF(0.55);
    p.fillPath(path, fill);
    p.setPen(QPen(line, 1));
    p.drawPath(path);
}

// The flag changes before the list is touched. Hiding the list sends a Hide event through
// eventFilter(), which skips its own cleanup when the flag is already false; otherwise it would
// clear list_ and the deleteLater() after hide() would be called on null.
void StatusChip::setListOpen(bool open) {
    if (open == listOpen_) return;
    listOpen_ = open;
    if (open) {
        buildList();
        // Under the chip, the arrow's edge at the bottom of the list.
        const QPoint below = main_->mapToGlobal(QPoint(0, main_->height() + 2));
        list_->move(below);
        list_->show();
    } else if (list_) {
        list_->hide();
        list_->deleteLater();
        list_ = nullptr;
    }
}

// Handles a list that closes without setListOpen(), which is when the flag is still true. Clearing
// the pointer makes the next click build a new list and keeps setContent() from filling one about
// to be deleted.
bool StatusChip::eventFilter(QObject* watched, QEvent* event) {
    if (watched == list_ && event->type() == QEvent::Hide && listOpen_) {
        listOpen_ = false;
        list_->deleteLater();
        list_ = nullptr;
    }
    return QWidget::eventFilter(watched, event);
}

void StatusChip::buildList() {
    list_ = new QFrame(this, Qt::Popup);
    // The click that closes a popup can be passed on to the widget under it. Without this, a click
    // on the face with the list open could close the list and at once open it again.
    list_->setAttribute(Qt::WA_NoMouseReplay);
    list_->setFrameShape(QFrame::StyledPanel);
    list_->setFixedWidth(330);
    auto* col = new QVBoxLayout(list_);
    col->setContentsMargins(7, 12, 7, 12);
    col->setSpacing(8);
    // Closing from outside (a click elsewhere, Escape) closes the list.
    list_->installEventFilter(this);
    // Comes after the layout is in place, since fillList() takes the layout from the list.
    fillList();
}

// The action runs first, with the list still open. Closing deletes the list only later, from the
// event loop, so the button whose click led here outlives its own signal.
void StatusChip::ran(const std::function<void()>& action) {
    if (action) action();
    setListOpen(false);
}

void StatusChip::fillList() {
    // The cast relies on buildList() having given the list a QVBoxLayout; another kind of layout
    // there would need a change here.
    auto* col = static_cast<QVBoxLayout*>(list_->layout());
    // takeAt() hands over the item but not the widget in it, so both are disposed of. Every
    // section is then built again, which lets the first fill and later refills share this code.
    while (auto* item = col->takeAt(0)) {
        if (auto* w = item->widget()) w->deleteLater();
        delete item;
    }
    const Palette pal = paletteOf(this);
    const double dpr = devicePixelRatioF();

    auto* header = new QWidget(list_);
    auto* hl = new QHBoxLayout(header);
    hl->setContentsMargins(0, 0, 0, 0);
    hl->setSpacing(6);
    auto* icon = new QLabel(header);
    icon->setPixmap(symbolPixmap(QString::fromStdString(c_.icon), QSizeF(14, 14), c_.tint, dpr));
    auto* head = new QLabel(QString::fromStdString(title()), header);
    setTextStyle(head, TextStyle::headline);
    hl->addWidget(icon);
    hl->addWidget(head, 1);
    col->addWidget(header);

    auto* reason = new QLabel(QString::fromStdString(c_.reason), list_);
    reason->setWordWrap(true);
    setTextStyle(reason, TextStyle::caption, TextTone::dim);
    col->addWidget(reason);

    auto* divider = new QFrame(list_);
    divider->setFrameShape(QFrame::HLine);
    divider->setFixedHeight(1);
    // The colour is written into the style sheet as it is now; a later palette change shows only
    // after the next fill.
    divider->setStyleSheet(QString("background:%1;border:none;").arg(pal.hairline.name()));
    col->addWidget(divider);

    auto* scroll = new QScrollArea(list_);
    scroll->setObjectName("files");
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* rows = new QWidget(scroll);
    auto* rl = new QVBoxLayout(rows);
    rl->setContentsMargins(5, 3, 5, 3);
    rl->setSpacing(2);
    for (const auto& url : c_.files) {
        auto* row = new QWidget(rows);
        // The object name is the full path, so rows can be told apart even when two files in
        // different folders show the same name.
        row->setObjectName(QString::fromStdString(url.string()));
        auto* l = new QHBoxLayout(row);
        l->setContentsMargins(0, 2, 0, 2);
        // Shortening in the middle keeps the start of the name and its extension readable.
        auto* name = new ElidedLabel(Qt::ElideMiddle, row);
        QFont mono = textFont(TextStyle::caption);
        mono.setFamily("monospace");
        mono.setStyleHint(QFont::Monospace);
        name->setFont(mono);
        name->setFullText(QString::fromStdString(url.filename().string()));
        l->addWidget(name, 1);
        l->addSpacing(8);
        if (c_.perFile) {
            // Asked once for each file while the list is filled; a file without a note gets no
            // label, and the name takes the room.
            if (auto note = c_.perFile(url)) {
                auto* n = new QLabel(QString::fromStdString(*note), row);
                setTextStyle(n, TextStyle::caption, TextTone::dim);
                l->addWidget(n);
            }
        }
        auto* open = new QPushButton("Open", row);
        open->setFont(textFont(TextStyle::caption));
        // The path is captured by value: the loop variable refers into c_.files, which
        // setContent() replaces.
        QObject::connect(open, &QPushButton::clicked, this, [this, url] {
            ran([&] {
                if (c_.show) c_.show({url});
            });
        });
        l->addWidget(open);
        rl->addWidget(row);
    }
    rl->addStretch(1);
    scroll->setWidget(rows);
    scroll->setMaximumHeight(220);
    // The list is as tall as its rows up to 220: rows of 90 give a minimum of 90, while rows of
    // 400 pin it at 220 and scroll.
    scroll->setMinimumHeight(std::min(220, rows->sizeHint().height()));
    col->addWidget(scroll);

    // With a single file the row's own button already does this, so the extra row appears from two
    // files on.
    if (c_.files.size() >= 2) {
        auto* all = new QWidget(list_);
        auto* al = new QHBoxLayout(all);
        al->setContentsMargins(0, 0, 0, 0);
        al->setSpacing(8);
        auto* openAll = new QPushButton(QString::fromStdString("Open All " + std::to_string(c_.files.size())), all);
        openAll->setObjectName("openAll");
        openAll->setFont(textFont(TextStyle::caption));
        // Unlike a row's button, this one reads the files at the click; its label has the number
        // from the last fill.
        QObject::connect(openAll, &QPushButton::clicked, this, [this] {
            ran([&] {
                if (c_.show) c_.show(c_.files);
            });
        });
        auto* reveal = new QPushButton(fixedText("Show All in Finder"), all);
        reveal->setObjectName("revealAll");
        reveal->setFont(textFont(TextStyle::caption));
        QObject::connect(reveal, &QPushButton::clicked, this, [this] {
            ran([&] {
                if (c_.reveal) c_.reveal(c_.files);
            });
        });
        al->addWidget(openAll);
        al->addWidget(reveal);
        al->addStretch(1);
        col->addWidget(all);
    }
    // The width is fixed, so this settles the height. The popup is a window of its own with no
    // outer layout to resize it, so a refill needs it too.
    list_->adjustSize();
}

// ---- HoverTip.

HoverTip::HoverTip(const QString& text, QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_TranslucentBackground);
    setText(text);
}

void HoverTip::setText(const QString& text) {
    // Setting the same text again writes nothing and leaves the count alone. The null check
    // matters because a null string equals an empty one: without it, a first "" would be taken as
    // already set.
    if (!toolTip().isNull() && toolTip() == text) return;
    setToolTip(text);
    ++writes_;
}

}  // namespace derodedo::ui
