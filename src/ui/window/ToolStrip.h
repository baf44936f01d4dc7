#pragma once
// The one-row bar between the status bar and the canvas: a button per
// canvas tool, zoom and display rotation, Auto-Rotate when offered, the
// developer capture pill, and at the right end the current image's folder
// chip, the before chip and help. It holds nothing of its own: every state
// and text is read from the state at each change.

#include "app/state/Tool.h"
#include "platform/Published.h"

#include <QAbstractButton>
#include <QWidget>

#include <map>
#include <memory>
#include <optional>
#include <string>

namespace derodedo {
class AppState;
}

namespace derodedo::ui {

class BarButton;
class BeforeChip;
class FolderChip;
class ToolButton;

class ToolStrip final : public QWidget {
    Q_OBJECT
public:
    explicit ToolStrip(std::shared_ptr<AppState> state, QWidget* parent = nullptr);
    ~ToolStrip() override;

    // The "showToolLabels" setting, default on (the menu toggles it).
    static bool showToolLabels();

    void refresh();

    // The parts, for the window's tests and the tour.
    QAbstractButton* toolButton(Tool tool) const;
    BarButton* fitButton() const { return fit_; }
    BarButton* actualSizeButton() const { return actual_; }
    BarButton* rotateLeftButton() const { return rotateLeft_; }
    BarButton* rotateRightButton() const { return rotateRight_; }
    BarButton* autoRotateButton() const { return autoRotate_; }
    BarButton* devPill() const { return dev_; }
    QAbstractButton* folderChip() const;
    BeforeChip* beforeChip() const { return before_; }
    BarButton* helpButton() const { return help_; }

    // Whether the tool labels give way for want of room.
    bool compact() const { return compact_; }

protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    // The width the shown items need, with or without the tool labels, and
    // with the folder chip showing at least the file name or without it.
    int widthNeeded(bool labels, bool chip) const;
    void fitToWidth();

    std::shared_ptr<AppState> state_;
    Subscription stateSub_, docSub_;
    std::optional<std::string> observedDoc_;
    std::map<Tool, ToolButton*> tools_;
    BarButton* fit_ = nullptr;
    BarButton* actual_ = nullptr;
    BarButton* rotateLeft_ = nullptr;
    BarButton* rotateRight_ = nullptr;
    BarButton* autoRotate_ = nullptr;
    BarButton* dev_ = nullptr;
    FolderChip* folder_ = nullptr;
    BeforeChip* before_ = nullptr;
    BarButton* help_ = nullptr;
    bool compact_ = false;
    bool chipRoom_ = true;
};

}  // namespace derodedo::ui
