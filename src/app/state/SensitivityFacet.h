#pragma once
// The detection threshold of the current image, the default new images
// start from, and the mark overlay's settings.

#include "app/state/Facet.h"

#include <cstdint>

namespace derodedo {

class Settings;

class SensitivityFacet : public Facet<SensitivityFacet> {
public:
    SensitivityFacet(ObservableObject& o, const Settings& s);

    // The lowest threshold accepted: the detector's single-precision floor
    // read as a double (0.05000000074505806).
    static double floor();

    Published<double> threshold;
    Published<double> defaultSensitivity;
    Published<bool> stickySensitivity;
    Published<bool> showOverlay;  // stored by the controls that toggle it
    Published<double> overlayOpacity;
    Published<std::int64_t> overlayColorChoice;
    Published<bool> showFenceSitters;
    bool wantsScanShown = false;
    Published<bool> showCleaned;
};

}  // namespace derodedo
