/*
 * Lays out the usage counters and the sharing controls once, in the constructor, and afterwards
 * changes only their texts and states through refresh(). Each value label is filed in counts_
 * beside its counter's name, and refresh() walks that list to fill the labels from
 * Usage::shared(). Changes reach refresh() from the usage observer, the state observer and a
 * KeyWatch on two settings keys; sendNow() calls it too, around a share. The observers are
 * connected after the widgets are built, because refresh() uses those pointers without checking
 * them.
 */
#include "settings/StatsPane.h"

#include "app/state/AppState.h"
#include "app/workflows/contribute/Usage.h"
#include "contribute/Drop.h"
#include "platform/UserDefaults.h"
#include "settings/Panes.h"
#include "settings/KeyWatch.h"
#include "settings/SettingsKit.h"
#include "ui/legal/LegalSheets.h"
#include "ui/theme/TextStyles.h"
#include "ui/theme/ThemeStore.h"

#include <QApplication>
#include <QCheckBox>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>
#include <chrono>

namespace derodedo::settings {

namespace {

QString qs(const std::string& s) { return QString::fromStdString(s); }

// The where of usage.json as the texts name it on the original platform.
constexpr const char* namedPlace = "Application Support \u25B8 Derodedo \u25B8 usage.json";

// One group of a grouped form: rows on a rounded card, a hairline between
// them.
class Card final : public QWidget {
public:
    explicit Card(QWidget* parent) : QWidget(parent) {
        rows_ = new QVBoxLayout(this);
        rows_->setContentsMargins(10, 2, 10, 2);
        rows_->setSpacing(0);
    }
    // The hairline goes in before the new row, and not before the first one, so three rows get two
    // lines and none trails at the bottom. The count includes earlier hairlines, which does no
    // harm as it is only compared with zero.
    void add(QWidget* row) {
        if (rows_->count() > 0) rows_->addWidget(new Hairline(this));
        rows_->addWidget(row);
    }

protected:
    // The palette is read at each paint and not kept, so a repaint is all the card needs to follow
    // a change of theme.
    void paintEvent(QPaintEvent*) override {
        const Palette colours = paletteOf(this);
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QColor fill = colours.text;
        // The fill is the text colour at 4.5% opacity: dark text gives a faint darkening, light
        // text a faint lightening, with no colour of the card's own to keep per theme.
        fill.setAlphaF(0.045);
        QPainterPath card;
        // Half a pixel in on each side keeps the 1-pixel border inside the widget: on a card 200
        // wide the path runs from 0.5 to 199.5 and the stroke covers 0 to 200. Drawn on the bare
        // rectangle, the outer half of the line would be clipped.
        card.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
        p.fillPath(card, fill);
        p.setPen(QPen(colours.hairline, 1));
        p.drawPath(card);
    }

private:
    // Declared below add(), which can still use it because member function bodies are compiled as
    // if the whole class had been seen.
    class Hairline final : public QWidget {
    public:
        explicit Hairline(QWidget* parent) : QWidget(parent) { setFixedHeight(1); }

    protected:
        void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), paletteOf(this).hairline); }
    };
    QVBoxLayout* rows_;
};

// The scrolled form: as tall as its wrapped lines at the width it has, not
// as tall as they would be at their narrowest.
class Form final : public QWidget {
public:
    using QWidget::QWidget;
    // A zero hint takes the layout's own minimum, worked out for narrow and so heavily wrapped
    // labels, out of the scroll area's sizing. The height then comes from the layout's height for
    // the viewport's real width.
    QSize minimumSizeHint() const override { return {0, 0}; }
};

// Returns the row and hands its layout back through `line`. Each call overwrites that pointer, so
// a caller that reuses one variable, as the constructor does for the two sharing rows, has to
// finish filling one row before it asks for the next.
QWidget* rowWidget(QWidget* parent, QHBoxLayout*& line) {
    auto* row = new QWidget(parent);
    row->setMinimumHeight(26);
    line = new QHBoxLayout(row);
    line->setContentsMargins(0, 4, 0, 4);
    line->setSpacing(8);
    return row;
}

// A section's heading over its card, and its footer under it.
QLabel* sectionTitle(const QString& text, QWidget* parent) {
    return ui::styledText(text, TextStyle::headline, TextTone::body, parent);
}
QLabel* footer(const QString& text, QWidget* parent) {
    QLabel* l = caption(text, parent);
    l->setContentsMargins(2, 0, 2, 0);
    return l;
}

// Today on the scale of Usage::dayNumber, from whole seconds since the epoch. daysOfUse()
// subtracts meta.firstDay from it, so both must be numbered the same way.
std::int64_t today() {
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    return Usage::dayNumber(std::chrono::duration_cast<std::chrono::seconds>(now).count());
}

}  // namespace

std::int64_t StatsPane::daysOfUse(const std::map<std::string, std::int64_t>& counters, std::int64_t today) {
    const auto first = counters.find("meta.firstDay");
    const std::int64_t firstDay = first == counters.end() ? today : first->second;
    return std::max<std::int64_t>(1, today - firstDay + 1);
}

// Relies on the map being sorted: names with a common prefix stand next to each other, so the walk
// starts at the first name not below the prefix and stops at the first that lacks it. With 2 and 1
// under two names that begin with the prefix the sum is 3; with no match it is 0.
std::int64_t StatsPane::prefixSum(const std::map<std::string, std::int64_t>& counters, const std::string& prefix) {
    std::int64_t sum = 0;
    for (auto it = counters.lower_bound(prefix); it != counters.end() && it->first.starts_with(prefix); ++it)
        sum += it->second;
    return sum;
}

StatsPane::StatsPane(std::shared_ptr<AppState> state, QWidget* parent) : QWidget(parent), s_(std::move(state)) {
    setObjectName("StatsPane");
    setFixedHeight(paneHeight);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    scroll_ = new QScrollArea(this);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setWidgetResizable(true);
    // With no sideways scrolling, whatever goes into the form has to wrap or fit the pane's width.
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->viewport()->setAutoFillBackground(false);
    outer->addWidget(scroll_);

    auto* form = new Form(scroll_);
    form->setAutoFillBackground(false);
    auto* body = new QVBoxLayout(form);
    body->setContentsMargins(20, 20, 20, 20);
    body->setSpacing(6);
    auto gap = [body] { body->addSpacing(14); };

    // Sharing.
    body->addWidget(sectionTitle(shown("Sharing"), form));
    auto* sharing = new Card(form);
    QHBoxLayout* line = nullptr;
    QWidget* row = rowWidget(sharing, line);
    share_ = checkBox(shown("Share these numbers to help improve Derodedo"), row);
    // clicked, not toggled: setChecked() in refresh() emits toggled but not clicked, so showing
    // the stored value never writes it back. The status row is not shown from here; that follows
    // when the KeyWatch reports the changed key.
    connect(share_, &QCheckBox::clicked, this, [this](bool on) { s_->settings().store().set(Usage::shareKey, on); });
    line->addWidget(share_, 1);
    sharing->add(row);
    statusRow_ = rowWidget(sharing, line);
    status_ = new QLabel(statusRow_);
    status_->setFont(textFont(TextStyle::callout));  // 12
    status_->setProperty("derodedoTextTone", "dim");
    refreshTextTone(status_);
    send_ = new QPushButton(statusRow_);
    // Keeps the Return key from pressing this button when the pane sits in a dialog, so numbers
    // are sent only on purpose.
    send_->setAutoDefault(false);
    connect(send_, &QPushButton::clicked, this, [this] { sendNow(); });
    line->addWidget(status_);
    line->addStretch(1);
    line->addWidget(send_);
    sharing->add(statusRow_);
    body->addWidget(sharing);
    body->addWidget(footer(
        shown("Off by default. When on, once a week the counts on this page are sent, with the app and model "
              "version, your macOS version, how much memory this Mac has, and a random install id\u2014numbers "
              "only, never a picture, a filename, or a path. They tell us what is working inside the app and what "
              "isn't: which tools carry the work, how often the detector gets corrected, whether fills stick, and "
              "how the app performs on real machines. Turn it off any time."),
        form));
    notConfigured_ = footer(shown("Uploads are not configured in this build."), form);
    body->addWidget(notConfigured_);
    gap();

    // Takes pairs of label and counter name. The label passes through shown(); the name is stored
    // as it is, since it is the key that refresh() and count() look up. The value labels stay
    // empty until the first refresh().
    auto addCounts = [this](Card* card, const std::vector<std::pair<const char*, const char*>>& rows) {
        QFont digits = textFont(TextStyle::body);
        // Only the family changes, so the digits keep the body size while lining up in the
        // right-aligned column.
        digits.setFamilies({QFontDatabase::systemFont(QFontDatabase::FixedFont).family()});
        for (const auto& [label, counter] : rows) {
            QHBoxLayout* l = nullptr;
            QWidget* r = rowWidget(card, l);
            auto* name = ui::styledText(shown(label), TextStyle::body, TextTone::body, r);
            auto* value = ui::styledText({}, TextStyle::body, TextTone::dim, r);
            value->setFont(digits);
            value->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
            l->addWidget(name, 1);
            l->addWidget(value);
            card->add(r);
            counts_.emplace_back(counter, value);
        }
    };

    // Since first launch.
    since_ = sectionTitle({}, form);
    body->addWidget(since_);
    auto* work = new Card(form);
    // The second string of each pair has to equal the counter's key exactly. A misspelt one raises
    // no error: refresh() finds nothing under it and the row shows 0.
    addCounts(work, {{"Images detected", "detect.runs"},
                     {"Repairs applied (\u2318R, one image at a time)", "repair.full"},
                     {"Live heals", "heal.live"},
                     {"Pixels healed", "heal.px"},
                     {"Dedu Rariv sweeps", "lint.sweeps"},
                     {"Scratch levelings", "line.levelings"},
                     {"Re-tries (repeat strokes, re-rolls)", "heal.retry"},
                     {"Erase strokes (kept as film)", "erase.strokes"},
                     {"Images sent to Export (written or not)", "export.frames"},
                     {"Save & Return", "export.saveback"},
                     {"Resets", "reset.any"},
                     {"Tone: levels", "tone.levels"},
                     {"Tone: light (exposure, contrast, whites, blacks)", "tone.light"},
                     {"Tone: highlights and shadows", "tone.highlightsShadows"},
                     {"Tone: color", "tone.color"},
                     {"Tone: curves", "tone.curves"},
                     {"Tone: split toning", "tone.split"},
                     {"Crops drawn", "crop.used"},
                     {"Hot Folder runs started", "hotfolder.started"},
                     {"Hot Folder images", "hotfolder.frames"}});
    body->addWidget(work);
    // The file's real place stands where the text names the original
    // platform's folder.
    QString where = shown("These numbers live on this Mac (Application Support \u25B8 Derodedo \u25B8 usage.json) and "
                          "show what the app has done for you. Sharing them is off unless you turn it on above.");
    where.replace(QString::fromUtf8(namedPlace), qs(Usage::file().string()));
    // The real path is in the text by now only if the text from shown() held namedPlace character
    // for character; otherwise replace() found nothing and left it alone. A change to the folder
    // wording above therefore has to be made in namedPlace too.
    place_ = footer(where, form);
    body->addWidget(place_);
    gap();

    // Second thoughts.
    body->addWidget(sectionTitle(shown("Second thoughts"), form));
    auto* second = new Card(form);
    // The last row carries a prefix in place of a counter name; refresh() recognises it and shows
    // a sum over the matching counters.
    addCounts(second, {{"Strokes undone", "undo.strokes"},
                       {"\u2026of which had healed results", "undo.ofHeal"},
                       {"Strokes redone", "redo.strokes"},
                       {"Tools picked up, then unused", abandonedPrefix}});
    body->addWidget(second);
    body->addWidget(footer(shown("Undo-after-heal means the result disappointed; undo-of-a-mark means the gesture "
                                 "misfired; a pickup with no stroke means the tool promised something else. These "
                                 "are the numbers that find rough edges."),
                           form));
    // Takes up the spare height when the form is shorter than the viewport, so the cards stay at
    // the top and are not spread out.
    body->addStretch(1);
    scroll_->setWidget(form);

    // The callbacks hold a bare `this`, so the subscriptions are members and not left to outlive
    // the pane. Declared last in the class, they are also the first members destroyed.
    usageSub_ = Usage::shared().observe([this] { refresh(); });
    stateSub_ = s_->observe([this] { refresh(); });
    // The switch and the last share are settings of their own: any writer
    // (the share itself, another window) is followed.
    keys_ = std::make_unique<KeyWatch>(s_->settings().store(),
                                       std::vector<std::string>{Usage::shareKey, Usage::lastSharedKey}, this,
                                       [this] { refresh(); });
    connect(&ThemeStore::shared(), &ThemeStore::paletteChanged, this, [this] { update(); });
    refresh();
}

// Defined here because the header only forward-declares KeyWatch, and destroying the unique_ptr
// needs the complete type.
StatsPane::~StatsPane() = default;

// Matches the whole name as it was filed, so the name of a single abandoned tool finds nothing
// although its count is part of the summed row. Callers must be ready for null.
QLabel* StatsPane::count(const std::string& counter) const {
    for (const auto& [name, label] : counts_)
        if (name == counter) return label;
    return nullptr;
}

// The button is disabled while a share runs, but this is public and can be called without it, so
// the flag is tested here as well.
void StatsPane::sendNow() {
    if (sending_) return;
    // Set before the share starts: if the answer came back within the call, setting it afterwards
    // would leave the button stuck on "Sending…".
    sending_ = true;
    refresh();
    QPointer<StatsPane> self(this);
    // Closing the pane does not stop the share; its answer then finds no pane.
    s_->shareUsageNow(true, [self](bool) {
        if (!self) return;
        // The result is ignored: success or failure, the button comes back, and the status text
        // depends on the stored time of the last share alone.
        self->sending_ = false;
        self->refresh();
    });
}

// Reads everything afresh and keeps nothing from the previous call, so it may run at any time and
// any number of times. The texts of the status row are set even while the row is hidden, so they
// are right when it appears.
void StatsPane::refresh() {
    const UserDefaults& store = s_->settings().store();
    const bool on = Usage::shareEnabled(store);
    share_->setChecked(on);
    statusRow_->setVisible(on);
    const auto last = Usage::lastShared(store);
    // Both no stored time and a time of 0 read as not shared yet. The time is in seconds and is
    // multiplied as a double before the cast, so a fraction survives: 1700000000.25 becomes
    // 1700000000250 ms.
    status_->setText(last && *last > 0
                         ? shown("Last shared ") + dateText(QDateTime::fromMSecsSinceEpoch(
                                                       static_cast<qint64>(*last * 1000.0)))
                         : shown("Not shared yet\u2014goes out within a day, then weekly"));
    send_->setText(sending_ ? shown("Sending\u2026") : shown("Send Now"));
    send_->setEnabled(!sending_);
    notConfigured_->setVisible(!Drop::configured(Drop::uploadHost(store), s_->correctionUploadToken.get()));

    const auto& counters = Usage::shared().counters.get();
    // The first launch's own day is today, not a day ago.
    const std::int64_t ago = daysOfUse(counters, today()) - 1;
    // A first day equal to today gives 1 - 1 = 0 and reads "today"; three days later it is 4 - 1 =
    // 3 and the text ends in "ago".
    since_->setText(ago < 1 ? shown("Since first launch: today")
                            : shown("Since first launch: ") + counted(ago, "day", "days") + shown(" ago"));
    for (const auto& [name, label] : counts_) {
        std::int64_t n = 0;
        // `name` is a std::string, so this compares characters and not pointers. A counter that is
        // not in the map leaves n at 0.
        if (name == abandonedPrefix) {
            n = prefixSum(counters, name);
        } else if (auto it = counters.find(name); it != counters.end()) {
            n = it->second;
        }
        // A whole number without grouping separators.
        label->setText(QString::number(static_cast<qlonglong>(n)));
    }
}

// The parent owns the pane through Qt; with a null parent the caller does.
QWidget* makeStatsPane(const std::shared_ptr<AppState>& state, QWidget* parent) {
    return new StatsPane(state, parent);
}

}  // namespace derodedo::settings
