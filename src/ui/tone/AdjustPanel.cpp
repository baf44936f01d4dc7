// The tone panel's frame and section headers.

#include "ui/tone/AdjustPanel.h"

#include "app/state/AppState.h"
#include "imaging/ScanImage.h"
#include "ui/kit/Display.h"
#include "ui/kit/Symbols.h"
#include "ui/kit/Tip.h"
#include "ui/kit/Translate.h"
#include "ui/theme/Palette.h"
#include "ui/theme/TextStyles.h"
#include "ui/theme/ThemeStore.h"
#include "ui/tone/SectionViews.h"
#include "ui/tone/ToneMath.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QContextMenuEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QToolButton>
#include <QVBoxLayout>
#include <QVariant>

namespace derodedo::ui {

namespace {

// A plain button whose whole rectangle takes the click; its labels are
// laid out inside it and let the pointer through.
class RowButton final : public QAbstractButton {
public:
    // The row has no margins, so the labels reach the button's edges. The button stretches across
    // its column and keeps the row's height.
    explicit RowButton(QWidget* parent) : QAbstractButton(parent) {
        row = new QHBoxLayout(this);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(4);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }
    QLabel* addLabel(const QString& text, bool semibold) {
        auto* l = new QLabel(text, this);
        setTextStyle(l, TextStyle::caption2, TextTone::dim);
        if (semibold) {
            // setTextStyle() replaces the whole font, so the weight has to be set after it.
            QFont f = l->font();
            f.setWeight(QFont::DemiBold);
            l->setFont(f);
        }
        l->setAttribute(Qt::WA_TransparentForMouseEvents);
        row->addWidget(l);
        return l;
    }
    QSize sizeHint() const override { return row->sizeHint(); }
    QSize minimumSizeHint() const override { return row->minimumSize(); }
    QHBoxLayout* row;

protected:
    // QAbstractButton leaves painting to its subclasses. Here the labels paint themselves and the
    // button adds nothing.
    void paintEvent(QPaintEvent*) override {}
};

// The chevron in the dim colour of the widget it sits in.
void setChevron(QLabel* label, bool open) {
    const QPixmap pm = symbolPixmap(open ? "chevron.down" : "chevron.right", {9, 9}, dimText(label),
                                    label->devicePixelRatioF());
    // Without a picture a text triangle stands in. Clearing the key makes the next real picture be
    // set again, even if it is the one shown before the text.
    if (pm.isNull()) {
        label->setText(open ? QString::fromUtf8("\u25be") : QString::fromUtf8("\u25b8"));
        label->setProperty("chevronKey", QVariant());
        return;
    }
    // The panel refreshes on every change of the state: setting the same
    // picture again would lay the label's column out anew each time.
    const QVariant key = QVariant::fromValue(pm.cacheKey());
    // Copies of one pixmap share a cache key, while another direction or colour is another pixmap
    // with another key.
    if (label->property("chevronKey") == key) return;
    label->setProperty("chevronKey", key);
    label->setPixmap(pm);
}

QLabel* dimLabel(TextStyle style, QWidget* parent, bool wrap = false) {
    auto* l = new QLabel(parent);
    setTextStyle(l, style, TextTone::dim);
    l->setWordWrap(wrap);
    return l;
}

}  // namespace

// ---- Section group -------------------------------------------------------

SectionGroup::SectionGroup(ToneSection section, std::shared_ptr<AppState> state, ToneLayout& layout, QWidget* parent)
    : QWidget(parent), section_(section), s_(std::move(state)), layout_(layout) {
    // Only the header is built here. The section's content, the chevron and the state of the reset
    // icon come with the first refresh().
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(7, 6, 7, 6);
    col->setSpacing(6);
    auto* h = new RowButton(this);
    h->setObjectName(QString::fromStdString("toneHeader." + toneSection::rawValue(section)));
    h->addLabel(localized(toneSection::label(section)), true);
    h->row->addStretch(1);
    // A child of the header button, so a click on it resets the section and does not also fold it.
    auto* reset = new QToolButton(h);
    reset->setAutoRaise(true);
    reset->setStyleSheet("QToolButton { border: none; padding: 2px 3px; }");
    const QPixmap back = symbolPixmap("arrow.uturn.backward", {9, 9}, dimText(this), devicePixelRatioF());
    if (back.isNull())
        reset->setText(QString::fromUtf8("\u21ba"));
    else
        reset->setIcon(QIcon(back));
    reset->setFont(textFont(TextStyle::caption2));
    tip(reset, "Reset " + std::string(toneSection::label(section)) + " to its default. Nothing else changes.");
    QObject::connect(reset, &QToolButton::clicked, this, [this] {
        // The document is looked up at the click and not held, because the current one can change
        // while this group lives. The values are written between beginAdjust() and endAdjust(),
        // and the refresh and the save are asked for after that.
        auto doc = s_->current();
        if (!doc) return;
        s_->beginAdjust();
        toneSection::reset(section_, doc->adjust);
        s_->endAdjust();
        s_->scheduleAdjustedRefresh("AdjustPanel", __LINE__);
        // A crash after the reset keeps it.
        s_->scheduleSessionSave();
        s_->objectWillChange();
    });
    // Its room is kept while it is hidden: the header, and everything below
    // it, would otherwise grow under the pointer when the first movement of
    // a drag brings the icon in.
    QSizePolicy keep = reset->sizePolicy();
    keep.setRetainSizeWhenHidden(true);
    reset->setSizePolicy(keep);
    h->row->addWidget(reset);
    reset_ = reset;
    chevron_ = h->addLabel({}, true);
    QObject::connect(h, &QAbstractButton::clicked, this, [this] {
        // erase() returns how many entries it removed. An open section is not in the set, so
        // erase() gives 0 and the section is inserted, which folds it; the next click finds it and
        // only removes it. The content is made or dropped later, in refresh().
        layout_.collapsed.modify([this](auto& c) {
            if (!c.erase(section_)) c.insert(section_);
        });
    });
    // Lets eventFilter() catch a context menu request on the header, so the menu belongs to the
    // header and not to the controls below it.
    h->installEventFilter(this);
    header_ = h;
    col->addWidget(h);
}

QMenu* SectionGroup::contextMenu() {
    // Built at the first request and kept as a child of the group, so the actions are connected
    // once.
    if (!menu_) {
        menu_ = new QMenu(this);
        const std::string label = toneSection::label(section_);
        QAction* hide = menu_->addAction(localized("Hide " + label));
        QObject::connect(hide, &QAction::triggered, this, [this] { layout_.setVisible(section_, false); });
        menu_->addSeparator();
        QAction* panel = menu_->addAction(fixedText("Panel Layout\u2026"));
        QObject::connect(panel, &QAction::triggered, this, [this] { s_->openSettingsWindow("panels"); });
    }
    return menu_;
}

bool SectionGroup::eventFilter(QObject* watched, QEvent* event) {
    if (watched == header_ && event->type() == QEvent::ContextMenu) {
        // popup() returns at once and does not run a loop of its own as exec() would. Returning
        // true keeps the event from going on to the header.
        contextMenu()->popup(static_cast<QContextMenuEvent*>(event)->globalPos());
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void SectionGroup::refresh() {
    const bool open = !layout_.collapsed->count(section_);
    setChevron(chevron_, open);
    auto doc = s_->current();
    // The icon shows only when the section has settings, a document is open and that document's
    // values make the section active.
    reset_->setVisible(toneSection::hasSettings(section_) && doc && toneSection::isActive(section_, doc->adjust));
    // After this step content_ exists exactly when the section is open. Deleting a widget also
    // takes it out of its layout, and the pointer is already null while the old content is being
    // destroyed.
    if (open && !content_) {
        content_ = makeSectionContent(section_, s_, this);
        layout()->addWidget(content_);
    } else if (!open && content_) {
        // A folded section's content goes: its channel and zoom start over.
        delete std::exchange(content_, nullptr);
    }
    // Without a document the content is left as it was, since it would have no values to show.
    if (content_ && doc) content_->refresh();
}

void SectionGroup::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The text colour at 4.5% opacity lightens the ground in a dark palette and darkens it in a
    // light one, so no separate colour is needed.
    QColor fg = paletteOf(this).text;
    fg.setAlphaF(0.045);
    QPainterPath bg;
    bg.addRoundedRect(QRectF(rect()), 5, 5);
    p.fillPath(bg, fg);
}

// ---- Panel ---------------------------------------------------------------

AdjustPanel::AdjustPanel(std::shared_ptr<AppState> state, QWidget* parent)
    : QWidget(parent), s_(std::move(state)), layout_(ToneLayout::shared(s_->settings().store())) {
    setObjectName("AdjustPanel");
    col_ = new QVBoxLayout(this);
    col_->setContentsMargins(10, 10, 10, 10);
    col_->setSpacing(8);

    auto* h = new RowButton(this);
    h->setObjectName("toneHeader");
    QLabel* title = h->addLabel("TONE", true);
    QFont tf = title->font();
    tf.setLetterSpacing(QFont::AbsoluteSpacing, 0.8);
    title->setFont(tf);
    headerAdjusted_ = h->addLabel(fixedText("\u00b7 adjusted"), false);
    h->row->addStretch(1);
    chevron_ = h->addLabel({}, true);
    // Unlike a section's fold, this goes through setExpanded(), which stores the choice and
    // refreshes at once.
    QObject::connect(h, &QAbstractButton::clicked, this, [this] { setExpanded(!expanded()); });
    header_ = h;
    col_->addWidget(h);

    dng_ = dimLabel(TextStyle::caption, this, true);
    dng_->setText(fixedText("Tone is not saved to the DNG."));
    col_->addWidget(dng_);

    summaryRow_ = new QWidget(this);
    auto* sr = new QHBoxLayout(summaryRow_);
    sr->setContentsMargins(0, 0, 0, 0);
    sr->addStretch(1);
    summary_ = dimLabel(TextStyle::caption, summaryRow_);
    sr->addWidget(summary_);
    col_->addWidget(summaryRow_);

    noImage_ = dimLabel(TextStyle::caption, this);
    noImage_->setText(fixedText("No image"));
    col_->addWidget(noImage_);

    body_ = new QWidget(this);
    auto* bl = new QVBoxLayout(body_);
    bl->setContentsMargins(0, 0, 0, 0);
    bl->setSpacing(8);
    preview_ = new QCheckBox(fixedText("Preview adjustments (\u21e7P)"), body_);
    preview_->setFont(textFont(TextStyle::caption));
    QObject::connect(preview_, &QCheckBox::toggled, this, [this](bool on) {
        // toggled also fires when refresh() sets the box from the state. The comparison stops that
        // from being written back as a new change.
        if (s_->showAdjusted.get() != on) s_->showAdjusted = on;
    });
    bl->addWidget(preview_);

    hiddenRow_ = new QWidget(body_);
    auto* hr = new QHBoxLayout(hiddenRow_);
    hr->setContentsMargins(0, 0, 0, 0);
    hr->setSpacing(4);
    auto* eye = new QLabel(hiddenRow_);
    eye->setPixmap(symbolPixmap("eye.slash", {10, 10}, paletteOf(this).accent, devicePixelRatioF()));
    hr->addWidget(eye, 0, Qt::AlignTop);
    hiddenText_ = dimLabel(TextStyle::caption2, hiddenRow_, true);
    hr->addWidget(hiddenText_, 1, Qt::AlignTop);
    auto* show = new QToolButton(hiddenRow_);
    show->setText(fixedText("Show"));
    show->setFont(textFont(TextStyle::caption2));
    QObject::connect(show, &QToolButton::clicked, this, [this] {
        auto doc = s_->current();
        if (!doc) return;
        // The list is worked out once, before the first section is made visible, and not again as
        // the hidden set shrinks.
        for (ToneSection s : tonemath::hiddenButActive(layout_.hidden.get(), doc->adjust)) layout_.setVisible(s, true);
    });
    showHidden_ = show;
    hr->addWidget(show, 0, Qt::AlignTop);
    bl->addWidget(hiddenRow_);

    sectionsBox_ = new QWidget(body_);
    sections_ = new QVBoxLayout(sectionsBox_);
    sections_->setContentsMargins(0, 0, 0, 0);
    sections_->setSpacing(8);
    bl->addWidget(sectionsBox_);
    col_->addWidget(body_);

    // Set before the first refresh() so that a panel built already open does not count as just
    // opened. Its first showEvent() asks for the adjusted picture instead.
    wasExpanded_ = expanded();
    // Both observers only queue a refresh. The direct call below them fills the panel before the
    // constructor returns.
    stateSub_ = s_->observe([this] { scheduleRefresh(); });
    layoutSub_ = layout_.observe([this] { scheduleRefresh(); });
    refresh();
}

AdjustPanel::~AdjustPanel() {
    // Once this destructor has run, a hide event no longer reaches the override in this class, so
    // the shared flag is taken back here.
    if (s_->clipArmed) armClip(false);
}

bool AdjustPanel::expanded() const {
    // Read from the settings at each call, with no copy in the panel. Folded if nothing was ever
    // stored.
    return s_->settings().store().storedBool(expandedKey).value_or(false);
}

void AdjustPanel::setExpanded(bool on) {
    s_->settings().store().set(expandedKey, on);
    refresh();
}

bool AdjustPanel::levelsOnScreen() const {
    // The levels section counts as on screen when the panel is open and the section is neither
    // hidden nor folded. Whether the panel itself is visible is the caller's part, passed to
    // armClip().
    return expanded() && !layout_.hidden->count(ToneSection::levels) && !layout_.collapsed->count(ToneSection::levels);
}

void AdjustPanel::armClip(bool onScreen) {
    // Showing, hiding and each refresh() come through here, so an unchanged answer has to end
    // early or every refresh would update the clip preview. The flag is stored before
    // updateClipPreview() is called.
    const bool want = onScreen && levelsOnScreen();
    if (s_->clipArmed == want) return;
    s_->clipArmed = want;
    s_->updateClipPreview();
}

void AdjustPanel::showEvent(QShowEvent* e) {
    QWidget::showEvent(e);
    armClip(true);
    // A folded panel asks for nothing when shown; opening it later makes the request from
    // refresh().
    if (expanded()) s_->scheduleAdjustedRefresh("AdjustPanel", __LINE__);
}

void AdjustPanel::hideEvent(QHideEvent* e) {
    QWidget::hideEvent(e);
    armClip(false);
}

void AdjustPanel::scheduleRefresh() {
    // Many changes in one turn of the event loop become one refresh: the first queues it and the
    // rest find the flag set.
    if (refreshQueued_) return;
    refreshQueued_ = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            // Cleared before the refresh, so a change made during it queues another one and is not
            // lost.
            refreshQueued_ = false;
            refresh();
        },
        Qt::QueuedConnection);
}

void AdjustPanel::watchDoc() {
    auto doc = s_->current();
    std::optional<std::string> id = doc ? std::optional<std::string>(doc->id) : std::nullopt;
    // Documents are compared by id, and two absent ones count as equal. Only a real change swaps
    // the subscription, so it doesn't have to be renewed at every refresh.
    if (id == watchedDoc_) return;
    watchedDoc_ = id;
    docSub_ = doc ? doc->observe([this] { scheduleRefresh(); }) : Subscription();
}

// Brings the whole panel in line with the settings, the layout and the current document. Groups
// are dropped, then made and ordered, then refreshed; the requests to the state come last, when
// the panel's contents are settled.
void AdjustPanel::refresh() {
    ++refreshes_;
    watchDoc();
    const bool open = expanded();
    auto doc = s_->current();
    setChevron(chevron_, open);
    // A folded panel shows its header alone, with this note if the document has adjustments. An
    // open one shows either the summary and the body, or "No image".
    headerAdjusted_->setVisible(!open && doc && !doc->adjust.isIdentity());
    dng_->setVisible(open && doc && ScanImage::isRaw(doc->url) && (doc->viaOpenEvent || s_->overwriteMode.get()));
    summaryRow_->setVisible(open && doc);
    if (doc) summary_->setText(fixedText(tonemath::summary(doc->adjust).c_str()));
    noImage_->setVisible(open && !doc);
    body_->setVisible(open && doc);

    // Folding the panel or closing the document empties this list, so all groups are deleted below
    // and built anew later.
    std::vector<ToneSection> shown = open && doc ? layout_.visible() : std::vector<ToneSection>{};
    // Groups of sections no longer shown go with their contents.
    for (auto it = groups_.begin(); it != groups_.end();) {
        if (std::find(shown.begin(), shown.end(), it->first) == shown.end()) {
            // The map holds plain pointers, so the group is deleted before its entry goes. For
            // this reason refresh() must not run inside a signal of a group's own header or menu;
            // the observers queue it, and the group is no longer in use by then.
            delete it->second;
            it = groups_.erase(it);
        } else {
            ++it;
        }
    }
    for (std::size_t i = 0; i < shown.size(); ++i) {
        // A section seen for the first time gets a null entry from the map, which the next line
        // fills through the reference.
        SectionGroup*& g = groups_[shown[i]];
        if (!g) g = new SectionGroup(shown[i], s_, layout_, sectionsBox_);
        // indexOf() gives -1 for a new group, so it is inserted too. If A, B, C should become C,
        // A, B, then C moves from 2 to 0 and A and B are already found at 1 and 2.
        if (sections_->indexOf(g) != int(i)) {
            sections_->removeWidget(g);
            sections_->insertWidget(int(i), g);
        }
        // A child made after its parent became visible stays hidden until it is shown.
        g->show();
    }
    if (doc) {
        if (preview_->isChecked() != s_->showAdjusted.get()) preview_->setChecked(s_->showAdjusted.get());
        const auto listed = tonemath::hiddenButActive(layout_.hidden.get(), doc->adjust);
        hiddenRow_->setVisible(!listed.empty());
        if (!listed.empty()) {
            std::vector<std::string> labels;
            for (ToneSection s : listed) labels.push_back(localized(toneSection::label(s)).toStdString());
            hiddenText_->setText(runtimeTranslated(tonemath::hiddenButActiveLine(labels)));
        }
    }
    // Has to follow the loop that makes the groups, because a new one has neither chevron nor
    // content until its own refresh.
    for (auto& [section, g] : groups_) g->refresh();
    // Asks for the adjusted picture only on the step from folded to open, so the old value is
    // compared before the next line replaces it.
    if (open && !wasExpanded_) s_->scheduleAdjustedRefresh("AdjustPanel", __LINE__);
    wasExpanded_ = open;
    // Catches the levels section being folded, hidden or brought back while the panel stays on
    // screen. In the constructor the panel is not visible yet, so nothing is armed.
    armClip(isVisible());
    updateGeometry();
}

SectionGroup* AdjustPanel::group(ToneSection section) const {
    // Null for a section with no group at the moment: hidden in the layout, or the panel is folded
    // or has no document.
    auto it = groups_.find(section);
    return it == groups_.end() ? nullptr : it->second;
}

SectionContent* AdjustPanel::content(ToneSection section) const {
    auto* g = group(section);
    // Also null while the group exists but is folded, since folding deletes its content.
    return g ? g->content() : nullptr;
}

std::vector<ToneSection> AdjustPanel::shownSections() const {
    std::vector<ToneSection> out;
    // Read from the layout and not from the map, so the result is in the order on screen.
    for (int i = 0; i < sections_->count(); ++i)
        if (auto* g = dynamic_cast<SectionGroup*>(sections_->itemAt(i)->widget())) out.push_back(g->section());
    return out;
}

void AdjustPanel::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath bg;
    bg.addRoundedRect(QRectF(rect()), 6, 6);
    p.fillPath(bg, paletteOf(this).well);
}

}  // namespace derodedo::ui
