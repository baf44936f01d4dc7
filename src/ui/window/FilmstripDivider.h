#pragma once
// The line beside the filmstrip; dragging it resizes the strip.

#include <QWidget>

#include <memory>

namespace derodedo {
class AppState;
}

namespace derodedo::ui {

class FilmstripDivider final : public QWidget {
    Q_OBJECT
public:
    explicit FilmstripDivider(std::shared_ptr<AppState> state, Qt::Orientation axis, double sign, QWidget* parent = nullptr);
    ~FilmstripDivider() override;

private:
    std::shared_ptr<AppState> state_;
};

}  // namespace derodedo::ui
