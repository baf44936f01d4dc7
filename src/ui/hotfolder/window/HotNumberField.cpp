/*
 * Shows a number setting as localized text and writes each finished edit back through the two
 * callbacks given at construction. The field keeps no value of its own: refresh, commit and a
 * locale change read the setting again before they set the text.
 */
#include "ui/hotfolder/window/HotNumberField.h"

#include "ui/hotfolder/window/WindowParts.h"
#include "ui/hotfolder/window/WindowTexts.h"
#include "ui/theme/TextStyles.h"
#include "ui/theme/ThemeStore.h"

#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QTimer>

namespace derodedo::ui {

void dropFocusSoon(QWidget* field) {
    // The focus may have moved on by the time the posted call runs; nothing is cleared then.
    QPointer<QWidget> f(field);
    QTimer::singleShot(0, field, [f] {
        if (f && f->hasFocus()) f->clearFocus();
    });
}

HotNumberField::HotNumberField(std::function<double()> read, std::function<void(double)> write, int width,
                               QWidget* parent)
    : QLineEdit(parent), read_(std::move(read)), write_(std::move(write)) {
    setFrame(false);
    setFont(textFont(TextStyle::callout));
    setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    setTextMargins(6, 3, 6, 3);
    setFixedWidth(width);
    setAttribute(Qt::WA_MacShowFocusRect, false);
    QObject::connect(this, &QLineEdit::editingFinished, this, [this] { commit(); });
    refresh();
}

void HotNumberField::refresh() {
    if (hasFocus()) return;
    const QString shown = hotwindow::formatNumber(read_ ? read_() : 0, locale());
    if (text() != shown) setText(shown);
}

// Reading back after the write shows what was really stored: if the setting turns a typed 250 into
// 100, the field shows 100.
void HotNumberField::commit() {
    if (auto v = hotwindow::readNumber(text(), locale()); v && write_) write_(*v);
    // What the setting kept, also after unreadable text.
    const QString shown = hotwindow::formatNumber(read_ ? read_() : 0, locale());
    if (text() != shown) setText(shown);
}

void HotNumberField::keyPressEvent(QKeyEvent* e) {
    if (e->key() == Qt::Key_Escape) {
        clearFocus();  // the edit ends as on any loss of focus
        e->accept();
        return;
    }
    const bool enter = e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter;
    QLineEdit::keyPressEvent(e);
    if (enter) {
        commit();
        dropFocusSoon(this);
    }
}

// Unlike refresh, this reformats a focused field too, since commit parses the text with the new
// locale and could misread the old format.
void HotNumberField::changeEvent(QEvent* e) {
    if (e->type() == QEvent::LocaleChange) {
        const QString shown = hotwindow::formatNumber(read_ ? read_() : 0, locale());
        setText(shown);
    }
    QLineEdit::changeEvent(e);
}

void HotNumberField::paintEvent(QPaintEvent* e) {
    hotwindow::paintWell(this);
    QLineEdit::paintEvent(e);
}

}  // namespace derodedo::ui
