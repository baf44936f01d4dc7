#pragma once
// The row of canvas tools above the canvas area, with zoom, turns and the before chip.

#include <QWidget>

#include <memory>

namespace derodedo {
class AppState;
}

namespace derodedo::ui {

class ToolStrip final : public QWidget {
    Q_OBJECT
public:
    explicit ToolStrip(std::shared_ptr<AppState> state, QWidget* parent = nullptr);
    ~ToolStrip() override;

private:
    std::shared_ptr<AppState> state_;
};

}  // namespace derodedo::ui
