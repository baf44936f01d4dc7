#include "settings/SettingsWindow.h"

#include "platform/DebugLog.h"
#include "platform/UserDefaults.h"
#include "settings/Panes.h"
#include "settings/KeyWatch.h"
#include "settings/SettingsKit.h"
#include "ui/kit/Symbols.h"
#include "ui/kit/WindowPlace.h"
#include "ui/legal/LegalSheets.h"
#include "ui/legal/PrivacyPane.h"
#include "ui/theme/Chrome.h"
#include "ui/theme/ControlStyles.h"
#include "ui/theme/TextStyles.h"
#include "ui/theme/ThemeStore.h"

#include <QAbstractButton>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QBoxLayout>
#include <QButtonGroup>
#include <QCloseEvent>
#include <QEvent>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QScreen>
#include <QShortcut>
#include <QStackedWidget>
#include <QTextEdit>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>

#include <algorithm>
#include <cmath>

namespace derodedo::settings {

// ---------------------------------------------------------------- height

namespace {

constexpr double capBase = 640;        // the smallest cap
constexpr double capCeiling = 900;     // the largest cap
constexpr double screenMargin = 150;   // left free on the screen
constexpr double capWithoutScreen = 650;

// The content's height at the width it is given.
int contentHeight(const QWidget* content, int width) {
    if (content->hasHeightForWidth()) return std::max(content->heightForWidth(width), content->minimumHeight());
    return std::max(content->sizeHint().height(), content->minimumHeight());
}

}  // namespace

double settingsPaneCap(std::optional<double> visibleHeight) {
    if (!visibleHeight) return capWithoutScreen;
    return std::clamp(*visibleHeight - screenMargin, capBase, capCeiling);
}

bool PaneHeight::report(double measured) {
    if (std::abs(measured - natural_) <= threshold) return false;
    natural_ = measured;
    return true;
}

double PaneHeight::height(double cap) const { return natural_ <= 0 ? unmeasured : std::min(cap, natural_); }

CappedPane::CappedPane(QWidget* pane, std::function<double()> cap, QWidget* parent)
    : QScrollArea(parent), cap_(std::move(cap)) {
    setObjectName("CappedPane");
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setWidgetResizable(true);
    setWidget(pane);
    // The scroll area shows the window's panel through it.
    viewport()->setAutoFillBackground(false);
    pane->setAutoFillBackground(false);
    pane->installEventFilter(this);
    setFixedHeight(static_cast<int>(PaneHeight::unmeasured));
    measureSoon();
}

void CappedPane::measureSoon() {
    if (measureQueued_) return;
    measureQueued_ = true;
    QTimer::singleShot(0, this, [this] {
        measureQueued_ = false;
        measureNow();
    });
}

void CappedPane::measureNow() {
    if (!widget()) return;
    height_.report(contentHeight(widget(), viewport()->width()));
    apply();
}

void CappedPane::apply() {
    const double cap = cap_ ? cap_() : capWithoutScreen;
    setVerticalScrollBarPolicy(height_.scrollsAlways(cap) ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAsNeeded);
    const int h = static_cast<int>(std::lround(height_.height(cap)));
    if (h == height() && h == minimumHeight()) return;
    setFixedHeight(h);
    Q_EMIT heightChanged();
}

bool CappedPane::eventFilter(QObject* watched, QEvent* event) {
    if (watched == widget() && event->type() == QEvent::LayoutRequest) measureSoon();
    return QScrollArea::eventFilter(watched, event);
}

bool CappedPane::viewportEvent(QEvent* event) {
    // The pane's own size hint changed (its layout's changes reach the pane).
    if (event->type() == QEvent::LayoutRequest) measureSoon();
    return QScrollArea::viewportEvent(event);
}

void CappedPane::resizeEvent(QResizeEvent* event) {
    QScrollArea::resizeEvent(event);
    // A new width (the scroll bar came or went) wraps the text anew.
    measureSoon();
}

// ---------------------------------------------------------------- tabs

namespace {

QWidget* makePrivacyPane(const std::shared_ptr<AppState>& state, QWidget* parent) {
    return new ui::PrivacyPane(state, parent);
}

// A tab of the row: its symbol over its label, checked while its pane shows.
class TabButton final : public QAbstractButton {
public:
    TabButton(const SettingsTab& tab, int* keyDepth, QWidget* parent)
        : QAbstractButton(parent), symbol_(QString::fromLatin1(tab.symbol)), keyDepth_(keyDepth) {
        setObjectName(QStringLiteral("tab-") + QString::fromLatin1(tab.tag));
        setText(shown(tab.label));
        setCheckable(true);
        setFocusPolicy(Qt::TabFocus);
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    }

    QSize sizeHint() const override {
        const QFontMetrics fm(textFont(TextStyle::subheadline));
        return {std::max(58, fm.horizontalAdvance(text()) + 16), pad + symbolSize + gap + fm.height() + pad};
    }

protected:
    // The row tells the tab change made by a key from one made otherwise.
    bool event(QEvent* e) override {
        const bool key = e->type() == QEvent::KeyPress || e->type() == QEvent::KeyRelease;
        if (key) ++*keyDepth_;
        const bool done = QAbstractButton::event(e);
        if (key) --*keyDepth_;
        return done;
    }

    void paintEvent(QPaintEvent*) override {
        const Palette pal = paletteOf(this);
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF box = QRectF(rect()).adjusted(2, 2, -2, -2);
        if (isChecked() || isDown()) {
            QColor fill = pal.text;
            fill.setAlphaF(isDown() && !isChecked() ? 0.08f : 0.14f);
            p.setPen(Qt::NoPen);
            p.setBrush(fill);
            p.drawRoundedRect(box, 6, 6);
        }
        const QColor ink = isChecked() ? pal.text : pal.secondary;
        const QPixmap symbol = ui::symbolPixmap(symbol_, QSizeF(symbolSize, symbolSize), ink, devicePixelRatioF());
        if (!symbol.isNull()) p.drawPixmap(QPointF((width() - symbolSize) / 2.0, pad), symbol);
        p.setFont(textFont(TextStyle::subheadline));
        p.setPen(ink);
        p.drawText(QRectF(0, pad + symbolSize + gap, width(), height() - (pad + symbolSize + gap)),
                   Qt::AlignHCenter | Qt::AlignTop, text());
        if (hasFocus()) drawFocusRing(p, box.adjusted(2, 2, -2, -2), pal);
    }

private:
    static constexpr int pad = 6, symbolSize = 20, gap = 3;
    QString symbol_;
    int* keyDepth_;
};

QPointer<SettingsWindow>& theWindow() {
    static QPointer<SettingsWindow> window;
    return window;
}

// The editor of a text field being edited keeps the focus.
bool editsText(const QWidget* w) {
    if (auto* e = qobject_cast<const QLineEdit*>(w)) return !e->isReadOnly();
    if (auto* e = qobject_cast<const QTextEdit*>(w)) return !e->isReadOnly();
    if (auto* e = qobject_cast<const QPlainTextEdit*>(w)) return !e->isReadOnly();
    if (auto* e = qobject_cast<const QAbstractSpinBox*>(w)) return !e->isReadOnly();
    return false;
}

}  // namespace

const std::array<SettingsTab, 10>& SettingsWindow::tabs() {
    // Symbols this application draws itself (resources/icons), so every tab
    // has one whatever the desktop's icon theme: the window for General, a
    // copy for Export, the turning arrow for Updates, a folder for Storage,
    // a control for Panels and the information mark for Stats.
    static const std::array<SettingsTab, 10> table{{
        {"General", "macwindow", "general", true, &makeGeneralPane},
        {"Detect", "sparkle.magnifyingglass", "detect", true, &makeDetectPane},
        {"Editing", "paintbrush.pointed.fill", "editing", true, &makeEditingPane},
        {"Export", "square.on.square.dashed", "export", true, &makeExportPane},
        {"Updates", "clock.arrow.circlepath", "updates", true, &makeUpdatesPane},
        {"Storage", "folder", "storage", true, &makeStoragePane},
        {"Panels", "level", "panels", true, &makePanelsPane},
        {"Contribute", "graduationcap", "contribute", true, &makeContributePane},
        {"Privacy", "hand.raised", "privacy", true, &makePrivacyPane},
        {"Stats", "info.circle", "stats", false, &makeStatsPane},
    }};
    return table;
}

int SettingsWindow::indexOf(const QString& tag) {
    const auto& t = tabs();
    for (std::size_t i = 0; i < t.size(); ++i)
        if (tag == QLatin1String(t[i].tag)) return static_cast<int>(i);
    return -1;
}

// ---------------------------------------------------------------- window

SettingsWindow::SettingsWindow(std::shared_ptr<AppState> state, QWidget* parent)
    : QWidget(parent, Qt::Window), s_(std::move(state)) {
    setObjectName("SettingsWindow");
    setAttribute(Qt::WA_DeleteOnClose);
    derodedoChrome(this, true);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* content = new QWidget(this);
    outer->addWidget(content);
    // Controls take a neutral grey where Qt would take the accent; a child
    // keeps it when the chrome repaints the window for a new palette.
    neutralControlTint(content);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    tabRow_ = new QWidget(content);
    tabRow_->setObjectName("settingsTabs");
    auto* row = new QHBoxLayout(tabRow_);
    row->setContentsMargins(8, 6, 8, 6);
    row->setSpacing(2);
    row->addStretch(1);
    group_ = new QButtonGroup(this);
    group_->setExclusive(true);
    for (std::size_t i = 0; i < tabs().size(); ++i) {
        auto* b = new TabButton(tabs()[i], &keyDepth_, tabRow_);
        group_->addButton(b, static_cast<int>(i));
        row->addWidget(b);
        const QString tag = QString::fromLatin1(tabs()[i].tag);
        connect(b, &QAbstractButton::clicked, this, [this, tag] { chooseTab(tag); });
    }
    row->addStretch(1);
    column->addWidget(tabRow_);
    rule_ = ui::divider(content);
    column->addWidget(rule_);

    stack_ = new QStackedWidget(content);
    for (std::size_t i = 0; i < tabs().size(); ++i) {
        auto* page = new QWidget(stack_);
        auto* l = new QVBoxLayout(page);
        l->setContentsMargins(0, 0, 0, 0);
        stack_->addWidget(page);
    }
    column->addWidget(stack_);
    setFixedWidth(fixedWidth);

    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    escape->setContext(Qt::WindowShortcut);
    connect(escape, &QShortcut::activated, this, &QWidget::close);

    // Whoever stores a tab turns the window to it, on the next turn (the
    // store may be written off the main thread). A call posted to the window
    // is dropped if the window goes first.
    keys_ = std::make_unique<KeyWatch>(s_->settings().store(), std::vector<std::string>{tabKey}, this,
                                       [this] { followStoredTab(); });

    tallest_ = tallestPane();
    const int first = indexOf(storedTab());
    showTab(first < 0 ? 0 : first);
}

int SettingsWindow::tallestPane() {
    // Every pane is measured once, in its own page so that it takes the
    // window's look, and goes again: the tab shown makes its own.
    int tallest = 0;
    for (std::size_t i = 0; i < tabs().size(); ++i) {
        QWidget* pane = tabs()[i].make(s_, stack_->widget(static_cast<int>(i)));
        pane->ensurePolished();
        if (pane->layout()) pane->layout()->activate();
        tallest = std::max(tallest, contentHeight(pane, fixedWidth));
        delete pane;
    }
    return tallest;
}

SettingsWindow::~SettingsWindow() {
    if (theWindow() == this) theWindow() = nullptr;
}

SettingsWindow* SettingsWindow::instance() { return theWindow().data(); }

SettingsWindow* SettingsWindow::open(const std::shared_ptr<AppState>& state) {
    auto& w = theWindow();
    if (!w) w = new SettingsWindow(state);
    // Opening (not bringing forward) places it over the middle of the main
    // window: a window manager's own choice puts it on the filmstrip.
    if (!w->isVisible()) {
        w->centreOverMainWindow();
        // Once more when the pane has its measured height.
        w->centreWhenMeasured_ = true;
    }
    w->show();
    w->raise();
    w->activateWindow();
    return w;
}

std::function<bool()> SettingsWindow::opener(const std::shared_ptr<AppState>& state) {
    return [weak = std::weak_ptr<AppState>(state)] {
        auto s = weak.lock();
        if (!s) return false;
        open(s);
        return true;
    };
}

void SettingsWindow::install(const std::shared_ptr<AppState>&) {
    static bool installed = false;
    if (installed || !qApp) return;
    installed = true;
    // Left open at quit, the window would keep the state alive past it.
    QObject::connect(qApp, &QCoreApplication::aboutToQuit, qApp, [] { delete theWindow().data(); });
}

QString SettingsWindow::title(const char* tabLabel) { return shown("Settings") + " \u2014 " + shown(tabLabel); }

void SettingsWindow::centreOverMainWindow() { ui::centreOverMainWindow(*this); }

QString SettingsWindow::tab() const {
    return current_ < 0 ? QString() : QString::fromLatin1(tabs()[static_cast<std::size_t>(current_)].tag);
}

QAbstractButton* SettingsWindow::tabButton(const QString& tag) const {
    const int i = indexOf(tag);
    return i < 0 ? nullptr : group_->button(i);
}

QString SettingsWindow::storedTab() const {
    const auto stored = s_->settings().store().text(tabKey);
    return stored ? QString::fromStdString(*stored) : QStringLiteral("general");
}

void SettingsWindow::chooseTab(const QString& tag) {
    const int i = indexOf(tag);
    if (i < 0) return;
    s_->settings().store().set(tabKey, tag.toStdString());
    if (i == current_) return;
    showTab(i);
    dropToolbarFocus();
}

void SettingsWindow::followStoredTab() {
    // A tab this window does not have opens General; the stored value stays.
    int i = indexOf(storedTab());
    if (i < 0) i = 0;
    if (i == current_) return;
    showTab(i);
    dropToolbarFocus();
}

void SettingsWindow::showTab(int index) {
    if (index == current_ && pane_) return;
    const SettingsTab& t = tabs()[static_cast<std::size_t>(index)];
    // The pane of the tab left goes; the one shown is new.
    delete capped_.data();
    delete pane_.data();
    current_ = index;
    QWidget* page = stack_->widget(index);
    // Made inside the window, so its texts take the window's palette at once
    // (a hidden row would not take it up until the theme changed).
    QWidget* pane = t.make(s_, page);
    pane_ = pane;
    if (t.capped) {
        auto* capped = new CappedPane(pane, [this] { return settingsPaneCap(visibleHeight()); }, page);
        capped_ = capped;
        connect(capped, &CappedPane::heightChanged, this, [this] { relayout(); });
        static_cast<QBoxLayout*>(page->layout())->addWidget(capped, 0, Qt::AlignTop);
    } else {
        // This pane sizes itself: the window follows its layout.
        pane->installEventFilter(this);
        static_cast<QBoxLayout*>(page->layout())->addWidget(pane, 0, Qt::AlignTop);
    }
    stack_->setCurrentIndex(index);
    group_->button(index)->setChecked(true);
    setWindowTitle(title(t.label));
    relayout();
}

void SettingsWindow::relayout() {
    int shown = 0;
    if (capped_) shown = capped_->height();
    else if (pane_) shown = contentHeight(pane_, fixedWidth);
    // One height for every tab, the tallest pane's within the cap, so the
    // window does not jump as the tabs are gone through; a pane that grew
    // since it was measured raises it for the rest of the window's life.
    if (!capped_ || capped_->paneHeight().natural() > 0)
        tallest_ = std::max(tallest_, capped_ ? static_cast<int>(std::lround(capped_->paneHeight().natural())) : shown);
    const int cap = static_cast<int>(std::lround(settingsPaneCap(visibleHeight())));
    const int pageHeight = std::max(shown, std::min(tallest_, cap));
    stack_->setFixedHeight(pageHeight);
    setFixedHeight(tabRow_->sizeHint().height() + rule_->sizeHint().height() + pageHeight);
    if (centreWhenMeasured_ && (!capped_ || capped_->paneHeight().natural() > 0)) {
        centreWhenMeasured_ = false;
        centreOverMainWindow();
    }
}

bool SettingsWindow::eventFilter(QObject* watched, QEvent* event) {
    if (watched == pane_ && !capped_ && event->type() == QEvent::LayoutRequest)
        QTimer::singleShot(0, this, [this] { relayout(); });
    return QWidget::eventFilter(watched, event);
}

std::optional<double> SettingsWindow::visibleHeight() const {
    QScreen* screen = windowHandle() ? windowHandle()->screen() : nullptr;
    if (!screen) screen = QGuiApplication::primaryScreen();
    if (!screen) return std::nullopt;
    return screen->availableGeometry().height();
}

void SettingsWindow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (!screenWatched_ && windowHandle()) {
        screenWatched_ = true;
        // Another screen, another cap.
        connect(windowHandle(), &QWindow::screenChanged, this, [this] {
            if (capped_) capped_->measureNow();
        });
    }
    dropToolbarFocus();
    // The window manager activates the window after it shows, and Qt then
    // focuses the first tab: that focus goes too.
    dropOnActivation_ = true;
}

void SettingsWindow::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::ActivationChange && isActiveWindow() && dropOnActivation_) {
        dropOnActivation_ = false;
        dropToolbarFocus();
    }
}

void SettingsWindow::closeEvent(QCloseEvent* event) {
    // Opening again while this one waits to be deleted makes a new one.
    if (theWindow() == this) theWindow() = nullptr;
    QWidget::closeEvent(event);
}

void SettingsWindow::dropToolbarFocus() {
    // Moving between tabs with the keyboard leaves the focus where it is.
    if (keyDepth_ > 0) return;
    const std::string tag = tab().toStdString();
    QTimer::singleShot(0, qApp, [tag] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (!w->isVisible() || !w->objectName().contains(QLatin1String("Settings"))) continue;
            QWidget* focus = w->focusWidget();
            if (editsText(focus)) return;
            dlog("settings: tab " + tag + " drops the focus of " + (focus ? focus->metaObject()->className() : "nothing"));
            if (focus) focus->clearFocus();
            return;
        }
    });
}

}  // namespace derodedo::settings
