#include "app/shell/LocalizedAlerts.h"

#include "app/shell/RuntimeL10n.h"

namespace derodedo::shell {

void LocalizedAlerts::present(const Alert& alert, std::function<void(const AlertAnswer&)> answered) {
    Alert shown = alert;
    RuntimeL10n::localizedForDisplay(shown);
    shows_->present(shown, std::move(answered));
}

}  // namespace derodedo::shell
