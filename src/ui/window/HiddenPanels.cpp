/*
 * Shows edge tabs while the panels are hidden and opens a temporary panel from them. refresh()
 * reads the app state and decides whether tabs, panel and notice may show. Enter and Leave events
 * come through eventFilter() to tabHover() and panelHover(), which start delayed calls to open()
 * and close(). An open panel also keeps pollPeek() and pollCheck() calling each other until it
 * closes or another replaces it. Panel widgets are built afresh for each opening, and panelRest()
 * is the one source of the open panel's resting place.
 */
#include "ui/window/HiddenPanels.h"

#include "app/state/AppState.h"
#include "platform/DebugLog.h"
#include "platform/MainLoop.h"
#include "ui/inspector/InspectorView.h"
#include "ui/kit/Display.h"
#include "ui/kit/Symbols.h"
#include "ui/theme/ControlStyles.h"
#include "ui/theme/TextStyles.h"
#include "ui/theme/ThemeStore.h"
#include "ui/window/FilmstripView.h"
#include "ui/window/WindowParts.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QBoxLayout>
#include <QCursor>
#include <QEvent>
#include <QGraphicsDropShadowEffect>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QPropertyAnimation>
#include <QTextEdit>

#include <algorithm>
#include <cmath>

namespace derodedo::ui {

namespace {

// The tab is the hover target and the mark is what gets painted, centred in it: (120 - 56) / 2
// leaves 32 free at each end, and (10 - 4) / 2 leaves 3 on each side.
constexpr int kTabLong = 120, kTabThick = 10;
constexpr int kMarkLong = 56, kMarkThick = 4;

bool side(PeekEdge e) { return e == PeekEdge::leading || e == PeekEdge::trailing; }

// Read-only fields do not count, so selecting text in one does not hold a panel open.
bool editingText() {
    QWidget* w = QApplication::focusWidget();
    if (!w) return false;
    if (auto* l = qobject_cast<QLineEdit*>(w)) return !l->isReadOnly();
    if (auto* t = qobject_cast<QTextEdit*>(w)) return !t->isReadOnly();
    if (auto* t = qobject_cast<QPlainTextEdit*>(w)) return !t->isReadOnly();
    // A spin box's inner line edit passes its focus to the box, so the box itself is the focus
    // widget and needs its own test. It counts even when read-only.
    return qobject_cast<QAbstractSpinBox*>(w) != nullptr;
}

// The notice of an out-of-date repair; it takes no clicks.
class StaleNotice final : public QWidget {
public:
    explicit StaleNotice(QWidget* parent) : QWidget(parent) {
        setObjectName("StaleRepairNotice");
        setAttribute(Qt::WA_TransparentForMouseEvents);
        text_ = fixedText("Repair is out of date\u2014\u2318R to update");
        font_ = textFont(TextStyle::caption);
    }
    QSize sizeHint() const override {
        // Padding, icon, gap, text, padding: a text 150 wide gives 188. paintEvent() repeats the
        // same offsets, so a change here has to be made there too.
        const QFontMetrics fm(font_);
        return {10 + 12 + 6 + fm.horizontalAdvance(text_) + 10, 5 + std::max(fm.height(), 12) + 5};
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QColor back = paletteOf(this).panel;
        back.setAlphaF(0.92f);
        QPainterPath capsule;
        capsule.addRoundedRect(QRectF(rect()), height() / 2.0, height() / 2.0);
        p.fillPath(capsule, back);
        const QColor orange(255, 149, 0);
        const QPixmap icon = symbolPixmap("exclamationmark.triangle.fill", QSizeF(12, 12), orange, devicePixelRatioF());
        p.drawPixmap(QPointF(10, (height() - 12) / 2.0), icon);
        p.setFont(font_);
        p.setPen(orange);
        p.drawText(QRect(10 + 12 + 6, 0, width() - 28, height()), Qt::AlignVCenter | Qt::AlignLeft, text_);
    }

private:
    QString text_;
    QFont font_;
};

}  // namespace

PeekTab::PeekTab(PeekEdge edge, QWidget* parent) : QWidget(parent), edge_(edge) {
    setObjectName("PeekTab");
    if (side(edge))
        setFixedSize(kTabThick, kTabLong);
    else
        setFixedSize(kTabLong, kTabThick);
}

void PeekTab::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QColor c = paletteOf(this).secondary;
    // Scales the theme colour's own alpha instead of replacing it: 0.5 becomes 0.35.
    c.setAlphaF(c.alphaF() * 0.7f);
    const QSizeF mark = side(edge_) ? QSizeF(kMarkThick, kMarkLong) : QSizeF(kMarkLong, kMarkThick);
    const QRectF r(QPointF((width() - mark.width()) / 2, (height() - mark.height()) / 2), mark);
    QPainterPath path;
    path.addRoundedRect(r, kMarkThick / 2.0, kMarkThick / 2.0);
    p.fillPath(path, c);
}

HiddenPanels::HiddenPanels(std::shared_ptr<AppState> state, QWidget* host, PeekHooks hooks)
    : QObject(host), state_(std::move(state)), host_(host), hooks_(std::move(hooks)) {
    // Hooks the caller left empty get the real ones here, so the rest of the class calls them
    // without testing for null.
    if (!hooks_.after) hooks_.after = [](double s, std::function<void()> w) { mainloop::postAfter(s, std::move(w)); };
    if (!hooks_.buttonsHeld) hooks_.buttonsHeld = [] { return QGuiApplication::mouseButtons() != Qt::NoButton; };
    if (!hooks_.pointer) hooks_.pointer = [] { return QCursor::pos(); };
    if (!hooks_.typing) hooks_.typing = editingText;
    // All four tabs are made once and only shown or hidden later, so tabs_ holds an entry for each
    // edge even when that edge has no panel.
    for (PeekEdge e : {PeekEdge::top, PeekEdge::leading, PeekEdge::bottom, PeekEdge::trailing}) {
        auto* t = new PeekTab(e, host);
        t->hide();
        t->installEventFilter(this);
        tabs_[e] = t;
    }
    notice_ = new StaleNotice(host);
    notice_->hide();
    host->installEventFilter(this);
    // Taken before the first refresh(), so starting with the panels already hidden is not mistaken
    // for a switch of the mode.
    lastPanelsHidden_ = state_->panelsHidden.get();
    watch_ = state_->observe([this] { refresh(); });
    refresh();
}

HiddenPanels::~HiddenPanels() = default;

PeekTab* HiddenPanels::tab(PeekEdge edge) const {
    auto it = tabs_.find(edge);
    return it == tabs_.end() ? nullptr : it->second;
}

// The work usually captures this, and a posted call cannot be taken back. The QPointer turns null
// when the object is destroyed, so a late call then does nothing.
void HiddenPanels::later(double seconds, std::function<void()> work) {
    QPointer<HiddenPanels> self(this);
    hooks_.after(seconds, [self, work = std::move(work)] {
        if (self) work();
    });
}

void HiddenPanels::refresh() {
    auto& s = *state_;
    if (s.panelsHidden.get() != lastPanelsHidden_) {
        lastPanelsHidden_ = s.panelsHidden.get();
        modeChanged();
    }
    // Grid mode and a running tour step suppress the peeking even with the panels hidden. Losing
    // presence closes the open panel at once, without a slide.
    const bool present = !s.gridMode.get() && s.panelsHidden.get() && !s.tourStep.get();
    if (!present && present_) close(false);
    present_ = present;
    edges_ = peekEdges(s.filmstripPosition.get());
    for (auto& [edge, t] : tabs_) {
        const bool listed = std::find(edges_.tabs.begin(), edges_.tabs.end(), edge) != edges_.tabs.end();
        t->setVisible(present && listed);
    }
    // An open panel of an edge the overlay no longer has goes.
    if (peekEdge_ && std::find(edges_.tabs.begin(), edges_.tabs.end(), *peekEdge_) == edges_.tabs.end()) close(false);
    auto doc = s.current();
    notice_->setVisible(present && doc && doc->repairIsStale());
    // Run on every state change, since a new filmstrip size can alter the open panel's resting
    // place.
    place();
}

// Clearing peekPending_ is enough to stop a waiting open: its timer compares the edge with an
// empty value and returns.
void HiddenPanels::modeChanged() {
    peekPending_.reset();
    close(false);
}

void HiddenPanels::tabHover(PeekEdge edge, bool entered) {
    // Tabs and panel share this counter, so any hover change outdates a waiting open as well as a
    // waiting close. Entering a tab makes it 5, say, and leaving makes it 6; the timer that kept 5
    // then does nothing.
    ++peekToken_;
    if (entered && !hooks_.buttonsHeld()) {
        peekPending_ = edge;
        const auto token = peekToken_;
        later(0.3, [this, token, edge] {
            // The buttons are asked again because a drag may have begun during the 0.3 seconds.
            if (peekToken_ != token || peekPending_ != edge || hooks_.buttonsHeld()) return;
            open(edge);
        });
    } else {
        peekPending_.reset();
    }
}

void HiddenPanels::panelHover(bool entered) {
    ++peekToken_;
    // Coming back within 0.35 seconds keeps the panel: the new token has already outdated the
    // close that the leave started.
    if (entered) return;
    const auto token = peekToken_;
    later(0.35, [this, token] {
        // A close dropped because of typing is not retried here. The poll keeps running and closes
        // the panel after the typing ends, if the pointer is still outside.
        if (peekToken_ != token || hooks_.typing()) return;
        close(true);
    });
}

void HiddenPanels::open(PeekEdge edge) {
    // A tab's timer can fire after grid mode or a tour has begun, as refresh() does not clear the
    // pending edge.
    if (!present_ || !host_) return;
    const bool replacing = peekEdge_.has_value();
    peekEdge_ = edge;
    // Must come before panelRest(), which measures the new panel's size hint.
    buildPanel(edge);
    const QRect rest = panelRest(edge);
    panel_->setGeometry(rest);
    panel_->show();
    panel_->raise();
    // A panel that takes the place of another appears at rest without sliding.
    if (hooks_.slideMs > 0 && !replacing) {
        auto* slide = new QPropertyAnimation(panel_, "pos", panel_);
        slide->setDuration(hooks_.slideMs);
        slide->setEasingCurve(QEasingCurve::OutCubic);
        slide->setStartValue(panelAway(edge));
        slide->setEndValue(rest.topLeft());
        panel_->move(panelAway(edge));
        slide->start(QAbstractAnimation::DeleteWhenStopped);
    }
    trackFrame();
    // The new generation ends the previous panel's poll, so two chains never run for one panel.
    ++peekPollGen_;
    pollPeek(peekPollGen_, 0);
}

void HiddenPanels::close(bool animated) {
    const auto edge = peekEdge_;
    // With no edge set, the next pollCheck() ends its chain.
    peekEdge_.reset();
    peekFrame_ = {};
    if (!panel_) return;
    QPointer<QWidget> leaving = panel_;
    // Let go before the slide, so a new panel can open while this one is still leaving.
    panel_ = nullptr;
    if (animated && hooks_.slideMs > 0 && edge) {
        leaving->removeEventFilter(this);
        // Without a start value the slide begins at the current position, so closing halfway
        // through an opening does not jump.
        auto* slide = new QPropertyAnimation(leaving, "pos", leaving);
        slide->setDuration(hooks_.slideMs);
        slide->setEasingCurve(QEasingCurve::OutCubic);
        slide->setEndValue(panelAway(*edge));
        connect(slide, &QPropertyAnimation::finished, leaving, [leaving] {
            if (leaving) leaving->deleteLater();
        });
        slide->start(QAbstractAnimation::DeleteWhenStopped);
    } else {
        leaving->hide();
        // Deletion waits for the event loop, so a widget whose event is still being handled is not
        // destroyed under it.
        leaving->deleteLater();
    }
}

void HiddenPanels::buildPanel(PeekEdge edge) {
    if (panel_) {
        panel_->hide();
        panel_->deleteLater();
    }
    auto* p = new QWidget(host_);
    p->setObjectName("PeekPanel");
    p->setAutoFillBackground(true);
    QPalette pal = p->palette();
    pal.setColor(QPalette::Window, paletteOf(host_).panel);
    p->setPalette(pal);
    auto* shadow = new QGraphicsDropShadowEffect(p);
    shadow->setColor(QColor(0, 0, 0, 115));
    shadow->setBlurRadius(24);
    shadow->setOffset(0, 0);
    p->setGraphicsEffect(shadow);
    auto* box = new QBoxLayout(side(edge) ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom, p);
    box->setContentsMargins(0, 0, 0, 0);
    box->setSpacing(0);
    // A filmstrip on the trailing edge shares that edge's panel with the inspector; on the other
    // edges the filmstrip stands alone. The hairline goes on the side facing the canvas.
    const bool stripOnRight = edges_.strip == PeekEdge::trailing;
    switch (edge) {
    case PeekEdge::trailing: {
        box->addWidget(new Hairline(Qt::Vertical, p));
        auto* inspector = new InspectorView(state_, steadyClock(), p);
        neutralControlTint(inspector);
        box->addWidget(inspector);
        if (stripOnRight) {
            box->addWidget(new Hairline(Qt::Vertical, p));
            box->addWidget(new FilmstripView(state_, false, p));
        }
        break;
    }
    case PeekEdge::leading:
        box->addWidget(new FilmstripView(state_, false, p));
        box->addWidget(new Hairline(Qt::Vertical, p));
        break;
    case PeekEdge::top:
        box->addWidget(new FilmstripView(state_, true, p));
        box->addWidget(new Hairline(Qt::Horizontal, p));
        break;
    case PeekEdge::bottom:
        box->addWidget(new Hairline(Qt::Horizontal, p));
        box->addWidget(new FilmstripView(state_, true, p));
        break;
    }
    p->installEventFilter(this);
    panel_ = p;
}

QRect HiddenPanels::panelRest(PeekEdge edge) const {
    if (!host_ || !panel_) return {};
    const QSize area = host_->size();
    // The panel's own views decide its thickness; a filmstrip that does
    // not say takes its stored size and some room for the cell's padding.
    QSize hint = panel_->sizeHint();
    // A stored size of 100 gives 124.
    const int strip = static_cast<int>(std::lround(state_->filmstripSize.get())) + 24;
    switch (edge) {
    case PeekEdge::trailing: {
        int w = hint.width() > 0 ? hint.width() : 251;
        // Makes room for inspector, hairline and filmstrip when the filmstrip gives no size hint:
        // with a strip of 124 the width is at least 251 + 1 + 124 = 376, then capped at the host's
        // width.
        if (edges_.strip == PeekEdge::trailing && panel_->findChild<FilmstripView*>() &&
            !panel_->findChild<FilmstripView*>()->sizeHint().isValid())
            w = std::max(w, 251 + 1 + strip);
        w = std::min(w, area.width());
        return {area.width() - w, 0, w, area.height()};
    }
    case PeekEdge::leading: {
        // A hint of 1 or less counts as no answer, and the strip plus one for the hairline is
        // used: 125 for a stored size of 100.
        const int w = std::min(area.width(), hint.width() > 1 ? hint.width() : strip + 1);
        return {0, 0, w, area.height()};
    }
    case PeekEdge::top: {
        const int h = std::min(area.height(), hint.height() > 1 ? hint.height() : strip + 1);
        return {0, 0, area.width(), h};
    }
    case PeekEdge::bottom: {
        const int h = std::min(area.height(), hint.height() > 1 ? hint.height() : strip + 1);
        return {0, area.height() - h, area.width(), h};
    }
    }
    return {};
}

QPoint HiddenPanels::panelAway(PeekEdge edge) const {
    const QRect r = panelRest(edge);
    switch (edge) {
    case PeekEdge::trailing: return {r.x() + r.width(), r.y()};
    case PeekEdge::leading: return {-r.width(), r.y()};
    case PeekEdge::top: return {r.x(), -r.height()};
    case PeekEdge::bottom: return {r.x(), r.y() + r.height()};
    }
    return r.topLeft();
}

// Each raise() puts its widget above the earlier ones, so the open panel ends up over the notice,
// and the notice over the tabs.
void HiddenPanels::place() {
    if (!host_) return;
    const int w = host_->width(), h = host_->height();
    for (auto& [edge, t] : tabs_) {
        switch (edge) {
        case PeekEdge::leading: t->move(0, (h - kTabLong) / 2); break;
        case PeekEdge::trailing: t->move(w - kTabThick, (h - kTabLong) / 2); break;
        case PeekEdge::top: t->move((w - kTabLong) / 2, 0); break;
        case PeekEdge::bottom: t->move((w - kTabLong) / 2, h - kTabThick); break;
        }
        t->raise();
    }
    const QSize n = notice_->sizeHint();
    notice_->setGeometry((w - n.width()) / 2, h - 44 - n.height(), n.width(), n.height());
    notice_->raise();
    if (panel_ && peekEdge_) {
        const QRect rest = panelRest(*peekEdge_);
        panel_->resize(rest.size());
        panel_->move(rest.topLeft());
        panel_->raise();
    }
}

void HiddenPanels::trackFrame() {
    if (!panel_ || !panel_->isVisible()) return;
    QWidget* win = panel_->window();
    // Where the panel will rest, so a slide still running does not count
    // the pointer outside.
    const QRect rest = peekEdge_ ? panelRest(*peekEdge_) : panel_->geometry();
    // Kept in window coordinates, the same ones pollCheck() maps the pointer into.
    peekFrame_ = QRect(host_->mapTo(win, rest.topLeft()), rest.size());
}

// The count of misses in a row travels as an argument, so each chain keeps its own.
void HiddenPanels::pollPeek(std::uint64_t gen, int outside) {
    later(0.2, [this, gen, outside] { pollCheck(gen, outside); });
}

void HiddenPanels::pollCheck(std::uint64_t gen, int outside) {
    if (gen != peekPollGen_ || !peekEdge_) return;
    QWidget* win = host_ ? host_->window() : nullptr;
    if (!win) {
        pollPeek(gen, 0);
        return;
    }
    // Dragging, typing or an unknown frame sets the count back to 0, so a miss from before does
    // not add to one after.
    if (hooks_.buttonsHeld() || hooks_.typing() || peekFrame_.isNull()) {
        pollPeek(gen, 0);
        return;
    }
    const QPoint pt = win->mapFromGlobal(hooks_.pointer());
    // A pointer up to 8 pixels beyond the panel still counts as inside.
    const QRectF grown = QRectF(peekFrame_).adjusted(-8, -8, 8, 8);
    const int count = grown.contains(QPointF(pt)) ? 0 : outside + 1;
    // Two misses in a row are needed: outside, inside, outside counts 1, 0, 1 and the panel stays.
    if (count >= 2) {
        dlog("peek: closed by the pointer check, pointer " + std::to_string(pt.x()) + "," + std::to_string(pt.y()) +
             " outside panel " + std::to_string(peekFrame_.x()) + "," + std::to_string(peekFrame_.y()) + " " +
             std::to_string(peekFrame_.width()) + "x" + std::to_string(peekFrame_.height()) + " (content " +
             std::to_string(win->width()) + "x" + std::to_string(win->height()) + ")");
        close(true);
        return;
    }
    pollPeek(gen, count);
}

// Only listens: it returns false throughout, so the watched widgets still get their events.
bool HiddenPanels::eventFilter(QObject* watched, QEvent* event) {
    const auto type = event->type();
    if (watched == host_) {
        if (type == QEvent::Resize) {
            place();
            trackFrame();
        }
        return false;
    }
    // Once panel_ points to a new panel, events from the old one match nothing here and cannot
    // close its successor.
    if (panel_ && watched == panel_) {
        if (type == QEvent::Enter) panelHover(true);
        if (type == QEvent::Leave) panelHover(false);
        if (type == QEvent::Show || type == QEvent::Resize) trackFrame();
        return false;
    }
    if (auto* t = qobject_cast<PeekTab*>(watched)) {
        if (type == QEvent::Enter) tabHover(t->edge(), true);
        if (type == QEvent::Leave) tabHover(t->edge(), false);
    }
    return false;
}

}  // namespace derodedo::ui
