/*
 * Builds the labels, check boxes, columns and count, size and date texts that the panes are put
 * together from. No state is kept between calls: each builder returns a new object for the caller
 * to place, apart from the divider, which goes straight into the given column. Fixed texts are
 * translated before they are put into display wording, while numbers and dates follow the default
 * locale.
 */
#include "settings/SettingsKit.h"

#include "ui/kit/Display.h"
#include "ui/kit/Translate.h"
#include "ui/legal/LegalSheets.h"
#include "ui/theme/TextStyles.h"
#include "ui/theme/WrapCheckBox.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QVBoxLayout>

#include <unicode/datefmt.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <memory>

namespace derodedo::settings {

QString shown(const char* key) { return ui::fixedText(key); }
QString shown(const QString& text) { return ui::displayed(ui::localized(text.toStdString())); }

QLabel* sectionHeader(const QString& title, QWidget* parent) {
    auto* l = ui::styledText(title, TextStyle::caption, TextTone::dim, parent);
    QFont f = l->font();
    f.setLetterSpacing(QFont::AbsoluteSpacing, 1.0);
    l->setFont(f);
    l->setObjectName("sectionHeader");
    return l;
}

QLabel* caption(const QString& text, QWidget* parent) {
    auto* l = ui::styledText(text, TextStyle::caption, TextTone::dim, parent, true);
    l->setAlignment(Qt::AlignLeading | Qt::AlignTop);
    // As tall as its lines at the width it is given, no taller: a new
    // policy would drop the height-for-width that wrapping set.
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    l->setSizePolicy(policy);
    l->setObjectName("caption");
    return l;
}

QVBoxLayout* paneBody(QWidget* pane) {
    // Installs itself as the pane's layout, so the pane must not have one yet.
    auto* body = new QVBoxLayout(pane);
    body->setContentsMargins(20, 20, 20, 20);
    body->setSpacing(10);
    body->setAlignment(Qt::AlignTop);
    return body;
}

QWidget* addDivider(QVBoxLayout* body, QWidget* parent, int space) {
    // The column's own spacing already stands on both sides of the line.
    const int extra = space - body->spacing();
    // A minimum, not an exact distance: in a column spaced by 10, a `space` of 16 adds 6 on each
    // side, while 4 gives -6, adds nothing and leaves 10.
    if (extra > 0) body->addSpacing(extra);
    QWidget* line = ui::divider(parent);
    body->addWidget(line);
    if (extra > 0) body->addSpacing(extra);
    return line;
}

QCheckBox* checkBox(const QString& text, QWidget* parent) {
    QString label = text;
    // Qt reads a doubled ampersand as a literal one. replace() edits in place, hence the copy.
    return new WrapCheckBox(label.replace(QLatin1Char('&'), QLatin1String("&&")), parent);
}

QHBoxLayout* sliderEnds(const QString& low, const QString& high, QWidget* parent) {
    // Has no parent until the caller adds it to a layout; the labels already belong to `parent`.
    auto* ends = new QHBoxLayout;
    ends->setContentsMargins(0, 0, 0, 0);
    ends->addWidget(ui::styledText(low, TextStyle::caption2, TextTone::dim, parent));
    ends->addStretch(1);
    ends->addWidget(ui::styledText(high, TextStyle::caption2, TextTone::dim, parent));
    return ends;
}

QString counted(std::int64_t n, const char* singular, const char* plural) {
    // Only exactly 1 takes the singular, so 0 reads as plural.
    return QLocale().toString(static_cast<qlonglong>(n)) + QLatin1Char(' ') +
           ui::localized(n == 1 ? singular : plural);
}

QString sizeText(std::int64_t bytes) {
    // Steps of 1000 with one decimal: 1500 bytes gives 1.5 kB.
    return QLocale().formattedDataSize(bytes, 1, QLocale::DataSizeSIFormat);
}

QString dateText(const QDateTime& when) {
    if (!when.isValid()) return {};
    std::unique_ptr<icu::DateFormat> fmt(
        icu::DateFormat::createDateTimeInstance(icu::DateFormat::kMedium, icu::DateFormat::kShort, icu::Locale::getDefault()));
    // ICU returns null when it cannot make a formatter; Qt's short format stands in.
    if (!fmt) return QLocale().toString(when, QLocale::ShortFormat);
    icu::UnicodeString out;
    // Both sides count milliseconds since 1970 in UTC, so only the type changes. The text comes
    // out in ICU's default time zone, whatever zone `when` carries.
    fmt->format(static_cast<UDate>(when.toMSecsSinceEpoch()), out);
    std::string s;
    out.toUTF8String(s);
    return QString::fromStdString(s);
}

}  // namespace derodedo::settings
