#pragma once
// Every alert passes through the translation of built texts just before
// it is shown, whoever asks it.

#include "app/state/Alerts.h"

#include <memory>

namespace derodedo::shell {

class LocalizedAlerts final : public AlertService {
public:
    explicit LocalizedAlerts(std::shared_ptr<AlertService> shows) : shows_(std::move(shows)) {}
    void present(const Alert& alert, std::function<void(const AlertAnswer&)> answered) override;

private:
    std::shared_ptr<AlertService> shows_;
};

}  // namespace derodedo::shell
