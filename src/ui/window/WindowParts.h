#pragma once
// Small pieces the main window's columns share: the hairline between
// regions and the banner that stands above the viewer and the grid while
// Overwrite Mode is on.

#include <QWidget>

#include <memory>

class QLabel;
class QPushButton;

namespace derodedo {
class AppState;
}

namespace derodedo::ui {

// The plain separator: one logical pixel in the palette's hairline colour,
// across the given orientation's length.
class Hairline final : public QWidget {
    Q_OBJECT
public:
    explicit Hairline(Qt::Orientation orientation, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

class OverwriteBanner final : public QWidget {
    Q_OBJECT
public:
    explicit OverwriteBanner(std::shared_ptr<AppState> state, QWidget* parent = nullptr);
    QPushButton* turnOffButton() const { return turnOff_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void restyle();
    std::shared_ptr<AppState> state_;
    QLabel* icon_ = nullptr;
    QLabel* text_ = nullptr;
    QPushButton* turnOff_ = nullptr;
};

}  // namespace derodedo::ui
