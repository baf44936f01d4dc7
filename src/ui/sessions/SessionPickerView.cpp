/*
 * Shows the saved and recent sessions held by AppState as grids of cards in a scroll area. A
 * change to either list queues rebuild(), which replaces the whole content if the ids differ from
 * those last built. Cards report back by signal, and open() and forgetSession() pass the request
 * on to the state. The view does not close its window: it sets showSessionPicker to false and
 * leaves the rest to whoever watches that flag.
 */
#include "ui/sessions/SessionPickerView.h"

#include "app/state/AppState.h"
#include "ui/sessions/SessionCard.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <algorithm>

namespace derodedo::ui {

namespace {

constexpr int kColumnMin = 190;
constexpr int kGap = 14;
constexpr int kGridMargin = 16;

// Cards in as many columns of at least 190 points as fit, 14 apart.
class CardGrid final : public QWidget {
public:
    explicit CardGrid(QWidget* parent) : QWidget(parent) {
        QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Fixed);
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
    }
    // The grid becomes the card's Qt parent and so deletes it; cards_ just keeps the order in
    // which the cards are laid out.
    void add(SessionCard* card) {
        card->setParent(this);
        cards_.push_back(card);
    }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int w) const override { return layoutFor(w, false); }
    // Before the first layout the width may be 0, so 600 stands in to give a usable height.
    QSize sizeHint() const override { return {width() > 0 ? width() : 600, heightForWidth(width() > 0 ? width() : 600)}; }

protected:
    void resizeEvent(QResizeEvent*) override {
        layoutFor(width(), true);
        // Fixing the height can bring another resize event. It ends there, because the same width
        // gives the same height again.
        setFixedHeight(heightForWidth(width()));
    }

private:
    // Columns are at least 190 wide, and wide enough for every card's count
    // and date: fewer, wider columns rather than a date cut short.
    int columnMin() const {
        int least = kColumnMin;
        for (const SessionCard* card : cards_) least = std::max(least, card->fullDetailWidth());
        return least;
    }
    // Computes the grid for width w and returns its height; cards are moved just when place is
    // set, so heightForWidth() can ask without side effects. For w = 640 and columns of 190, inner
    // is 608, which gives 622 / 204 = 3 columns of (608 - 28) / 3 = 193.
    int layoutFor(int w, bool place) const {
        const int column = columnMin();
        // Keeps room for one full column even when w is smaller, so the column count and card
        // width stay positive.
        const int inner = std::max(column, w - 2 * kGridMargin);
        // n columns need n - 1 gaps; adding one gap to the width lets each column count as column
        // + gap.
        const int columns = std::max(1, (inner + kGap) / (column + kGap));
        const int cardW = (inner - kGap * (columns - 1)) / columns;
        // The first card's height serves for all rows, as the size hint depends on the font and
        // not on the entry.
        const int cardH = cards_.empty() ? 0 : cards_.front()->sizeHint().height();
        // Division rounded up: 7 cards in 3 columns give (7 + 2) / 3 = 3 rows.
        const int rows = static_cast<int>((cards_.size() + static_cast<std::size_t>(columns) - 1) / columns);
        if (place)
            for (std::size_t i = 0; i < cards_.size(); ++i) {
                const int c = static_cast<int>(i) % columns, r = static_cast<int>(i) / columns;
                cards_[i]->setGeometry(kGridMargin + c * (cardW + kGap), kGridMargin + r * (cardH + kGap), cardW, cardH);
            }
        // Three rows of 177 give 32 + 531 + 28 = 591. An empty grid is handled apart, since rows -
        // 1 would subtract a gap.
        return rows == 0 ? 2 * kGridMargin : 2 * kGridMargin + rows * cardH + (rows - 1) * kGap;
    }
    std::vector<SessionCard*> cards_;
};

QLabel* dimLabel(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    QPalette pal = label->palette();
    pal.setColor(QPalette::WindowText, pal.color(QPalette::PlaceholderText));
    label->setPalette(pal);
    return label;
}

QWidget* sectionHeader(const QString& title, std::size_t count, QWidget* parent) {
    auto* row = new QWidget(parent);
    auto* h = new QHBoxLayout(row);
    h->setContentsMargins(16, 14, 16, 0);
    h->setSpacing(6);
    auto* name = dimLabel(title.toUpper(), row);
    QFont f = name->font();
    f.setPointSizeF(f.pointSizeF() * 0.8);
    f.setWeight(QFont::DemiBold);
    f.setLetterSpacing(QFont::AbsoluteSpacing, 0.8);
    name->setFont(f);
    auto* number = dimLabel(QString::number(static_cast<qlonglong>(count)), row);
    QFont nf = number->font();
    nf.setPointSizeF(nf.pointSizeF() * 0.8);
    nf.setStyleHint(QFont::Monospace);
    number->setFont(nf);
    h->addWidget(name);
    h->addWidget(number);
    h->addStretch(1);
    return row;
}

QFrame* divider(QWidget* parent) {
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    QPalette pal = line->palette();
    pal.setColor(QPalette::WindowText, pal.color(QPalette::Mid));
    line->setPalette(pal);
    return line;
}

// The prefix tells the lists apart, so a session that moves from recent to saved changes the
// result even though its id stays the same.
std::vector<std::string> idsOf(const std::vector<SessionStore::HistoryEntry>& a,
                               const std::vector<SessionStore::HistoryEntry>& b) {
    std::vector<std::string> out;
    for (const auto& e : a) out.push_back("s:" + e.id);
    for (const auto& e : b) out.push_back("r:" + e.id);
    return out;
}

}  // namespace

SessionPickerView::SessionPickerView(std::shared_ptr<AppState> state, QWidget* parent)
    : QWidget(parent), state_(std::move(state)) {
    setFixedSize(660, 520);
    auto* v = new QVBoxLayout(this);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(0);

    auto* title = new QWidget(this);
    auto* th = new QHBoxLayout(title);
    th->setContentsMargins(16, 16, 16, 16);
    auto* heading = new QLabel(QStringLiteral("Sessions"), title);
    QFont hf = heading->font();
    hf.setPointSizeF(hf.pointSizeF() * 1.35);
    hf.setBold(true);
    heading->setFont(hf);
    auto* caption = dimLabel(QStringLiteral("Each remembers its files, sensitivity, and brush edits"), title);
    QFont cf = caption->font();
    cf.setPointSizeF(cf.pointSizeF() * 0.85);
    caption->setFont(cf);
    th->addWidget(heading);
    th->addStretch(1);
    th->addWidget(caption);
    v->addWidget(title);
    v->addWidget(divider(this));

    scroll_ = new QScrollArea(this);
    scroll_->setWidgetResizable(true);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    v->addWidget(scroll_, 1);
    v->addWidget(divider(this));

    auto* buttons = new QWidget(this);
    auto* bh = new QHBoxLayout(buttons);
    bh->setContentsMargins(12, 12, 12, 12);
    openFiles_ = new QPushButton(QStringLiteral("Open Files\u2026"), buttons);
    close_ = new QPushButton(QStringLiteral("Close"), buttons);
    close_->setShortcut(QKeySequence(Qt::Key_Escape));
    bh->addWidget(openFiles_);
    bh->addStretch(1);
    bh->addWidget(close_);
    v->addWidget(buttons);

    connect(openFiles_, &QPushButton::clicked, this, [this] {
        // The flag is cleared first, so openPanel() runs with the browser already marked as
        // closed.
        state_->showSessionPicker = false;
        state_->openPanel();
    });
    connect(close_, &QPushButton::clicked, this, [this] { state_->showSessionPicker = false; });

    // The lists are read live: a session removed goes from its grid at once.
    QPointer<SessionPickerView> self(this);
    // Queued rather than called directly, because the change may come from a card's own remove
    // signal, and rebuild() deletes that card. The view is checked twice since it can be destroyed
    // between the posting and the call.
    auto changed = [self](const auto&) {
        if (self) QMetaObject::invokeMethod(self, [self] {
            if (self) self->rebuild();
        }, Qt::QueuedConnection);
    };
    subscriptions_.push_back(std::make_unique<Subscription>(state_->recentSessions.sink(changed)));
    subscriptions_.push_back(std::make_unique<Subscription>(state_->savedSessions.sink(changed)));
    rebuild();
}

// Defined here, where AppState.h is included, because the header just forward-declares
// Subscription and destroying the unique_ptrs needs the full type.
SessionPickerView::~SessionPickerView() = default;

void SessionPickerView::rebuild() {
    const auto& saved = state_->savedSessions.get();
    const auto& recent = state_->recentSessions.get();
    const auto ids = idsOf(saved, recent);
    // The same ids in the same order keep the present cards. The widget check matters on the first
    // call: with both lists empty, ids already equals builtFor_, yet the scroll area still needs
    // its content.
    if (ids == builtFor_ && scroll_->widget()) return;
    builtFor_ = ids;
    cards_.clear();
    auto* content = new QWidget;
    auto* v = new QVBoxLayout(content);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(0);
    // Headings appear once there are saved sessions; with recent ones alone the grid stands
    // without a title.
    if (!saved.empty()) {
        v->addWidget(sectionHeader(QStringLiteral("Saved"), saved.size(), content));
        v->addWidget(grid(saved, true));
        if (!recent.empty()) v->addWidget(sectionHeader(QStringLiteral("Recent"), recent.size(), content));
    }
    v->addWidget(grid(recent, false));
    v->addStretch(1);
    // The scroll area takes ownership of the new content and deletes the old one with its cards,
    // which also loses the focus. It is given back below if the remembered session still has a
    // card.
    scroll_->setWidget(content);
    if (focusedID_)
        if (auto* c = card(*focusedID_)) c->setFocus();
}

QWidget* SessionPickerView::grid(const std::vector<SessionStore::HistoryEntry>& entries, bool saved) {
    auto* g = new CardGrid(nullptr);
    for (const auto& entry : entries) {
        auto* c = new SessionCard(entry, saved, g);
        // A rebuild makes new cards, so the mark of the last failed opening is applied again from
        // unopenable_.
        c->setMissing(unopenable_ && *unopenable_ == entry.id);
        g->add(c);
        cards_.emplace_back(c);
        // The entry is captured by copy, because the list it came from can change while the card
        // lives.
        connect(c, &SessionCard::openRequested, this, [this, entry] { open(entry); });
        connect(c, &SessionCard::forgetRequested, this, [this, entry] { state_->forgetSession(entry); });
    }
    return g;
}

std::vector<SessionCard*> SessionPickerView::cards() const {
    std::vector<SessionCard*> out;
    for (const auto& c : cards_)
        if (c) out.push_back(c);
    return out;
}

// An id present in both lists gives the saved card, as rebuild() adds the saved grid first.
SessionCard* SessionPickerView::card(const std::string& id) const {
    for (const auto& c : cards_)
        if (c && c->entry().id == id) return c;
    return nullptr;
}

void SessionPickerView::open(const SessionStore::HistoryEntry& entry) {
    QPointer<SessionPickerView> self(this);
    // The callback holds the state itself, so a successful opening can still clear the flag after
    // the view has gone; just the marking of cards needs the view.
    auto state = state_;
    const std::string id = entry.id;
    state->openSession(entry, [self, state, id](bool opened) {
        if (opened) {
            state->showSessionPicker = false;
            return;
        }
        if (!self) return;
        // The failed card says so; the browser stays.
        self->unopenable_ = id;
        // Going through all cards also clears the mark of an earlier failure, so just the latest
        // failed id stays marked.
        for (auto* c : self->cards()) c->setMissing(c->entry().id == id);
    });
}

void SessionPickerView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Picked at the first showing that has a recent session and then kept, so later showings and
    // rebuilds return to the same card. Saved sessions alone leave it unset, and no card is
    // focused here.
    if (!focusedID_ && !state_->recentSessions->empty()) focusedID_ = state_->recentSessions->front().id;
    if (focusedID_)
        if (auto* c = card(*focusedID_)) c->setFocus();
}

void SessionPickerView::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        state_->showSessionPicker = false;
        return;
    }
    QWidget::keyPressEvent(event);
}

}  // namespace derodedo::ui
