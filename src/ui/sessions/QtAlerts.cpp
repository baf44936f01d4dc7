#include "ui/sessions/QtAlerts.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTimer>

#include <algorithm>
#include <memory>

namespace derodedo::ui {

namespace {

QString qs(const std::string& text) { return QString::fromStdString(displayText(text)); }

// The width the texts wrap at: a short question otherwise wraps its
// explanation into a narrow column.
constexpr int kTextWidth = 360;
// The widest a headline asks to be on one line; a longer one wraps.
constexpr int kHeadlineWidth = 600;

QPointer<QMessageBox>& current() {
    static QPointer<QMessageBox> box;
    return box;
}

}  // namespace

QtAlertService::QtAlertService(std::function<QWidget*()> window) : window_(std::move(window)) {}

QMessageBox* QtAlertService::showing() const { return current(); }

void QtAlertService::present(const Alert& alert, std::function<void(const AlertAnswer&)> answered) {
    QWidget* parent = window_ ? window_() : nullptr;
    auto* box = new QMessageBox(parent);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setIcon(alert.style == Alert::Style::informational ? QMessageBox::Information : QMessageBox::Warning);
    box->setText(qs(alert.message));
    box->setInformativeText(qs(alert.informativeText));
    // The question stands apart from its explanation, as a headline.
    if (auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"))) {
        QFont bold = label->font();
        bold.setBold(true);
        label->setFont(bold);
        // The box sizes itself from its labels' minimum widths and wraps the
        // headline only past about 500 pixels: below that, a headline held
        // to the explanation's 360 was cut ("…after they are r").
        const int need = QFontMetrics(bold).horizontalAdvance(label->text()) + 1;
        label->setMinimumWidth(std::clamp(need, kTextWidth, kHeadlineWidth));
    }
    if (auto* info = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel")))
        info->setMinimumWidth(kTextWidth);
    box->setWindowModality(parent ? Qt::WindowModal : Qt::ApplicationModal);

    std::vector<QPushButton*> buttons;
    const auto& titles = alert.buttons.empty() ? std::vector<std::string>{"OK"} : alert.buttons;
    for (std::size_t i = 0; i < titles.size(); ++i) {
        // The first button confirms; any other answer is a kind of no.
        auto role = i == 0 ? QMessageBox::AcceptRole : QMessageBox::RejectRole;
        buttons.push_back(box->addButton(qs(titles[i]), role));
    }
    box->setDefaultButton(buttons.front());
    if (titles.size() > 1) box->setEscapeButton(buttons.back());

    // Setting the check box lays the box out afresh, which would drop the
    // accessory controls placed below: it goes in first.
    if (alert.suppressionCheckbox) box->setCheckBox(new QCheckBox(qs(*alert.suppressionCheckbox), box));

    // Accessory controls under the texts.
    auto* grid = qobject_cast<QGridLayout*>(box->layout());
    QLineEdit* field = nullptr;
    QComboBox* popup = nullptr;
    std::vector<QCheckBox*> checks;
    int row = grid ? grid->rowCount() : 0;
    const int firstAccessoryRow = row;
    // Under the texts, in their column.
    int column = 1;
    if (auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label")); label && grid)
        if (const int at = grid->indexOf(label); at >= 0) {
            int r = 0, rs = 1, cs = 1;
            grid->getItemPosition(at, &r, &column, &rs, &cs);
        }
    auto place = [&](QWidget* w) {
        if (grid) grid->addWidget(w, row++, column, 1, grid->columnCount() - column);
    };
    if (alert.textField) {
        field = new QLineEdit(box);
        field->setPlaceholderText(qs(alert.textField->placeholder));
        field->setText(QString::fromStdString(alert.textField->text));
        field->setMinimumWidth(300);
        place(field);
    }
    if (alert.popup) {
        popup = new QComboBox(box);
        for (const auto& item : alert.popup->items) popup->addItem(QString::fromStdString(item));
        popup->setCurrentIndex(alert.popup->selected);
        popup->setMinimumWidth(300);
        place(popup);
    }
    for (std::size_t i = 0; i < alert.accessoryCheckboxes.size(); ++i) {
        auto* c = new QCheckBox(qs(alert.accessoryCheckboxes[i]), box);
        c->setChecked(i < alert.accessoryChecked.size() && alert.accessoryChecked[i]);
        checks.push_back(c);
        place(c);
    }

    // The box lays its buttons (and its check box) out before the accessory
    // controls are placed: they move below them, as a message box reads.
    if (grid && row > firstAccessoryRow)
        for (QWidget* w : {static_cast<QWidget*>(box->checkBox()),
                           static_cast<QWidget*>(box->findChild<QDialogButtonBox*>())}) {
            const int at = w ? grid->indexOf(w) : -1;
            if (at < 0) continue;
            int r = 0, c = 0, rs = 1, cs = 1;
            grid->getItemPosition(at, &r, &c, &rs, &cs);
            grid->removeWidget(w);
            grid->addWidget(w, row++, c, rs, cs);
        }

    auto done = std::make_shared<bool>(false);
    QObject::connect(box, &QMessageBox::buttonClicked, box,
                     [box, buttons, field, popup, checks, answered, done](QAbstractButton* clicked) {
                         if (*done) return;
                         *done = true;
                         AlertAnswer a;
                         a.button = static_cast<int>(buttons.size()) - 1;
                         for (std::size_t i = 0; i < buttons.size(); ++i)
                             if (buttons[i] == clicked) a.button = static_cast<int>(i);
                         if (field) a.text = field->text().toStdString();
                         if (popup) a.popupIndex = popup->currentIndex();
                         for (auto* c : checks) a.accessoryChecked.push_back(c->isChecked());
                         a.suppressed = box->checkBox() && box->checkBox()->isChecked();
                         if (answered) answered(a);
                     });
    // Without a window manager nothing hands the keyboard back when the box
    // goes: the window takes it itself, or the sheet still up over it.
    QPointer<QWidget> owner(parent ? parent->window() : nullptr);
    QObject::connect(box, &QDialog::finished, box, [box, owner] {
        QWidget* next = QApplication::activeModalWidget();
        if (!next || next == box) next = owner;
        if (!next || !next->isVisible()) return;
        next->raise();
        next->activateWindow();
    });
    current() = box;
    box->open();
    if (field) {
        field->setFocus();
        // Once the box shows, the whole name is selected for typing over.
        QTimer::singleShot(0, field, [field] {
            field->setFocus();
            field->selectAll();
        });
    }
}

}  // namespace derodedo::ui
