#include "ui/window/SheetPresenter.h"

#include "app/state/AppState.h"
#include "app/workflows/export/ExportSheetModel.h"
#include "platform/DebugLog.h"
#include "ui/kit/Display.h"
#include "ui/kit/TourAnchors.h"
#include "ui/kit/Translate.h"
#include "ui/sessions/MissingFilesSheet.h"
#include "ui/tone/SyncSettingsSheet.h"
#include "ui/theme/Chrome.h"
#include "ui/theme/ControlStyles.h"
#include "ui/theme/Palette.h"
#include "ui/theme/TextStyles.h"
#include "ui/theme/ThemeStore.h"
#include "ui/window/ExportBar.h"
#include "ui/window/ModalFront.h"
#include "ui/window/export/ExportSheet.h"

#include <QDialog>
#include <QApplication>
#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLocale>
#include <QMainWindow>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QPushButton>
#include <QShortcut>
#include <QTimer>
#include <QWindow>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>

namespace derodedo::ui {

namespace fs = std::filesystem;

// ---------------------------------------------------------------- flags

namespace {

// One flag of the state that raises a sheet: whether it is up, how it comes
// down, and the stream of its changes.
struct SheetFlag {
    std::string name;
    std::function<bool(const AppState&)> raised;
    std::function<void(AppState&)> lower;
    std::function<Subscription(AppState&, std::function<void()>)> watch;
};

template <class P>
SheetFlag flagOf(const char* name, P& (*get)(AppState&)) {
    using T = std::decay_t<decltype(std::declval<P&>().get())>;
    SheetFlag f;
    f.name = name;
    f.raised = [get](const AppState& s) { return static_cast<bool>(get(const_cast<AppState&>(s)).get()); };
    f.lower = [get](AppState& s) {
        if (get(s).get()) get(s) = T{};
    };
    f.watch = [get](AppState& s, std::function<void()> changed) {
        return get(s).sink([changed](const T&) { changed(); });
    };
    return f;
}

#define DERODEDO_SHEET_FLAG(member) \
    flagOf<decltype(AppState::member)>(#member, [](AppState& s) -> decltype(AppState::member)& { return s.member; })

// The order the sheets take turns in when more than one is raised.
const std::vector<SheetFlag>& sheetFlags() {
    static const std::vector<SheetFlag> flags = {
        DERODEDO_SHEET_FLAG(showHelp),
        DERODEDO_SHEET_FLAG(showMissingSheet),
        DERODEDO_SHEET_FLAG(showUpdateSheet),
        DERODEDO_SHEET_FLAG(showContributeAsk),
        DERODEDO_SHEET_FLAG(showWelcome),
        DERODEDO_SHEET_FLAG(showAcknowledgements),
        DERODEDO_SHEET_FLAG(showExportSheet),
        DERODEDO_SHEET_FLAG(showTermsGate),
        DERODEDO_SHEET_FLAG(showLegalDoc),
        DERODEDO_SHEET_FLAG(showFeedback),
        DERODEDO_SHEET_FLAG(showSyncSheet),
    };
    return flags;
}

std::map<std::string, SheetFactory>& registry() {
    static std::map<std::string, SheetFactory> r;
    return r;
}

TourOverlayFactory& tourFactory() {
    static TourOverlayFactory f;
    return f;
}

// A dialog holding one view, window-modal over the window, in the chrome.
QDialog* sheetDialog(QWidget* window, QWidget* content, const QString& title) {
    auto* dialog = new QDialog(window);
    dialog->setWindowModality(Qt::WindowModal);
    dialog->setWindowTitle(title);
    auto* v = new QVBoxLayout(dialog);
    v->setContentsMargins(0, 0, 0, 0);
    content->setParent(dialog);
    v->addWidget(content);
    derodedoChrome(dialog);
    return dialog;
}

// The sheets this window brings along; a registration under the same flag
// takes their place.
SheetFactory builtIn(const std::string& flag) {
    if (flag == "showExportSheet")
        return [](const std::shared_ptr<AppState>& state, QWidget* window) {
            QDialog* d = sheetDialog(window, new ExportSheet(state), localized("Export"));
            neutralControlTint(d);
            // A sheet keeps the size its rows ask for, as it grows and
            // shrinks with them: nothing to drag, so the window manager
            // draws no resize handle along its bottom edge.
            d->layout()->setSizeConstraint(QLayout::SetFixedSize);
            return d;
        };
    if (flag == "showMissingSheet")
        return [](const std::shared_ptr<AppState>& state, QWidget* window) {
            return sheetDialog(window, new MissingFilesSheet(state), localized("Missing files"));
        };
    if (flag == "showSyncSheet")
        return [](const std::shared_ptr<AppState>& state, QWidget* window) {
            return sheetDialog(window, new SyncSettingsSheet(state), localized("Sync Settings"));
        };
    return {};
}

SheetFactory factoryFor(const std::string& flag) {
    if (auto it = registry().find(flag); it != registry().end() && it->second) return it->second;
    return builtIn(flag);
}

// Numbers and lists of the export texts in the user's locale, read at each
// use so a change of locale is followed.
void useQtLocale() {
    auto& f = LocaleFormatter::current();
    f.grouped = [](std::int64_t v) { return QLocale().toString(static_cast<qlonglong>(v)).toStdString(); };
    f.list = [](const std::vector<std::string>& items) {
        QStringList l;
        for (const auto& i : items) l << QString::fromStdString(i);
        return QLocale().createSeparatedList(l).toStdString();
    };
}

}  // namespace

// ---------------------------------------------------------------- overlays

namespace {

}  // namespace

// ---------------------------------------------------------------- dimmed card

// The window dimmed under an overlay, with a card in its middle for the
// overlay's words: the card's layout is the overlay's to fill.
class DimmedCardOverlay : public QWidget {
public:
    DimmedCardOverlay(QWidget* parent, const QMargins& margins, int spacing) : QWidget(parent) {
        card_ = new QWidget(this);
        card_->setAttribute(Qt::WA_TranslucentBackground);
        layout_ = new QVBoxLayout(card_);
        layout_->setContentsMargins(margins);
        layout_->setSpacing(spacing);
    }

protected:
    QWidget* card() const { return card_; }
    QVBoxLayout* cardLayout() const { return layout_; }
    void centreCard() {
        card_->adjustSize();
        card_->move((width() - card_->width()) / 2, (height() - card_->height()) / 2);
    }
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.fillRect(rect(), QColor(0, 0, 0, qRound(0.35 * 255)));
        QPainterPath shape;
        shape.addRoundedRect(QRectF(card_->geometry()), 12, 12);
        QColor fill = paletteOf(this).panel;
        fill.setAlphaF(0.94);
        p.fillPath(shape, fill);
    }

private:
    QWidget* card_ = nullptr;
    QVBoxLayout* layout_ = nullptr;
};

// ---------------------------------------------------------------- auto-clean overlay

// Covers the window while hand-offs are cleaned: takes every click, and
// Escape (or its button) asks the clean to stop.
class AutoCleanOverlay final : public DimmedCardOverlay {
public:
    AutoCleanOverlay(std::shared_ptr<AppState> state, QWidget* parent)
        : DimmedCardOverlay(parent, {24, 24, 24, 24}, 12), state_(std::move(state)) {
        setAttribute(Qt::WA_NoMousePropagation);
        setFocusPolicy(Qt::StrongFocus);
        QVBoxLayout* v = cardLayout();
        auto* busy = new QProgressBar(card());
        busy->setRange(0, 0);
        busy->setTextVisible(false);
        busy->setFixedWidth(160);
        v->addWidget(busy, 0, Qt::AlignHCenter);
        status_ = new QLabel(card());
        setTextStyle(status_, TextStyle::callout, TextTone::dim);
        status_->setAlignment(Qt::AlignCenter);
        v->addWidget(status_, 0, Qt::AlignHCenter);
        cancel_ = new QPushButton(localized("Cancel—review remaining myself"), card());
        v->addWidget(cancel_, 0, Qt::AlignHCenter);
        QObject::connect(cancel_, &QPushButton::clicked, this, [this] { state_->cancelAutoClean(); });
        auto* esc = new QShortcut(QKeySequence(Qt::Key_Escape), this);
        esc->setContext(Qt::WindowShortcut);
        QObject::connect(esc, &QShortcut::activated, this, [this] { state_->cancelAutoClean(); });
        hide();
    }

    QPushButton* cancelButton() const { return cancel_; }

    void refresh() {
        const QString text = displayed(runtimeTranslated(state_->statusMessage.get()));
        status_->setToolTip(text);
        status_->setText(status_->fontMetrics().elidedText(text, Qt::ElideMiddle, 420));
        centreCard();
    }

protected:
    void resizeEvent(QResizeEvent*) override { refresh(); }
    void keyPressEvent(QKeyEvent* e) override {
        if (e->key() == Qt::Key_Escape) state_->cancelAutoClean();
        e->accept();
    }
    void keyReleaseEvent(QKeyEvent* e) override { e->accept(); }
    void mousePressEvent(QMouseEvent* e) override { e->accept(); }
    void mouseReleaseEvent(QMouseEvent* e) override { e->accept(); }
    void mouseDoubleClickEvent(QMouseEvent* e) override { e->accept(); }
    void mouseMoveEvent(QMouseEvent* e) override { e->accept(); }
    void wheelEvent(QWheelEvent* e) override { e->accept(); }

private:
    std::shared_ptr<AppState> state_;
    QLabel* status_ = nullptr;
    QPushButton* cancel_ = nullptr;
};

// ---------------------------------------------------------------- waiting veil

// Covers the window while a sheet is up and says which window it waits
// for: the sheet is a window of its own, and where nothing keeps it on top
// the window under it would look ready while it takes nothing. Centred, so
// a sheet over the window hides the card and one behind it leaves it seen.
class SheetWaitVeil final : public DimmedCardOverlay {
public:
    explicit SheetWaitVeil(QWidget* parent) : DimmedCardOverlay(parent, {24, 20, 24, 20}, 6) {
        setObjectName("SheetWaitVeil");
        setAttribute(Qt::WA_TransparentForMouseEvents);
        QVBoxLayout* v = cardLayout();
        title_ = new QLabel(card());
        setTextStyle(title_, TextStyle::headline, TextTone::body);
        title_->setAlignment(Qt::AlignCenter);
        v->addWidget(title_, 0, Qt::AlignHCenter);
        hint_ = new QLabel(localized("Answer it to go on. Clicking here brings it to the front."), card());
        setTextStyle(hint_, TextStyle::callout, TextTone::dim);
        hint_->setAlignment(Qt::AlignCenter);
        v->addWidget(hint_, 0, Qt::AlignHCenter);
        hide();
    }

    QString text() const { return title_->text() + "\n" + hint_->text(); }

    void waitFor(const QString& windowTitle) {
        title_->setText(windowTitle.isEmpty() ? localized("Waiting for a window of Derodedo")
                                              : localized("Waiting for the window \u201c") + windowTitle +
                                                    localized("\u201d"));
        centreCard();
        show();
        raise();
    }

protected:
    void resizeEvent(QResizeEvent*) override { centreCard(); }

private:
    QLabel* title_ = nullptr;
    QLabel* hint_ = nullptr;
};

// ---------------------------------------------------------------- presenter

SheetPresenter::SheetPresenter(std::shared_ptr<AppState> state, QWidget* window)
    : QObject(window), state_(std::move(state)), window_(window) {
    useQtLocale();
    addDropped = [weak = std::weak_ptr<AppState>(state_)](const fs::path& url) {
        if (auto st = weak.lock()) st->add({url}, false, {});
    };
    if (!window_ || !state_) return;
    window_->setAcceptDrops(true);
    // On the application, not the window: drops on the window's children
    // reach the filter before the child takes them.
    qApp->installEventFilter(this);

    autoClean_ = new AutoCleanOverlay(state_, window_);
    veil_ = new SheetWaitVeil(window_);
    if (tourFactory()) {
        QPointer<SheetPresenter> self(this);
        tour_ = tourFactory()(state_, window_, [self]() {
            std::map<std::string, QRectF> anchors;
            if (!self || !self->tour_) return anchors;
            for (const auto& id : tourAnchorIds()) {
                QWidget* w = tourAnchor(id);
                if (!w || !w->isVisible() || w->window() != self->window_->window()) continue;
                anchors[id] = QRectF(QRect(w->mapTo(self->tour_, QPoint(0, 0)), w->size()));
            }
            return anchors;
        });
    }
    layoutOverlays();

    for (const auto& flag : sheetFlags())
        subscriptions_.push_back(std::make_unique<Subscription>(flag.watch(*state_, [this] { scheduleSync(); })));
    QPointer<SheetPresenter> self(this);
    subscriptions_.push_back(std::make_unique<Subscription>(state_->autoCleaning.sink([self](const bool&) {
        if (self) QMetaObject::invokeMethod(self, [self] { if (self) self->showAutoClean(self->state_->autoCleaning.get()); }, Qt::QueuedConnection);
    })));
    subscriptions_.push_back(std::make_unique<Subscription>(state_->statusMessage.sink([self](const std::string&) {
        if (self && self->autoClean_ && self->autoClean_->isVisible()) self->autoClean_->refresh();
    })));
    // Opening the first images closes the session browser; going back to
    // none leaves it alone. Not for the count the window starts with.
    docCount_ = state_->docs.get().size();
    subscriptions_.push_back(std::make_unique<Subscription>(state_->docs.sink([self](const auto& docs) {
        if (!self) return;
        const std::size_t n = docs.size();
        if (n == self->docCount_) return;
        self->docCount_ = n;
        if (n >= 1 && self->state_->showSessionPicker.get()) self->state_->showSessionPicker = false;
    })));
    showAutoClean(state_->autoCleaning.get());
    scheduleSync();
}

SheetPresenter::~SheetPresenter() {
    subscriptions_.clear();
    if (qApp) qApp->removeEventFilter(this);
    delete autoClean_.data();
    delete veil_.data();
    delete tour_.data();
    if (sheet_) {
        sheet_->disconnect(this);
        sheet_->deleteLater();
    }
}

void SheetPresenter::registerSheet(const std::string& flag, SheetFactory factory) {
    if (factory)
        registry()[flag] = std::move(factory);
    else
        registry().erase(flag);
}

void SheetPresenter::registerTourOverlay(TourOverlayFactory factory) { tourFactory() = std::move(factory); }

const std::vector<std::string>& SheetPresenter::flagOrder() {
    static const std::vector<std::string> names = [] {
        std::vector<std::string> n;
        for (const auto& f : sheetFlags()) n.push_back(f.name);
        return n;
    }();
    return names;
}

QWidget* SheetPresenter::autoCleanOverlay() const { return autoClean_; }

QWidget* SheetPresenter::waitingVeil() const { return veil_; }

QString SheetPresenter::waitingText() const { return veil_ && veil_->isVisible() ? veil_->text() : QString(); }

// Flags change inside the state's own operations (Export's confirm lowers
// the flag, then reads the pending export): the sheets follow on the next
// turn, never in the middle of one.
void SheetPresenter::scheduleSync() {
    if (syncQueued_) return;
    syncQueued_ = true;
    QPointer<SheetPresenter> self(this);
    QMetaObject::invokeMethod(this, [self] {
        if (!self) return;
        self->syncQueued_ = false;
        self->sync();
    }, Qt::QueuedConnection);
}

void SheetPresenter::sync() {
    if (!state_ || !window_) return;
    const auto& flags = sheetFlags();
    // A flag nothing can show comes down at once, whatever is showing.
    for (const auto& f : flags) {
        if (!f.raised(*state_) || factoryFor(f.name)) continue;
        dlog("sheets: no sheet for " + f.name + "; cleared");
        f.lower(*state_);
    }
    if (sheet_) {
        auto it = std::find_if(flags.begin(), flags.end(), [&](const SheetFlag& f) { return f.name == sheetFlag_; });
        if (it != flags.end() && it->raised(*state_)) return;
        // Lowered elsewhere: the sheet goes, and its close does the rest.
        sheet_->done(QDialog::Accepted);
        return;
    }
    if (!placedWindow()) return;
    for (const auto& f : flags) {
        if (!f.raised(*state_)) continue;
        QDialog* dialog = factoryFor(f.name)(state_, window_);
        if (!dialog) {
            dlog("sheets: no sheet for " + f.name + "; cleared");
            f.lower(*state_);
            continue;
        }
        if (dialog->parentWidget() != window_) dialog->setParent(window_, dialog->windowFlags());
        dialog->setWindowModality(Qt::WindowModal);
        dialog->setAttribute(Qt::WA_DeleteOnClose, false);
        sheet_ = dialog;
        sheetFlag_ = f.name;
        const std::string name = f.name;
        connect(dialog, &QDialog::finished, this, [this, dialog, name] {
            if (sheet_ != dialog) return;
            sheet_ = nullptr;
            sheetFlag_.clear();
            if (veil_) veil_->hide();
            dialog->deleteLater();
            // Without a window manager nothing hands the keyboard back when
            // the sheet's window goes: the window takes it, so Return and
            // the menus' keys work without a click. A sheet that follows
            // takes it in its turn.
            if (window_ && window_->window()->isVisible()) bringForward(window_->window());
            sheetClosed(name);
        });
        dialog->open();
        if (veil_) {
            layoutOverlays();
            veil_->waitFor(dialog->windowTitle());
        }
        bringForward(dialog);
        return;
    }
}

// A sheet opens centred over its window: a window the window manager has
// not put in place yet (it has not shown it) would leave the sheet where the
// window first was. Its showing (the expose) brings the sheet; a window
// never shown (minimised at start) is waited for a second only.
bool SheetPresenter::placedWindow() {
    QWidget* top = window_->window();
    QWindow* handle = top->windowHandle();
    if (placementWaited_ || !handle || !top->isVisible() || handle->isExposed()) return true;
    const bool raised = std::any_of(sheetFlags().begin(), sheetFlags().end(),
                                    [&](const SheetFlag& f) { return f.raised(*state_); });
    if (!raised) return true;
    if (!placementClock_) {
        placementClock_ = true;
        QPointer<SheetPresenter> self(this);
        QTimer::singleShot(1000, this, [self] {
            if (!self) return;
            self->placementWaited_ = true;
            self->scheduleSync();
        });
    }
    return false;
}

// However a sheet went away, its flag is down afterwards (and the export
// waiting for the export sheet is dropped); a sheet waiting its turn comes next.
void SheetPresenter::sheetClosed(const std::string& flag) {
    for (const auto& f : sheetFlags())
        if (f.name == flag) f.lower(*state_);
    if (flag == "showExportSheet") state_->pendingExport.reset();
    scheduleSync();
}

QRect SheetPresenter::body() const {
    if (!window_) return {};
    QRect r = window_->rect();
    if (auto* main = qobject_cast<QMainWindow*>(window_.data()); main && main->centralWidget())
        r = main->centralWidget()->geometry();
    // The export bar's row: the outermost of the bar's containers that
    // starts just above it (its padding), not the whole window's column.
    for (ExportBar* bar : window_->findChildren<ExportBar*>()) {
        if (!bar->isVisible()) continue;
        const int barTop = bar->mapTo(window_, QPoint(0, 0)).y();
        int top = barTop;
        for (QWidget* w = bar->parentWidget(); w && w != window_; w = w->parentWidget()) {
            const int y = w->mapTo(window_, QPoint(0, 0)).y();
            if (y < barTop - 24) break;
            top = std::min(top, y);
        }
        if (top > r.top() && top <= r.bottom() + 1) r.setBottom(top - 1);
    }
    return r;
}

bool SheetPresenter::dropTarget(const QPointF& windowPos) const {
    return body().contains(windowPos.toPoint());
}

void SheetPresenter::layoutOverlays() {
    const QRect r = body();
    if (autoClean_) {
        autoClean_->setGeometry(r);
        if (autoClean_->isVisible()) autoClean_->raise();
    }
    if (veil_) {
        veil_->setGeometry(r);
        if (veil_->isVisible()) veil_->raise();
    }
    if (tour_) {
        tour_->setGeometry(r);
        tour_->raise();
    }
}

void SheetPresenter::showAutoClean(bool on) {
    if (!autoClean_) return;
    if (!on) {
        autoClean_->hide();
        return;
    }
    layoutOverlays();
    autoClean_->refresh();
    autoClean_->show();
    autoClean_->raise();
    if (tour_) tour_->raise();
    autoClean_->setFocus(Qt::OtherFocusReason);
}

bool SheetPresenter::eventFilter(QObject* watched, QEvent* event) {
    const QEvent::Type type = event->type();
    if (type == QEvent::Expose && window_ && watched == window_->window()->windowHandle()) scheduleSync();
    const bool dragging = type == QEvent::DragEnter || type == QEvent::DragMove || type == QEvent::Drop;
    if (watched != window_) {
        // A text field under the pointer would take dropped files as text:
        // files dropped anywhere in the area are the area's (which may be a
        // part of its window, not the whole).
        auto* w = qobject_cast<QWidget*>(watched);
        if (!dragging || !w || !window_ || !window_->isAncestorOf(w) ||
            !static_cast<QDropEvent*>(event)->mimeData()->hasUrls())
            return QObject::eventFilter(watched, event);
        auto* e = static_cast<QDropEvent*>(event);
        const QPointF at = QPointF(w->mapTo(window_, e->position().toPoint()));
        if (!dropTarget(at)) {
            e->ignore();
            return true;
        }
        e->acceptProposedAction();
        if (type == QEvent::Drop) dropUrls(e->mimeData()->urls());
        return true;
    }
    switch (type) {
    case QEvent::Show:
    case QEvent::WindowActivate:
        // The window came up or was given the focus (a click on it, a start
        // that brings it forward) while a modal window waits over it: that
        // one goes on top and takes the focus.
        if (modalOver(window_)) {
            QPointer<QWidget> window = window_;
            QMetaObject::invokeMethod(this, [window] {
                if (window) bringForward(modalOver(window));
            }, Qt::QueuedConnection);
        }
        if (type == QEvent::Show) layoutOverlays();
        break;
    case QEvent::Resize:
    case QEvent::LayoutRequest:
        layoutOverlays();
        break;
    case QEvent::DragEnter:
    case QEvent::DragMove: {
        auto* e = static_cast<QDragMoveEvent*>(event);
        if (e->mimeData()->hasUrls() && dropTarget(e->position()))
            e->acceptProposedAction();
        else
            e->ignore();
        return true;
    }
    case QEvent::Drop: {
        auto* e = static_cast<QDropEvent*>(event);
        if (!e->mimeData()->hasUrls() || !dropTarget(e->position())) {
            e->ignore();
            return true;
        }
        // Accepted before anything is opened; each file or folder is one add,
        // in the order of the drop, and anything that is not a local file is
        // passed over.
        e->acceptProposedAction();
        dropUrls(e->mimeData()->urls());
        return true;
    }
    default: break;
    }
    return QObject::eventFilter(watched, event);
}

void SheetPresenter::dropUrls(const QList<QUrl>& urls) {
    for (const QUrl& u : urls) {
        if (!u.isLocalFile()) continue;
        const QString path = u.toLocalFile();
        if (path.isEmpty()) continue;
        if (addDropped) addDropped(fs::path(path.toStdString()));
    }
}

}  // namespace derodedo::ui
