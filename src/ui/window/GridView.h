#pragma once
// Grid mode: every visible scan in columns under the grid bar.

#include <QWidget>

#include <memory>

namespace derodedo {
class AppState;
}

namespace derodedo::ui {

class GridView final : public QWidget {
    Q_OBJECT
public:
    explicit GridView(std::shared_ptr<AppState> state, QWidget* parent = nullptr);
    ~GridView() override;

private:
    std::shared_ptr<AppState> state_;
};

}  // namespace derodedo::ui
