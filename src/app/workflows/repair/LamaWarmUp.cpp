// The inpainting model's launch warm-up.

#include "app/state/AppState.h"
#include "app/workflows/contribute/Usage.h"

#include "platform/DebugLog.h"
#include "platform/Dispatch.h"
#include "platform/MainLoop.h"

#include <chrono>

namespace derodedo {

// Loads on a background thread and hands the engine over on the main one, where the state is
// changed.
void DetectionFacet::warmLamaIfNeeded() {
    auto& s = self();
    if (s.lamaEngine || s.lamaLoadFailed) return;
    // Queued ahead of the launch setting's check, so the refresh runs even when the warm-up is
    // switched off.
    dispatch::async(dispatch::Priority::utility, [] { OpeningFacet::refreshLightroomPlugin(); });
    if (!s.warmLamaAtLaunch || !s.loadLama) return;
    const std::string loading = "Loading the repair model…";
    // Shown only over an empty status and later removed only if still there, so another message is
    // not overwritten.
    if (s.statusMessage.get().empty()) s.statusMessage = loading;
    std::weak_ptr<AppState> weak = s.weak_from_this();
    auto load = s.loadLama;
    dispatch::async(dispatch::Priority::utility, [weak, load, loading] {
        const auto start = std::chrono::steady_clock::now();
        std::shared_ptr<LamaEngine> lama;
        try {
            lama = load();
        } catch (...) {
            // A throw counts as no engine. The failure flag is not set here, which leaves a later
            // load open.
            lama = nullptr;
        }
        const auto ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
        mainloop::post([weak, lama, loading, ms] {
            auto st = weak.lock();
            if (!st) return;
            if (st->statusMessage.get() == loading) st->statusMessage = std::string();
            if (lama) {
                // An engine that arrived by another way in the meantime is kept.
                if (!st->lamaEngine) st->lamaEngine = lama;
            } else {
                Usage::bump("perf.lamafail");
            }
            dlog("lama: warmed at launch in " + std::to_string(ms) + " ms" +
                 (lama ? "" : " (FAILED; the first repair will retry)"));
        });
    });
}

}  // namespace derodedo
