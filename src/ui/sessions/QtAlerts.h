#pragma once
// The state's questions shown as window-modal message boxes over the main
// window, their texts read through displayText().

#include "app/state/Alerts.h"

#include <functional>

class QWidget;
class QMessageBox;

namespace derodedo::ui {

class QtAlertService final : public AlertService {
public:
    // `window` gives the window the box sits on (none: application-modal).
    explicit QtAlertService(std::function<QWidget*()> window = {});
    void present(const Alert& alert, std::function<void(const AlertAnswer&)> answered) override;
    // The box being shown, if any (tests answer it).
    QMessageBox* showing() const;

private:
    std::function<QWidget*()> window_;
};

}  // namespace derodedo::ui
