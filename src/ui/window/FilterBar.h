#pragma once
// The head of the filmstrip: the name filter with its count and clear
// button, the re-repair chip while an export listed images to repair again,
// and the button that opens the grid. The empty field never takes the focus
// by itself; the state's focus request gives it the focus.

#include <QLineEdit>
#include <QWidget>

#include <cstdint>
#include <memory>

class QBoxLayout;
class QLabel;
class QToolButton;

namespace derodedo {
class AppState;
}

namespace derodedo::ui {

// A borderless filter field: Return and Tab give up the focus on the next
// turn (Tab moving it nowhere else), Escape empties the filter and gives it
// up at once.
class FilterField final : public QLineEdit {
    Q_OBJECT
public:
    explicit FilterField(QWidget* parent = nullptr);

Q_SIGNALS:
    void escaped();

protected:
    bool event(QEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
};

class FilterBar final : public QWidget {
    Q_OBJECT
public:
    FilterBar(std::shared_ptr<AppState> state, bool horizontal, QWidget* parent = nullptr);

    // Takes up the state's values.
    void refresh();

    FilterField* field() const { return field_; }
    QLabel* count() const { return count_; }
    QToolButton* clearButton() const { return clear_; }
    QToolButton* chip() const { return chip_; }
    QToolButton* chipClose() const { return chipClose_; }
    QToolButton* gridButton() const { return grid_; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    std::shared_ptr<AppState> state_;
    bool horizontal_;
    FilterField* field_;
    QLabel* icon_;
    QLabel* count_;
    QToolButton* clear_;
    QWidget* chipRow_;
    QToolButton* chip_;
    QToolButton* chipClose_;
    QToolButton* grid_;
    std::int64_t focusSeen_;
};

}  // namespace derodedo::ui
