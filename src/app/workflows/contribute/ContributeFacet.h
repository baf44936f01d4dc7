#pragma once
// The developer diagnostics of repairs and where heals are counted: the
// audit of changed pixels nothing claims, the key of a place re-drawn, and
// the diagnostic switches of the corrections side. And what the state sends
// its maker: the contribution of corrections (the setting and its consent,
// the upload with its outcomes and settle retry, clearing, the one-time
// question), the training signals, the crash notes and the launch ping.
// Every sender decides on the main thread and sends in the background.

#include "app/state/Facet.h"
#include "app/workflows/contribute/Corrections.h"
#include "contribute/CorrectionsUploader.h"
#include "platform/graphics/Image.h"
#include "platform/net/Http.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace derodedo {

class ImageDoc;
class UserDefaults;

class ContributeFacet : public Facet<ContributeFacet> {
public:
    // Audits the current image's repaired picture against its scan (the
    // whole image, or the region clipped to it) and returns the number of
    // changed pixels that no touch-up, mark, detection, bridge, absorption
    // or clone claims; 0 when nothing could be audited.
    std::int64_t auditOrphans(std::optional<gfx::Rect> region = std::nullopt, bool announce = true);
    // The 32-pixel cell of the stroke's median pixel, (y / 32) × 100000 +
    // x / 32; none for no pixels.
    static std::optional<std::int64_t> attemptKey(const std::vector<int>& pixels, std::int64_t width);

    // Diagnostic switches, read at every use: "DERODEDO_REALIZE" and
    // "DERODEDO_DIFFDUMP" in the environment ("1" or "yes" in any case is on,
    // anything else off), and only when unset the user default of that name.
    static bool realizeComposite();
    static bool diffDump();
    // Logs how far a heal changed the picture outside its marks (`marks` are
    // pixel indices) and, when it did, writes the differences amplified 16
    // times as "derodedo-diff-<seconds>.png" in the Logs folder.
    static void dumpCleanedDiff(const gfx::ImageRef& before, const gfx::ImageRef& after,
                                const std::vector<int>& marks, std::int64_t width);

    // ---- The corrections side.
    std::shared_ptr<Corrections> corrections =
        std::make_shared<Corrections>([this] { return contributingNow(); });
    static bool writeDevPair(const std::filesystem::path& corpus, const CorrectionStore::Sample& sample, bool digital);
    // The training store, as the resets and the quit flow see it.
    static std::int64_t correctionStoreCount();
    static bool correctionIsPending(const std::filesystem::path& sourceURL);
    static bool discardCorrection(const std::filesystem::path& sourceURL);

    // One image's material for a sample or a developer pair, owned by value
    // so a worker can write it while the image changes on.
    struct SampleMaterial {
        std::filesystem::path url;
        std::shared_ptr<const std::vector<std::uint8_t>> rgba;
        int width = 0, height = 0;
        std::optional<std::vector<float>> prob;
        std::vector<std::uint8_t> user;
        float threshold = 0.5f;
        std::optional<std::vector<std::uint8_t>> examined;
        int examinedW = 0, examinedH = 0;
        std::vector<CorrectionStore::Sweep> sweeps;
        std::vector<std::int64_t> leveled;
        std::vector<VetoedMark> verdicts;
        bool digital = false;
        CorrectionStore::Sample sample(const std::string& kind = "correction") const;
    };
    // Main thread: the image's scan, map and `marks` with the answered
    // second-look marks folded in, its examined area, sweeps and levelled
    // pixels; the answers count as sent from here on.
    SampleMaterial gatherSample(ImageDoc& doc, std::vector<std::uint8_t> marks);

    // Commits the hand corrections of the images (`ids`; none: the
    // selection, or the current image alone) as training samples, or as
    // developer pairs while corpus capture is on, without repairing or
    // writing to the user's files. `completion` runs once on the main thread
    // in every outcome.
    void contributeSelected(const std::optional<std::set<std::string>>& ids = std::nullopt,
                            std::function<void()> completion = {});

    // ---- Drop uploads.
    // This installation's id ("machineID"), made on first need.
    std::string machineID();
    static std::optional<std::string> dropPutURL(const std::string& host, const std::string& token,
                                                 const std::string& name);
    static std::optional<std::vector<std::uint8_t>> sealedForDrop(std::span<const std::uint8_t> bytes);
    static std::string redactForUpload(const std::string& text);
    static std::string sanitizeContact(const std::string& text);
    // The client every drop upload goes through; unset: the application's.
    std::shared_ptr<const net::Http> dropHttp;

    // ---- Training signals (recorded only while contributing).
    void recordSignal(float threshold, bool hadEdits, double uncertainFrac);
    void uploadSignals();
    // ---- Crash notes (while "Send crash reports" is on).
    void uploadCrashReports();
    // ---- The launch ping.
    void sendLaunchPing(bool retry = false);

    // ---- Contributing.
    // Turning on asks for consent once.
    void setContribute(bool on);
    // Starts a run, or (manual) says why none starts.
    void uploadCorrections(bool manual);
    // Calls of uploadCorrections, automatic ones included.
    std::size_t correctionUploadRequests = 0;
    void clearCorrections();
    // The status line for a run's outcome (uploaded, partial, failed and,
    // for manual runs, dormant and nothing new); none when the run says nothing.
    static std::optional<std::string> uploadStatus(const CorrectionsUploader::Outcome& outcome, bool manual);

    // Copies, once per account, the settings an earlier build kept in the
    // legacy domain ($XDG_CONFIG_HOME/com.quarvo.Derodedo/defaults.json) into
    // `store`: a key already set keeps its value. Runs before the state exists.
    static void migrateLegacyDefaults(UserDefaults& store);
    static void migrateLegacyDefaults(UserDefaults& store, const std::filesystem::path& legacyFile);

    // ---- The one-time question.
    static constexpr std::int64_t promptMinCorrectionPixels = 500;
    // (added, erased) when the image's hand correction is worth offering.
    static std::optional<std::pair<std::int64_t, std::int64_t>> correctionWorthOffering(const ImageDoc& doc);
    void maybeAskToContribute(const ImageDoc& doc);
    void answerContributeAsk(bool optIn);

    // Brings the installed Lightroom plug-in up to date; there is no plug-in
    // to install on this platform yet. Any thread.
    static void refreshLightroomPlugin() {}

private:
    bool contributingNow();
    std::shared_ptr<const net::Http> http();

    struct CommitRun;
    void commitNext(const std::shared_ptr<CommitRun>& run);
    void commitLoaded(const std::shared_ptr<CommitRun>& run, const std::shared_ptr<ImageDoc>& doc, bool hadDetection);
    void commitSaved(const std::shared_ptr<CommitRun>& run, const std::shared_ptr<ImageDoc>& doc,
                     CorrectionStore::SaveResult result);
    void commitSummary(const std::shared_ptr<CommitRun>& run);
};

}  // namespace derodedo
