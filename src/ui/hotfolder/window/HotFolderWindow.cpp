#include "ui/hotfolder/window/HotFolderWindow.h"

#include "platform/DebugLog.h"
#include "platform/UserDefaults.h"
#include "ui/hotfolder/HotFolderConfirm.h"
#include "ui/hotfolder/HotFolderModeChip.h"
#include "ui/hotfolder/window/FramePane.h"
#include "ui/hotfolder/window/ListsColumn.h"
#include "ui/hotfolder/window/SetupColumn.h"
#include "ui/hotfolder/window/WatchFoldersSheet.h"
#include "ui/hotfolder/window/WindowParts.h"
#include "ui/hotfolder/window/WindowTexts.h"
#include "ui/inspector/HotFolderSection.h"
#include "ui/inspector/InspectorWidgets.h"
#include "ui/kit/Symbols.h"
#include "ui/kit/Tip.h"
#include "ui/kit/Translate.h"
#include "ui/kit/WindowPlace.h"
#include "ui/theme/Chrome.h"
#include "ui/theme/ControlStyles.h"
#include "ui/theme/TextStyles.h"
#include "ui/theme/ThemeStore.h"

#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>

#include <cmath>

namespace derodedo::ui {

namespace {

const QColor systemGreen(52, 199, 89), systemYellow(255, 204, 0), systemOrange(255, 149, 0),
    systemRed(255, 59, 48), systemGrey(142, 142, 147);

QPointer<HotFolderWindow>& theWindow() {
    static QPointer<HotFolderWindow> w;
    return w;
}

void setColour(QLabel* l, const QColor& c) {
    QPalette p = l->palette();
    if (p.color(QPalette::WindowText) == c) return;
    p.setColor(QPalette::WindowText, c);
    l->setPalette(p);
}

QFont boldTitle2() {
    QFont f = textFont(TextStyle::title2);
    f.setBold(true);
    return f;
}

}  // namespace

namespace hotwindow {

Counter::Counter(const char* text, std::optional<QColor> colour, QWidget* parent)
    : QWidget(parent), colour_(std::move(colour)) {
    auto* v = new QVBoxLayout(this);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(1);
    number = new QLabel(this);
    QFont f = boldTitle2();
    number->setFont(f);
    number->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    caption = new QLabel(localized(text), this);
    QFont c = textFont(TextStyle::caption2);
    c.setLetterSpacing(QFont::AbsoluteSpacing, 0.8);
    setTextStyle(caption, TextStyle::caption2, TextTone::dim);
    caption->setFont(c);
    caption->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    v->addWidget(number, 0, Qt::AlignRight);
    v->addWidget(caption, 0, Qt::AlignRight);
    set(0);
}

QColor Counter::numberColour() const { return number->palette().color(QPalette::WindowText); }

void Counter::set(int count) {
    const QString t = withNumber("%lld", count);
    if (number->text() != t) number->setText(t);
    const Palette pal = paletteOf(this);
    setColour(number, count < 1 ? pal.mark : colour_.value_or(pal.text));
}

StatusDot::StatusDot(QWidget* parent) : QWidget(parent) { setFixedSize(10, 10); }

void StatusDot::set(QColor c) {
    if (c == colour_) return;
    colour_ = c;
    update();
}

void StatusDot::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(colour_);
    p.drawEllipse(QRectF(rect()));
}

}  // namespace hotwindow

HotFolderWindow::HotFolderWindow(std::shared_ptr<AppState> state, QWidget* parent)
    : QWidget(parent, Qt::Window), s_(std::move(state)), hot_(s_->hotFolder) {
    setObjectName("HotFolderWindow");
    setWindowTitle(localized("Hot Folder"));
    setAttribute(Qt::WA_DeleteOnClose);
    setMinimumSize(minWidth, minHeight);
    resize(defaultWidth, defaultHeight);
    derodedoChrome(this, true);
    const Palette pal = paletteOf(this);

    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);

    // 1. The overwrite bar.
    overwriteBar = new QWidget(this);
    overwriteBar->setAutoFillBackground(true);
    {
        QPalette p = overwriteBar->palette();
        p.setColor(QPalette::Window, pal.accent);
        p.setColor(QPalette::WindowText, pal.onAccent);
        overwriteBar->setPalette(p);
        auto* h = new QHBoxLayout(overwriteBar);
        h->setContentsMargins(18, 8, 18, 8);
        h->setSpacing(12);
        auto* loud = new QLabel(localized("OVERWRITING ORIGINALS"), overwriteBar);
        QFont f = textFont(TextStyle::callout);
        f.setBold(true);
        f.setLetterSpacing(QFont::AbsoluteSpacing, 1);
        loud->setFont(f);
        auto* says = new QLabel(
            localized("Each repaired picture is written over the scan it came from. There is no copy."), overwriteBar);
        says->setFont(textFont(TextStyle::callout));
        for (auto* l : {loud, says}) setColour(l, pal.onAccent);
        h->addWidget(loud);
        h->addWidget(says);
        h->addStretch(1);
    }
    root->addWidget(overwriteBar);

    // 2. The status bar.
    auto* bar = new QWidget(this);
    {
        auto* h = new QHBoxLayout(bar);
        h->setContentsMargins(18, 12, 18, 12);
        h->setSpacing(22);
        dot = new hotwindow::StatusDot(bar);
        h->addWidget(dot, 0, Qt::AlignVCenter);
        auto* block = new QWidget(bar);
        auto* v = new QVBoxLayout(block);
        v->setContentsMargins(0, 0, 0, 0);
        v->setSpacing(2);
        auto* top = new QHBoxLayout;
        top->setSpacing(8);
        statusWord = new QLabel(block);
        setTextStyle(statusWord, TextStyle::title2);
        statusWord->setFont(boldTitle2());
        top->addWidget(statusWord);
        modeChip = new HotFolderModeChip(hot_, false, block);
        top->addWidget(modeChip, 0, Qt::AlignVCenter);
        top->addStretch(1);
        v->addLayout(top);
        folderLine = new ElidedLabel(Qt::ElideMiddle, block);
        setTextStyle(folderLine, TextStyle::callout, TextTone::dim);
        folderLine->setFont(hotwindow::monoCallout());
        v->addWidget(folderLine);
        waitingLine = new QLabel(block);
        setTextStyle(waitingLine, TextStyle::callout);
        v->addWidget(waitingLine);
        block->setMinimumWidth(120);
        h->addWidget(block, 1);
        done = new hotwindow::Counter("DONE", std::nullopt, bar);
        toReview = new hotwindow::Counter("TO REVIEW", systemOrange, bar);
        withSkipped = new hotwindow::Counter("WITH SKIPPED REPAIRS", systemYellow, bar);
        failed = new hotwindow::Counter("FAILED", systemRed, bar);
        for (auto* c : {done, toReview, withSkipped, failed}) h->addWidget(c, 0, Qt::AlignVCenter);
        pauseResume = new QPushButton(bar);
        pauseResume->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        QObject::connect(pauseResume, &QPushButton::clicked, this, [this] {
            if (hot_->isPaused.get())
                hot_->resume();
            else
                hot_->pause();
        });
        h->addWidget(pauseResume, 0, Qt::AlignVCenter);
        startStop = new QPushButton(bar);
        setButtonVoice(startStop, ButtonVoice::primary);
        startStop->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        QObject::connect(startStop, &QPushButton::clicked, this,
                         [this] { HotFolderConfirm::toggleWatching(hot_, s_->alerts()); });
        h->addWidget(startStop, 0, Qt::AlignVCenter);
    }
    root->addWidget(bar);
    root->addWidget(hotwindow::divider(this));

    // 4. The main row.
    auto* main = new QWidget(this);
    auto* row = new QHBoxLayout(main);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    setup = new SetupColumn(s_, main);
    row->addWidget(setup);
    setup->onChooseFolders = [this] {
        if (foldersSheet) return;
        foldersSheet = new WatchFoldersSheet(hot_, this);
        foldersSheet->setAttribute(Qt::WA_DeleteOnClose);
        foldersSheet->open();
    };
    row->addWidget(hotwindow::divider(main, true));
    picture = new FramePane(s_, main);
    row->addWidget(picture, 1);
    row->addWidget(hotwindow::divider(main, true));
    lists = new ListsColumn(s_, main);
    row->addWidget(lists);
    lists->onSelectionChanged = [this] {
        // A row that cannot show the current view moves to one it can.
        picture->setViewing(hotwindow::viewingFor(lists->selectedRow(), picture->viewing()));
        followSelection();
    };
    lists->onSkipChanged = [this] { followSelection(); };
    lists->onShowRepaired = [this] {
        if (picture->viewing() != hotwindow::Viewing::marks) picture->setViewing(hotwindow::Viewing::repaired);
    };
    picture->onShowLatest = [this] { lists->setSelection({}); };
    onRemoveSelected = [this] { lists->removeSelected(); };
    root->addWidget(main, 1);

    sub_ = hot_->observe([this] { refresh(); });
    refresh();
}

HotFolderWindow::~HotFolderWindow() = default;

void HotFolderWindow::keyPressEvent(QKeyEvent* e) {
    if (e->key() == Qt::Key_Escape && e->modifiers() == Qt::NoModifier) {
        e->accept();
        close();
        return;
    }
    QWidget::keyPressEvent(e);
}

HotFolderWindow* HotFolderWindow::instance() { return theWindow().data(); }

HotFolderWindow* HotFolderWindow::open(const std::shared_ptr<AppState>& state) {
    auto& w = theWindow();
    if (!w) w = new HotFolderWindow(state);
    // Opening (not bringing forward) places it over the main window: the
    // window manager's own choice is the screen's corner.
    if (!w->isVisible()) ui::centreOverMainWindow(*w);
    w->show();
    w->raise();
    w->activateWindow();
    return w;
}

void HotFolderWindow::install(const std::shared_ptr<AppState>& state) {
    std::weak_ptr<AppState> weak = state;
    HotFolderSection::openWindow() = [weak] {
        if (auto s = weak.lock()) open(s);
    };
    state->ui().hotFolderKeyDown = &HotFolderWindow::keyDown;
}

KeyAnswer HotFolderWindow::keyDown(const KeyEvent& e) {
    switch (hotwindow::keyVerdict(e)) {
        case hotwindow::KeyVerdict::pass: return KeyAnswer::pass;
        case hotwindow::KeyVerdict::consume: return KeyAnswer::consume;
        case hotwindow::KeyVerdict::removeSelected:
            mainloop::post([] {
                if (auto* w = instance(); w && w->onRemoveSelected) w->onRemoveSelected();
            });
            return KeyAnswer::consume;
    }
    return KeyAnswer::pass;
}

void HotFolderWindow::refresh() {
    auto& hot = *hot_;
    const bool running = hot.isRunning.get(), paused = hot.isPaused.get();
    if (overwriteBar->isVisibleTo(this) != hot.overwriteOriginals.get())
        overwriteBar->setVisible(hot.overwriteOriginals.get());
    const auto state = hotwindow::watchState(running, paused);
    QColor dotColour = state == hotwindow::WatchState::watching ? systemGreen
                       : state == hotwindow::WatchState::paused ? systemYellow
                                                                : systemGrey;
    if (state == hotwindow::WatchState::notWatching) dotColour.setAlphaF(0.6);
    dot->set(dotColour);
    statusWord->setText(hotwindow::statusWord(state));
    folderLine->setFullText(
        hotwindow::folderLine(hot.inputFolder.get(), hot.outputFolder.get(), hot.overwriteOriginals.get()));
    const auto waiting = running ? hotwindow::waitingLine(hot.waitingCount.get(), hot.secondsLeft.get()) : std::nullopt;
    waitingLine->setVisible(waiting.has_value());
    if (waiting) waitingLine->setText(*waiting);
    done->set(hot.processedCount.get());
    toReview->set(static_cast<int>(hot.flaggedFiles->size()));
    withSkipped->set(static_cast<int>(hot.lookFiles->size()));
    failed->set(static_cast<int>(hot.failedFiles->size()));

    pauseResume->setVisible(running);
    if (running) {
        pauseResume->setText(localized(paused ? "Resume" : "Pause"));
        pauseResume->setIcon(symbolIcon(paused ? "play.circle" : "pause.circle"));
        tip(pauseResume, paused ? "Start taking new scans from In again"
                                : "Stop taking new scans from In for now. An image already being repaired finishes; "
                                  "nothing new starts until you resume.");
    }
    startStop->setText(localized(running ? "Stop Watching" : "Start Watching"));
    startStop->setIcon(symbolIcon(running ? "stop.circle" : "play.circle"));
    startStop->setEnabled(hot.inputFolder->has_value() && hot.outputFolder->has_value());
    setup->refresh();
    lists->refresh();
    followSelection();
}

void HotFolderWindow::followSelection() { picture->setRow(lists->selectedRow(), lists->skipIndex()); }

void HotFolderWindow::showEvent(QShowEvent* e) {
    QWidget::showEvent(e);
    QTimer::singleShot(0, this, [this] { measure(); });
}

void HotFolderWindow::resizeEvent(QResizeEvent* e) {
    QWidget::resizeEvent(e);
    QTimer::singleShot(0, this, [this] { measure(); });
}

void HotFolderWindow::measure() {
    const int h = setup->setupHeight(), room = setup->setupRoom();
    if (h == setupHeight_ && room == setupRoom_) return;
    setupHeight_ = h;
    setupRoom_ = room;
    fitOnce();
}

void HotFolderWindow::fitOnce() {
    auto& defaults = UserDefaults::standard();
    if (defaults.boolean("hotWindowFitted2")) return;
    if (setupHeight_ <= 0 || setupRoom_ <= 0) return;
    defaults.set("hotWindowFitted2", true);
    const double shortfall = setupHeight_ - setupRoom_;
    dlog("hotwindow: settings column " + std::to_string(setupHeight_) + " pt, room " + std::to_string(setupRoom_) +
         " pt, short " + std::to_string(static_cast<long long>(shortfall)));
    if (shortfall <= 1) return;
    QPointer<HotFolderWindow> self(this);
    QTimer::singleShot(0, this, [self, shortfall] {
        if (!self) return;
        QScreen* screen = self->screen() ? self->screen() : QGuiApplication::primaryScreen();
        if (!screen) return;
        const QRect avail = screen->availableGeometry();
        const QRect frame = self->frameGeometry();
        const double grow = hotwindow::growth(shortfall, avail.height(), frame.height());
        dlog("hotwindow: grown " + std::to_string(static_cast<long long>(grow)) + " pt to " +
             std::to_string(static_cast<long long>(std::max(grow, 0.0) + frame.height())) + " (screen allows " +
             std::to_string(avail.height()) + ")");
        if (grow <= 0) return;
        const int g = static_cast<int>(std::floor(grow));
        if (QGuiApplication::platformName() == QLatin1String("wayland")) {
            // The compositor places windows; only the size is ours.
            self->resize(self->width(), self->height() + g);
            return;
        }
        const QRect to = hotwindow::grownFrame(frame, avail, g);
        const QRect inner = self->geometry();
        self->setGeometry(inner.x(), inner.y() + (to.top() - frame.top()), inner.width(), inner.height() + g);
    });
}

}  // namespace derodedo::ui
