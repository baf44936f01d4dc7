#pragma once
// The object as a whole: the shared weak reference, the start-up sequence
// that follows the fields, and the redraw of a raw file's cell when a new view of
// it is made.

#include "app/state/Facet.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

namespace derodedo {

struct ScanImage;

class LifecycleFacet : public Facet<LifecycleFacet> {
public:
    LifecycleFacet();

    // The live state, or none; never keeps it alive.
    static std::shared_ptr<AppState> shared();
    // Why an update cannot install where the application runs, or none.
    // The package manager replaces the application here, wherever it runs
    // from, so no location blocks it: always none.
    static std::optional<std::string> updatesBlockedHere();

    // The raw loader's report of a new view (any thread): the first open
    // document of that file gets its cell redrawn, on the main thread.
    static void rawViewMade(const std::filesystem::path& url, const ScanImage& view);

    // Runs `fn` on the main thread and waits for it; at once when called
    // there.
    void onMainAndWait(const std::function<void()>& fn);
    bool onMainThread() const { return std::this_thread::get_id() == mainThread_; }

protected:
    // Everything after the fields, in order; make() runs it once the object
    // is shared, so hooks and delayed blocks can hold it weakly.
    void runStartUp();

private:
    void endOfInit();
    std::thread::id mainThread_;
};

}  // namespace derodedo
