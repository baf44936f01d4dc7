/*
 * Asks the share which model version is current and, when it is not the installed one, downloads,
 * proves and installs it. check fetches the manifest and its signature, verifies the raw bytes
 * before decoding them, and yields an offer or the reason there is none. downloadAndInstall turns
 * an offer into an installed version through a private work folder, so the store changes in its
 * last step. ProgressDownloader writes and hashes the archive in one pass and carries the cancel
 * flag that both the transfer and the install steps read.
 */
#include "models/ModelUpdater.h"

#include "models/FileShare.h"
#include "models/ModelStore.h"
#include "platform/DebugLog.h"
#include "platform/DustError.h"
#include "platform/crypto/Crypto.h"

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

namespace derodedo {
namespace fs = std::filesystem;

namespace {

// The manifest and its signature are small; an answer far larger is not
// one of them and is not held in memory.
constexpr std::size_t maxManifestBytes = 1 << 20;
constexpr std::size_t maxSignatureBytes = 64 << 10;
// The manifest and signature requests end after this long in all; the
// archive's download has no such limit, only the idle time-out.
constexpr int fetchTotalSeconds = 60;

// The texts the manifest's decoding failures show, as the platform's
// decoder words them.
constexpr const char* dataMissingText = "The data couldn\u2019t be read because it is missing.";
constexpr const char* dataFormatText = "The data couldn\u2019t be read because it isn\u2019t in the correct format.";

// Only version is needed to decode an entry. check asks for the file name and hash of the current
// entry alone, so an older entry without them does not spoil the manifest.
struct Entry {
    std::string version;
    std::optional<std::string> modelFile;
    std::optional<std::string> sha256;
    std::optional<std::int64_t> size;
};

struct Manifest {
    std::optional<std::string> current;
    std::vector<Entry> history;
};

// A decoding failure, carrying the text the user sees.
struct DecodeError {
    // Points at one of the constants above, which outlive the throw.
    const char* text;
};

std::optional<std::string> optionalText(const nlohmann::json& o, const char* key) {
    auto it = o.find(key);
    if (it == o.end() || it->is_null()) return std::nullopt;
    if (!it->is_string()) throw DecodeError{dataFormatText};
    return it->get<std::string>();
}

Manifest decodeManifest(std::span<const std::uint8_t> bytes) {
    const nlohmann::json j = nlohmann::json::parse(bytes.begin(), bytes.end(), nullptr, false);
    // With exceptions turned off, broken JSON parses to a discarded value, which is not an object
    // and so ends here too.
    if (!j.is_object()) throw DecodeError{dataFormatText};
    Manifest m;
    m.current = optionalText(j, "current");
    auto h = j.find("history");
    if (h == j.end() || h->is_null()) throw DecodeError{dataMissingText};
    if (!h->is_array()) throw DecodeError{dataFormatText};
    for (const auto& e : *h) {
        if (!e.is_object()) throw DecodeError{dataFormatText};
        Entry entry;
        auto v = e.find("version");
        if (v == e.end() || v->is_null()) throw DecodeError{dataMissingText};
        if (!v->is_string()) throw DecodeError{dataFormatText};
        entry.version = v->get<std::string>();
        entry.modelFile = optionalText(e, "model_file");
        entry.sha256 = optionalText(e, "sha256");
        if (auto s = e.find("size"); s != e.end() && !s->is_null()) {
            // A value above INT64_MAX would turn negative in the signed field, so
            // 9223372036854775808 is refused, as is a fraction or 1.0. A negative size passes;
            // download raises it to 0.
            if (s->is_number_integer() && !(s->is_number_unsigned() && s->get<std::uint64_t>() > INT64_MAX))
                entry.size = s->get<std::int64_t>();
            else
                throw DecodeError{dataFormatText};
        }
        m.history.push_back(std::move(entry));
    }
    return m;
}

std::string trimmed(std::string_view s) {
    const char* blanks = " \t\r\n\v\f";
    const std::size_t first = s.find_first_not_of(blanks);
    if (first == std::string_view::npos) return {};
    // "  abc\n" has its first character at 2 and its last at 4, so 4 - 2 + 1 = 3 characters are
    // kept.
    return std::string(s.substr(first, s.find_last_not_of(blanks) - first + 1));
}

const char* kindName(ModelUpdater::CheckResult::Kind kind) {
    using K = ModelUpdater::CheckResult::Kind;
    switch (kind) {
    case K::upToDate: return "up to date";
    case K::available: return "available";
    case K::failed: return "failed";
    case K::dormant: return "dormant";
    case K::noModelYet: return "no model yet";
    }
    return "?";
}

}  // namespace

// ---------------------------------------------------------------- downloader

ProgressDownloader::ProgressDownloader(OnProgress onProgress)
    : onProgress_(std::move(onProgress)), cancelled_(std::make_shared<std::atomic<bool>>(false)) {}

// Just sets the flag; the transfer sees it when it next asks shouldContinue. download does not
// clear it, so a later download with the same object is cancelled as well.
void ProgressDownloader::cancel() { cancelled_->store(true); }

ProgressDownloader::Received ProgressDownloader::download(const net::Http& http, const net::Request& request,
                                                          std::int64_t expectedSize, const fs::path& file) {
    // O_EXCL makes an existing file an error, so the bytes on disk are those of this transfer
    // alone. A failed download leaves its partial file behind; downloadAndInstall loses it with
    // the work folder.
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) throw std::system_error(errno, std::generic_category());
    struct Close {
        int fd;
        ~Close() { ::close(fd); }
    } closeFile{fd};

    std::int64_t expected = std::max<std::int64_t>(0, expectedSize);
    std::int64_t received = 0;
    long refused = 0;
    crypto::Sha256 hash;

    net::Receiver receiver;
    receiver.onResponse = [&](long status, std::int64_t contentLength) {
        if (status < 200 || status > 299) {
            // Remembered rather than thrown here; the error is raised once the stream has
            // returned.
            refused = status;
            return false;
        }
        // The server's length replaces the size from the manifest; when it gives none, the
        // manifest's size stands.
        if (contentLength > 0) expected = contentLength;
        return true;
    };
    receiver.onData = [&](std::span<const std::uint8_t> block) {
        for (std::size_t at = 0; at < block.size();) {
            // write may take less than it was given, so the loop goes on from what was accepted,
            // and a call interrupted by a signal is repeated.
            const ssize_t w = ::write(fd, block.data() + at, block.size() - at);
            if (w < 0) {
                if (errno == EINTR) continue;
                throw std::system_error(errno, std::generic_category());
            }
            at += static_cast<std::size_t>(w);
        }
        hash.update(block);
        received += static_cast<std::int64_t>(block.size());
        // With neither a length nor a size, expected is 0 and no progress is reported, which also
        // avoids dividing by zero. 250 of 1000 bytes report 0.25; more bytes than expected stay at
        // 1.0.
        if (expected >= 1 && onProgress_)
            onProgress_(std::min(1.0, static_cast<double>(received) / static_cast<double>(expected)));
        return true;
    };
    // Holds its own share of the flag, so the flag lives as long as this function does.
    receiver.shouldContinue = [flag = cancelled_] { return !flag->load(); };

    http.stream(request, receiver);
    if (refused) throw DustError::load("model download\u2014HTTP " + std::to_string(refused));
    return {received, hash.hexDigest()};
}

// ---------------------------------------------------------------- updater

ModelUpdater::ModelUpdater(std::string host, std::string token, std::string password)
    : config(ShareConfig::current()),
      http(net::Http::standard()),
      host_(std::move(host)),
      token_(std::move(token)),
      password_(std::move(password)) {}

// None when the share's address is unusable or a level of name is empty. Sets the idle time-out
// alone; check adds the total limit to its two small requests.
std::optional<net::Request> ModelUpdater::request(const std::string& name) const {
    auto url = FileShare::fileURL(FileShare::modelBase(config, host_, token_), name);
    if (!url) return std::nullopt;
    net::Request r;
    r.url = std::move(*url);
    r.headers = FileShare::headers(token_, password_);
    r.idleTimeoutSeconds = idleTimeoutSeconds;
    return r;
}

ModelUpdater::CheckResult ModelUpdater::check(const StopToken& stop) const {
    // Wrapped in a lambda so that every early return passes the one log line below.
    CheckResult result = [&]() -> CheckResult {
        // Without a token there is nothing to ask, which is a state of its own and not a failure.
        if (token_.empty()) return CheckResult::dormant();
        auto manifestRequest = request("manifest.json");
        auto signatureRequest = request("manifest.json.sig");
        if (!config.hasKey() || !manifestRequest || !signatureRequest) return CheckResult::failed(notConfiguredText);
        manifestRequest->totalTimeoutSeconds = fetchTotalSeconds;
        signatureRequest->totalTimeoutSeconds = fetchTotalSeconds;
        const auto goOn = [stop] { return !stop.stopRequested(); };

        net::Response manifest;
        try {
            manifest = http->fetch(*manifestRequest, maxManifestBytes, goOn);
        } catch (const net::HttpError& e) {
            return CheckResult::failed(e.canceled() ? canceledText : e.what());
        }
        if (manifest.status == 401) return CheckResult::failed(refusedCredentialsText);
        // No manifest on the share means no model has been published, so this is not a failure. A
        // 404 for the signature below is one, because a manifest exists by then.
        if (manifest.status == 404) return CheckResult::noModelYet();
        if (manifest.status != 200) return CheckResult::failed("server returned " + std::to_string(manifest.status));

        net::Response signature;
        try {
            signature = http->fetch(*signatureRequest, maxSignatureBytes, goOn);
        } catch (const net::HttpError& e) {
            return CheckResult::failed(e.canceled() ? canceledText : e.what());
        }
        if (signature.status != 200)
            return CheckResult::failed("missing signature (" + std::to_string(signature.status) + ")");
        // A signature file often ends in a line break, which the strict base64 decoding in
        // verifyManifest would refuse.
        const std::string signatureText =
            trimmed(std::string_view(reinterpret_cast<const char*>(signature.body.data()), signature.body.size()));
        // Checked over the bytes exactly as received and before any decoding, so no field of an
        // unverified manifest is used.
        if (!ModelStore::verifyManifest(manifest.body, signatureText, config.publicKeyB64))
            return CheckResult::failed(signatureInvalidText);

        Manifest decoded;
        try {
            decoded = decodeManifest(manifest.body);
        } catch (const DecodeError& e) {
            return CheckResult::failed(e.text);
        }
        // The notice is offered whatever the rest of the manifest says.
        const nlohmann::json whole = nlohmann::json::parse(manifest.body.begin(), manifest.body.end(), nullptr, false);
        // decodeManifest has accepted the same bytes, so whole is an object here. offerNotice,
        // when set, takes the place of FeedNotice::offer. A malformed notice is passed over
        // without failing the check.
        if (auto n = whole.find("notice"); n != whole.end())
            if (auto notice = FeedNotice::decode(*n)) offerNotice ? offerNotice(*notice) : FeedNotice::offer(*notice);

        if (!decoded.current) return CheckResult::failed(missingCurrentText);
        // The first match counts when a version is listed twice. An empty history decodes well and
        // fails below.
        auto entry = std::find_if(decoded.history.begin(), decoded.history.end(),
                                  [&](const Entry& e) { return e.version == *decoded.current; });
        // Both names become paths, on the share and in the models folder.
        if (entry == decoded.history.end() || !entry->modelFile || !entry->sha256 ||
            !ModelStore::isPlainName(entry->version) || !ModelStore::isPlainName(*entry->modelFile))
            return CheckResult::failed(missingCurrentText);
        // Equality, not order: with version 5 installed and 4 named as current, 4 is offered. With
        // no installed version the comparison is false, so any current version is offered.
        if (ModelStore::installedVersion() == entry->version) return CheckResult::upToDate(entry->version);
        // Size 0 stands for unknown; download then relies on the server's length for progress.
        return CheckResult::available({entry->version, *entry->modelFile, *entry->sha256, entry->size.value_or(0)});
    }();
    dlog(std::string("model update: check ") + kindName(result.kind) +
         (result.kind == CheckResult::Kind::failed ? ": " + result.text
          : result.kind == CheckResult::Kind::available ? ": version " + result.offer.version
                                                          : std::string()));
    return result;
}

ModelUpdater::Outcome ModelUpdater::downloadAndInstall(const Available& offer, ProgressDownloader& downloader,
                                                       const std::function<void()>& onInstalling) const {
    Outcome outcome = [&]() -> Outcome {
        // Tested again because the offer is a plain value from the caller, and its names become an
        // address and a folder.
        if (!ModelStore::isPlainName(offer.version) || !ModelStore::isPlainName(offer.file))
            return Outcome::failed(missingCurrentText);
        auto archiveRequest = request(offer.version + "/" + offer.file);
        if (!archiveRequest) return Outcome::failed(badSourceText);
        try {
            // Declared inside the try, so the folder and all in it are removed on every way out,
            // before a handler runs.
            ModelStore::Staging staging;
            const fs::path archive = staging.path() / "model.zip";
            const auto received = downloader.download(*http, *archiveRequest, offer.size, archive);
            // Compared before the archive is opened, so unzipModel sees only bytes that match the
            // offer's hash. The comparison is of exact text.
            if (received.sha256 != offer.sha256) return Outcome::failed(hashMismatchText);
            if (downloader.cancelled()) return Outcome::failed(canceledText);
            // Runs on the calling thread, after the download is proved and before the slow
            // unpacking and trial load.
            if (onInstalling) onInstalling();
            const fs::path model = staging.path() / ModelStore::modelFile;
            // A missing entry returns false and gets this text; a broken archive throws DustError
            // and is reported by its own text below.
            if (!ModelStore::unzipModel(archive, model) || !ModelStore::modelLoads(model))
                return Outcome::failed(failedToLoadText);
            // A cancel that came while the model was proved still wins: the
            // models folder has not changed yet.
            if (downloader.cancelled()) return Outcome::failed(canceledText);
            // Needs the model inside the models folder, since it is renamed and not copied; the
            // work folder lies there.
            ModelStore::install(model, offer.version);
            return Outcome::installed(offer.version);
        } catch (const net::HttpError& e) {
            return Outcome::failed(e.canceled() ? canceledText : e.what());
        } catch (const DustError& e) {
            return Outcome::failed(e.what());
        } catch (const std::system_error& e) {
            // Its code's message alone: the whole text names local paths.
            return Outcome::failed(e.code().message());
        } catch (const std::exception& e) {
            // Must come last: std::system_error is a std::exception too and would be caught here
            // with its full text.
            return Outcome::failed(e.what());
        }
    }();
    dlog(outcome.kind == Outcome::Kind::installed ? "model update: installed version " + outcome.text
                                                  : "model update: download failed: " + outcome.text);
    return outcome;
}

// None covers each check result other than an available version, so a failed check shows in the
// log and not in the return value. stop ends the check alone; the download is ended through
// downloader.cancel().
std::optional<ModelUpdater::Outcome> ModelUpdater::run(ProgressDownloader& downloader, const StopToken& stop) const {
    const CheckResult result = check(stop);
    if (result.kind != CheckResult::Kind::available) return std::nullopt;
    return downloadAndInstall(result.offer, downloader);
}

}  // namespace derodedo
