/*
 * Shows the privacy settings page: what stays on the computer, buttons that open the legal
 * documents, the stored acceptance, and a row per local store with its size and path. The fixed
 * parts are built in the constructor, while the rows wait for the pane to be shown. Each showing
 * refreshes the acceptance line and starts a walk over the stores on a background queue, whose
 * result is posted back to the main loop and replaces the rows. A walk counter and a shared alive
 * flag decide whether a result may still touch the pane.
 */
#include "ui/legal/PrivacyPane.h"

#include "app/state/AppState.h"
#include "platform/BuildInfo.h"
#include "platform/Dispatch.h"
#include "platform/MainLoop.h"
#include "ui/kit/Translate.h"
#include "ui/legal/LegalSheets.h"
#include "ui/theme/ControlStyles.h"
#include "ui/theme/TextStyles.h"

#include <QDateTime>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QVBoxLayout>

#include <chrono>

namespace derodedo::ui {

namespace {

QString qs(const std::string& s) { return QString::fromStdString(s); }

QLabel* text(const QString& t, TextStyle style, TextTone tone, QWidget* parent, bool wrap = false) {
    return styledText(t, style, tone, parent, wrap);
}

// A path on one line, shortened in the middle to the width it is given.
class ElidedPath final : public QLabel {
public:
    // The base is initialised before path_, so QLabel gets the path before it is moved into the
    // member.
    ElidedPath(QString path, QWidget* parent) : QLabel(path, parent), path_(std::move(path)) {
        setToolTip(path_);
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    }
    const QString& path() const { return path_; }
    // As wide as the whole path when there is room, narrower when not.
    QSize sizeHint() const override {
        // Measured from the full path, not from the text on show. Otherwise a label once shortened
        // would ask only for its shorter width and not grow back when room returns.
        return {fontMetrics().horizontalAdvance(path_) + 2, QLabel::sizeHint().height()};
    }
    QSize minimumSizeHint() const override { return {40, QLabel::sizeHint().height()}; }

protected:
    void resizeEvent(QResizeEvent* e) override {
        QLabel::resizeEvent(e);
        // Shortens from path_ each time, so repeated resizes do not elide text that is already
        // elided.
        setText(fontMetrics().elidedText(path_, Qt::ElideMiddle, width()));
    }

private:
    QString path_;
};

}  // namespace

PrivacyPane::PrivacyPane(std::shared_ptr<AppState> state, QWidget* parent) : QWidget(parent), state_(std::move(state)) {
    setObjectName("PrivacyPane");
    routes_ = desktopRevealRoutes();
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(18, 18, 18, 18);
    column->setSpacing(16);
    column->setAlignment(Qt::AlignTop);

    auto* intro = new QVBoxLayout;
    intro->setSpacing(6);
    intro->addWidget(text(localized("Your scans stay on this computer"), TextStyle::headline, TextTone::body, this));
    intro->addWidget(text(localized("Detection and repair run entirely on this machine. Derodedo never writes to an original "
                                    "scan, and there is no account and no cloud queue."),
                          TextStyle::callout, TextTone::dim, this, true));
    intro->addWidget(text(localized("What leaves: a one-time install record and update checks, and\u2014only if you turn "
                                    "them on\u2014crash reports, contributed corrections and usage numbers.") +
                              " " + localized("The notice below says what each one contains."),
                          TextStyle::callout, TextTone::dim, this, true));
    column->addLayout(intro);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(10);
    terms_ = new QPushButton(localized("Read the Terms of Use\u2026"), this);
    privacy_ = new QPushButton(localized("Read the Privacy Notice\u2026"), this);
    // Keeps Enter from pressing these buttons when the pane sits inside a dialog.
    for (auto* b : {terms_, privacy_}) b->setAutoDefault(false);
    // Only sets the state's value; the sheet registered for showLegalDoc does the showing.
    connect(terms_, &QPushButton::clicked, this, [this] { state_->showLegalDoc = LegalDoc::terms; });
    connect(privacy_, &QPushButton::clicked, this, [this] { state_->showLegalDoc = LegalDoc::privacy; });
    buttons->addWidget(terms_);
    buttons->addWidget(privacy_);
    buttons->addStretch(1);
    column->addLayout(buttons);

    acceptance_ = text({}, TextStyle::caption, TextTone::dim, this, true);
    column->addWidget(acceptance_);
    column->addWidget(divider(this));
    column->addWidget(text(localized("What this computer keeps"), TextStyle::headline, TextTone::body, this));
    column->addWidget(text(localized("Working files Derodedo writes on this computer. None of it is sent anywhere by itself."),
                           TextStyle::callout, TextTone::dim, this, true));
    // Stays empty until the first measurement arrives; showStores fills it.
    storesColumn_ = new QVBoxLayout;
    storesColumn_->setSpacing(16);
    column->addLayout(storesColumn_);
    column->addWidget(divider(this));
    column->addWidget(text(localized("Questions, or to have data deleted: ") + qs(std::string(buildinfo::supportEmail())),
                           TextStyle::caption, TextTone::dim, this, true));
    refreshAcceptance();
}

// Tells a walk still under way that the pane is going, so its posted result is dropped.
PrivacyPane::~PrivacyPane() { *alive_ = false; }

// One file of 1,500,000 bytes reads "1 file · 1.5 MB" in an English locale. A store that does not
// exist gets a phrase instead of a zero size.
QString PrivacyPane::sizeText(const LegalDocs::LocalStore& store) {
    if (!store.exists()) return localized("nothing yet");
    // Decimal units, as file managers count.
    return QString::number(store.files) + localized(store.files == 1 ? " file" : " files") + QStringLiteral(" \u00b7 ") +
           QLocale().formattedDataSize(store.bytes, 1, QLocale::DataSizeSIFormat);
}

// Measures on each showing, as the stores may have grown or gone since the last one.
void PrivacyPane::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    refreshAcceptance();
    measure();
}

// The line appears only when both the accepted version and its time are stored; with either
// missing it is hidden and its text left alone. The time is shown in the local time zone and the
// locale's short format.
void PrivacyPane::refreshAcceptance() {
    const auto& defaults = state_->settings().store();
    const auto version = LegalDocs::acceptedVersion(defaults);
    const auto at = LegalDocs::acceptedAt(defaults);
    acceptance_->setVisible(version && at);
    if (!version || !at) return;
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(at->time_since_epoch()).count();
    const QDateTime when = QDateTime::fromMSecsSinceEpoch(ms);
    const QLocale locale;
    acceptance_->setText(localized("You accepted ") + qs(LegalDocs::describe(*version)) + localized(" on ") +
                         locale.toString(when.date(), QLocale::ShortFormat) + " " +
                         locale.toString(when.time(), QLocale::ShortFormat) + ".");
}

// Must run on the pane's own thread, since it changes walk_ without a lock. If the pane is shown
// twice quickly, walks 1 and 2 are both under way; when result 1 arrives walk_ is already 2, so it
// is dropped and only result 2 is drawn.
void PrivacyPane::measure() {
    const int walk = ++walk_;
    std::weak_ptr<bool> alive = alive_;
    QWidget* self = this;
    // The background part touches no member and only carries `self` along. The pointer is first
    // used on the main loop, after the alive check.
    dispatch::async(dispatch::Priority::utility, [alive, self, walk] {
        auto stores = LegalDocs::localStores();
        mainloop::post([alive, self, walk, stores = std::move(stores)]() mutable {
            const auto on = alive.lock();
            if (!on || !*on) return;
            auto* pane = static_cast<PrivacyPane*>(self);
            // A walk begun earlier than the latest one is stale.
            if (walk == pane->walk_) pane->showStores(std::move(stores));
        });
    });
}

// Replaces all rows at once. rows_ and stores_ keep the same order, so an index means the same
// store in both.
void PrivacyPane::showStores(std::vector<LegalDocs::LocalStore> stores) {
    // Deleting a row also takes it out of the layout and destroys its labels and button with it.
    for (QWidget* row : rows_) delete row;
    rows_.clear();
    stores_ = std::move(stores);
    for (const auto& s : stores_) {
        rows_.push_back(makeRow(s));
        storesColumn_->addWidget(rows_.back());
    }
    // Emitted last, so a listener can already reach the new rows through storeRow and the lookups
    // built on it.
    Q_EMIT storesMeasured();
}

// Everything in the row is a child of `row`, which lets showStores drop it with one delete. The
// object names "size" and "show" are what sizeLabel and showButton search for, so they must change
// together.
QWidget* PrivacyPane::makeRow(const LegalDocs::LocalStore& store) {
    auto* row = new QWidget(this);
    auto* lines = new QVBoxLayout(row);
    lines->setContentsMargins(0, 2, 0, 2);
    lines->setSpacing(3);

    auto* head = new QHBoxLayout;
    auto* name = text(localized(store.name), TextStyle::callout, TextTone::body, row);
    QFont f = name->font();
    f.setWeight(QFont::Medium);
    name->setFont(f);
    head->addWidget(name, 0, Qt::AlignBaseline);
    head->addStretch(1);
    auto* size = text(sizeText(store), TextStyle::caption, TextTone::dim, row);
    size->setObjectName("size");
    // Digits of equal width, so sizes line up as they change.
    QFont digits = size->font();
    digits.setFamilies({QFontDatabase::systemFont(QFontDatabase::FixedFont).family()});
    size->setFont(digits);
    head->addWidget(size, 0, Qt::AlignBaseline);
    lines->addLayout(head);

    lines->addWidget(text(localized(store.what), TextStyle::caption, TextTone::dim, row, true));

    auto* where = new QHBoxLayout;
    where->setSpacing(6);
    const QString pathText = qs(store.url.string());
    // The path asks for its full width and the stretch at the end takes what is left, so Show sits
    // right beside the path. In a narrow pane the path gives way and is elided.
    auto* path = new ElidedPath(pathText, row);
    setTextStyle(path, TextStyle::caption2, TextTone::dim);
    QFont mono = path->font();
    mono.setFamilies({QFontDatabase::systemFont(QFontDatabase::FixedFont).family()});
    path->setFont(mono);
    where->addWidget(path, 0, Qt::AlignVCenter);
    // A store that does not exist has nothing to reveal, so its row has no button and showButton
    // returns null for it.
    if (store.exists()) {
        auto* show = new QPushButton(localized("Show"), row);
        show->setObjectName("show");
        show->setFlat(true);
        setButtonVoice(show, ButtonVoice::own);  // a link, not a button
        show->setAutoDefault(false);
        show->setCursor(Qt::PointingHandCursor);
        setTextStyle(show, TextStyle::caption2, TextTone::body);
        QPalette p = show->palette();
        p.setColor(QPalette::ButtonText, p.color(QPalette::Link));
        show->setPalette(p);
        // Copied as a string, so the click handler does not depend on `store`, a reference into a
        // list that the next measurement replaces.
        const std::string target = store.url.string();
        connect(show, &QPushButton::clicked, this, [this, target] { revealInFileManager({target}, routes_); });
        where->addWidget(show, 0, Qt::AlignVCenter);
    }
    where->addStretch(1);
    lines->addLayout(where);
    return row;
}

// Null for a negative or too large index, which includes every index before the first measurement
// has arrived.
QWidget* PrivacyPane::storeRow(int i) const { return i >= 0 && i < static_cast<int>(rows_.size()) ? rows_[i] : nullptr; }

QLabel* PrivacyPane::sizeLabel(int i) const {
    auto* row = storeRow(i);
    return row ? row->findChild<QLabel*>("size") : nullptr;
}

QPushButton* PrivacyPane::showButton(int i) const {
    auto* row = storeRow(i);
    return row ? row->findChild<QPushButton*>("show") : nullptr;
}

}  // namespace derodedo::ui
