#pragma once
// Keeping the detection model current: the model-update sheet's check,
// download and install, the silent check at launch, and the notices the
// update manifest carries. The decisions and every field change happen on
// the main loop; the share is asked, and the model installed, in tasks off
// it whose results come back to the main loop.
//
// The update source (the share host, its token and password) is read
// afresh by every operation; nothing of it is kept between operations.

#include "app/state/Facet.h"
#include "app/state/StateTypes.h"
#include "platform/Tasks.h"

#include <cstdint>
#include <memory>
#include <string>

namespace derodedo {

struct FeedNotice;
class ModelUpdater;
namespace net {
class Http;
}

class UpdatesFacet : public Facet<UpdatesFacet> {
public:
    // The interactive check's answer when no share token is set.
    static constexpr const char* noSourceText =
        "No update source set\u2014add the share token in Settings (\u2318,).";
    // How long a notice that cannot be shown yet waits before it tries again.
    static constexpr double noticeRetrySeconds = 60;

    // The HTTPS client of the update share (unset: the standard one); tests
    // give one that trusts their own authority.
    std::shared_ptr<const net::Http> updateHttp;

    // Opens the sheet on "checking" and checks the share.
    void beginUpdateCheckUI();
    // The sheet's "Download & Install": downloads, proves and installs the
    // offered model while the sheet shows its progress.
    void startModelDownload(const ModelOffer& offer);
    // Stops the interactive download or check and closes the sheet. The
    // phase stays; what the stopped work still reports lands out of sight.
    void cancelModelUpdate();
    // At launch: checks, and installs a newer model, with no sheet and no
    // trace in the interface unless a model was installed.
    void checkForModelUpdatesSilently();
    // Shows a manifest's notice in an alert, or, while the user is busy
    // with a modal window, the tour, a batch or a sheet, tries again later.
    void showFeedNotice(const FeedNotice& notice);

private:
    ModelUpdater updater() const;
    // Whether `run` is the latest interactive operation: an older one's
    // progress and failures must not overwrite what the newer one shows.
    bool isCurrentUpdate(std::int64_t run) const { return updateRuns_.isCurrent(run); }
    void releaseEngineAfterInstall();
    void adoptDownloadOutcome(std::int64_t run, bool installed, const std::string& text);

    // Bumped by every check and download the sheet starts.
    Generation updateRuns_;
    // The run the user cancelled last; its progress no longer moves the bar.
    std::int64_t cancelledRun_ = -1;
};

}  // namespace derodedo
