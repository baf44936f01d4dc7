#pragma once
// The client of the model-update share: checks the signed manifest, and
// downloads, proves and installs the model it offers.
//
// Nothing here throws to its caller and nothing touches interface state:
// each operation gives a result whose text is what the user sees, and
// reports its phases through callbacks on the calling thread (or, for
// progress, on the thread running the download), so the application state
// can move them to the main thread and the sheet can draw them:
//   check()               -> CheckResult (upToDate, available, failed,
//                            dormant, noModelYet)
//   downloadAndInstall()  -> onProgress(fraction) while the archive
//                            arrives, onInstalling() once it passed the
//                            hash test, then Outcome (installed, failed)
//   run()                 -> a check, then downloadAndInstall when a model
//                            is offered (the silent check at launch).
// All are blocking; run them off the main thread.

#include "models/FeedNotice.h"
#include "models/ShareConfig.h"
#include "platform/Tasks.h"
#include "platform/net/Http.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace derodedo {

// The download of one model archive, with progress and cancel. The body
// streams to a file in the download's work folder and is hashed as it
// arrives, so no archive is ever held in memory. One downloader serves one
// download.
class ProgressDownloader {
public:
    using OnProgress = std::function<void(double fraction)>;

    explicit ProgressDownloader(OnProgress onProgress = {});

    // Any thread. The running download, or the next one, ends with
    // "canceled"; an install that has not renamed its model into place yet
    // does not happen.
    void cancel();
    bool cancelled() const { return cancelled_->load(); }

    struct Received {
        std::int64_t bytes = 0;
        std::string sha256;  // lower-case hexadecimal
    };
    // GETs `request` into `file` (a new file, mode 0600). `expectedSize`
    // feeds the progress until the answer's Content-Length (when above 0)
    // replaces it; with neither, no progress is reported. Progress is the
    // bytes received over the expected size, at most 1. Throws DustError
    // ("Couldn't open model download—HTTP <status>") for a status outside
    // 200–299, net::HttpError for a transport failure or a cancel,
    // std::system_error when the file cannot be written.
    Received download(const net::Http& http, const net::Request& request, std::int64_t expectedSize,
                      const std::filesystem::path& file);

private:
    OnProgress onProgress_;
    std::shared_ptr<std::atomic<bool>> cancelled_;
};

class ModelUpdater {
public:
    struct Available {
        std::string version;
        std::string file;    // the archive's name in the version's folder on the share
        std::string sha256;  // lower-case hexadecimal
        std::int64_t size = 0;
        bool operator==(const Available&) const = default;
    };

    struct CheckResult {
        enum class Kind { upToDate, available, failed, dormant, noModelYet };
        Kind kind = Kind::dormant;
        std::string text;  // the version for upToDate, the message for failed
        Available offer;   // available
        bool operator==(const CheckResult&) const = default;

        static CheckResult upToDate(std::string version) { return {Kind::upToDate, std::move(version), {}}; }
        static CheckResult available(Available offer) { return {Kind::available, {}, std::move(offer)}; }
        static CheckResult failed(std::string message) { return {Kind::failed, std::move(message), {}}; }
        static CheckResult dormant() { return {Kind::dormant, {}, {}}; }
        static CheckResult noModelYet() { return {Kind::noModelYet, {}, {}}; }
    };

    struct Outcome {
        enum class Kind { installed, failed };
        Kind kind = Kind::failed;
        std::string text;  // the version for installed, the message for failed
        bool operator==(const Outcome&) const = default;

        static Outcome installed(std::string version) { return {Kind::installed, std::move(version)}; }
        static Outcome failed(std::string message) { return {Kind::failed, std::move(message)}; }
    };

    // The texts of the outcomes that are this client's own.
    static constexpr const char* notConfiguredText = "Model updates are not configured in this build.";
    static constexpr const char* refusedCredentialsText =
        "The update share refused the credentials\u2014check the share password in Settings (\u2318,).";
    static constexpr const char* signatureInvalidText = "manifest signature invalid\u2014ignored";
    static constexpr const char* missingCurrentText = "manifest missing current model";
    static constexpr const char* badSourceText = "bad source URL";
    static constexpr const char* hashMismatchText = "model hash mismatch\u2014rejected";
    static constexpr const char* failedToLoadText = "downloaded model failed to load\u2014rejected";
    static constexpr const char* canceledText = "canceled";

    // The host (no scheme, no path), the share token and its password.
    ModelUpdater(std::string host, std::string token, std::string password = {});

    // The build's share settings, taken when the updater is made.
    ShareConfig config;
    // The HTTPS client; tests give one that trusts their own authority.
    std::shared_ptr<const net::Http> http;
    // Seconds of silence after which an exchange fails.
    int idleTimeoutSeconds = 60;
    // Receives the manifest's notice, when it has one that decodes; unset,
    // FeedNotice::offer.
    std::function<void(const FeedNotice&)> offerNotice;

    // A GET of one file of the share (a "/" in `name` adds a level) with the
    // share's headers; none when no address can be formed.
    std::optional<net::Request> request(const std::string& name) const;

    // Fetches "manifest.json" and "manifest.json.sig", verifies the
    // signature, offers the notice and compares the current version with
    // the installed one. `stop` ends the check with "canceled".
    CheckResult check(const StopToken& stop = {}) const;

    // Downloads the offered archive into a private work folder inside the
    // models folder, proves its SHA-256, unpacks "DustDetector.pt", loads it
    // once on the CPU and installs it; the work folder is removed on every
    // path. A failure before the install leaves the models folder as it was.
    Outcome downloadAndInstall(const Available& offer, ProgressDownloader& downloader,
                               const std::function<void()>& onInstalling = {}) const;

    // check(), then downloadAndInstall when a model is offered; none for
    // every other answer of the check.
    std::optional<Outcome> run(ProgressDownloader& downloader, const StopToken& stop = {}) const;

private:
    std::string host_;
    std::string token_;
    std::string password_;
};

}  // namespace derodedo
