#pragma once
// The shipped film detector as the application runs it on a picture: the
// passes, the face guard and the second look, with nothing of the caller's
// environment steering them.

#include "DetectionTestSupport.h"
#include "detection/DetectionEngine.h"
#include "detection/Verifier.h"
#include "detection/extras/CatchlightGuard.h"

#include <cstdint>
#include <vector>

namespace derodedo::testing {

inline std::vector<float> shippedRoadMap(const std::vector<std::uint8_t>& rgba, int w, int h) {
    EnvGuard resources("DERODEDO_RESOURCES", std::nullopt);
    EnvGuard model("DERODEDO_VERIFIER_MODEL", std::nullopt);
    EnvGuard confirm("DERODEDO_VERIFIER_CONFIRM", std::nullopt);
    EnvGuard guard("DERODEDO_CATCHLIGHT", std::nullopt);
    Verifier::setResourcesDir(std::nullopt);
    Verifier::testing::resetModels();
    Verifier::testing::resetGuard(std::nullopt, "test");
    DetectionEngine engine;
    auto map = engine.probabilityMapSRGB(rgba, w, h, false);
    CatchlightGuard::protect(map, rgba, w, h);
    Verifier::gate(map, rgba, w, h, true);
    Verifier::testing::resetModels();
    return map;
}

}  // namespace derodedo::testing
