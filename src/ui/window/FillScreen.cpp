/*
 * Puts one window at a time into full screen and later gives it back its former geometry,
 * maximised state and menu bar. enter() saves these, apply() fits the window to its screen and can
 * be repeated whenever a screen or the title bar setting changes, and exit() undoes it. With the
 * title bar hidden a timer drives tick(), which compares the pointer with the screen's top edge
 * and shows or hides an overlay built on first use. Controls inside that overlay can end the mode,
 * so its deletion is put off until their handlers have returned. Listeners learn of changes
 * through changed().
 */
#include "ui/window/FillScreen.h"

#include "platform/DebugLog.h"
#include "platform/DefaultsChanges.h"
#include "platform/UserDefaults.h"
#include "ui/kit/Tip.h"
#include "ui/kit/Translate.h"
#include "ui/theme/Chrome.h"
#include "ui/theme/Palette.h"
#include "ui/theme/TextStyles.h"
#include "ui/window/StatusPillButton.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QCursor>
#include <QEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMainWindow>
#include <QMenuBar>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>

#include <string>

namespace derodedo::ui {

namespace {

constexpr int stripHeight = 30;

std::string num(int v) { return std::to_string(v); }

// One of the strip's three lights: a 12 px disc whose sign shows while the
// pointer is over the row.
class Light final : public QAbstractButton {
public:
    enum class Sign { close, minimize, exitFull };
    Light(QColor colour, Sign sign, const QString& label, QWidget* parent)
        : QAbstractButton(parent), colour_(colour), sign_(sign) {
        setAccessibleName(label);
        setToolTip(label);
        setFixedSize(12, 12);
        setCursor(Qt::ArrowCursor);
        setFocusPolicy(Qt::NoFocus);
    }
    // Written by Lights for the whole row, which also asks for the repaint.
    bool signs = false;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // The outline is 0.5 wide and half of it falls outside the path, so the 0.25 inset puts
        // its outer edge exactly on the 12 px widget's border instead of being clipped.
        const QRectF r = QRectF(rect()).adjusted(0.25, 0.25, -0.25, -0.25);
        p.setBrush(colour_);
        p.setPen(QPen(QColor(0, 0, 0, 38), 0.5));
        p.drawEllipse(r);
        if (!signs) return;
        p.setPen(QPen(QColor(0, 0, 0, 140), 1.3, Qt::SolidLine, Qt::RoundCap));
        const QPointF c = r.center();
        switch (sign_) {
        case Sign::close:
            p.drawLine(c + QPointF(-2.5, -2.5), c + QPointF(2.5, 2.5));
            p.drawLine(c + QPointF(-2.5, 2.5), c + QPointF(2.5, -2.5));
            break;
        case Sign::minimize: p.drawLine(c + QPointF(-3, 0), c + QPointF(3, 0)); break;
        case Sign::exitFull:
            // Two strokes from opposite corners stop half a pixel short of the centre, leaving a
            // gap that tells this sign from the close cross.
            p.drawLine(c + QPointF(-3, -3), c + QPointF(-0.5, -0.5));
            p.drawLine(c + QPointF(3, 3), c + QPointF(0.5, 0.5));
            break;
        }
    }

private:
    QColor colour_;
    Sign sign_;
};

// Takes the enter and leave events for the row as a whole, so the three signs come and go together
// and stay while the pointer crosses the gaps between lights.
class Lights final : public QWidget {
public:
    Lights(FillScreen& fill, QWidget* parent) : QWidget(parent) {
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(8);
        auto add = [&](QColor c, Light::Sign s, const char* label, std::function<void()> act) {
            auto* l = new Light(c, s, localized(label), this);
            // The object name is the untranslated label, so it stays the same in each language;
            // only the tooltip and accessible name are localized.
            l->setObjectName(label);
            QObject::connect(l, &QAbstractButton::clicked, this, std::move(act));
            row->addWidget(l, 0, Qt::AlignVCenter);
            lights_.push_back(l);
        };
        add(QColor::fromRgbF(1.0f, 0.373f, 0.341f), Light::Sign::close, "Close", [&fill] { fill.stripClose(); });
        add(QColor::fromRgbF(0.996f, 0.737f, 0.18f), Light::Sign::minimize, "Minimize", [&fill] { fill.stripMinimize(); });
        add(QColor::fromRgbF(0.157f, 0.784f, 0.251f), Light::Sign::exitFull, "Exit Full Screen", [&fill] {
            // Queued: the strip that holds this light goes with the mode.
            QMetaObject::invokeMethod(&fill, [&fill] { fill.exit(); }, Qt::QueuedConnection);
        });
    }

protected:
    void enterEvent(QEnterEvent*) override { setSigns(true); }
    void leaveEvent(QEvent*) override { setSigns(false); }

private:
    void setSigns(bool on) {
        for (auto* l : lights_) {
            l->signs = on;
            l->update();
        }
    }
    std::vector<Light*> lights_;
};

}  // namespace

FillScreen::FillScreen(UserDefaults& defaults, QObject* parent) : QObject(parent), defaults_(defaults) {
    applicationActive = [] { return QGuiApplication::applicationState() == Qt::ApplicationActive; };
}

// Does not restore the window; that is exit()'s work. The overlay is the window's child, not this
// object's, so it has to be deleted here; the QPointer is null if the window already took it
// along.
FillScreen::~FillScreen() {
    unobserve();
    if (window_) window_->removeEventFilter(this);
    delete overlay_.data();
}

// The first call has to come after the application object exists, because qApp becomes the parent
// and with it the owner.
FillScreen& FillScreen::shared() {
    static auto* fill = new FillScreen(UserDefaults::standard(), qApp);
    return *fill;
}

bool FillScreen::polling() const { return poll_ && poll_->isActive(); }

// While the mode is on, only the window in it answers true, so the command there can end it.
// Otherwise the window must be top-level, the setting on, and no plain full screen already
// running.
bool FillScreen::handles(QWidget* window) const {
    if (on_) return window && window == window_;
    if (!window || !window->isWindow() || !defaults_.boolean(nonNativeKey)) return false;
    if (window->isFullScreen()) return false;
    // Dialogs, sheets, tool windows and fixed-size windows keep the plain full screen.
    if (window->minimumSize() == window->maximumSize()) return false;
    const Qt::WindowType type = window->windowType();
    if (type == Qt::Dialog || type == Qt::Sheet || type == Qt::Tool || type == Qt::Popup || type == Qt::Drawer) return false;
    const QString id = window->objectName();
    return !id.contains("Settings") && !id.contains("Preferences");
}

// The argument matters only for entering; when on, the mode ends for whichever window holds it.
void FillScreen::toggle(QWidget* window) {
    if (on_) exit();
    else enter(window);
}

// Null when the window is gone or is no QMainWindow. QMainWindow::menuBar() makes an empty bar if
// there was none, so a main window gives a non-null result.
QMenuBar* FillScreen::windowMenuBar() const {
    auto* main = qobject_cast<QMainWindow*>(window_.data());
    return main ? main->menuBar() : nullptr;
}

void FillScreen::enter(QWidget* window) {
    if (on_ || !window || window->isFullScreen()) return;
    const QString id = window->objectName();
    dlog("fillscreen: entering on window " + (id.isEmpty() ? std::string("-") : id.toStdString()));
    window_ = window;
    savedMaximized_ = window->isMaximized();
    // Has to be read before showFullScreen() changes it. For a maximised window, normalGeometry()
    // is the size it would return to; where Qt has none, the current geometry serves.
    savedGeometry_ = window->normalGeometry().isValid() ? window->normalGeometry() : window->geometry();
    // A menu bar in a window not shown yet reports itself invisible, so that case counts as
    // visible; otherwise exit() would hide it for good.
    if (auto* bar = windowMenuBar()) savedMenuBar_ = bar->isVisible() || !window->isVisible();
    on_ = true;
    window->installEventFilter(this);
    // Marks state changes the mode makes itself, so that eventFilter() does not take them for the
    // window manager's.
    applying_ = true;
    window->showFullScreen();
    applying_ = false;
    apply();
    observe();
    Q_EMIT changed();
}

void FillScreen::observe() {
    unobserve();
    auto refit = [this] { apply(); };
    observers_.push_back(connect(qApp, &QGuiApplication::screenAdded, this, [this, refit](QScreen* s) {
        // The loop below reaches only the screens present now; one plugged in later needs its own
        // connection.
        observers_.push_back(connect(s, &QScreen::geometryChanged, this, refit));
        apply();
    }));
    observers_.push_back(connect(qApp, &QGuiApplication::screenRemoved, this, refit));
    observers_.push_back(connect(qApp, &QGuiApplication::primaryScreenChanged, this, refit));
    for (QScreen* s : QGuiApplication::screens()) observers_.push_back(connect(s, &QScreen::geometryChanged, this, refit));
    // Gives the window its former size back before the application ends.
    observers_.push_back(connect(qApp, &QCoreApplication::aboutToQuit, this, [this] { exit(); }));
    // The setting may change on any thread; the mode follows on this one.
    QPointer<FillScreen> self(this);
    defaultsWatch_ = defaults::onChange(defaults_, [self](const std::string& key) {
        if (key != titleBarKey) return;
        QMetaObject::invokeMethod(qApp, [self] {
            // titleBarHidden_ is the opposite of the setting, so equal values mean the two
            // disagree: setting true with the bar still hidden calls apply(), setting true with
            // the bar shown does nothing. self and on_ are checked only here, since the mode may
            // have ended while the call was queued.
            if (self && self->on_ && self->defaults_.boolean(titleBarKey) == self->titleBarHidden_) self->apply();
        }, Qt::QueuedConnection);
    });
}

// May be called repeatedly: the list is emptied and 0 stands for no watch. observe() relies on
// this to start without doubled connections.
void FillScreen::unobserve() {
    for (auto& c : observers_) disconnect(c);
    observers_.clear();
    if (defaultsWatch_) defaults::removeOnChange(defaultsWatch_);
    defaultsWatch_ = 0;
}

// Brings window, menu bar and poll in line with the current screen and setting. It changes only
// what differs, so extra calls from screen signals do no harm.
void FillScreen::apply() {
    if (!on_ || !window_) return;
    QScreen* screen = window_->screen() ? window_->screen() : QGuiApplication::primaryScreen();
    if (!screen) return;
    const bool shown = defaults_.boolean(titleBarKey);
    titleBarHidden_ = !shown;
    applying_ = true;
    if (!window_->isFullScreen()) window_->showFullScreen();
    if (window_->geometry() != screen->geometry()) window_->setGeometry(screen->geometry());
    applying_ = false;
    int bar = 0;
    if (QMenuBar* menus = windowMenuBar()) {
        bar = menus->sizeHint().height();
        // A menu bar that was hidden before the mode stays hidden, even with the title bar shown.
        menus->setVisible(shown && savedMenuBar_);
    }
    if (shown) stopPoll();
    else if (!polling()) startPoll();
    const QRect g = window_->geometry();
    const QRect s = screen->geometry();
    dlog("fillscreen: on, title bar " + std::string(shown ? "shown" : "above the screen") + ", window " + num(g.width()) +
         "x" + num(g.height()) + " at " + num(g.x()) + "," + num(g.y()) + " on screen " + num(s.width()) + "x" +
         num(s.height()) + ", bar " + num(shown ? 0 : bar) + " px");
    // Sent on each pass, even when nothing moved, so slots must bear repeats.
    Q_EMIT changed();
}

void FillScreen::startPoll() {
    if (!poll_) {
        poll_ = new QTimer(this);
        poll_->setInterval(pollMs);
        connect(poll_, &QTimer::timeout, this, &FillScreen::tick);
    }
    poll_->start();
}

void FillScreen::stopPoll() {
    if (poll_) poll_->stop();
    // Before overlay_ is cleared: without an overlay hideStrip() returns early and stripShown_
    // would stay true.
    hideStrip();
    // Later: a light or pill of the strip may be what ended the mode.
    if (overlay_) overlay_->deleteLater();
    // Cleared at once, so the next showStrip() builds a new overlay and never reuses the one
    // waiting for deletion.
    overlay_ = nullptr;
}

void FillScreen::tick() {
    if (!on_ || !titleBarHidden_ || !window_ || !window_->screen()) return;
    // With another application in front the strip goes away and the top edge does not open it. An
    // empty function counts as active.
    if (applicationActive && !applicationActive()) {
        hideStrip();
        return;
    }
    const QPoint at = QCursor::pos(window_->screen());
    const QRect screen = window_->screen()->geometry();
    // QRect::right() is the last column inside, hence <=: a screen 1920 wide starting at 0 runs to
    // 1919.
    const bool over = at.x() >= screen.left() && at.x() <= screen.right();
    if (!stripShown_) {
        if (over && at.y() <= screen.top() + 2) showStrip();
    } else if (overlay_) {
        // Opening and closing use different limits, so the strip does not flicker at an edge. With
        // the screen's top at 0 and an overlay 54 high, it opens at y 2 or less, stays down to 60
        // and hides from 61.
        const int bottom = overlay_->mapToGlobal(QPoint(0, overlay_->height())).y();
        if (!over || at.y() > bottom + 6) hideStrip();
    }
}

QWidget* FillScreen::makeOverlay() {
    auto* overlay = new QWidget(window_);
    overlay->setObjectName("FillScreenOverlay");
    overlay->setAutoFillBackground(true);
    derodedoChrome(overlay, false);
    QPalette p = overlay->palette();
    p.setColor(QPalette::Window, Theme::panelDeep());
    overlay->setPalette(p);
    auto* column = new QVBoxLayout(overlay);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    // The same menus as the hidden menu bar: one set of actions, two rows.
    if (QMenuBar* source = windowMenuBar()) {
        auto* menus = new QMenuBar(overlay);
        menus->setObjectName("FillScreenMenus");
        // Otherwise a platform with a global menu bar could take these menus out of the overlay.
        menus->setNativeMenuBar(false);
        // Adding an action to a widget does not pass on its ownership, so deleting the overlay
        // leaves the window's own menus intact.
        for (QAction* a : source->actions()) menus->addAction(a);
        column->addWidget(menus);
    }
    auto* strip = new QWidget(overlay);
    strip->setObjectName("FillScreenStrip");
    strip->setFixedHeight(stripHeight);
    auto* row = new QHBoxLayout(strip);
    row->setContentsMargins(12, 0, 10, 0);
    row->setSpacing(10);
    row->addWidget(new Lights(*this, strip), 0, Qt::AlignVCenter);
    row->addStretch(1);
    auto* title = new QLabel(window_->windowTitle(), strip);
    title->setObjectName("title");
    setTextStyle(title, TextStyle::headline, TextTone::body);
    row->addWidget(title, 0, Qt::AlignVCenter);
    row->addStretch(1);
    auto* exitPill = new StatusPillButton(localized("Exit Full Screen"), [this] {
        // Queued like the third light, so the pill's click handler returns before the mode ends.
        QMetaObject::invokeMethod(this, [this] { exit(); }, Qt::QueuedConnection);
    }, strip);
    exitPill->setObjectName("exit");
    row->addWidget(exitPill, 0, Qt::AlignVCenter);
    column->addWidget(strip);
    overlay->hide();
    return overlay;
}

// The overlay is in no layout of the window, so its width must be set by hand, here and again on
// each resize seen by eventFilter().
void FillScreen::placeOverlay() {
    if (!overlay_ || !window_) return;
    overlay_->setGeometry(0, 0, window_->width(), overlay_->sizeHint().height());
    overlay_->raise();
}

void FillScreen::showStrip() {
    if (!window_) return;
    if (!overlay_) overlay_ = makeOverlay();
    placeOverlay();
    overlay_->show();
    stripShown_ = true;
    Q_EMIT changed();
}

void FillScreen::hideStrip() {
    // tick() may call this on each turn while another application is active; changed() goes out
    // only when a strip really disappears.
    if (!stripShown_ || !overlay_) return;
    stripShown_ = false;
    overlay_->hide();
    Q_EMIT changed();
}

// Observers go first and on_ is dropped before the window is touched, so the state and geometry
// changes below cannot call apply() or look like the window manager's doing.
void FillScreen::exit() {
    if (!on_) return;
    unobserve();
    on_ = false;
    titleBarHidden_ = false;
    stopPoll();
    // Still needed after stopPoll(): if the overlay was destroyed elsewhere, hideStrip() returned
    // without resetting this.
    stripShown_ = false;
    // Null if the window was destroyed during the mode; then there is nothing to restore, but the
    // flags are still reset.
    if (QWidget* w = window_) {
        w->removeEventFilter(this);
        if (QMenuBar* menus = windowMenuBar()) menus->setVisible(savedMenuBar_);
        if (w->isFullScreen()) {
            if (savedMaximized_) w->showMaximized();
            else w->showNormal();
        }
        // A maximised window keeps the geometry showMaximized() gives it; setting the saved one
        // would undo that.
        if (!savedMaximized_) w->setGeometry(savedGeometry_);
        dlog("fillscreen: off, window back to " + num(savedGeometry_.width()) + "x" + num(savedGeometry_.height()));
    }
    window_ = nullptr;
    Q_EMIT changed();
}

void FillScreen::stripClose() {
    // Copied first because exit() clears window_. The QPointer also notices if the window is
    // deleted meanwhile.
    QPointer<QWidget> w = window_;
    exit();
    if (w) w->close();
}

void FillScreen::stripMinimize() {
    QPointer<QWidget> w = window_;
    exit();
    if (w) w->showMinimized();
}

// Only watches: the events go on to the window, whatever is done here.
bool FillScreen::eventFilter(QObject* watched, QEvent* event) {
    if (watched == window_ && on_) {
        if (event->type() == QEvent::Resize) placeOverlay();
        if (event->type() == QEvent::WindowStateChange && !applying_ && !window_->isFullScreen()) {
            // The window manager (a keyboard shortcut of its own, a
            // workspace switch) ended full screen: the mode ends with it.
            dlog("fillscreen: the window manager ended full screen; leaving the mode");
            // Queued so the window's state is not changed from within its own state event. Should
            // several be queued, exit() ignores those after the first.
            QMetaObject::invokeMethod(this, [this] { exit(); }, Qt::QueuedConnection);
        }
    }
    return QObject::eventFilter(watched, event);
}

FillScreenExitButton::FillScreenExitButton(FillScreen& fill, QWidget* parent) : QWidget(parent), fill_(fill) {
    setObjectName("FillScreenExitButton");
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    auto* pill = new StatusPillButton(localized("Exit Full Screen"), [this] {
        // The queued call holds the FillScreen and not this button, so it does not depend on the
        // button still existing.
        QMetaObject::invokeMethod(&fill_, [f = &fill_] { f->exit(); }, Qt::QueuedConnection);
    }, this);
    tip(pill, "Exit Full Screen (F11)");
    row->addWidget(pill);
    connect(&fill_, &FillScreen::changed, this, &FillScreenExitButton::refresh);
    refresh();
}

void FillScreenExitButton::refresh() { setVisible(fill_.isOn()); }

}  // namespace derodedo::ui
