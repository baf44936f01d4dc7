#pragma once
// The strip of open scans beside the viewer: cells, filter bar, frame menu.

#include <QWidget>

#include <memory>

namespace derodedo {
class AppState;
}

namespace derodedo::ui {

class FilmstripView final : public QWidget {
    Q_OBJECT
public:
    explicit FilmstripView(std::shared_ptr<AppState> state, bool horizontal, QWidget* parent = nullptr);
    ~FilmstripView() override;

private:
    std::shared_ptr<AppState> state_;
};

}  // namespace derodedo::ui
