#pragma once
// The window's number field: shows a setting in the user's locale with 0 to
// 2 decimals, writes what was typed when the edit ends (Return or losing the
// focus), and gives the focus up after Return and at Escape. It clamps
// nothing: the setting it writes keeps its own range and the field then
// shows the stored value. Text it cannot read writes nothing.

#include <QLineEdit>

#include <functional>

namespace derodedo::ui {

class HotNumberField final : public QLineEdit {
public:
    HotNumberField(std::function<double()> read, std::function<void(double)> write, int width,
                   QWidget* parent = nullptr);
    // Shows the setting again, unless the user is typing in it.
    void refresh();
    void commit();

protected:
    void keyPressEvent(QKeyEvent* e) override;
    void changeEvent(QEvent* e) override;
    void paintEvent(QPaintEvent* e) override;

private:
    std::function<double()> read_;
    std::function<void(double)> write_;
};

// Gives up the keyboard focus of a field on the next turn of the loop (after
// Return committed) or at once (Escape).
void dropFocusSoon(QWidget* field);

}  // namespace derodedo::ui
