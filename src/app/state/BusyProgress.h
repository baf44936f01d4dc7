#pragma once
// Progress of long work, observed by the busy bar, the healing row, the
// repair-stage line and the second-look chip. Everything at rest after
// construction.

#include "platform/Published.h"

#include <string>

namespace derodedo {

class BusyProgress final : public ObservableObject {
public:
    Published<double> detect{*this, 0.0};
    Published<double> repair{*this, 0.0};
    Published<int> healing{*this, 0};      // brush heals running on the current image
    Published<int> healWaiting{*this, 0};  // strokes waiting behind them
    Published<std::string> repairStage{*this};
    Published<bool> secondLook{*this, false};
};

}  // namespace derodedo
