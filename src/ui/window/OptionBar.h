#pragma once
// The option bar of the active tool along the top of the canvas area (crop, Dedu Rariv, clone); empty and hidden for other tools.

#include <QWidget>

#include <memory>

namespace derodedo {
class AppState;
}

namespace derodedo::ui {

class OptionBar final : public QWidget {
    Q_OBJECT
public:
    explicit OptionBar(std::shared_ptr<AppState> state, QWidget* parent = nullptr);
    ~OptionBar() override;

private:
    std::shared_ptr<AppState> state_;
};

}  // namespace derodedo::ui
