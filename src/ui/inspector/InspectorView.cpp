/*
 * Builds the inspector's scrolling column and keeps it in step with the state. User actions go
 * from the controls straight into AppState or the stored settings; what shows comes back through
 * refresh, which asks the view functions of InspectorLogic for fresh values and sets the widgets
 * from them. InspectorView drives this: it subscribes to the state, the current image, the palette
 * and one stored key, and passes its refresh on to the Detect, Brush, Repair and hot-folder
 * sections. The sections also refresh themselves after slider writes, so a drag does not wait for
 * the state's notice. Watches on the settings store are removed by hand in the destructors.
 */
#include "ui/inspector/InspectorView.h"

#include "detection/DetectionEngine.h"
#include "platform/DefaultsChanges.h"
#include "ui/inspector/HotFolderSection.h"
#include "ui/inspector/StatusChip.h"
#include "ui/kit/Display.h"
#include "ui/kit/Symbols.h"
#include "ui/kit/Tip.h"
#include "ui/kit/TourAnchors.h"
#include "ui/theme/AccentSlider.h"
#include "ui/theme/ControlStyles.h"
#include "ui/theme/WrapCheckBox.h"
#include "ui/theme/TextStyles.h"
#include "ui/theme/ThemeStore.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QStackedLayout>
#include <QTimer>
#include <QVBoxLayout>

#include <cstdio>

namespace derodedo::ui {

namespace {

QLabel* label(const QString& text, TextStyle style, TextTone tone, QWidget* parent) {
    auto* l = new QLabel(text, parent);
    setTextStyle(l, style, tone);
    return l;
}

// The layout has no margins of its own, so nested rows line up with the edges of the column that
// holds them. Passing w as parent installs the layout on it, and w then owns it.
QHBoxLayout* row(QWidget* w, int spacing = 6) {
    auto* l = new QHBoxLayout(w);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(spacing);
    return l;
}

QVBoxLayout* column(QWidget* w, int spacing) {
    auto* l = new QVBoxLayout(w);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(spacing);
    return l;
}

QCheckBox* checkbox(const QString& text, QWidget* parent) {
    auto* c = new QCheckBox(text, parent);
    useRedozozeCheckbox(c);
    c->setFont(textFont(TextStyle::callout));
    return c;
}

// A label longer than the column wraps rather than being cut.
QCheckBox* wrappingCheckbox(const QString& text, QWidget* parent) {
    auto* c = new WrapCheckBox(text, parent);
    c->setFont(textFont(TextStyle::callout));
    return c;
}

// The format string goes to snprintf as it is, so it must hold one conversion for a double and
// write a literal percent sign as "%%": "%.0f%%" with 42 gives "42%".
std::string format1(const std::string& fmt, double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, fmt.c_str(), v);
    return buf;
}

// A fixed text through translation; a built one shown as it is.
void setTip(QWidget* w, const char* key) { tip(w, key); }
// For tips that a view struct picks from fixed sentences, such as primaryTip, bulkTip and mainTip:
// they are still whole texts known in advance, unlike those given to setBuiltTip.
void setTip(QWidget* w, const std::string& key) { tip(w, key); }
void setBuiltTip(QWidget* w, const std::string& text) { tipVerbatim(w, displayed(text)); }

// Shows or hides a row that gives way to another while work runs. A row
// hidden with the keyboard focus in it would pass the focus on to the next
// control, and the panel's scroll area would scroll to show that one (the
// tone panel far below, the filmstrip): the focus is let go first.
void releaseFocus(QWidget* row) {
    // isAncestorOf does not count the widget itself, so a row that is a single button, like the
    // commit button, needs the equality test as well.
    if (QWidget* focus = QApplication::focusWidget(); focus && (focus == row || row->isAncestorOf(focus)))
        focus->clearFocus();
}

void showRow(QWidget* row, bool shown) {
    // The focus has to go before setVisible, because Qt passes it on while hiding. A row already
    // out of sight is left alone, so repeated refreshes do not disturb the focus.
    if (!shown && row->isVisible()) releaseFocus(row);
    row->setVisible(shown);
}

// A header row: the title (caption 2, semibold, dim), a spacer and a chevron
// that points down while open.
class HeaderButton final : public QAbstractButton {
public:
    // A kerning of 0 leaves the font's own spacing. boldChevron only affects the chevron drawn by
    // hand in paintEvent, not the symbol.
    HeaderButton(const QString& title, double kerning, bool boldChevron, QWidget* parent)
        : QAbstractButton(parent), boldChevron_(boldChevron) {
        QFont f = textFont(TextStyle::caption2);
        f.setWeight(QFont::DemiBold);
        if (kerning > 0) f.setLetterSpacing(QFont::AbsoluteSpacing, kerning);
        setFont(f);
        setText(title);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        setCursor(Qt::ArrowCursor);
    }
    // A click does not change the chevron by itself: the owner stores the new setting and then
    // calls this from its refresh, so the button cannot disagree with the store. An unchanged
    // value costs no repaint.
    void setOpen(bool open) {
        if (open == open_) return;
        open_ = open;
        update();
    }
    bool open() const { return open_; }
    // The width is only nominal, since the size policy lets the header stretch across the column;
    // the height follows the font.
    QSize sizeHint() const override { return QSize(100, fontMetrics().height() + 2); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        const QColor ink = paletteOf(this).secondary;
        p.setPen(ink);
        p.setFont(font());
        p.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter, text());
        const double side = fontMetrics().height() * 0.7;
        // Rendered for the screen's pixel ratio and in the ink of this paint, so a plain repaint
        // is enough after a change of palette or screen.
        QPixmap chevron = symbolPixmap(open_ ? "chevron.down" : "chevron.right", QSizeF(side, side), ink,
                                       devicePixelRatioF());
        if (!chevron.isNull()) {
            p.drawPixmap(QPointF(width() - side, (height() - side) / 2), chevron);
        } else {
            // Without the symbol the chevron is drawn as two strokes in the same square at the
            // right edge. With side 9, h is 3: the open one runs from 3 left and 1.5 above the
            // centre, down to 1.5 below it, and up again on the right.
            QPen pen(ink, boldChevron_ ? 1.6 : 1.2);
            p.setPen(pen);
            p.setRenderHint(QPainter::Antialiasing);
            const double cx = width() - side / 2, cy = height() / 2.0, h = side / 3;
            if (open_)
                p.drawPolyline(QPolygonF({QPointF(cx - h, cy - h / 2), QPointF(cx, cy + h / 2), QPointF(cx + h, cy - h / 2)}));
            else
                p.drawPolyline(QPolygonF({QPointF(cx - h / 2, cy - h), QPointF(cx + h / 2, cy), QPointF(cx - h / 2, cy + h)}));
        }
    }

private:
    bool open_ = true;
    bool boldChevron_;
};

// A rounded card behind a column: the Vade box's well.
class WellCard final : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()), 6, 6);
        // The colour is looked up at paint time, so nothing has to be stored or reset when the
        // theme changes.
        p.fillPath(path, paletteOf(this).well);
    }
};

// A notice line: a symbol and a caption.
QWidget* notice(const QString& symbol, const std::string& text, QColor* tint, QWidget* parent) {
    // With a tint the line is a warning in that colour; with null it is an ordinary dim note. The
    // tint is read only during this call, so the caller may pass the address of a local.
    auto* w = new QWidget(parent);
    auto* l = row(w, 4);
    auto* icon = new QLabel(w);
    const QColor c = tint ? *tint : paletteOf(parent).secondary;
    icon->setPixmap(symbolPixmap(symbol, QSizeF(11, 11), c, parent->devicePixelRatioF()));
    QLabel* t;
    if (tint) {
        // A warning keeps its own colour whatever the theme.
        t = new QLabel(fixedText(text.c_str()), w);
        t->setFont(textFont(TextStyle::caption));
        QPalette pal = t->palette();
        pal.setColor(QPalette::WindowText, *tint);
        t->setPalette(pal);
    } else {
        t = label(fixedText(text.c_str()), TextStyle::caption, TextTone::dim, w);
    }
    // The text wraps in the narrow column, and the icon is aligned to the top so that it stays
    // beside the first line.
    t->setWordWrap(true);
    l->addWidget(icon, 0, Qt::AlignTop);
    l->addWidget(t, 1);
    return w;
}

}  // namespace

// ---- LabeledSlider.

LabeledSlider::LabeledSlider(const QString& title, double lo, double hi, std::string format, QWidget* parent)
    : QWidget(parent), format_(std::move(format)) {
    auto* col = column(this, 2);
    auto* top = new QWidget(this);
    auto* tl = row(top, 0);
    tl->addWidget(label(title, TextStyle::caption, TextTone::body, top));
    tl->addStretch(1);
    value_ = label({}, TextStyle::caption, TextTone::dim, top);
    tl->addWidget(value_);
    // The slider is not tied to any value here; whoever creates the widget binds it through
    // slider(), as DetectSection does for the overlay opacity.
    slider_ = new AccentSlider({lo, hi}, std::nullopt, std::nullopt, this);
    col->addWidget(top);
    col->addWidget(slider_);
}

void LabeledSlider::refresh() {
    // The readout comes from the slider's own value, not from a second copy, so the number and the
    // thumb agree.
    value_->setText(QString::fromStdString(format1(format_, slider_->value())));
    slider_->update();
}

// ---- InspectorSection.

InspectorSection::InspectorSection(const QString& title, UserDefaults& store, const char* key, QWidget* content,
                                   QWidget* parent)
    : QWidget(parent), store_(store), key_(key), content_(content) {
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(7, 6, 7, 6);
    col->setSpacing(6);
    header_ = new HeaderButton(title, 0, false, this);
    col->addWidget(header_);
    // Adding the content to the layout makes it a child of this box, whatever parent it was
    // created with, so hiding or deleting the box takes the content along.
    col->addWidget(content_);
    QObject::connect(header_, &QAbstractButton::clicked, this, [this] { toggle(); });
    refresh();
}

// A section never toggled has no stored value and counts as open.
bool InspectorSection::isOpen() const { return store_.storedBool(key_).value_or(true); }

void InspectorSection::toggle() {
    // The store is written first because refresh reads the open state back from it; the section
    // keeps no flag of its own.
    store_.set(key_, !isOpen());
    refresh();
}

void InspectorSection::refresh() {
    const bool open = isOpen();
    // The cast holds because the constructor puts nothing but a HeaderButton into header_.
    static_cast<HeaderButton*>(header_)->setOpen(open);
    content_->setVisible(open);
}

void InspectorSection::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QColor fill = paletteOf(this).text;
    // A faint wash of the text colour sets the box off on light and dark panels alike, without a
    // palette entry of its own.
    fill.setAlphaF(0.045);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), 5, 5);
    p.fillPath(path, fill);
}

// ---- Detect.

DetectSection::DetectSection(std::shared_ptr<AppState> state, MonotonicClock clock, QWidget* parent)
    : QWidget(parent), s_(std::move(state)) {
    auto* col = column(this, 6);
    // The lambdas below take this plain pointer. s_ keeps the state alive as long as the section
    // lives, and connections with `this` as context end with the section.
    AppState* s = s_.get();

    // The progress row stands in the buttons' place, in a stack as tall as
    // the taller of the two, so that nothing below moves while it shows.
    auto* action = new QWidget(this);
    actionStack_ = new QStackedLayout(action);
    actionStack_->setContentsMargins(0, 0, 0, 0);
    progressRow = new QWidget(action);
    auto* pr = row(progressRow, 6);
    bar = new BusyBar(s_->busy, BusyKind::detect, progressRow, clock);
    queue = label({}, TextStyle::caption, TextTone::dim, progressRow);
    setTip(queue, "Position in the Detect All queue");
    cancel = new SymbolButton("xmark.circle.fill", SymbolButton::Tint::accent, 14, progressRow);
    setTip(cancel, "Cancel detection");
    QObject::connect(cancel, &QAbstractButton::clicked, this, [s] { s->cancelDetection(); });
    pr->addWidget(bar->bar(), 1, Qt::AlignVCenter);
    pr->addWidget(bar->readout());
    pr->addWidget(queue);
    pr->addWidget(cancel);
    actionStack_->addWidget(progressRow);
    // The tour's card stays beside the button's place while the row stands in it.
    setTourAnchor("detect.working", progressRow);

    detectRow = new QWidget(action);
    auto* dr = row(detectRow, 6);
    // Created with the section as parent, but adding it to the row's layout below moves it into
    // detectRow, so it is hidden together with that row.
    primary = new QPushButton(this);
    primary->setObjectName("detect");
    setTourAnchor("detect", primary);
    primary->setIcon(symbolIcon("sparkle.magnifyingglass"));
    setButtonVoice(primary, ButtonVoice::primary);
    primary->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // The selection is tested at the click, with the same function detectView uses for the title,
    // so the button does what its title says: a run over the selection, or the current image
    // alone.
    QObject::connect(primary, &QPushButton::clicked, this, [this] {
        if (multiSelected(*s_))
            s_->detectAll();
        else
            s_->runDetection();
    });
    bulk = new QPushButton(this);
    QObject::connect(bulk, &QPushButton::clicked, this, [s] { s->detectAll(); });
    dr->addWidget(primary, 1);
    dr->addWidget(bulk);
    actionStack_->addWidget(detectRow);
    actionStack_->setCurrentWidget(detectRow);
    col->addWidget(action);

    fine = checkbox("Full-res pass", this);
    setTip(fine, "Also runs the detector at full resolution on this image. Uncheck it on grainy images and on textures "
                 "it mistakes for dust (water, foliage), then detect again; the image remembers.");
    // `clicked` comes from the user only; the setChecked calls in refresh do not raise it, so
    // showing the state does not write it back. The refresh that follows reads the box again from
    // what the image recorded.
    QObject::connect(fine, &QCheckBox::clicked, this, [this](bool on) {
        if (auto cur = s_->current()) s_->setFineOverride(fineOverrideFor(on, s_->fineDefault(*cur)));
        refresh();
    });
    col->addWidget(fine);

    polarity = new QWidget(this);
    auto* pl = row(polarity, 0);
    polarityGroup = new QButtonGroup(polarity);
    polarityGroup->setExclusive(true);
    // The ids follow the order of the names: 0 is Negative and 1 is Positive, the numbers
    // DetectView::polarity uses and refresh passes to button().
    int id = 0;
    for (const char* name : {"Negative", "Positive"}) {
        auto* b = new QPushButton(name, polarity);
        b->setCheckable(true);
        b->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        polarityGroup->addButton(b, id++);
        pl->addWidget(b);
    }
    setTip(polarity, "What this raw image is. A negative is inverted; a slide or a print is shown as it is. Changing "
                     "it starts the Vade work over.");
    QObject::connect(polarityGroup, &QButtonGroup::idClicked, this, [this](int chosen) {
        // On the next turn: the confirmation must not run inside the click.
        std::weak_ptr<AppState> weak = s_;
        // Two things may vanish before the timer fires: `this` as context drops the call if the
        // section is gone, and the weak pointer keeps the waiting call from prolonging the life of
        // the state.
        QTimer::singleShot(0, this, [weak, chosen] {
            if (auto st = weak.lock())
                st->setRawPolarity(chosen == 1 ? ViewFacet::Polarity::positive : ViewFacet::Polarity::negative);
        });
    });
    col->addWidget(polarity);

    sensitivityBlock = new QWidget(this);
    auto* sb = column(sensitivityBlock, 2);
    auto* sTop = new QWidget(sensitivityBlock);
    auto* st = row(sTop, 0);
    st->addWidget(label("Sensitivity", TextStyle::caption, TextTone::body, sTop));
    st->addStretch(1);
    sensitivityValue = label({}, TextStyle::caption, TextTone::dim, sTop);
    st->addWidget(sensitivityValue);
    sensitivity = new AccentSlider({sensitivityFloor, DetectionEngine::sensitivityCeiling}, std::nullopt, 0.01,
                                   sensitivityBlock);
    sensitivity->setObjectName("sensitivity");
    setTourAnchor("sensitivity", sensitivity);
    // The state holds a threshold and the slider its complement, so both directions subtract from
    // 1: dragging to 0.8 stores 0.2. With the floor of 0.05 the slider writes no threshold above
    // 0.95.
    sensitivity->bind([s] { return 1 - s->threshold.get(); }, [s](double v) { s->threshold = 1 - v; });
    auto* ends = new QWidget(sensitivityBlock);
    auto* el = row(ends, 0);
    el->addWidget(label("Minimum", TextStyle::caption2, TextTone::dim, ends));
    el->addStretch(1);
    el->addWidget(label("Maximum", TextStyle::caption2, TextTone::dim, ends));
    sb->addWidget(sTop);
    sb->addWidget(sensitivity);
    sb->addWidget(ends);
    col->addWidget(sensitivityBlock);

    auto* how = label("How aggressively dust is detected.", TextStyle::caption2, TextTone::dim, this);
    how->setWordWrap(true);
    col->addWidget(how);

    fence = checkbox("Show fence-sitters", this);
    // Changing the flag does not redraw the marks by itself in this handler, so the overlay
    // refresh is asked for right after it. The flag must be set first for the redraw to see it.
    QObject::connect(fence, &QCheckBox::clicked, this, [s](bool on) {
        s->showFenceSitters = on;
        s->scheduleOverlayRefresh(__FILE__, __LINE__);
    });
    col->addWidget(fence);

    sticky = wrappingCheckbox("Use this sensitivity on new images", this);
    setTip(sticky, "Carries this value to the next image instead of the default in Settings, but only onto an image "
                   "that has never been detected\u2014one you've already reviewed keeps its own reading, on purpose.");
    QObject::connect(sticky, &QCheckBox::clicked, this, [s](bool on) { s->stickySensitivity = on; });
    col->addWidget(sticky);

    overlay = checkbox("Show overlay (O)", this);
    setTip(overlay, "Draws the marks over the image: what Detect found, what you brushed, and the lighter area each "
                    "repair reached. O turns it on and off. It only changes what you see, never the repair.");
    // The choice goes both to the state, for the display now, and to the settings store, so that
    // it is kept; the fence-sitters box above writes only the state.
    QObject::connect(overlay, &QCheckBox::clicked, this, [s](bool on) {
        s->showOverlay = on;
        s->settings().store().set(inspectorKeys::showOverlay, on);
        s->scheduleOverlayRefresh(__FILE__, __LINE__);
    });
    col->addWidget(overlay);

    opacity = new LabeledSlider("Overlay Opacity", 10, 100, "%.0f%%", this);
    // The slider works in percent and the state in shares of 1: 40 on the slider is 0.4 in
    // overlayOpacity, and the range 10 to 100 keeps a drag from hiding the marks completely.
    opacity->slider()->bind([s] { return s->overlayOpacity.get() * 100; },
                            [s](double v) { s->overlayOpacity = v / 100; });
    setTip(opacity, "How strongly the marks are drawn over the image. It only changes what you see.");
    col->addWidget(opacity);

    auto* maskedRow = new QWidget(this);
    auto* mr = row(maskedRow, 0);
    mr->addWidget(label("Masked", TextStyle::caption, TextTone::body, maskedRow));
    mr->addStretch(1);
    masked = label({}, TextStyle::caption, TextTone::dim, maskedRow);
    mr->addWidget(masked);
    col->addWidget(maskedRow);

    // Starts with an empty tip; refresh fills in the short line and the longer detail together and
    // hides the whole row when there is no summary.
    summary = new HoverTip({}, this);
    auto* sl = row(summary, 0);
    summaryLine = new ElidedLabel(Qt::ElideRight, summary);
    summaryLine->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    setTextStyle(summaryLine, TextStyle::caption, TextTone::dim);
    sl->addWidget(summaryLine);
    col->addWidget(summary);

    // Every slider write shows at once, before the state's coalesced turn.
    for (auto* slider : {sensitivity, opacity->slider()})
        QObject::connect(slider, &AccentSlider::valueWritten, this, [this] { refresh(); });
}

void DetectSection::refresh() {
    const auto v = detectView(*s_);
    QWidget* shown = v.showsProgress ? progressRow : detectRow;
    // The stack is switched only on a real change, and the outgoing row gives up the focus first,
    // for the reason told at releaseFocus: the Detect button usually has it when a run starts.
    if (actionStack_->currentWidget() != shown) {
        releaseFocus(actionStack_->currentWidget());
        actionStack_->setCurrentWidget(shown);
    }
    // The queue label is hidden without a position, so its last text may stay in it.
    queue->setVisible(v.queuePosition.has_value());
    if (v.queuePosition) queue->setText(QString::fromStdString(*v.queuePosition));
    bar->refresh();

    primary->setText(displayed(v.primaryTitle));
    primary->setEnabled(v.primaryEnabled);
    setTip(primary, v.primaryTip);
    bulk->setText(QString::fromStdString(v.bulkTitle));
    bulk->setEnabled(v.bulkEnabled);
    setTip(bulk, v.bulkTip);

    fine->setVisible(v.fineShown);
    // Set even while the box is hidden, so it is already right when an image that offers the pass
    // comes up.
    fine->setChecked(v.fineOn);
    fine->setEnabled(v.fineEnabled);

    polarity->setVisible(v.polarityShown);
    polarity->setEnabled(v.polarityEnabled);
    const auto cur = s_->current();
    const std::optional<std::string> doc = cur ? std::optional(cur->id) : std::nullopt;
    // A click moves the check at once, while the state is asked only on the next turn. A refresh
    // in between must not set the old choice back, so the buttons are rewritten only on a new tick
    // or for another image.
    if (s_->rawPolarityTick.get() != polarityTick_ || doc != polarityDoc_) {
        // Rebuilt from the state: a declined change shows the old choice again.
        polarityTick_ = s_->rawPolarityTick.get();
        polarityDoc_ = doc;
        polarityGroup->button(v.polarity)->setChecked(true);
    }

    // The whole block goes grey without a detection on the current image, the labels along with
    // the slider.
    sensitivityBlock->setEnabled(v.sensitivityEnabled);
    sensitivityValue->setText(QString::fromStdString(v.sensitivityText));
    sensitivity->update();

    fence->setChecked(s_->showFenceSitters.get());
    // The text contains the name of the current fence colour, so it is set as a built tip and
    // renewed on every refresh.
    setBuiltTip(fence, v.fenceTip);
    sticky->setChecked(s_->stickySensitivity.get());
    overlay->setChecked(s_->showOverlay.get());
    opacity->setEnabled(v.opacityEnabled);
    opacity->refresh();
    masked->setText(QString::fromStdString(v.maskedText));

    summary->setVisible(v.summary.has_value());
    if (v.summary) {
        summaryLine->setFullText(QString::fromStdString(v.summary->line));
        summary->setText(QString::fromStdString(v.summary->detail));
    }
}

// ---- Brush.

BrushSection::BrushSection(std::shared_ptr<AppState> state, QWidget* parent) : QWidget(parent), s_(std::move(state)) {
    auto* col = column(this, 6);
    AppState* s = s_.get();

    sizeGroup = new QWidget(this);
    auto* sg = column(sizeGroup, 2);
    auto* sTop = new QWidget(sizeGroup);
    auto* st = row(sTop, 0);
    st->addWidget(label("Size", TextStyle::caption, TextTone::body, sTop));
    st->addStretch(1);
    sizeValue = label({}, TextStyle::caption, TextTone::dim, sTop);
    st->addWidget(sizeValue);
    size = new AccentSlider({0, 1}, std::nullopt, std::nullopt, sizeGroup);
    // The slider runs from 0 to 1 and the mapping is logarithmic. The ceiling is asked for on each
    // read and write, so when it changes, the same radius takes a new place on the slider.
    size->bind([s] { return sizeSliderPosition(s->brushRadius.get(), s->brushRadiusMax()); },
               [s](double t) { s->brushRadius = radiusForSliderPosition(t, s->brushRadiusMax()); });
    sg->addWidget(sTop);
    sg->addWidget(size);
    col->addWidget(sizeGroup);

    hardnessGroup = new QWidget(this);
    setTip(hardnessGroup, "How the heal blends into the film at the edge of your stroke.");
    auto* hg = column(hardnessGroup, 2);
    auto* hTop = new QWidget(hardnessGroup);
    auto* ht = row(hTop, 0);
    ht->addWidget(label("Hardness", TextStyle::caption, TextTone::body, hTop));
    ht->addStretch(1);
    hardnessValue = label({}, TextStyle::caption, TextTone::dim, hTop);
    ht->addWidget(hardnessValue);
    hardness = new AccentSlider({0, 8}, std::nullopt, 1.0, hardnessGroup);
    // The value lives in the settings store, not in the state. featherForSliderPosition rounds, so
    // what is stored is a whole number from 0 to 8: position 6 is stored as feather 2.
    hardness->bind([this] { return hardnessSliderPosition(healFeather()); },
                   [this](double p) { s_->settings().store().set(inspectorKeys::healFeather, featherForSliderPosition(p)); });
    auto* ends = new QWidget(hardnessGroup);
    auto* el = row(ends, 0);
    el->addWidget(label("Soft", TextStyle::caption2, TextTone::dim, ends));
    el->addStretch(1);
    el->addWidget(label("Hard", TextStyle::caption2, TextTone::dim, ends));
    hg->addWidget(hTop);
    hg->addWidget(hardness);
    hg->addWidget(ends);
    col->addWidget(hardnessGroup);

    clear = new QPushButton(fixedText("Clear My Brush Edits"), this);
    clear->setIcon(symbolIcon("paintbrush.pointed.fill"));
    clear->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setTip(clear, "Removes only the strokes YOU brushed in or erased\u2014the model's own detection stays untouched. "
                  "Undoable with \u2318Z.");
    QObject::connect(clear, &QPushButton::clicked, this, [s] { s->clearEdits(); });
    col->addWidget(clear);

    col->addWidget(label("B brush \u00b7 J heal \u00b7 E erase \u00b7 [ ] size", TextStyle::caption2, TextTone::dim, this));

    for (auto* slider : {size, hardness}) QObject::connect(slider, &AccentSlider::valueWritten, this, [this] { refresh(); });
    // Settings writes the edge too.
    QPointer<BrushSection> self(this);
    // The store's callback does no widget work itself; it queues the refresh on the application's
    // event loop. The section may be destroyed before that turn comes, so the pointer is tested
    // inside the queued call, not before it.
    healWatch_ = defaults::onChange(s_->settings().store(), [self](const std::string& key) {
        if (key != inspectorKeys::healFeather) return;
        QMetaObject::invokeMethod(qApp, [self] { if (self) self->refresh(); }, Qt::QueuedConnection);
    });
}

// The watch belongs to the store and does not end with the widget, so it has to be taken off by
// its handle.
BrushSection::~BrushSection() { defaults::removeOnChange(healWatch_); }

int BrushSection::healFeather() const {
    // Read from the store at each use, so a value written by Settings counts at once. It is not
    // limited to 0…8 here; brushView clamps the slider position it makes from it.
    return static_cast<int>(s_->settings().store().integer(inspectorKeys::healFeather));
}

void BrushSection::refresh() {
    const auto v = brushView(*s_, healFeather());
    sizeGroup->setEnabled(v.toolIsBrush);
    hardnessGroup->setEnabled(v.toolIsBrush);
    sizeValue->setText(QString::fromStdString(v.sizeText));
    hardnessValue->setText(QString::fromStdString(v.hardnessText));
    // Invisible at 0, yet holding its place.
    QPalette pal = hardnessValue->palette();
    // The ink starts from dimText each time, not from the label's present palette; otherwise an
    // alpha once set to 0 would be taken over and the text would stay invisible.
    QColor ink = dimText(hardnessValue);
    ink.setAlphaF(v.hardnessTextVisible ? ink.alphaF() : 0.0);
    pal.setColor(QPalette::WindowText, ink);
    hardnessValue->setPalette(pal);
    clear->setEnabled(v.clearEnabled);
    // The radius, its ceiling or the feather may have been changed outside these sliders, so both
    // are repainted even when nobody dragged them.
    size->update();
    hardness->update();
}

// ---- Repair.

RepairSection::RepairSection(std::shared_ptr<AppState> state, MonotonicClock clock, QWidget* parent)
    : QWidget(parent), s_(std::move(state)) {
    auto* col = column(this, 6);
    AppState* s = s_.get();

    // Four forms share this place: batchForm, repairForm, commit and buttonsForm. All are built
    // once and stay in the column; refresh shows exactly the one named by RepairView::form.
    batchForm = new QWidget(this);
    auto* bf = column(batchForm, 6);
    auto* bRow = new QWidget(batchForm);
    auto* br = row(bRow, 6);
    batchBar = new SweepBar(clock, bRow);
    batchPosition = label({}, TextStyle::caption, TextTone::dim, bRow);
    batchCancel = new SymbolButton("xmark.circle.fill", SymbolButton::Tint::accent, 14, bRow);
    setTip(batchCancel, "Stop after the current image");
    QObject::connect(batchCancel, &QAbstractButton::clicked, this, [s] { s->cancelBatch(); });
    br->addWidget(batchBar, 1, Qt::AlignVCenter);
    br->addWidget(batchPosition);
    br->addWidget(batchCancel);
    // Cut in the middle, so that both the beginning and the end of a long line can still be read.
    batchLine = new ElidedLabel(Qt::ElideMiddle, batchForm);
    setTextStyle(batchLine, TextStyle::caption2, TextTone::dim);
    bf->addWidget(bRow);
    bf->addWidget(batchLine);
    col->addWidget(batchForm);

    repairForm = new QWidget(this);
    auto* rf = column(repairForm, 6);
    auto* rRow = new QWidget(repairForm);
    auto* rr = row(rRow, 6);
    bar = new BusyBar(s_->busy, BusyKind::repair, rRow, clock);
    repairCancel = new SymbolButton("xmark.circle.fill", SymbolButton::Tint::accent, 14, rRow);
    setTip(repairCancel, "Cancel repair\u2014detection and mask survive");
    QObject::connect(repairCancel, &QAbstractButton::clicked, this, [s] { s->cancelRepair(); });
    rr->addWidget(bar->bar(), 1, Qt::AlignVCenter);
    rr->addWidget(bar->readout());
    rr->addWidget(repairCancel);
    // The stage line and the healing row below are given the busy state directly; refresh does not
    // set either of them.
    stage = new RepairStageLine(s_->busy, repairForm);
    rf->addWidget(rRow);
    rf->addWidget(stage);
    col->addWidget(repairForm);
    setTourAnchor("apply.working", repairForm);

    commit = new QPushButton(this);
    commit->setIcon(symbolIcon("graduationcap"));
    commit->setMinimumHeight(22);
    commit->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setTip(commit, "Send the brush corrections of the selected images for training without repairing or writing "
                   "anything.");
    QObject::connect(commit, &QPushButton::clicked, this, [s] { s->contributeSelected({}, {}); });
    col->addWidget(commit);

    buttonsForm = new QWidget(this);
    auto* bt = row(buttonsForm, 6);
    main = new QPushButton(buttonsForm);
    main->setObjectName("apply");
    setTourAnchor("apply", main);
    main->setIcon(symbolIcon("bandage"));
    main->setMinimumHeight(22);
    main->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setButtonVoice(main, ButtonVoice::primary);
    // As with Detect, the selection is tested at the click: two or more selected images go to the
    // filmstrip run, otherwise the current image is repaired alone.
    QObject::connect(main, &QPushButton::clicked, this, [this] {
        if (multiSelected(*s_))
            s_->repairAllFilmstrip(true);
        else
            s_->applyInpaint(true);
    });
    second = new QPushButton(buttonsForm);
    setTip(second, "Repair the images shown, detecting the ones without a detection first if you choose. Nothing is "
                   "written until you export.");
    QObject::connect(second, &QPushButton::clicked, this, [s] { s->repairAllFilmstrip(true); });
    bt->addWidget(main, 1);
    bt->addWidget(second);
    col->addWidget(buttonsForm);

    // Both notices are built once with fixed texts and only shown or hidden later. This one gets
    // its tip in refresh, because the tip names the models.
    staleDetection = notice("clock.arrow.circlepath", "Detected by an older model\u2014\u2318D to re-detect", nullptr, this);
    col->addWidget(staleDetection);
    QColor orange(255, 149, 0);
    staleRepair = notice("exclamationmark.triangle.fill", "Repair is out of date\u2014\u2318R to update", &orange, this);
    setTip(staleRepair, "The mask changed since this repair was computed. Exporting now would save the older result.");
    col->addWidget(staleRepair);

    auto* pv = new QWidget(this);
    auto* pr = row(pv, 6);
    preview = wrappingCheckbox("Preview Repair (P)", pv);
    // The two flags are written as opposites, so a click here always leaves one view wanted: the
    // repaired image when checked, the scan when not.
    QObject::connect(preview, &QCheckBox::clicked, this, [s](bool on) {
        s->showCleaned = on;
        s->wantsScanShown = !on;
    });
    revert = new QPushButton("Revert", pv);
    revert->setFont(textFont(TextStyle::callout));
    setTip(revert, "Discard the repaired result (\u21e7\u2318R). The mask and your brush edits stay\u2014\u2318R "
                   "recomputes from the original.");
    QObject::connect(revert, &QPushButton::clicked, this, [s] { s->revertRepair(); });
    pr->addWidget(preview);
    pr->addStretch(1);
    pr->addWidget(revert);
    col->addWidget(pv);

    // Live heals have a cancel of their own, apart from cancelRepair and cancelBatch, and the row
    // stands outside the four forms, so it can show beside any of them.
    healing = new HealingRow(s_->busy, [s] { s->cancelLiveHeals(); }, clock, this);
    col->addWidget(healing);
}

void RepairSection::refresh() {
    const auto v = repairView(*s_);
    form_ = v.form;
    // Going through showRow matters here: holding Option swaps the buttons for the commit button,
    // and a focused button that disappears would otherwise hand the focus on and scroll the panel.
    showRow(batchForm, v.form == RepairForm::batch);
    showRow(repairForm, v.form == RepairForm::repairing);
    showRow(commit, v.form == RepairForm::commit);
    showRow(buttonsForm, v.form == RepairForm::buttons);

    // One image done of four fills 0.25. The divisor is at least 1, so the division also holds
    // while no batch runs.
    batchBar->setFill(v.batchValue / v.batchTotal);
    batchPosition->setText(QString::fromStdString(v.batchPosition));
    batchLine->setFullText(QString::fromStdString(v.batchLine));
    bar->refresh();

    commit->setText(QString::fromStdString(v.commitTitle));
    commit->setEnabled(v.commitEnabled);

    main->setText(displayed(v.mainTitle));
    main->setEnabled(v.mainEnabled);
    setTip(main, v.mainTip);
    second->setText(QString::fromStdString(v.secondTitle));
    second->setEnabled(v.secondEnabled);

    staleDetection->setVisible(v.staleDetection);
    // The tip is built only while the notice shows, since staleDetectionTip does not itself check
    // that the detection is stale.
    if (v.staleDetection) setBuiltTip(staleDetection, staleDetectionTip(*s_));
    staleRepair->setVisible(v.staleRepair);
    preview->setChecked(v.previewChecked);
    preview->setEnabled(v.previewEnabled);
    revert->setEnabled(v.revertEnabled);
}

// ---- InspectorView.

InspectorView::InspectorView(std::shared_ptr<AppState> state, MonotonicClock clock, QWidget* parent)
    : QScrollArea(parent), s_(std::move(state)) {
    UserDefaults& store = s_->settings().store();
    setFixedWidth(width);
    // The column is the panel's whole width: its controls are laid out for
    // it, and a slider that lost a scroll bar's width would lose resolution.
    setProperty(overlayScrollBarsProperty, true);
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);

    column_ = new QWidget(this);
    column_->setObjectName("inspectorColumn");
    column_->setAutoFillBackground(true);
    lay_ = new QVBoxLayout(column_);
    lay_->setContentsMargins(10, 10, 10, 10);
    lay_->setSpacing(10);

    // The Vade card holds a header and three boxes. Each section is made first and then handed to
    // its box, which takes it over as content; the pointers are kept so that refresh can reach the
    // sections directly.
    vade_ = new WellCard(column_);
    auto* vl = new QVBoxLayout(vade_);
    vl->setContentsMargins(10, 10, 10, 10);
    vl->setSpacing(8);
    vadeHeader_ = new HeaderButton("VADE", 0.8, true, vade_);
    // The name is the product's own; what it holds is said where it shows.
    setBuiltTip(vadeHeader_, "VADE is the dust work on this image: Detect, your brush marks and Repair. Tone, crop "
                             "and rotation are the other side, kept by Reset Image - VADE Only\u2026");
    QObject::connect(vadeHeader_, &QAbstractButton::clicked, this, [this] {
        s_->settings().store().set(inspectorKeys::vadeExpanded, !vadeExpanded());
        refresh();
    });
    detect_ = new DetectSection(s_, clock, vade_);
    brush_ = new BrushSection(s_, vade_);
    repair_ = new RepairSection(s_, clock, vade_);
    detectBox_ = new InspectorSection("Detect", store, inspectorKeys::showDetect, detect_, vade_);
    brushBox_ = new InspectorSection("Brush", store, inspectorKeys::showBrush, brush_, vade_);
    repairBox_ = new InspectorSection("Repair", store, inspectorKeys::showRepair, repair_, vade_);
    vl->addWidget(vadeHeader_);
    vl->addWidget(detectBox_);
    vl->addWidget(brushBox_);
    vl->addWidget(repairBox_);
    lay_->addWidget(vade_);

    // The tone panel comes with its own work; its place (the tour's "tone")
    // stands empty until then.
    tone_ = new QWidget(column_);
    tone_->setObjectName("tone");
    setTourAnchor("tone", tone_);
    tone_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    // Height 0 keeps the place without showing anything. The widget still has an index in the
    // layout, and the hot-folder section is placed by comparing with it.
    tone_->setFixedHeight(0);
    lay_->addWidget(tone_);

    // Without a hot-folder engine in the state there is no section and hot_ stays null, which
    // hotFolderPlace and refresh both test for.
    if (s_->hotFolder) {
        hot_ = new HotFolderSection(s_, column_);
        hot_->onMoved = [this] { refresh(); };
        // Index 1 lies between the Vade card and the tone place. This is only the starting
        // position: the refresh at the end of the constructor moves the section if the setting
        // says below.
        lay_->insertWidget(1, hot_);
    }
    // The stretch comes last and takes up spare height, so the sections stay packed at the top of
    // a tall window.
    lay_->addStretch(1);
    setWidget(column_);
    optionalButtonVoice(column_, true);

    stateSub_ = s_->observe([this] { refresh(); });
    // The Hot Folder section's place is a setting of its own, written by
    // the Settings window too: the column follows it from any writer.
    QPointer<InspectorView> self(this);
    placeWatch_ = defaults::onChange(s_->settings().store(), [self](const std::string& key) {
        if (key != inspectorKeys::hotFolderBelowTone) return;
        QMetaObject::invokeMethod(qApp, [self] {
            if (self) self->refresh();
        }, Qt::QueuedConnection);
    });
    QObject::connect(&ThemeStore::shared(), &ThemeStore::paletteChanged, this, [this] {
        // Clearing the palette first drops the colours set on the column under the old theme;
        // refresh then puts the new panel colour in, and the update repaints children that read
        // their colours at paint time.
        column_->setPalette(QPalette());
        refresh();
        column_->update();
    });
    // Fills every control for the first time and subscribes to the image that is current now; the
    // subscription above reports only through its callback.
    refresh();
}

// As with the brush section, the watch would otherwise stay registered with the store after the
// view is gone.
InspectorView::~InspectorView() { defaults::removeOnChange(placeWatch_); }

void InspectorView::resizeEvent(QResizeEvent* e) {
    QScrollArea::resizeEvent(e);
    // The column is exactly as wide as the panel shows: nothing scrolls sideways.
    column_->setFixedWidth(viewport()->width());
}

bool InspectorView::vadeExpanded() const {
    // The group starts open until the user has closed it once.
    return s_->settings().store().storedBool(inspectorKeys::vadeExpanded).value_or(true);
}

int InspectorView::hotFolderPlace() const {
    // Returns -1 while the section is absent or hidden, 0 above the tone place and 1 below it.
    // isHidden asks whether the section itself was hidden, so a window not yet on screen does not
    // count as hidden.
    if (!hot_ || hot_->isHidden()) return -1;
    return lay_->indexOf(hot_) < lay_->indexOf(tone_) ? 0 : 1;
}

void InspectorView::refresh() {
    // The current image's own changes (detection, repair) redraw too.
    const auto cur = s_->current();
    const std::optional<std::string> id = cur ? std::optional(cur->id) : std::nullopt;
    // The subscription is renewed only when another image becomes current, not on every refresh.
    // With no image an empty Subscription replaces the old one, so the former image no longer
    // drives this panel.
    if (id != observedDoc_) {
        observedDoc_ = id;
        docSub_ = cur ? cur->observe([this] { refresh(); }) : Subscription();
    }

    QPalette pal = column_->palette();
    pal.setColor(QPalette::Window, paletteOf(this).panel);
    column_->setPalette(pal);

    const bool expanded = vadeExpanded();
    static_cast<HeaderButton*>(vadeHeader_)->setOpen(expanded);
    // Collapsing the group hides the boxes but leaves their own open settings alone, so they come
    // back as they were. The sections below are refreshed even when hidden and are up to date when
    // shown.
    for (auto* box : {detectBox_, brushBox_, repairBox_}) {
        box->setVisible(expanded);
        box->refresh();
    }
    detect_->refresh();
    brush_->refresh();
    repair_->refresh();

    if (hot_) {
        const bool below = s_->settings().store().storedBool(inspectorKeys::hotFolderBelowTone).value_or(false);
        // The section is moved only when its place and the setting differ, so ordinary refreshes
        // leave the layout alone.
        if (below != (lay_->indexOf(hot_) > lay_->indexOf(tone_))) {
            lay_->removeWidget(hot_);
            // The tone index is asked for after the removal, which shifts it. From card 0, section
            // 1, tone 2, removing the section leaves tone at 1, and inserting at 2 puts the
            // section below. Going up, inserting at the tone's own index pushes the tone down by
            // one.
            lay_->insertWidget(below ? lay_->indexOf(tone_) + 1 : lay_->indexOf(tone_), hot_);
        }
        // Visibility is set after the move, so a section that is hidden now still appears in the
        // right place later.
        hot_->setVisible(s_->showHotFolder());
        hot_->refresh();
    }
}

}  // namespace derodedo::ui
