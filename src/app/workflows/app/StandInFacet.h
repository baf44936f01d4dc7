#pragma once
// Operations of the features that are not built yet, with the signatures
// the state's groups call them by. Each does only the bookkeeping it owes
// the state's own fields (no files, pixels, models or windows, and no flag
// left raised) and notes every call in standInCalls, so a run shows what
// the real feature would have been asked. Each feature, once built, takes
// its group out of here into a facet of its own.

#include "app/state/DocumentsFacet.h"
#include "app/state/ExportTypes.h"
#include "app/state/Facet.h"
#include "app/state/KeyEvent.h"
#include "app/state/StateTypes.h"
#include "app/state/Tool.h"
#include "platform/StallWatch.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace derodedo {

class DetectionEngine;
class Settings;

class StandInFacet : public Facet<StandInFacet> {
public:
    StandInFacet() = default;

    // Every call, in order: the operation's name and, where it helps, its
    // arguments.
    std::vector<std::string> standInCalls;
    std::size_t standInCount(const std::string& call) const;

    // ---- Image and document foundation
    // The main-thread stall watch (off under the test host).
    void startStallWatch() { stallwatch::startStallWatch(); }

    // ---- Detection workflow
    std::shared_ptr<DetectionEngine> ensureEngine();

    // ---- Application shell
    // The terms gate accepted: the held launch services run once.
    void acceptTerms();

protected:
    void note(std::string call);

};

}  // namespace derodedo
