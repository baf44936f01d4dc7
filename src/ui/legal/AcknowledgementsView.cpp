/*
 * Builds a fixed-width dialog that credits the bundled components, read from a JSON resource, and
 * shows the license texts from a text resource. The constructor does all the work once: it reads
 * the credits, stacks one block per component in a scroll area, then adds the notices and the Done
 * button. A file that cannot be read does not stop it: the credits come back empty, the notices as
 * a fallback sentence. The blocks are also kept in file order, so that blockLines can read back
 * what each one shows.
 */
#include "ui/legal/AcknowledgementsView.h"

#include "app/state/AppState.h"
#include "platform/Resources.h"
#include "ui/kit/Translate.h"
#include "ui/legal/LegalSheets.h"
#include "ui/theme/Chrome.h"
#include "ui/theme/TextStyles.h"
#include "ui/window/SheetPresenter.h"

#include <QFile>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QStringDecoder>
#include <QUrl>
#include <QVBoxLayout>

namespace derodedo::ui {

namespace {

QLabel* text(const QString& t, TextStyle style, TextTone tone, QWidget* parent, bool wrap = true) {
    return styledText(t, style, tone, parent, wrap);
}

// A file that does not open reads as no bytes, which the JSON parser rejects, so readCredits needs
// no check of its own for it.
QByteArray readAll(const std::filesystem::path& file) {
    QFile f(QString::fromStdString(file.string()));
    if (!f.open(QIODevice::ReadOnly)) return {};
    return f.readAll();
}

// Only web addresses become links; anything else stays a plain line or none.
bool linkable(const QString& url) {
    // Strict mode refuses a malformed address instead of repairing it. QUrl lower-cases the
    // scheme, so "HTTPS" passes as well; a file: address fails on its scheme, and one without a
    // host fails on the last test.
    const QUrl u(url, QUrl::StrictMode);
    return u.isValid() && (u.scheme() == "https" || u.scheme() == "http") && !u.host().isEmpty();
}

}  // namespace

AcknowledgementsView::Credits AcknowledgementsView::readCredits(const std::filesystem::path& file) {
    Credits credits;
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(readAll(file), &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject()) return credits;
    const QJsonObject root = doc.object();
    // Missing keys and values of the wrong type become empty arrays or strings, so a partial file
    // gives a partial list. Only the name is required: a row whose name is blank or just spaces is
    // dropped.
    for (const QJsonValue& v : root.value("shipped").toArray()) {
        const QJsonObject row = v.toObject();
        // The values go in by position, so their order has to follow the fields of Component.
        Component c{row.value("name").toString(), row.value("holder").toString(), row.value("license").toString(),
                    row.value("url").toString(), row.value("note").toString()};
        if (!c.name.trimmed().isEmpty()) credits.shipped.push_back(std::move(c));
    }
    credits.toolsCredit = root.value("tools").toString();
    return credits;
}

QString AcknowledgementsView::readNotices(const std::filesystem::path& file) {
    const QString fallback = localized("The license texts could not be read from the app bundle.");
    QFile f(QString::fromStdString(file.string()));
    if (!f.open(QIODevice::ReadOnly)) return fallback;
    const QByteArray bytes = f.readAll();
    // readAll cannot report an error through its result; without this check a text cut short by a
    // failed read would pass for the whole.
    if (f.error() != QFileDevice::NoError) return fallback;
    // Stateless makes an incomplete character at the end of the file an error, instead of holding
    // it back for a next chunk.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // decode is lazy: the conversion runs on assignment to a QString, so the type must be spelled
    // out here for hasError to have an answer below.
    QString notices = utf8.decode(bytes);
    return utf8.hasError() ? fallback : notices;
}

AcknowledgementsView::AcknowledgementsView(std::shared_ptr<AppState> state, QWidget* parent)
    : QDialog(parent), state_(std::move(state)) {
    setObjectName("AcknowledgementsView");
    setWindowTitle(localized("Acknowledgments"));
    setFixedWidth(460);
    derodedoChrome(this);

    const auto resourceFile = [](const char* name, const char* ext) {
        return resources::url(name, ext).value_or(resources::directory() / (std::string(name) + "." + ext));
    };
    const Credits credits = readCredits(resourceFile("acknowledgements", "json"));

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(0);
    auto* title = text(localized("Acknowledgments"), TextStyle::title3, TextTone::body, this, false);
    QFont bold = title->font();
    bold.setBold(true);
    title->setFont(bold);
    column->addWidget(title);
    column->addSpacing(4);
    column->addWidget(text(localized("Derodedo is built on open-source work by other people. These pieces ship inside the app."),
                           TextStyle::caption, TextTone::dim, this));
    column->addSpacing(14);

    // Has no parent yet; the scroll area takes ownership in setWidget.
    auto* inner = new QWidget;
    auto* items = new QVBoxLayout(inner);
    items->setContentsMargins(0, 0, 0, 0);
    items->setSpacing(18);
    for (const Component& c : credits.shipped) {
        auto* block = new QWidget(inner);
        auto* lines = new QVBoxLayout(block);
        lines->setContentsMargins(0, 0, 0, 0);
        lines->setSpacing(4);
        lines->addWidget(text(c.name, TextStyle::headline, TextTone::body, block));
        if (!c.holder.isEmpty()) lines->addWidget(text(c.holder, TextStyle::caption, TextTone::dim, block));
        if (!c.note.isEmpty()) lines->addWidget(text(c.note, TextStyle::caption, TextTone::body, block));
        if (!c.license.isEmpty()) lines->addWidget(text(c.license, TextStyle::caption, TextTone::body, block));
        if (linkable(c.url)) {
            // Escaped because the address stands in rich text, where a quote would end the
            // attribute. Both values go in through one arg call: in a second call, an escape such
            // as %2F inside the first address would be taken for the placeholder %2.
            auto* link = new QLabel(QStringLiteral("<a href=\"%1\">%2</a>").arg(c.url.toHtmlEscaped(), c.url.toHtmlEscaped()), block);
            link->setTextFormat(Qt::RichText);
            link->setWordWrap(true);
            link->setOpenExternalLinks(true);
            link->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
            setTextStyle(link, TextStyle::caption, TextTone::body);
            lines->addWidget(link);
        }
        blocks_.push_back(block);
        items->addWidget(block);
    }
    items->addWidget(divider(inner));
    if (!credits.toolsCredit.isEmpty()) items->addWidget(text(credits.toolsCredit, TextStyle::caption, TextTone::dim, inner));
    items->addWidget(text(localized("Thank you to the beta testers who sent corrections, and to the labs who let their film be "
                                    "part of it."),
                          TextStyle::caption, TextTone::dim, inner));
    items->addWidget(divider(inner));
    items->addWidget(text(localized("License texts"), TextStyle::headline, TextTone::body, inner));
    // The texts run to several hundred kilobytes: a plain-text view lays out
    // only what shows, where a label would lay out all of it at every resize.
    notices_ = new QPlainTextEdit(inner);
    notices_->setObjectName("notices");
    notices_->setReadOnly(true);
    notices_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    notices_->setFrameShape(QFrame::NoFrame);
    notices_->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    notices_->setFixedHeight(240);
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setPixelSize(10);
    notices_->setFont(mono);
    setTextStyle(notices_, TextStyle::caption, TextTone::dim);
    // Set again after setTextStyle, so that the fixed-width font holds whatever the style did to
    // it. The palette below is changed after the style for the same reason.
    notices_->setFont(mono);
    QPalette p = notices_->palette();
    p.setColor(QPalette::Base, Qt::transparent);
    p.setColor(QPalette::Text, dimText(this));
    notices_->setPalette(p);
    notices_->viewport()->setAutoFillBackground(false);
    notices_->setPlainText(readNotices(resourceFile("ThirdPartyNotices", "txt")));
    items->addWidget(notices_);

    scroll_ = new QScrollArea(this);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setWidgetResizable(true);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // A bar that is always there keeps the width for the wrapped labels constant.
    scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    scroll_->setFixedHeight(300);
    scroll_->setWidget(inner);
    scroll_->viewport()->setAutoFillBackground(false);
    // Has to follow setWidget, which turns the fill on for the widget it is given.
    inner->setAutoFillBackground(false);
    column->addWidget(scroll_);

    column->addSpacing(14);
    auto* bottom = new QHBoxLayout;
    bottom->addStretch(1);
    done_ = new QPushButton(localized("Done"), this);
    done_->setDefault(true);
    connect(done_, &QPushButton::clicked, this, &QDialog::accept);
    bottom->addWidget(done_);
    column->addLayout(bottom);
    // With the focus here, Space closes the dialog as well as Enter.
    done_->setFocus();
}

// Gives the label texts of one block from top to bottom, or nothing for an index out of range.
// Empty fields have no label, so a position does not tell the field: a component with just a name
// and a web address gives two lines, the second being the link's markup.
QStringList AcknowledgementsView::blockLines(int i) const {
    QStringList lines;
    if (i < 0 || i >= static_cast<int>(blocks_.size())) return lines;
    auto* layout = blocks_[i]->layout();
    for (int k = 0; k < layout->count(); ++k)
        if (auto* l = qobject_cast<QLabel*>(layout->itemAt(k)->widget())) lines << l->text();
    return lines;
}

void registerAcknowledgementsSheet() {
    // Nothing is built yet: the presenter gets a factory under the view's flag, and the window it
    // passes becomes the dialog's parent.
    SheetPresenter::registerSheet(AcknowledgementsView::flag, [](const std::shared_ptr<AppState>& state, QWidget* window) {
        return new AcknowledgementsView(state, window);
    });
}

}  // namespace derodedo::ui
