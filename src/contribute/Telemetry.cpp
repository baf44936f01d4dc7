/*
 * Builds three kinds of report and sends each through Drop: the bytes are sealed, a PUT URL is
 * asked for under a name that carries the machine ID, and the body is put there. A step that
 * yields nothing ends that report, and only a 2xx status counts as delivery. Delivery is noted
 * differently for each kind: signal lines are cut from their file, crash notes are named to a
 * callback, and the ping stores its schema number in the defaults. The ping takes two calls,
 * prepare and then send, tied together by the caller's Flags.
 */
#include "contribute/Telemetry.h"

#include "contribute/CorrectionStore.h"
#include "contribute/CorrectionsUploader.h"
#include "contribute/SystemFacts.h"
#include "models/ShareConfig.h"
#include "platform/AppendFile.h"
#include "platform/AtomicFile.h"
#include "platform/BuildInfo.h"
#include "platform/CrashMarker.h"
#include "platform/DebugLog.h"
#include "platform/UserDefaults.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <mutex>

namespace fs = std::filesystem;

namespace derodedo {
namespace {

// A file that can't be opened gives none, an empty one an empty string. Binary mode keeps the
// bytes as stored, which the prefix comparison after an upload depends on.
std::optional<std::string> readFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    if (!in) return std::nullopt;
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

std::string appVersion() {
    const std::string v(buildinfo::projectVersion());
    return v.empty() ? "?" : v;
}

// The lead byte's high bits give the length, and each byte after it must start with the bits 10.
// For 0xC3 0xA9, 0xC3 >> 5 is 6, so the length is 2, and 0xA9 >> 6 is 2, so the pair passes. A
// stray continuation byte gets length 0 and fails, as does a sequence cut off by the end.
bool validUTF8(const std::string& s) {
    for (std::size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        const int len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        if (len == 0 || i + len > s.size()) return false;
        for (int k = 1; k < len; ++k)
            if ((static_cast<unsigned char>(s[i + k]) >> 6) != 2) return false;
        i += static_cast<std::size_t>(len);
    }
    return true;
}

// Recording and the removal of sent lines take turns.
std::mutex& signalsLock() {
    static std::mutex m;
    return m;
}

}  // namespace

// ---- Training signals

fs::path Signals::file() { return CorrectionStore::directory().parent_path() / "signals.jsonl"; }

// Sensitivity is the threshold turned round into a percentage: 0.3 gives 70. It is rounded because
// the float product can land just under the whole number, and truncation would then lose one.
std::string Signals::line(float threshold, bool hadEdits, double uncertainFrac, std::int64_t t) {
    const long sensitivity = std::lround((1.0f - threshold) * 100.0f);
    char uncertain[64];
    std::snprintf(uncertain, sizeof uncertain, "%.4f", uncertainFrac);
    return "{\"t\":" + std::to_string(t) + ",\"sensitivity\":" + std::to_string(sensitivity) +
           ",\"edited\":" + (hadEdits ? "true" : "false") + ",\"uncertain\":" + uncertain + "}\n";
}

void Signals::record(float threshold, bool hadEdits, double uncertainFrac) {
    const std::string text = line(threshold, hadEdits, uncertainFrac, Drop::nowSeconds());
    std::lock_guard lock(signalsLock());
    appendToFile(file(), text);
}

std::optional<long> Signals::upload(const Drop::Context& context) {
    const fs::path path = file();
    // This snapshot is both what gets sealed and what is later compared with the file. The lock is
    // not held during the PUT, so record can go on appending meanwhile.
    auto content = readFile(path);
    if (!content || content->empty()) return std::nullopt;
    auto body = Drop::sealed(*content);
    if (!body) return std::nullopt;
    const std::string name =
        "derodedo-signals-" + context.machineID + "-" + std::to_string(Drop::nowSeconds()) + ".jsonl.enc";
    auto url = Drop::putURL(context.host, context.token, name);
    if (!url) return std::nullopt;
    long status = 0;
    try {
        status = Drop::put(*context.http, *url, context.token, *body, 30);
    } catch (...) {
        // Without an answer the file stays untouched, and the same lines go with the next upload.
        // A status outside 2xx leaves them too, but is returned.
        return std::nullopt;
    }
    if (status >= 200 && status <= 299) {
        // Only the lines that went are taken away.
        std::lock_guard lock(signalsLock());
        // Read again under the lock, since an append between this read and the rewrite would be
        // lost. If 300 bytes were sent and the file now holds 360, the last 60 are written back. A
        // file that no longer begins with the sent bytes is left alone.
        auto now = readFile(path);
        if (now && now->compare(0, content->size(), *content) == 0)
            atomicfile::write(path, now->substr(content->size()), 0600);
    }
    return status;
}

// ---- Crash reports

fs::path CrashReports::folder() { return crashmarker::folder(); }

std::vector<std::string> CrashReports::candidates(const fs::path& dir, const std::vector<std::string>& sent) {
    std::vector<std::string> out;
    std::error_code ec;
    // The error_code forms do not throw: a missing folder gives no names, and a failure midway
    // keeps those found so far.
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (it->path().extension() != ".crash" || !name.starts_with("Derodedo")) continue;
        if (std::find(sent.begin(), sent.end(), name) != sent.end()) continue;
        out.push_back(name);
    }
    std::sort(out.begin(), out.end());
    // The greatest names are at the end, so of 13 candidates the first three go.
    if (out.size() > 10) out.erase(out.begin(), out.end() - 10);
    return out;
}

std::string CrashReports::context(const ContextFacts& f, const fs::path& log) {
    std::string tail;
    // A log that can't be read or fails the check leaves the tail empty, and the note is still
    // made.
    if (auto text = readFile(log); text && validUTF8(*text)) {
        std::vector<std::string> lines;
        std::size_t from = 0;
        while (from < text->size()) {
            std::size_t nl = text->find('\n', from);
            if (nl == std::string::npos) nl = text->size();
            // Two line feeds in a row give nl == from, so blank lines don't use up the 120. A last
            // line without a line feed is kept as well.
            if (nl > from) lines.push_back(text->substr(from, nl - from));
            from = nl + 1;
        }
        const std::size_t first = lines.size() > 120 ? lines.size() - 120 : 0;
        for (std::size_t i = first; i < lines.size(); ++i) {
            if (i > first) tail += "\n";
            tail += Drop::redactForUpload(lines[i]);
        }
    }
    nlohmann::ordered_json j;
    j["email"] = f.email;
    j["app"] = f.app;
    j["os"] = f.os;
    j["machine"] = f.machine;
    j["hw"] = f.hw;
    j["frame"] = f.frame;
    j["tool"] = f.tool;
    j["log_tail_redacted"] = tail;
    // The replace handler writes U+FFFD for invalid bytes in a fact, where the default one would
    // throw and lose the note.
    return j.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

void CrashReports::send(const Drop::Context& context, const std::string& contextJSON, const fs::path& dir,
                        const std::vector<std::string>& reports, const std::function<void(const std::string&)>& sent) {
    const auto& http = *context.http;
    if (auto body = Drop::sealed(contextJSON)) {
        const std::string name =
            "derodedo-crashinfo-" + context.machineID + "-" + std::to_string(Drop::nowSeconds()) + ".json.enc";
        if (auto url = Drop::putURL(context.host, context.token, name)) try {
                Drop::put(http, *url, context.token, *body, 60);
            } catch (...) {
            }
    }
    for (const auto& report : reports) {
        auto bytes = readFile(dir / report);
        if (!bytes) continue;
        auto body = Drop::sealed(*bytes);
        if (!body) continue;
        // Spaces are replaced only in the upload's name. The callback gets the name as it is on
        // disk, because candidates compares `sent` with file names.
        std::string underscored = report;
        std::replace(underscored.begin(), underscored.end(), ' ', '_');
        auto url = Drop::putURL(context.host, context.token, "derodedo-crash-" + context.machineID + "-" + underscored + ".enc");
        if (!url) continue;
        try {
            const long status = Drop::put(http, *url, context.token, *body, 60);
            if (status >= 200 && status <= 299) sent(report);
        } catch (...) {
        }
    }
}

// ---- Launch ping

std::optional<LaunchPing::Prepared> LaunchPing::prepare(Flags& flags, UserDefaults& defaults, bool retry,
                                                        const Facts& facts) {
    // Defaults with the boolean set but no schema number count as schema 1, which is below the
    // limit, so the ping can still go.
    if (defaults.integer("launchPingSchema") == 0 && defaults.boolean("launchPingSent"))
        defaults.set("launchPingSchema", std::int64_t{1});
    const std::int64_t stored = defaults.integer("launchPingSchema");
    if (stored > 3) {
        if (!retry) dlog("launch ping: skipped, schema " + std::to_string(stored) + " already sent");
        return std::nullopt;
    }
    if (facts.token.empty()) {
        dlog("launch ping: skipped, no upload token");
        return std::nullopt;
    }
    if (flags.inFlight) {
        dlog("launch ping: skipped, one in flight");
        return std::nullopt;
    }
    // A retry passes over the once-per-launch check, but not the checks above it.
    if (retry) {
        flags.attemptedThisLaunch = flags.inFlight = true;
        dlog("launch ping: retrying after a correction upload");
    } else {
        if (flags.attemptedThisLaunch) {
            dlog("launch ping: skipped, already tried this launch");
            return std::nullopt;
        }
        flags.attemptedThisLaunch = flags.inFlight = true;
    }
    const std::string app = appVersion();
    const std::string name = "derodedo-ping-" + facts.machineID + "-" + app + "-" +
                             std::to_string(Drop::nowSeconds()) + ".json.enc";
    // From here on, each exit without a ping has to clear inFlight, or later calls would stop at
    // the in-flight check.
    auto url = Drop::putURL(facts.host, facts.token, name);
    const ShareConfig config = ShareConfig::current();
    const bool noTarget = !url;
    if (config.bundlePublicKeyB64.empty() || (noTarget && facts.token == config.defaultUploadToken)) {
        dlog("launch ping: skipped, uploads not configured");
        flags.inFlight = false;
        return std::nullopt;
    }
    if (noTarget) {
        dlog("launch ping: skipped, no drop URL for host " + facts.host);
        flags.inFlight = false;
        return std::nullopt;
    }
    Prepared ping;
    ping.context = Drop::Context{facts.host, facts.token, facts.machineID};
    ping.url = *url;
    auto& p = ping.payload;
    p["machine"] = facts.machineID;
    p["app"] = app;
    p["model"] = facts.model;
    p["os"] = SystemFacts::osDescription();
    p["memory_gb"] = std::to_string(SystemFacts::memoryGB());
    p["locale"] = SystemFacts::locale();
    p["hw"] = facts.hw;
    if (auto chip = SystemFacts::chip()) p["chip"] = *chip;
    if (auto host = SystemFacts::hostName(); host && !host->empty()) p["host"] = *host;
    if (const std::string contact = Drop::sanitizeContact(facts.contact); !contact.empty()) p["contact"] = contact;
    return ping;
}

// The ping comes by value, so the address can join the payload before sealing. Without an address
// it goes all the same.
void LaunchPing::send(Prepared ping, UserDefaults& defaults) {
    if (auto address = CorrectionsUploader::edgeSeenAddress(ping.context.host, *ping.context.http))
        ping.payload["address"] = *address;
    auto body = Drop::sealed(ping.payload.dump());
    if (!body) {
        dlog("launch ping: skipped, payload could not be sealed");
        return;
    }
    try {
        const long status = Drop::put(*ping.context.http, ping.url, ping.context.token, *body, 20);
        if (status >= 200 && status <= 299) {
            // Stored on 2xx only, so after any other status or an exception prepare still sees the
            // old number and a later attempt can pass.
            defaults.set("launchPingSchema", std::int64_t{schema});
            dlog("launch ping sent (schema " + std::to_string(schema) + ", HTTP " + std::to_string(status) + ")");
        } else {
            dlog("launch ping HTTP " + std::to_string(status));
        }
    } catch (const std::exception& e) {
        dlog(std::string("launch ping failed: ") + e.what());
    }
}

}  // namespace derodedo
