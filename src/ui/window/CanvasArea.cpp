/*
 * Builds the viewer column and, inside it, the canvas area that shows one page at a time for the
 * current image. CanvasArea watches both the AppState and the current document; a change in either
 * runs refresh, which has canvasAreaState choose the page, hands that page its data, switches the
 * stack and then lays the navigator and option bar on top. The enum's value is the stack index, so
 * pages must be added in its order. Remembered string keys keep costly picture work from being
 * asked again on each refresh. Clicks on the pages travel back to the state through connections
 * made in the CanvasArea constructor.
 */
#include "ui/window/CanvasArea.h"

#include "app/state/AppState.h"
#include "imaging/PictureGeometry.h"
#include "ui/canvas/ScanCanvas.h"
#include "ui/inspector/CircularSpinner.h"
#include "ui/kit/Display.h"
#include "ui/kit/Symbols.h"
#include "ui/kit/Tip.h"
#include "ui/theme/CanvasShade.h"
#include "ui/theme/TextStyles.h"
#include "ui/theme/ThemeStore.h"
#include "ui/window/NavigatorView.h"
#include "ui/window/OptionBar.h"
#include "ui/window/StatusBar.h"
#include "ui/window/ToolStrip.h"
#include "ui/window/WindowParts.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QStackedLayout>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdint>
#include <utility>

namespace derodedo::ui {

namespace {

QLabel* textLabel(const QString& text, TextStyle style, TextTone tone, QWidget* parent) {
    auto* l = new QLabel(text, parent);
    setTextStyle(l, style, tone);
    l->setAlignment(Qt::AlignCenter);
    return l;
}

// The large spinner of the states.
CircularSpinner* bigSpinner(QWidget* parent) {
    auto* s = new CircularSpinner(parent, 32);
    s->setRunning(true);
    return s;
}

}  // namespace

// ---- Loading

LoadingState::LoadingState(QWidget* parent) : QWidget(parent) {
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    // Spinner and label share this widget so that the layout yields one rectangle around both;
    // paintEvent fills that rectangle when there is a preview.
    badge_ = new QWidget(this);
    badge_->setObjectName("LoadingBadge");
    auto* col = new QVBoxLayout(badge_);
    spinner_ = bigSpinner(badge_);
    label_ = new QLabel(badge_);
    label_->setAlignment(Qt::AlignCenter);
    col->addWidget(spinner_, 0, Qt::AlignHCenter);
    col->addWidget(label_, 0, Qt::AlignHCenter);
    outer->addWidget(badge_, 0, Qt::AlignCenter);
}

// Stores its inputs first, because hasPreview, badgeText and elide read them. Both branches set
// margins, spacing and label style, since the same page can go from one look to the other when a
// thumbnail arrives.
void LoadingState::present(const QImage& preview, int rotation, const QString& name) {
    preview_ = preview;
    rotation_ = rotation;
    name_ = name;
    // Relies on the constructor having given the badge a QVBoxLayout; another layout type there
    // would make this cast invalid.
    auto* col = static_cast<QVBoxLayout*>(badge_->layout());
    if (hasPreview()) {
        // The badge: white on black at 0.55, over the faded picture.
        col->setContentsMargins(18, 14, 18, 14);
        col->setSpacing(10);
        label_->setFont(textFont(TextStyle::callout));
        QPalette p = label_->palette();
        p.setColor(QPalette::WindowText, Qt::white);
        label_->setPalette(p);
    } else {
        col->setContentsMargins(0, 0, 0, 0);
        col->setSpacing(12);
        setTextStyle(label_, TextStyle::callout, TextTone::dim);
    }
    // Comes after the styling, because the text is measured with the label's current font.
    elide();
    update();
}

QString LoadingState::badgeText() const {
    // The name is data: never looked up for translation.
    return hasPreview() ? fixedText("Opening ") + name_ + QString::fromUtf8("\u2026") : name_;
}

void LoadingState::elide() {
    // Leaves 60 free on either side but never asks for less than 80: a width of 400 gives 280, a
    // width of 150 gives 80 and not 30.
    const int room = std::max(80, width() - 120);
    const QString full = badgeText();
    label_->setText(label_->fontMetrics().elidedText(full, Qt::ElideMiddle, room));
    // The tooltip carries the full text only when the label had to be cut.
    label_->setToolTip(full == label_->text() ? QString() : full);
}

void LoadingState::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // The room depends on the width, so the text is cut anew, from the full badgeText and not from
    // the label, which may already be shortened.
    elide();
}

void LoadingState::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    if (hasPreview()) {
        // A quarter turn fits the picture into the area with its sides
        // exchanged, so that after the turn it fills the area.
        const double W = width(), H = height();
        const bool quarter = rotation_ % 180 != 0;
        const QSizeF box = quarter ? QSizeF(H, W) : QSizeF(W, H);
        // In an area of 800 by 600, a 300 by 200 preview turned by 90 is fitted into 600 by 800
        // and becomes 600 by 400; after the turn it covers 400 by 600. Smaller previews are scaled
        // up too.
        QSizeF sz = QSizeF(preview_.size()).scaled(box, Qt::KeepAspectRatio);
        // The save and restore keep the opacity and the turn away from the badge, which is filled
        // afterwards in plain widget coordinates.
        p.save();
        p.setOpacity(0.6);
        p.translate(W / 2, H / 2);
        p.rotate(rotation_);
        p.drawImage(QRectF(-sz.width() / 2, -sz.height() / 2, sz.width(), sz.height()), preview_);
        p.restore();
        const QRectF b = QRectF(badge_->geometry());
        QPainterPath path;
        path.addRoundedRect(b, 10, 10);
        p.fillPath(path, QColor(0, 0, 0, 140));
    }
}

// ---- Unreadable

UnreadableState::UnreadableState(QWidget* parent) : QWidget(parent) {
    auto* col = new QVBoxLayout(this);
    col->setSpacing(10);
    col->addStretch(1);
    icon_ = new QLabel(this);
    icon_->setAlignment(Qt::AlignCenter);
    icon_->setPixmap(symbolPixmap("exclamationmark.triangle", QSizeF(32, 32), dimText(this), devicePixelRatioF()));
    title_ = textLabel({}, TextStyle::callout, TextTone::dim, this);
    // A stand-by reason until present sets the real one.
    why_ = textLabel(fixedText(ImageDoc::troubleText(ImageDoc::LoadTrouble::unknown).c_str()), TextStyle::caption,
                     TextTone::dim, this);
    // A file that cannot be read stays in the filmstrip until the user
    // takes it off: the way to do that is offered here, beside the reason.
    remove_ = new QPushButton(fixedText("Remove from List"), this);
    tip(remove_, "Takes the image off the filmstrip. The file itself stays where it is.");
    // A file moved while it was open is found again as at the next launch,
    // here and now: its work and its place in the filmstrip come with it.
    locate_ = new QPushButton(fixedText("Locate\u2026"), this);
    tip(locate_, "Point at the folder the file moved to. Matched by filename; its work comes with it.");
    locate_->hide();
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(locate_);
    buttons->addWidget(remove_);
    buttons->addStretch(1);
    col->addWidget(icon_);
    col->addWidget(title_);
    col->addWidget(why_);
    col->addLayout(buttons);
    col->addStretch(1);
}

void UnreadableState::present(const QString& name, const QString& reason, bool missing) {
    title_->setText(fixedText("Couldn't open ") + name);
    why_->setText(reason);
    locate_->setVisible(missing);
    // Colour and pixel ratio are fixed in a pixmap when it is drawn, so the icon is made again
    // here to follow a theme or screen that changed since the last call.
    icon_->setPixmap(symbolPixmap("exclamationmark.triangle", QSizeF(32, 32), dimText(this), devicePixelRatioF()));
}

QString UnreadableState::title() const { return title_->text(); }
QString UnreadableState::reason() const { return why_->text(); }

// ---- Restoring

RestoringState::RestoringState(QWidget* parent) : QWidget(parent) {
    auto* col = new QVBoxLayout(this);
    col->setSpacing(14);
    col->addStretch(1);
    spinner_ = bigSpinner(this);
    col->addWidget(spinner_, 0, Qt::AlignHCenter);
    col->addWidget(textLabel(fixedText("Restoring your session\u2026"), TextStyle::title3, TextTone::body, this));
    auto* hint = textLabel(fixedText("If your scans live on an external drive, it may be spinning up."),
                           TextStyle::callout, TextTone::dim, this);
    hint->setWordWrap(true);
    col->addWidget(hint);
    col->addStretch(1);
}

// ---- Empty

DropZone::DropZone(QWidget* parent) : QWidget(parent) {
    setObjectName("DropZone");
    setFixedSize(380, 240);
    setCursor(Qt::PointingHandCursor);
    auto* col = new QVBoxLayout(this);
    col->setSpacing(12);
    col->addStretch(1);
    auto* plus = new QLabel(this);
    plus->setObjectName("DropZonePlus");
    plus->setAlignment(Qt::AlignCenter);
    plus->setPixmap(symbolPixmap("plus", QSizeF(40, 40), dimText(this), devicePixelRatioF()));
    auto* title = textLabel(fixedText("Open Scans"), TextStyle::title3, TextTone::dim, this);
    QFont f = title->font();
    f.setWeight(QFont::Medium);
    title->setFont(f);
    auto* how = textLabel(fixedText("Click to browse  \u00b7  \u2318O  \u00b7  or drop files / a folder"),
                          TextStyle::callout, TextTone::dim, this);
    for (QWidget* w : {static_cast<QWidget*>(plus), static_cast<QWidget*>(title), static_cast<QWidget*>(how)}) {
        // The icon and texts let the mouse through, so a press on them reaches the zone's own
        // handlers with positions in the zone's coordinates.
        w->setAttribute(Qt::WA_TransparentForMouseEvents);
        col->addWidget(w);
    }
    col->addStretch(1);
}

void DropZone::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QColor line = paletteOf(this).secondary;
    // Scales the theme colour's own alpha instead of replacing it, so an already translucent
    // colour gets fainter still.
    line.setAlphaF(line.alphaF() * 0.35f);
    QPen pen(line, 2, Qt::CustomDashLine, Qt::FlatCap, Qt::MiterJoin);
    pen.setMiterLimit(10);
    // With a pen 2 wide, the entries 4 and 3 come out as dashes of 8 and gaps of 6.
    pen.setDashPattern({8.0 / 2, 6.0 / 2});  // in line widths
    pen.setDashOffset(0);
    p.setPen(pen);
    // Stroked inside its border.
    p.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 15, 15);
}

void DropZone::mousePressEvent(QMouseEvent* event) {
    // Pressing another button during a left press clears the flag, so the left release that
    // follows is no click.
    pressed_ = event->button() == Qt::LeftButton;
}

void DropZone::mouseReleaseEvent(QMouseEvent* event) {
    // Reads and clears the flag in one step, so each way out below leaves no press pending.
    const bool was = std::exchange(pressed_, false);
    if (!was || event->button() != Qt::LeftButton) return;
    // The hit shape is the rounded rectangle, not its corners.
    QPainterPath shape;
    // The radius is 16 here and 15 for the dashes because their line, 2 wide, is centred 1 inside
    // the border: its outer edge has this same curve.
    shape.addRoundedRect(QRectF(rect()), 16, 16);
    if (shape.contains(event->position())) Q_EMIT clicked();
}

EmptyState::EmptyState(QWidget* parent) : QWidget(parent) {
    auto* col = new QVBoxLayout(this);
    zone_ = new DropZone(this);
    col->addWidget(zone_, 0, Qt::AlignCenter);
    // Forwards the click as the page's own signal, so a click on the zone and a double click
    // beside it reach the area through one connection.
    connect(zone_, &DropZone::clicked, this, &EmptyState::openRequested);
}

void EmptyState::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) Q_EMIT openRequested();
}

// ---- The area

CanvasArea::CanvasArea(std::shared_ptr<AppState> state, QWidget* parent) : QWidget(parent), state_(std::move(state)) {
    setObjectName("CanvasArea");
    stack_ = new QStackedLayout(this);
    stack_->setContentsMargins(0, 0, 0, 0);
    canvas_ = new canvas::ScanCanvas(this);
    canvas_->setObjectName("ScanCanvas");
    loading_ = new LoadingState(this);
    unreadable_ = new UnreadableState(this);
    // The document is looked up at the click, not when connecting, and the action runs only if the
    // image current at that moment has failed to load.
    QObject::connect(unreadable_->removeButton(), &QPushButton::clicked, this, [this] {
        if (auto doc = state_->current(); doc && doc->loadFailed.get()) state_->removeFromList({doc->id});
    });
    QObject::connect(unreadable_->locateButton(), &QPushButton::clicked, this, [this] {
        if (auto doc = state_->current(); doc && doc->loadFailed.get()) state_->locateMovedImage(doc->id);
    });
    restoring_ = new RestoringState(this);
    empty_ = new EmptyState(this);
    // The order of CanvasAreaState.
    for (QWidget* w : {static_cast<QWidget*>(canvas_), static_cast<QWidget*>(loading_),
                       static_cast<QWidget*>(unreadable_), static_cast<QWidget*>(restoring_),
                       static_cast<QWidget*>(empty_)})
        stack_->addWidget(w);
    canvas_->setCallbacks(canvas::callbacksTo(state_));
    canvas_->attach(state_);
    // The lambda holds the state weakly, so this connection does not prolong its life; once the
    // state is gone, the request does nothing.
    std::weak_ptr<AppState> weak = state_;
    connect(empty_, &EmptyState::openRequested, this, [weak] {
        if (auto s = weak.lock()) s->openPanel();
    });
    // Over the pages, made after them so they stand above.
    nav_ = new NavigatorView(state_, this);
    nav_->setObjectName("Navigator");
    nav_->hide();
    bar_ = new OptionBar(state_, this);
    bar_->setObjectName("OptionBar");
    // The bar shows, hides and resizes outside refresh; eventFilter hears of it and keeps the
    // overlays and the stored height in step.
    bar_->installEventFilter(this);
    // Known before any bar shows, so the first fit already keeps its band
    // clear (see canvasInputsFrom).
    state_->optionsBarHeight = bar_->bandHeight();
    // Subscribing and the first refresh come last, because refresh uses the pages, the navigator
    // and the bar, which must all exist by then.
    watch_ = state_->observe([this] { refresh(); });
    refresh();
}

CanvasArea::~CanvasArea() = default;

void CanvasArea::refresh() {
    auto& s = *state_;
    auto doc = s.current();
    // The document watch is renewed only when the id changes. An empty id stands for no document,
    // and going to none drops the old watch.
    if ((doc ? doc->id : std::string()) != docWatched_) {
        docWatched_ = doc ? doc->id : std::string();
        docWatch_ = doc ? doc->observe([this] { refresh(); }) : Subscription();
    }
    // The loading and unreadable cases below use doc without a null check, so canvasAreaState may
    // return those two only when its first argument is true.
    shown_ = canvasAreaState(doc != nullptr, doc && doc->scan.has_value(), s.loadingImage.get(),
                             s.restoringSession.get());
    switch (shown_) {
    case CanvasAreaState::canvas: {
        canvas_->apply(canvas::canvasInputsFrom(s, canvas_->toneTickHeld()));
        // The repaired picture of what is on screen stays decoded; the
        // state decodes it on the worker pool and comes back on this thread.
        const std::string key = canvas::cleanedTaskKey(s);
        // An empty optional differs from every string, even an empty one, so the first refresh on
        // the canvas page asks for the decode whatever the key is.
        if (cleanedKey_ != key) {
            cleanedKey_ = key;
            s.warmCleaned();
        }
        break;
    }
    case CanvasAreaState::loading: {
        const auto thumb = doc->thumbnail.get();
        const auto crop = doc->cropRect.get();
        // The thumbnail enters the key by its address, which is cheap to compare and changes when
        // another picture object takes its place. Without a crop nothing follows the last bar,
        // which keeps that case apart from a crop of 0,0,0,0.
        const std::string key = doc->id + "|" + std::to_string(reinterpret_cast<std::uintptr_t>(thumb.get())) + "|" +
                                std::to_string(doc->straighten.get()) + "|" + std::to_string(doc->displayRotation()) +
                                "|" + (crop ? std::to_string(crop->x) + "," + std::to_string(crop->y) + "," +
                                                  std::to_string(crop->width) + "," + std::to_string(crop->height)
                                            : std::string());
        if (key != loadingKey_) {
            loadingKey_ = key;
            // Stays null without a thumbnail, and present then picks the look with the bare name.
            QImage preview;
            if (thumb) preview = canvas::ScanCanvas::toQImage(PictureGeometry::finishedPicture(thumb, crop, doc->straighten.get()), false);
            loading_->present(preview, doc->displayRotation(), QString::fromStdString(doc->name()));
        }
        break;
    }
    case CanvasAreaState::unreadable:
        unreadable_->present(QString::fromStdString(doc->name()),
                             fixedText(ImageDoc::troubleText(doc->loadTrouble).c_str()),
                             doc->loadTrouble == ImageDoc::LoadTrouble::missing);
        break;
    case CanvasAreaState::restoring:
    case CanvasAreaState::empty: break;
    }
    // Leaving a page forgets its key, so coming back to it does the work again even if the inputs
    // are the same.
    if (shown_ != CanvasAreaState::canvas) cleanedKey_.reset();
    if (shown_ != CanvasAreaState::loading) loadingKey_.clear();
    stack_->setCurrentIndex(static_cast<int>(shown_));
    // Must run before placeOverlays, which positions the navigator only if navShown_ is already up
    // to date.
    refreshNavigator();
    placeOverlays();
    // The area's own background takes its shade from the state, so it is repainted as well.
    update();
}

void CanvasArea::refreshNavigator() {
    auto& s = *state_;
    auto doc = s.current();
    // One of the three picture sources is enough. The width test further down still keeps the
    // navigator hidden for a document whose width is 0.
    const bool picture = doc && (s.navigatorImage.get() || doc->thumbnail.get() || (doc->scan && doc->scan->cgImage));
    const bool show = s.showNavigator.get() && doc && picture && doc->width > 0;
    if (show) {
        const std::string key = s.navigatorKey();
        // Asked when it comes up, then on every change of its key.
        if (!navShown_ || key != navKey_) s.scheduleNavigatorRefresh();
        // The key is kept while the navigator is hidden; the test of navShown_ above makes a
        // reappearance ask again even with an unchanged key.
        navKey_ = key;
    }
    // Set only after the test above, which needs the value from the previous call to notice that
    // the navigator has just come up.
    navShown_ = show;
    nav_->setVisible(show);
}

void CanvasArea::placeOverlays() {
    // The bar's own height; it hides itself for tools without one.
    const int h = bar_->isHidden() ? 0 : bar_->bandHeight();
    // A hidden bar is given height 0. The test for a height above 0 in eventFilter keeps that from
    // overwriting the last real height in the state.
    bar_->setGeometry(0, 0, width(), h);
    bar_->raise();
    if (navShown_) {
        QSize n = nav_->sizeHint();
        // Used when the navigator has no usable size of its own. In an area of 800 by 600 it then
        // sits at 590, 456, which leaves 10 to the right and bottom edges.
        if (!n.isValid() || n.isEmpty()) n = QSize(200, 134);
        nav_->setGeometry(width() - 10 - n.width(), height() - 10 - n.height(), n.width(), n.height());
        nav_->raise();
    }
}

void CanvasArea::paintEvent(QPaintEvent*) {
    QPainter p(this);
    // LoadingState paints just its picture and badge, so this fill is what shows around them.
    p.fillRect(rect(), canvasShadedColor(state_));
}

void CanvasArea::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    placeOverlays();
}

bool CanvasArea::eventFilter(QObject* watched, QEvent* event) {
    if (watched == bar_) {
        switch (event->type()) {
        case QEvent::Resize:
            // The canvas keeps the last real height while no bar shows.
            if (bar_->height() > 0 && state_->optionsBarHeight.get() != bar_->height())
                state_->optionsBarHeight = bar_->height();
            break;
        // These events move the band without a refresh, so the overlays are placed here as well.
        case QEvent::Show:
        case QEvent::Hide:
        case QEvent::LayoutRequest: placeOverlays(); break;
        default: break;
        }
    }
    // The bar's events are watched but not consumed: the base filter returns false and the bar
    // still handles them itself.
    return QWidget::eventFilter(watched, event);
}

// ---- The column

ViewerColumn::ViewerColumn(std::shared_ptr<AppState> state, QWidget* parent) : QWidget(parent), state_(std::move(state)) {
    setObjectName("ViewerColumn");
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);
    banner_ = new OverwriteBanner(state_, this);
    bannerLine_ = new Hairline(Qt::Horizontal, this);
    status_ = new StatusBar(state_, this);
    tools_ = new ToolStrip(state_, this);
    area_ = new CanvasArea(state_, this);
    col->addWidget(banner_);
    col->addWidget(bannerLine_);
    col->addWidget(status_);
    col->addWidget(new Hairline(Qt::Horizontal, this));
    col->addWidget(tools_);
    col->addWidget(new Hairline(Qt::Horizontal, this));
    // Only the canvas area stretches, so it takes the spare height and gives some up when the
    // banner appears.
    col->addWidget(area_, 1);
    watch_ = state_->observe([this] { refresh(); });
    refresh();
}

ViewerColumn::~ViewerColumn() = default;

void ViewerColumn::refresh() {
    const bool on = state_->overwriteMode.get();
    banner_->setVisible(on);
    // The line goes with the banner; left visible alone, it would draw a stray edge above the
    // status bar.
    bannerLine_->setVisible(on);
}

}  // namespace derodedo::ui
