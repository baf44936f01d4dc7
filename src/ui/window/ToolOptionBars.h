#pragma once
// The option rows of the Dedu Rariv and the Clone tools. Each control is
// bound to a state setting or calls one operation; refresh() reads them all
// again.

#include <QWidget>

#include <memory>

class QCheckBox;
class QLabel;
class QPushButton;

namespace derodedo {
class AccentSlider;
class AppState;
}  // namespace derodedo

namespace derodedo::ui {

class BarButton;

class LintBar final : public QWidget {
public:
    explicit LintBar(std::shared_ptr<AppState> state, QWidget* parent = nullptr);
    void refresh();

    QLabel* title = nullptr;
    QCheckBox* askModel = nullptr;
    QLabel* mode = nullptr;
    QPushButton* cancel = nullptr;

private:
    std::shared_ptr<AppState> state_;
};

class CloneBar final : public QWidget {
public:
    explicit CloneBar(std::shared_ptr<AppState> state, QWidget* parent = nullptr);
    void refresh();
    // Whether any clone setting is off its default (exact comparisons).
    static bool offDefaults(const AppState& state);

    static constexpr double softnessLo = 0, softnessHi = 1;
    static constexpr double opacityLo = 0.05, opacityHi = 1;

    AccentSlider* softness = nullptr;
    QLabel* softnessReadout = nullptr;
    AccentSlider* opacity = nullptr;
    QLabel* opacityReadout = nullptr;
    QCheckBox* matchTone = nullptr;
    BarButton* reset = nullptr;

private:
    std::shared_ptr<AppState> state_;
};

}  // namespace derodedo::ui
