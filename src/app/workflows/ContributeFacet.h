#pragma once
// The developer diagnostics of repairs and where heals are counted: the
// audit of changed pixels nothing claims, the key of a place re-drawn, and
// the diagnostic switches of the corrections side. And what the state sends
// its maker: the contribution of corrections (the setting and its consent,
// the upload with its outcomes and settle retry, clearing, the one-time
// question), the training signals, the crash notes and the launch ping.
// Every sender decides on the main thread and sends in the background.

#include "app/state/Facet.h"
#include "app/workflows/Corrections.h"
#include "contribute/CorrectionsUploader.h"
#include "platform/graphics/Image.h"
#include "platform/net/Http.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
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

    // Diagnostic switches: the environment, then the user default of the
    // same name.
    static bool diffDump();
    // Logs the pixels two repaired pictures differ at outside the marks.
    static void dumpCleanedDiff(const gfx::ImageRef& before, const gfx::ImageRef& after,
                                const std::vector<int>& marks, std::int64_t width);

    // ---- The corrections side.
    std::shared_ptr<Corrections> corrections =
        std::make_shared<Corrections>([this] { return contributingNow(); });
    bool writeDevPair(const std::filesystem::path& corpus, const CorrectionStore::Sample& sample, bool digital);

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
};

}  // namespace derodedo
