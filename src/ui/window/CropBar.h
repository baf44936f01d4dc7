#pragma once
// The Crop tool's option row: the locked ratio (a preset, the image's own
// shape, free, or a custom pair), turning it over, framing the whole image
// when Crop opens, the crop's size, its reset, the draw-a-line straighten
// mode and the straighten angle with its own reset.

#include <QWidget>

#include <memory>

class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;

namespace derodedo {
class AppState;
}

namespace derodedo::ui {

class BarButton;
class RatioField;

class CropBar final : public QWidget {
public:
    explicit CropBar(std::shared_ptr<AppState> state, QWidget* parent = nullptr);
    void refresh();

    QComboBox* ratio = nullptr;
    QWidget* customGroup = nullptr;
    RatioField* customW = nullptr;
    RatioField* customH = nullptr;
    BarButton* turnOver = nullptr;
    QCheckBox* autoFrame = nullptr;
    QLabel* size = nullptr;
    QPushButton* reset = nullptr;
    BarButton* straighten = nullptr;
    QWidget* angleGroup = nullptr;
    QLabel* angle = nullptr;
    QPushButton* angleReset = nullptr;

private:
    std::shared_ptr<AppState> state_;
};

}  // namespace derodedo::ui
