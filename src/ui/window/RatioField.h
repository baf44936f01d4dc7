#pragma once
// One number of the custom crop ratio, typed by hand. While the user types,
// only digits and one decimal separator get in; the number reaches the
// bound value when the user commits it (Return or leaving the field); while
// the field is not being edited it shows the bound value, freshly formatted.
// A committed text that is not a positive number changes nothing.

#include <QLineEdit>

#include <functional>
#include <optional>

namespace derodedo::ui {

class RatioField final : public QLineEdit {
    Q_OBJECT
public:
    // `read` gives the bound value, `write` stores a committed one; `label`
    // names the number ("width", "height").
    RatioField(std::function<double()> read, std::function<void(double)> write, const QString& label,
               QWidget* parent = nullptr);

    // The text shown for a number: empty unless it is a finite number above
    // zero; a whole number in plain digits; else at most six significant
    // digits, trailing zeros dropped. Never an exponent: the field's own
    // filter would strip the "e" and the sign, and the next commit would
    // read the digits that are left as a different number.
    static QString format(double value);
    // Digits and the first "." or "," kept, in order; anything else dropped.
    static QString filtered(const QString& text);
    // The committed number: the whole text (a comma read as the point) as a
    // positive finite decimal, else none.
    static std::optional<double> parse(const QString& text);

    // Shows the bound value again unless the user is editing; the owner
    // calls it when the value may have changed.
    void refresh();
    // Reads the text and stores it when it is a positive number, then shows
    // the bound value.
    void commit();

protected:
    void focusOutEvent(QFocusEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    std::function<double()> read_;
    std::function<void(double)> write_;
};

}  // namespace derodedo::ui
