/*
 * Builds the strip of tool buttons, view controls and file chip above the image and keeps it
 * matched to the application state. Clicks write a setting or call an operation on the state; the
 * visible result comes back through an observer that runs refresh(). That method also follows the
 * current document with a second subscription, then queues a width check. The check may drop the
 * tool labels and then the file chip, refreshing again only if its answer changed, which is what
 * ends the cycle.
 */
#include "ui/window/ToolStrip.h"

#include "app/state/AppState.h"
#include "platform/DebugLog.h"
#include "platform/Paths.h"
#include "platform/UserDefaults.h"
#include "ui/kit/Display.h"
#include "ui/kit/Reveal.h"
#include "ui/kit/Symbols.h"
#include "ui/kit/Tip.h"
#include "ui/kit/TourAnchors.h"
#include "ui/kit/Translate.h"
#include "ui/theme/ControlStyles.h"
#include "ui/theme/Palette.h"
#include "ui/theme/TextStyles.h"
#include "ui/theme/ThemeStore.h"
#include "ui/window/BarParts.h"
#include "ui/window/BarTexts.h"
#include "ui/window/BeforeChip.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace derodedo::ui {

namespace {

constexpr QSize kFace(26, 22);

// The labels are 9.5 points; fonts here are whole logical pixels, so 10.
QFont labelFont() { return textFont(TextStyle::caption); }

// The home folder written as "~".
QString abbreviatedHome(const QString& path) {
    const QString home = QString::fromStdString(paths::home().string());
    // The slash keeps a neighbour with the same beginning apart: with home /home/u, /home/u/scans
    // becomes ~/scans, while /home/user2 stays as it is. An empty home is ruled out because every
    // absolute path would match it.
    if (!home.isEmpty() && home != "/" && (path == home || path.startsWith(home + "/")))
        return "~" + path.mid(home.size());
    return path;
}

}  // namespace

// A tool's button: its symbol in a 26 × 22 face and, with labels on, its
// label under it; an accent rounded rectangle behind while it is the tool.
class ToolButton final : public QAbstractButton {
public:
    ToolButton(Tool tool, QWidget* parent) : QAbstractButton(parent), tool_(tool) {
        // Tab reaches the button but a mouse click does not move the keyboard focus to it.
        setFocusPolicy(Qt::TabFocus);
        returnActivates(this, [this] { click(); });
    }
    Tool tool() const { return tool_; }
    void set(bool active, bool labels) {
        // refresh() calls this for each tool on every state change, so an unchanged button must
        // not ask for a new layout. When something did change, the layout has to be told, as
        // labels alter the size hint.
        if (active == active_ && labels == labels_) return;
        active_ = active;
        labels_ = labels;
        updateGeometry();
        update();
    }
    bool active() const { return active_; }
    bool labelsShown() const { return labels_; }
    QString label() const { return localized(bars::toolLabel(tool_)); }

    QSize sizeHint() const override { return sizeWith(labels_); }
    // Takes the label choice as an argument so that widthNeeded() can measure the labelled button
    // while the labels are hidden. A label 31 wide gives the minimum of 40, one 57 wide gives 57.
    // With a font height of 13 the button is 22 + 1 + 13 + 2 = 38 high.
    QSize sizeWith(bool labels) const {
        if (!labels) return kFace;
        const QFontMetrics fm(labelFont());
        const int w = std::max({40, kFace.width(), fm.horizontalAdvance(label())});
        return {w, kFace.height() + 1 + fm.height() + 2};
    }
    // Equal to the size hint, so the layout does not squeeze a button below its label.
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const Palette pal = paletteOf(this);
        if (active_) {
            QColor fill = pal.accent;
            fill.setAlphaF(0.35f);
            QPainterPath path;
            path.addRoundedRect(QRectF(rect()), 5, 5);
            p.fillPath(path, fill);
        }
        QColor fg = active_ ? bodyText(this) : dimText(this);
        if (isDown()) fg = fg.lighter(140);
        const double symbol = 15;
        const QPixmap px = symbolPixmap(QString::fromStdString(toolSymbol(tool_)), QSizeF(symbol, symbol), fg,
                                        devicePixelRatioF());
        // The face is centred in the button and the symbol in the face. In a button 40 wide the
        // face starts at 7 and the symbol at 7 + 5.5 = 12.5, with 3.5 above it.
        const double faceX = (width() - kFace.width()) / 2.0;
        if (!px.isNull()) p.drawPixmap(QPointF(faceX + (kFace.width() - symbol) / 2, (kFace.height() - symbol) / 2), px);
        if (labels_) {
            p.setPen(fg);
            p.setFont(labelFont());
            // The gap of 1 under the face is the one counted in sizeWith(); change both together
            // or the label is cut at the bottom.
            p.drawText(QRectF(0, kFace.height() + 1, width(), QFontMetrics(labelFont()).height()),
                       Qt::AlignHCenter | Qt::AlignTop | Qt::TextSingleLine, label());
        }
        // Drawn last and inset by 2, so the accent fill does not cover it and it stays inside the
        // widget.
        if (hasFocus()) drawFocusRing(p, QRectF(rect()).adjusted(2, 2, -2, -2), pal);
    }

private:
    Tool tool_;
    bool active_ = false;
    bool labels_ = true;
};

// The current image's folder and name, cut in the middle, at most 420 wide;
// a click shows the file in the file manager.
class FolderChip final : public QAbstractButton {
public:
    explicit FolderChip(QWidget* parent) : QAbstractButton(parent) {
        setFocusPolicy(Qt::NoFocus);
        setMaximumWidth(420);
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
        setMinimumWidth(40);
    }
    void set(const QString& folder, const QString& name) {
        // Without this check each refresh would lay the strip out again for the same file.
        if (folder == folder_ && name == name_) return;
        folder_ = folder;
        name_ = name;
        // The button's text is not what gets painted: paintEvent() places folder, separator and
        // name itself, in two fonts.
        setText(folder + " \u203a " + name);
        updateGeometry();
        update();
    }
    const QString& folderName() const { return folder_; }
    const QString& fileName() const { return name_; }

    QSize sizeHint() const override {
        // Icon, gap and full text, capped at the maximum width: a text of 180 asks for 10 + 4 +
        // 180 = 194.
        const int w = std::min(420, kIcon + 4 + natural());
        return {w, kFace.height()};
    }
    // Small enough to let the layout shrink the chip. Whether the file name still fits is judged
    // apart from this, by the strip through nameWidth().
    QSize minimumSizeHint() const override { return {40, kFace.height()}; }
    // The least it shows whole: the icon and the file name.
    int nameWidth() const { return kIcon + 4 + QFontMetrics(textFont(TextStyle::caption)).horizontalAdvance(name_); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QColor fg = dimText(this);
        if (isDown()) fg = fg.lighter(140);
        const QFont cap = textFont(TextStyle::caption);
        const QFontMetrics fm(cap);
        // Short of room the folder's name goes first, whole (the tooltip
        // still names it): a cut "sample …can.jpg" says neither. Only a
        // file name that does not fit alone is cut, in the middle.
        const bool whole = kIcon + 4 + natural() <= width();
        // With a width of 200, a full text of 250 and a name of 120, the full text would need 264.
        // So only the name is drawn: the text takes min(120, 186) = 120 and the icon starts at 200
        // - 134 = 66.
        const int textW = whole ? natural() : std::min(fm.horizontalAdvance(name_), width() - kIcon - 4);
        // Aligned to the trailing edge of the width it was given.
        double x = std::max(0, width() - (kIcon + 4 + textW));
        const QPixmap icon = symbolPixmap("folder", QSizeF(kIcon, kIcon), fg, devicePixelRatioF());
        if (!icon.isNull()) p.drawPixmap(QPointF(x, (height() - kIcon) / 2.0), icon);
        // Moves on even when there was no icon to draw, so the text keeps its place.
        x += kIcon + 4;
        p.setPen(fg);
        if (whole) {
            p.setFont(folderFont());
            p.drawText(QRectF(x, 0, width() - x, height()), Qt::AlignLeft | Qt::AlignVCenter, folder_);
            // These steps and fonts have to add up to natural(), which decided that the text fits.
            x += QFontMetrics(folderFont()).horizontalAdvance(folder_) + 4;
            p.setFont(cap);
            p.drawText(QRectF(x, 0, width() - x, height()), Qt::AlignLeft | Qt::AlignVCenter, "\u203a");
            x += fm.horizontalAdvance("\u203a") + 4;
            p.drawText(QRectF(x, 0, width() - x, height()), Qt::AlignLeft | Qt::AlignVCenter, name_);
        } else {
            p.setFont(cap);
            // The middle is cut only if the name is wider than what is left; a name that fits is
            // returned unchanged.
            p.drawText(QRectF(x, 0, width() - x, height()), Qt::AlignLeft | Qt::AlignVCenter,
                       fm.elidedText(name_, Qt::ElideMiddle, int(width() - x)));
        }
    }

private:
    static constexpr int kIcon = 10;
    static QFont folderFont() {
        QFont f = textFont(TextStyle::caption);
        f.setWeight(QFont::DemiBold);
        return f;
    }
    // Width of the full text as paintEvent() lays it out. The folder is measured in the heavier
    // font it is drawn in; with the plain one the sum could come out too small and the name would
    // be clipped.
    int natural() const {
        const QFontMetrics cap(textFont(TextStyle::caption));
        return QFontMetrics(folderFont()).horizontalAdvance(folder_) + 4 + cap.horizontalAdvance("\u203a") + 4 +
               cap.horizontalAdvance(name_);
    }
    QString folder_, name_;
};

// Labels are on until a stored value says otherwise.
bool ToolStrip::showToolLabels() { return UserDefaults::standard().storedBool("showToolLabels").value_or(true); }

ToolStrip::ToolStrip(std::shared_ptr<AppState> state, QWidget* parent) : QWidget(parent), state_(std::move(state)) {
    setObjectName("toolStrip");
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(10, 4, 10, 4);
    row->setSpacing(6);

    for (Tool t : allTools()) {
        if (t == Tool::reroll) continue;  // Re-heal has no button of its own
        auto* b = new ToolButton(t, this);
        const std::string id = rawValue(t);
        b->setObjectName(QString::fromStdString("tool-" + id));
        b->setAccessibleName(QString::fromStdString(bars::toolAccessibleName(t)));
        if (bars::toolTipLocalized(t)) tip(b, bars::toolTip(t));
        else tipVerbatim(b, QString::fromStdString(bars::toolTip(t)));
        setTourAnchor("tool-" + id, b);
        // Only the state is set. The highlight moves when the observer runs refresh(), so a tool
        // chosen elsewhere shows in the same way.
        QObject::connect(b, &QAbstractButton::clicked, this, [this, t] { state_->tool = t; });
        tools_[t] = b;
        row->addWidget(b, 0, Qt::AlignVCenter);
    }
    row->addWidget(new BarDivider(16, this), 0, Qt::AlignVCenter);

    // Adds the button to the row as it makes it, so the order of the calls is the order on screen.
    auto iconButton = [this, row](const char* symbol, const char* accessible, const char* tipKey) {
        auto* b = new BarButton(this);
        b->setSymbol(symbol);
        b->setFace(kFace);
        b->setAccessibleName(localized(accessible));
        tip(b, tipKey);
        row->addWidget(b, 0, Qt::AlignVCenter);
        return b;
    };
    fit_ = iconButton("arrow.down.right.and.arrow.up.left.rectangle", "Fit image to window, Command 0",
                      "Zoom to Fit (\u23180)");
    QObject::connect(fit_, &QAbstractButton::clicked, this, [this] { state_->fit(); });
    actual_ = new BarButton(this);
    actual_->setText("1:1");
    {
        QFont f = textFont(TextStyle::caption);
        f.setWeight(QFont::DemiBold);
        actual_->setFont(f);
    }
    actual_->setTextDrop(1);
    actual_->setFace(kFace);
    actual_->setAccessibleName(localized("Actual size, Command 1"));
    tip(actual_, "Actual Size (\u23181)");
    row->addWidget(actual_, 0, Qt::AlignVCenter);
    QObject::connect(actual_, &QAbstractButton::clicked, this, [this] { state_->actualSize(); });
    row->addWidget(new BarDivider(16, this), 0, Qt::AlignVCenter);

    rotateLeft_ = iconButton("rotate.left", "Rotate left, Command left bracket, display only",
                             "Rotate Left\u2014display only (\u2318[)");
    QObject::connect(rotateLeft_, &QAbstractButton::clicked, this, [this] { state_->rotateLeft(); });
    rotateRight_ = iconButton("rotate.right", "Rotate right, Command right bracket, display only",
                              "Rotate Right\u2014display only (\u2318])");
    QObject::connect(rotateRight_, &QAbstractButton::clicked, this, [this] { state_->rotateRight(); });

    autoRotate_ = new BarButton(this);
    {
        QFont f = textFont(TextStyle::caption);
        f.setWeight(QFont::DemiBold);
        autoRotate_->setFont(f);
    }
    autoRotate_->setTextDrop(1);
    autoRotate_->setPadding(6, 0);
    autoRotate_->setFace(QSize(0, 22));
    tip(autoRotate_,
        "Auto-Rotate\u2014turns images upright based on faces, syncing each roll so images without faces match the "
        "rest of the roll.");
    row->addWidget(autoRotate_, 0, Qt::AlignVCenter);
    QObject::connect(autoRotate_, &QAbstractButton::clicked, this, [this] { state_->autoRotate(); });

    dev_ = new BarButton(this, false);
    {
        QFont f = textFont(TextStyle::caption2);
        f.setWeight(QFont::Bold);
        f.setFamily("monospace");
        f.setStyleHint(QFont::Monospace);
        dev_->setFont(f);
    }
    dev_->setPadding(6, 2);
    dev_->setForeground(QColor(Qt::black));
    row->addWidget(dev_, 0, Qt::AlignVCenter);
    QObject::connect(dev_, &QAbstractButton::clicked, this, [this] {
        // Written first, so the log line below reports the new value.
        state_->devCaptureEnabled = !state_->devCaptureEnabled.get();
        dlog(std::string("devcapture: ") + (state_->devCaptureEnabled.get() ? "ON" : "PAUSED") + " by the DEV pill");
    });

    // Takes up the spare width, which pushes the items added after it to the right end.
    row->addStretch(1);

    folder_ = new FolderChip(this);
    row->addWidget(folder_, 0, Qt::AlignVCenter);
    QObject::connect(folder_, &QAbstractButton::clicked, this, [this] {
        // The document is looked up at the moment of the click; with none there, nothing happens.
        if (auto doc = state_->current()) revealInFileManager({doc->url.string()});
    });
    before_ = new BeforeChip(state_, this);
    row->addWidget(before_, 0, Qt::AlignVCenter);
    help_ = iconButton("questionmark.circle", "Help", "How to use Derodedo");
    QObject::connect(help_, &QAbstractButton::clicked, this, [this] { state_->showHelp = true; });

    // Subscribed only now because refresh() uses every widget made above. The subscription is kept
    // in a member, as the callback holds a bare pointer to the strip.
    stateSub_ = state_->observe([this] { refresh(); });
    QObject::connect(&ThemeStore::shared(), &ThemeStore::paletteChanged, this, [this] { update(); });
    refresh();
}

ToolStrip::~ToolStrip() = default;

QAbstractButton* ToolStrip::toolButton(Tool tool) const {
    auto it = tools_.find(tool);
    // Null for a tool without a button, as for the one the constructor skips, so callers must
    // check.
    return it == tools_.end() ? nullptr : it->second;
}

QAbstractButton* ToolStrip::folderChip() const { return folder_; }

void ToolStrip::refresh() {
    auto& s = *state_;
    const auto doc = s.current();
    // The current image's own changes (a repair arriving) redraw too.
    const std::optional<std::string> id = doc ? std::optional(doc->id) : std::nullopt;
    // Subscribes again only when another document becomes current. refresh() can be running from
    // this very subscription, and replacing it each time would do so from inside its own callback.
    // With no document the old one is dropped for an empty subscription.
    if (id != observedDoc_) {
        observedDoc_ = id;
        docSub_ = doc ? doc->observe([this] { refresh(); }) : Subscription();
    }

    // Two things can hide the labels: the stored setting, and a strip too narrow for them. Only
    // the second is decided here, and it is never stored.
    const bool labels = showToolLabels() && !compact_;
    for (auto& [t, b] : tools_) {
        b->set(s.tool.get() == t, labels);
        if (b->active()) b->setAccessibleDescription(localized("selected"));
        else b->setAccessibleDescription({});
    }

    rotateLeft_->setEnabled(s.canRotate());
    rotateRight_->setEnabled(s.canRotate());

    autoRotate_->setVisible(s.autoRotateOffered());
    autoRotate_->setText(QString::fromStdString(bars::autoRotateTitle(s.bulkScopeCount())));
    // Nothing to turn without documents, and a running batch must end first.
    autoRotate_->setEnabled(!s.docs->empty() && !s.batchRunning.get());

    dev_->setVisible(s.devMode());
    const bool capture = s.devCaptureEnabled.get();
    dev_->setText(capture ? "DEV" : "DEV \u23f8");
    dev_->setHighlight(capture ? Theme::brand() : QColor(142, 142, 147), 4);
    tipVerbatim(dev_, capture ? "Dev-direct mode: corrections write full-res straight to the local training corpus. "
                                "Click to PAUSE capture (for testing with junk marks)."
                              : "Capture PAUSED\u2014brush edits go nowhere. Click to resume writing corrections "
                                "to the corpus.");

    // Both are needed: a document to name and, by the last width check, room for at least its file
    // name.
    folder_->setVisible(doc != nullptr && chipRoom_);
    if (doc) {
        const auto parent = doc->url.parent_path();
        // Only the last folder is shown: /scans/roll 4/a.jpg gives "roll 4" and the file name,
        // while the tooltip carries the whole folder path.
        folder_->set(QString::fromStdString(parent.filename().string()), QString::fromStdString(doc->name()));
        tipVerbatim(folder_, abbreviatedHome(QString::fromStdString(parent.string())) + "\n" +
                                 fixedText("Click to show in Finder"));
    }
    before_->setVisible(doc && doc->hasRepair.get());
    before_->update();
    // Items that came or went change what fits.
    QMetaObject::invokeMethod(this, [this] { fitToWidth(); }, Qt::QueuedConnection);
}

// Adds up what the row would take with the given choice of labels and chip, whatever is shown at
// present. Items 40, 26 and 26 wide come to 20 for the margins, 92 for the items and 12 for two
// gaps, 124 in all.
int ToolStrip::widthNeeded(bool labels, bool chip) const {
    // The cast relies on the constructor having installed a horizontal box layout.
    const auto* row = static_cast<const QHBoxLayout*>(layout());
    const QMargins m = row->contentsMargins();
    int width = m.left() + m.right(), shown = 0;
    for (int i = 0; i < row->count(); ++i) {
        QWidget* w = row->itemAt(i)->widget();
        if (w == folder_) {
            // Tested before the hidden check below: the chip may be hidden because it did not fit
            // last time, and it must still be counted to find out when it fits again.
            if (!chip || !state_->current()) continue;
            // Counted with the file name alone, since the chip gives up the folder before it has
            // to go.
            width += folder_->nameWidth();
        } else if (const auto* tool = dynamic_cast<const ToolButton*>(w)) {
            width += tool->sizeWith(labels).width();
        } else if (w && !w->isHidden()) {
            // isHidden() tells whether the item itself was hidden, so the sum also holds before
            // the strip is on screen. Dividers and buttons out of use are left out, and the
            // stretch has no widget at all.
            width += w->minimumSizeHint().width();
        } else {
            continue;
        }
        ++shown;
    }
    // One gap fewer than items; the lower bound keeps an empty row from taking a gap away.
    return width + std::max(shown - 1, 0) * row->spacing();
}

void ToolStrip::fitToWidth() {
    // Too narrow for every item with its label (a small window): the tool
    // labels go first, as the menu's toggle would take them, then the folder
    // chip, whole; nothing is cut, and the stored setting is left alone.
    const bool compact = showToolLabels() && width() < widthNeeded(true, true);
    // Measured with the labels already given up if they had to be. If the row needs 900 with
    // labels and 700 without, a width of 800 drops the labels and keeps the chip, and 650 drops
    // both.
    const bool chipRoom = width() >= widthNeeded(showToolLabels() && !compact, true);
    // Ends the cycle: refresh() queues this check again, and the second pass finds the same
    // answer. It does so because both widths are measured from the arguments and not from the
    // flags set below.
    if (compact == compact_ && chipRoom == chipRoom_) return;
    // The flags come before refresh(), which reads them to set the buttons and the chip.
    compact_ = compact;
    chipRoom_ = chipRoom;
    refresh();
    // Labels change the strip's height: the column lays it out again.
    updateGeometry();
}

void ToolStrip::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // After the layout pass that resized it: a height asked for inside it
    // would be lost.
    QMetaObject::invokeMethod(this, [this] { fitToWidth(); }, Qt::QueuedConnection);
}

void ToolStrip::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), paletteOf(this).panelDeep);
}

}  // namespace derodedo::ui
