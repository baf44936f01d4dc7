// What the state sends its maker, and the contribution of corrections: the
// decisions on the main thread, the sending in background tasks, the
// outcomes back on the main thread.

#include "app/state/AppState.h"

#include "contribute/Drop.h"
#include "contribute/SystemFacts.h"
#include "contribute/Telemetry.h"
#include "platform/BuildInfo.h"
#include "platform/DebugLog.h"
#include "platform/Dispatch.h"
#include "platform/MainLoop.h"
#include "platform/Paths.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <fstream>

namespace derodedo {

namespace {

std::string counted(std::int64_t n, const char* one, const char* many) {
    return n == 1 ? std::string("1 ") + one : std::to_string(n) + " " + many;
}

}  // namespace

bool ContributeFacet::contributingNow() { return self().contributeTrainingData.get(); }

std::shared_ptr<const net::Http> ContributeFacet::http() { return dropHttp ? dropHttp : net::Http::standard(); }

std::string ContributeFacet::machineID() {
    auto& store = self().settings().store();
    const bool made = !store.text("machineID") || store.text("machineID")->empty();
    std::string id = CorrectionStore::installID(store);
    if (made) store.flush();
    return id;
}

std::optional<std::string> ContributeFacet::dropPutURL(const std::string& host, const std::string& token,
                                                       const std::string& name) {
    return Drop::putURL(host, token, name);
}

std::optional<std::vector<std::uint8_t>> ContributeFacet::sealedForDrop(std::span<const std::uint8_t> bytes) {
    return Drop::sealed(bytes);
}

std::string ContributeFacet::redactForUpload(const std::string& text) { return Drop::redactForUpload(text); }

std::string ContributeFacet::sanitizeContact(const std::string& text) { return Drop::sanitizeContact(text); }

// ---- Training signals

void ContributeFacet::recordSignal(float threshold, bool hadEdits, double uncertainFrac) {
    if (!contributingNow()) return;
    Signals::record(threshold, hadEdits, uncertainFrac);
}

void ContributeFacet::uploadSignals() {
    auto& s = self();
    if (!s.contributeTrainingData.get() || s.correctionUploadToken->empty()) return;
    const std::string host = Drop::uploadHost(s.settings().store());
    // Without a key or target nothing tries.
    if (!Drop::configured(host, s.correctionUploadToken.get())) return;
    Drop::Context context{host, s.correctionUploadToken.get(), machineID(), http()};
    dispatch::async(dispatch::Priority::utility, [context] { Signals::upload(context); });
}

// ---- Crash notes

void ContributeFacet::uploadCrashReports() {
    auto& s = self();
    if (!s.sendCrashReports.get() || s.correctionUploadToken->empty()) return;
    auto& store = s.settings().store();
    if (!Drop::configured(Drop::uploadHost(store), s.correctionUploadToken.get())) return;
    const auto reports = CrashReports::candidates(CrashReports::folder(),
                                                  store.stringArray("uploadedCrashReports").value_or(std::vector<std::string>{}));
    if (reports.empty()) return;
    Drop::Context context{Drop::uploadHost(s.settings().store()), s.correctionUploadToken.get(), machineID(), http()};
    CrashReports::ContextFacts facts;
    std::string email = s.crashContactEmail();
    const auto a = email.find_first_not_of(" \t\r\n"), b = email.find_last_not_of(" \t\r\n");
    facts.email = a == std::string::npos ? "" : email.substr(a, b - a + 1);
    const std::string app(buildinfo::projectVersion());
    facts.app = app.empty() ? "?" : app;
    facts.os = SystemFacts::osDescription();
    facts.machine = context.machineID;
    facts.hw = Drop::hardwareMachineID(store);
    facts.frame = store.text("crashCtxFrame").value_or("none");
    facts.tool = store.text("crashCtxTool").value_or("none");
    std::weak_ptr<AppState> weak = s.weak_from_this();
    dispatch::async(dispatch::Priority::utility, [context, facts, reports, weak] {
        const std::string json = CrashReports::context(facts, dlogPath());
        CrashReports::send(context, json, CrashReports::folder(), reports, [weak](const std::string& name) {
            mainloop::post([weak, name] {
                auto st = weak.lock();
                if (!st) return;
                auto& store = st->settings().store();
                auto sent = store.stringArray("uploadedCrashReports").value_or(std::vector<std::string>{});
                if (std::find(sent.begin(), sent.end(), name) == sent.end()) sent.push_back(name);
                store.setStringArray("uploadedCrashReports", sent);
                store.flush();
            });
        });
    });
}

// ---- The launch ping

void ContributeFacet::sendLaunchPing(bool retry) {
    auto& s = self();
    LaunchPing::Flags flags{s.pingAttemptedThisLaunch, s.pingInFlight};
    LaunchPing::Facts facts{s.correctionUploadToken.get(), Drop::uploadHost(s.settings().store()), "", s.contributorContact.get(),
                            NetworkSettingsFacet::installedModelVersion(), ""};
    // The ids are made only for a ping that may go.
    auto& store = s.settings().store();
    facts.machineID = machineID();
    facts.hw = Drop::hardwareMachineID(store);
    auto ping = LaunchPing::prepare(flags, store, retry, facts);
    s.pingAttemptedThisLaunch = flags.attemptedThisLaunch;
    s.pingInFlight = flags.inFlight;
    if (!ping) return;
    ping->context.http = http();
    std::weak_ptr<AppState> weak = s.weak_from_this();
    UserDefaults* defaults = &store;
    dispatch::async(dispatch::Priority::utility, [ping = std::move(*ping), weak, defaults]() mutable {
        if (weak.expired()) return;
        LaunchPing::send(std::move(ping), *defaults);
        mainloop::post([weak] {
            if (auto st = weak.lock()) st->pingInFlight = false;
        });
    });
}

// ---- Contributing

void ContributeFacet::setContribute(bool on) {
    auto& s = self();
    if (on && !s.settings().boolOr("contributeDisclosureShown", false)) {
        Alert alert;
        alert.message = "Contribute Corrections to Improve the Model";
        alert.informativeText =
            "Sends a copy of each repaired image you've changed by hand, with your marks, in order to help train "
            "detection. Images over 3,600 px are downscaled. Occasionally an image you repaired without manual "
            "changes is sent too. Never your full library. You can opt out any time.";
        alert.buttons = {"Turn On", "Cancel"};
        std::weak_ptr<AppState> weak = s.weak_from_this();
        s.alerts().present(alert, [weak](const AlertAnswer& answer) {
            auto st = weak.lock();
            if (!st) return;
            if (answer.button != 0) {
                st->contributeTrainingData = false;
                return;
            }
            st->settings().write("contributeDisclosureShown", true);
            st->contributeTrainingData = true;
        });
        return;
    }
    s.contributeTrainingData = on;
}

std::optional<std::string> ContributeFacet::uploadStatus(const CorrectionsUploader::Outcome& o, bool manual) {
    using R = CorrectionsUploader::Result;
    switch (o.result) {
    case R::uploaded:
        if (o.files == 1) return std::string("Uploaded 1 correction file");
        return "Uploaded " + std::to_string(o.files) + " correction files" +
               (o.bundles >= 2 ? " in " + std::to_string(o.bundles) + " bundles" : std::string()) + " for training.";
    case R::partial:
        return "Uploaded " + counted(o.files, "file", "files") + " (" + counted(o.bundles, "bundle", "bundles") +
               "), then hit: " + o.message + ". The rest stays queued and retries.";
    case R::failed:
        if (manual) return "Upload failed: " + o.message;
        return std::nullopt;
    case R::dormant:
        if (manual) return std::string("Correction upload is off.");
        return std::nullopt;
    case R::nothingNew:
        if (manual) return std::string("No new corrections to upload.");
        return std::nullopt;
    }
    return std::nullopt;
}

void ContributeFacet::uploadCorrections(bool manual) {
    auto& s = self();
    ++correctionUploadRequests;
    if (!s.contributeTrainingData.get() || s.uploadingCorrections.get() || s.correctionUploadToken->empty()) {
        if (!manual || s.uploadingCorrections.get()) return;
        s.statusMessage = displayText(
            !s.contributeTrainingData.get()
                ? "Turn on \u201CContribute Corrections\u201D in Settings (\u2318,) to send training data."
                : "No correction upload source set\u2014Settings (\u2318,).");
        return;
    }
    const std::string host = Drop::uploadHost(s.settings().store()), token = s.correctionUploadToken.get();
    if (!Drop::configured(host, token)) {
        dlog("correction upload: skipped, uploads not configured");
        if (manual) s.statusMessage = "Uploads are not configured in this build.";
        return;
    }
    s.uploadingCorrections = true;
    CorrectionsUploader uploader(host, token, machineID(), Drop::sanitizeContact(s.contributorContact.get()));
    uploader.http = http();
    std::weak_ptr<AppState> weak = s.weak_from_this();
    dispatch::async(dispatch::Priority::utility, [uploader, manual, weak] {
        const auto outcome = uploader.run(manual);
        mainloop::post([weak, outcome, manual] {
            auto st = weak.lock();
            if (!st) return;
            using R = CorrectionsUploader::Result;
            if (outcome.result == R::uploaded || outcome.result == R::partial)
                st->correctionCount = CorrectionStore::count();
            if (outcome.result == R::uploaded || outcome.result == R::partial) st->sendLaunchPing(true);
            if (auto text = uploadStatus(outcome, manual)) st->statusMessage = *text;
            if (outcome.result == R::partial) dlog("correction upload partial: " + outcome.message);
            if (outcome.result == R::failed) dlog("correction upload failed: " + outcome.message);
            if (outcome.result == R::nothingNew && !manual && CorrectionStore::count() >= 1 &&
                !st->correctionRetryScheduled) {
                st->correctionRetryScheduled = true;
                const double wait =
                    std::chrono::duration<double>(CorrectionsUploader::settleInterval).count() + 30;
                mainloop::postAfter(wait, [weak] {
                    auto again = weak.lock();
                    if (!again) return;
                    again->correctionRetryScheduled = false;
                    dlog("correction upload: settle retry");
                    again->uploadCorrections(false);
                });
            }
            st->uploadingCorrections = false;
        });
    });
}

void ContributeFacet::clearCorrections() {
    auto& s = self();
    const std::int64_t n = CorrectionStore::count();
    if (n < 1) {
        s.statusMessage = "No training corrections to clear.";
        return;
    }
    Alert alert;
    alert.message = n == 1 ? "Clear 1 training correction?" : "Clear " + std::to_string(n) + " training corrections?";
    alert.informativeText = "Moves the saved correction examples to the Trash. Your scans and repairs are untouched.";
    alert.buttons = {"Move to Trash", "Cancel"};
    std::weak_ptr<AppState> weak = s.weak_from_this();
    s.alerts().present(alert, [weak](const AlertAnswer& answer) {
        auto st = weak.lock();
        if (!st || answer.button != 0) return;
        CorrectionStore::clearAll();
        st->correctionCount = CorrectionStore::count();
        st->statusMessage = "Cleared training corrections.";
    });
}

// ---- Legacy settings

void ContributeFacet::migrateLegacyDefaults(UserDefaults& store) {
    migrateLegacyDefaults(store, paths::configHome() / "com.quarvo.Derodedo" / "defaults.json");
}

void ContributeFacet::migrateLegacyDefaults(UserDefaults& store, const std::filesystem::path& legacyFile) {
    if (store.boolean("migratedFromQuarvoDomain")) return;
    std::ifstream in(legacyFile, std::ios::binary);
    if (in) {
        const auto old = nlohmann::json::parse(in, nullptr, false);
        if (old.is_object())
            for (const auto& [key, value] : old.items()) {
                if (store.has(key)) continue;
                if (value.is_boolean()) store.set(key, value.get<bool>());
                else if (value.is_number_integer()) store.set(key, value.get<std::int64_t>());
                else if (value.is_number()) store.set(key, value.get<double>());
                else if (value.is_string()) store.set(key, value.get<std::string>());
                else if (value.is_array() || value.is_object()) store.setJSON(key, value);
            }
    }
    store.set("migratedFromQuarvoDomain", true);
}

// ---- The one-time question

std::optional<std::pair<std::int64_t, std::int64_t>> ContributeFacet::correctionWorthOffering(const ImageDoc& doc) {
    if (!doc.hasEdits || !doc.userMask || doc.userMask->empty()) return std::nullopt;
    const auto& mask = *doc.userMask;
    const std::int64_t added = std::count(mask.begin(), mask.end(), std::uint8_t{1});
    const std::int64_t erased = std::count(mask.begin(), mask.end(), std::uint8_t{2});
    if (added + erased < promptMinCorrectionPixels) return std::nullopt;
    if (double(added) / double(mask.size()) > CorrectionStore::maxAddedCoverage) return std::nullopt;
    return std::pair{added, erased};
}

void ContributeFacet::maybeAskToContribute(const ImageDoc& doc) {
    auto& s = self();
    if (s.contributeTrainingData.get()) return;
    if (s.devCorpusURL()) return;
    if (s.settings().boolOr("contributeAsked", false) || s.showWelcome.get() || s.showContributeAsk.get()) return;
    // The tour's card is on screen and its last step asks the same question:
    // a sheet now would cover the card and ask it twice.
    if (s.tourStep.get()) return;
    auto worth = correctionWorthOffering(doc);
    if (!worth) return;
    s.contributeAskAdded = worth->first;
    s.contributeAskErased = worth->second;
    s.showContributeAsk = true;
}

void ContributeFacet::answerContributeAsk(bool optIn) {
    auto& s = self();
    s.settings().write("contributeAsked", true);
    s.showContributeAsk = false;
    if (!optIn) return;
    s.contributeTrainingData = true;
    s.statusMessage = "Thanks\u2014corrections from here on will help train the model. Settings \u25B8 Contribute to change it.";
}

}  // namespace derodedo
