#pragma once
// The mini-map in the canvas area's corner: the visible part of the scan, moved by click or drag.

#include <QWidget>

#include <memory>

namespace derodedo {
class AppState;
}

namespace derodedo::ui {

class NavigatorView final : public QWidget {
    Q_OBJECT
public:
    explicit NavigatorView(std::shared_ptr<AppState> state, QWidget* parent = nullptr);
    ~NavigatorView() override;

private:
    std::shared_ptr<AppState> state_;
};

}  // namespace derodedo::ui
