#pragma once
// The status line above the tool strip (and over the grid).

#include <QWidget>

#include <memory>

namespace derodedo {
class AppState;
}

namespace derodedo::ui {

class StatusBar final : public QWidget {
    Q_OBJECT
public:
    explicit StatusBar(std::shared_ptr<AppState> state, QWidget* parent = nullptr);
    ~StatusBar() override;

private:
    std::shared_ptr<AppState> state_;
};

}  // namespace derodedo::ui
