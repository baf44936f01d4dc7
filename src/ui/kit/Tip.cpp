#include "ui/kit/Tip.h"

#include "ui/kit/Display.h"
#include "ui/kit/Translate.h"

#include <QAction>
#include <QApplication>
#include <QFontMetrics>
#include <QHelpEvent>
#include <QMenu>
#include <QTextDocument>
#include <QToolTip>
#include <QWidget>

namespace derodedo::ui {

namespace {

// Catches the tooltip requests a long text would answer on one line.
class TipWrapper final : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::ToolTip || !watched->isWidgetType()) return false;
        auto* widget = static_cast<QWidget*>(watched);
        auto* help = static_cast<QHelpEvent*>(event);
        QString text;
        QRect rect;
        if (auto* menu = qobject_cast<QMenu*>(widget)) {
            // A menu shows its items' tips; one without a tip of its own
            // answers with its title, never a long one.
            const QAction* action = menu->toolTipsVisible() ? menu->actionAt(help->pos()) : nullptr;
            if (!action) return false;
            text = action->toolTip();
            rect = menu->actionGeometry(const_cast<QAction*>(action));
        } else {
            text = widget->toolTip();
        }
        const QString shown = wrappedTip(text);
        if (shown == text) return false;
        showTip(help->globalPos(), text, widget, rect);
        return true;
    }
};

}  // namespace

void tip(QWidget* widget, const char* key) { tipVerbatim(widget, displayed(localized(key))); }
void tip(QWidget* widget, const std::string& key) { tipVerbatim(widget, displayed(localized(key))); }

void tipVerbatim(QWidget* widget, const QString& text) {
    // Rebuilding a view with the same text leaves the tooltip untouched.
    if (widget->toolTip() != text) widget->setToolTip(text);
}

QString wrappedTip(const QString& text) {
    if (text.isEmpty() || Qt::mightBeRichText(text)) return text;
    const QFontMetrics metrics(QToolTip::font());
    bool wide = false;
    for (const QString& line : text.split(QLatin1Char('\n')))
        wide = wide || metrics.horizontalAdvance(line) > tipLineWidth;
    if (!wide) return text;
    // A rich text tooltip wraps; the table holds it to the line width.
    return QStringLiteral("<table width=\"%1\"><tr><td>").arg(tipLineWidth) +
           Qt::convertFromPlainText(text, Qt::WhiteSpaceNormal) + QStringLiteral("</td></tr></table>");
}

void showTip(QPoint globalPos, const QString& text, QWidget* widget, const QRect& rect) {
    QToolTip::showText(globalPos, wrappedTip(text), widget, rect);
}

void wrapLongTips(QApplication& app) {
    const QString name = QStringLiteral("derodedoTipWrapper");
    if (app.findChild<QObject*>(name, Qt::FindDirectChildrenOnly)) return;
    auto* wrapper = new TipWrapper(&app);
    wrapper->setObjectName(name);
    app.installEventFilter(wrapper);
}

}  // namespace derodedo::ui
