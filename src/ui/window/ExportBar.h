#pragma once
// The contents of the export bar along the bottom of the window.

#include <QWidget>

#include <memory>

namespace derodedo {
class AppState;
}

namespace derodedo::ui {

class ExportBar final : public QWidget {
    Q_OBJECT
public:
    explicit ExportBar(std::shared_ptr<AppState> state, QWidget* parent = nullptr);
    ~ExportBar() override;

private:
    std::shared_ptr<AppState> state_;
};

}  // namespace derodedo::ui
