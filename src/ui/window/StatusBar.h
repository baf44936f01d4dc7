#pragma once
// The one-line strip over the canvas (and over the grid) that tells what the
// application is doing and how the canvas is set: the watching and
// second-look chips, the status line, the Visualize Spots controls, the
// auto-rotate result or progress, and at the right end the selection count,
// the masked share, the zoom with its one-to-one pill and the key hints,
// which step aside while a status line needs their room.

#include "platform/Published.h"

#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <string>

class QLabel;
class QPushButton;

namespace derodedo {
class AccentSlider;
class AppState;
}  // namespace derodedo

namespace derodedo::ui {

class BarButton;
class ElidedLabel;
class SecondLookChip;
class StatusPillButton;
class SweepBar;
class WatchingChip;

class StatusBar final : public QWidget {
    Q_OBJECT
public:
    explicit StatusBar(std::shared_ptr<AppState> state, QWidget* parent = nullptr);
    ~StatusBar() override;

    // The exit button of the shell's own full-screen mode, made by the
    // shell when it has one (the button shows and hides itself).
    static std::function<QWidget*(QWidget* parent)>& fullScreenExitButton();

    static constexpr double spotsLo = 1.5, spotsHi = 8.0;

    void refresh();

    WatchingChip* watching = nullptr;
    SecondLookChip* secondLook = nullptr;
    ElidedLabel* status = nullptr;
    QWidget* spots = nullptr;
    AccentSlider* spotsSlider = nullptr;
    QPushButton* markSpots = nullptr;
    BarButton* spotsClose = nullptr;
    QWidget* rotateResult = nullptr;
    ElidedLabel* rotateSummary = nullptr;
    BarButton* rotateDismiss = nullptr;
    SweepBar* rotateBar = nullptr;
    QLabel* rotateCount = nullptr;
    BarButton* rotateStop = nullptr;
    QLabel* selected = nullptr;
    QLabel* masked = nullptr;
    QLabel* zoom = nullptr;
    StatusPillButton* actualSize = nullptr;
    QLabel* hints = nullptr;

protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    // The key hints give way while the status line would be cut beside them.
    void fitHints();
    std::shared_ptr<AppState> state_;
    Subscription stateSub_, docSub_;
    std::optional<std::string> observedDoc_;
};

}  // namespace derodedo::ui
