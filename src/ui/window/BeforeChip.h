#pragma once
// The press-and-hold chip of the tool strip: while the mouse button is held
// on it the canvas shows the scan as it was before the repair; on release
// the view the hold began with comes back. The saved view lives in the
// state (beforeHeld), so a redraw during the hold does not lose it.

#include <QWidget>

#include <memory>

namespace derodedo {
class AppState;
}

namespace derodedo::ui {

class BeforeChip final : public QWidget {
    Q_OBJECT
public:
    explicit BeforeChip(std::shared_ptr<AppState> state, QWidget* parent = nullptr);

    // The hold's two steps. The press saves the shown view and shows the
    // scan (a second press while held changes nothing); the release puts
    // the saved view back and ends the hold.
    static void press(AppState& state);
    static void release(AppState& state);

    bool held() const;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent*) override;
    void mouseMoveEvent(QMouseEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;
    void hideEvent(QHideEvent*) override;

private:
    std::shared_ptr<AppState> state_;
    bool pressing_ = false;
};

}  // namespace derodedo::ui
