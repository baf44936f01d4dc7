#include "ui/window/RatioField.h"

#include "ui/kit/Translate.h"
#include "ui/theme/TextStyles.h"

#include <QFocusEvent>
#include <QKeyEvent>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <string>

namespace derodedo::ui {

RatioField::RatioField(std::function<double()> read, std::function<void(double)> write, const QString& label,
                       QWidget* parent)
    : QLineEdit(parent), read_(std::move(read)), write_(std::move(write)) {
    setTextStyle(this, TextStyle::caption2);
    setFixedWidth(44);
    setAlignment(Qt::AlignCenter);
    setAccessibleName(localized("Custom aspect ratio ") + label);
    QObject::connect(this, &QLineEdit::textEdited, this, [this](const QString& typed) {
        const QString kept = filtered(typed);
        if (kept != typed) {
            // Keep the caret where the user was typing, less what was dropped.
            const int caret = std::max(0, cursorPosition() - int(typed.size() - kept.size()));
            setText(kept);
            setCursorPosition(std::min(caret, int(kept.size())));
        }
    });
    setText(format(read_()));
}

QString RatioField::format(double v) {
    if (!(v > 0) || !std::isfinite(v)) return {};
    char buf[400];
    if (v == std::round(v)) {
        // Whole numbers in plain digits; "%.0f" prints the double exactly,
        // so values past 2^63 need no integer cast.
        std::snprintf(buf, sizeof buf, "%.0f", v);
        return QString::fromLatin1(buf);
    }
    // Six significant digits counted from the first digit, in fixed
    // notation; whole digits beyond six are kept, not rounded away.
    const int exponent = int(std::floor(std::log10(v)));
    const int decimals = std::clamp(5 - exponent, 0, 340);
    std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
    QString s = QString::fromLatin1(buf);
    if (s.contains('.')) {
        while (s.endsWith('0')) s.chop(1);
        if (s.endsWith('.')) s.chop(1);
    }
    return s;
}

QString RatioField::filtered(const QString& text) {
    QString out;
    out.reserve(text.size());
    bool separator = false;
    for (QChar c : text) {
        const char16_t u = c.unicode();
        if (u >= '0' && u <= '9') {
            out.append(c);
        } else if ((u == '.' || u == ',') && !separator) {
            separator = true;
            out.append(c);
        }
    }
    return out;
}

std::optional<double> RatioField::parse(const QString& text) {
    std::string s = text.toStdString();
    int digits = 0, points = 0;
    for (char& c : s) {
        if (c == ',') c = '.';
        if (c == '.') ++points;
        else if (c >= '0' && c <= '9') ++digits;
        else return std::nullopt;
    }
    if (digits == 0 || points > 1) return std::nullopt;
    // from_chars reads "5." and ".5" alike in every locale.
    double v = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v, std::chars_format::fixed);
    if (end != s.data() + s.size()) return std::nullopt;
    // Twenty-odd digits still read; hundreds overflow, and an infinite
    // ratio would shape no crop.
    if (ec != std::errc() || !std::isfinite(v) || !(v > 0)) return std::nullopt;
    return v;
}

void RatioField::refresh() {
    if (hasFocus()) return;
    const QString shown = format(read_());
    if (text() != shown) setText(shown);
}

void RatioField::commit() {
    if (auto v = parse(text())) write_(*v);
    setText(format(read_()));
}

void RatioField::focusOutEvent(QFocusEvent* event) {
    QLineEdit::focusOutEvent(event);
    commit();
}

void RatioField::showEvent(QShowEvent* event) {
    QLineEdit::showEvent(event);
    setText(format(read_()));
}

void RatioField::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        // Giving up the focus commits; without the focus, commit here.
        if (hasFocus()) clearFocus();
        else commit();
        event->accept();
        return;
    }
    QLineEdit::keyPressEvent(event);
}

}  // namespace derodedo::ui
