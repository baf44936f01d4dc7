// The weekly share of the usage counters, and the state's entry to it.

#include "app/state/AppState.h"
#include "app/state/LegalDocs.h"
#include "app/workflows/contribute/Usage.h"

#include "contribute/Drop.h"
#include "contribute/SystemFacts.h"
#include "platform/BuildInfo.h"
#include "platform/DebugLog.h"
#include "platform/Dispatch.h"
#include "platform/MainLoop.h"
#include "platform/UserDefaults.h"
#include "platform/net/Http.h"

#include <sys/utsname.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <fstream>
#include <sstream>

namespace derodedo {

namespace {

double wallNow() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// The leading run of digits of each of the first two dot-separated parts;
// none unless the first has one.
std::optional<std::string> majorMinor(const std::string& version) {
    // "22.04.1" gives "22.04", "6.rc1" gives "6.0" and "rolling" gives none. The cast matters
    // because isdigit is undefined for negative char values.
    auto digits = [](const std::string& part) {
        std::size_t n = 0;
        while (n < part.size() && std::isdigit(static_cast<unsigned char>(part[n]))) ++n;
        return part.substr(0, n);
    };
    const auto dot = version.find('.');
    const std::string major = digits(version.substr(0, dot));
    if (major.empty()) return std::nullopt;
    std::string minor = dot == std::string::npos ? std::string() : digits(version.substr(dot + 1));
    return major + "." + (minor.empty() ? "0" : minor);
}

}  // namespace

bool Usage::shareEnabled(const UserDefaults& defaults) { return defaults.boolean(shareKey); }

std::optional<double> Usage::lastShared(const UserDefaults& defaults) {
    const double at = defaults.real(lastSharedKey);
    // Written as a negation so that NaN, like zero and negative times, reads as never shared.
    if (!(at > 0)) return std::nullopt;
    return at;
}

std::string Usage::osVersionFrom(const std::string& osRelease, const std::string& kernelRelease) {
    std::istringstream in(osRelease);
    std::string line;
    while (std::getline(in, line)) {
        // rfind from position 0 is a prefix test; the prefix is 11 characters long, which is where
        // the value starts.
        if (line.rfind("VERSION_ID=", 0) != 0) continue;
        std::string v = line.substr(11);
        // Strips one pair of matching quotes. The length test keeps a lone quote from being taken
        // as both ends.
        if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
            v = v.substr(1, v.size() - 2);
        // A value with no leading digit does not end the search; the remaining lines are still
        // read before the kernel release is used.
        if (auto mm = majorMinor(v)) return *mm;
    }
    // A kernel release without a leading number is returned unchanged, so the result can be empty
    // when both sources are.
    return majorMinor(kernelRelease).value_or(kernelRelease);
}

std::string Usage::osVersion() {
    std::ifstream in("/etc/os-release");
    std::stringstream text;
    // A file that cannot be opened leaves the text empty, which leads osVersionFrom to the kernel
    // release.
    text << in.rdbuf();
    struct utsname u {};
    return osVersionFrom(text.str(), ::uname(&u) == 0 ? u.release : "");
}

Usage::Facts Usage::systemFacts() {
    Facts f;
    f.app = std::string(buildinfo::projectVersion());
    f.os = osVersion();
    // sharePayload shifts back by the same 30 bits, so 16 here is sent as 16.
    f.memoryBytes = SystemFacts::memoryGB() << 30;
    f.now = Drop::nowSeconds();
    return f;
}

nlohmann::json Usage::sharePayload(const std::string& machineID, const std::string& modelVersion) {
    return sharePayload(machineID, modelVersion, systemFacts());
}

nlohmann::json Usage::sharePayload(const std::string& machineID, const std::string& modelVersion,
                                   const Facts& facts) {
    // A reference into the live store, read from file if this is its first use. The numbers are
    // copied into counts below, so later bumps do not alter a finished payload.
    const Counters& all = shared().counters.get();
    nlohmann::json counts = nlohmann::json::object();
    for (const auto& [name, count] : all)
        if (!name.starts_with("meta.")) counts[name] = count;
    const std::int64_t today = dayNumber(facts.now);
    const auto first = all.find("meta.firstDay");
    // The first day itself counts as 1: first day 20000 gives 1 on day 20000 and 7 on day 20006. A
    // clock set back before the first day still gives 1.
    const std::int64_t firstDay = first == all.end() ? today : first->second;
    // A nlohmann object keeps its keys sorted at every level, as the
    // payload is sent.
    return nlohmann::json{
        {"schema", 1},
        {"machine", machineID},
        {"app", facts.app.empty() ? std::string("?") : facts.app},
        {"model", modelVersion},
        {"os", facts.os},
        {"memory_gb", facts.memoryBytes >> 30},
        {"days_since_first", std::max<std::int64_t>(1, today - firstDay + 1)},
        {"sent", facts.now},
        {"counters", counts},
    };
}

void Usage::maybeShare(const std::string& machineID, const std::string& modelVersion, const std::string& host,
                       const std::string& token, bool force, std::function<void(bool)> done, Via via) {
    // Refers to the caller's callback, so it may be used only before done is moved into the
    // background job below.
    auto finish = [&done](bool ok) {
        if (done) done(ok);
    };
    UserDefaults& defaults = via.defaults ? *via.defaults : UserDefaults::standard();
    // force skips only the weekly wait; sharing switched off or an empty token still ends here.
    if (!shareEnabled(defaults) || token.empty()) return finish(false);
    if (!force) {
        // A time stored in the future counts as recent.
        if (const auto last = lastShared(defaults); last && wallNow() - *last < shareInterval) return finish(false);
    }
    std::string body;
    try {
        // dump throws on text that is not valid UTF-8. The body is built here, on the calling
        // thread, so the background job never touches the counters.
        body = sharePayload(machineID, modelVersion).dump();
    } catch (const nlohmann::json::exception&) {
        return finish(false);
    }
    const std::string name = "derodedo-stats-" + machineID + "-" + std::to_string(Drop::nowSeconds()) + ".json";
    const auto url = Drop::putURL(host, token, name);
    if (!url) return finish(false);

    auto http = via.http ? via.http : net::Http::standard();
    // Only the pointer travels with the job, so the store must outlive both the request and the
    // result posted after it.
    UserDefaults* store = &defaults;
    dispatch::async(dispatch::Priority::utility, [http, url = *url, token, body, store, done = std::move(done)] {
        long status = 0;
        // Carries the exception's message to the main thread; when set, the share failed whatever
        // the status says.
        std::optional<std::string> transport;
        try {
            status = Drop::put(*http, url, token, std::span(reinterpret_cast<const std::uint8_t*>(body.data()), body.size()),
                               30);
        } catch (const std::exception& e) {
            transport = e.what();
        }
        const std::size_t bytes = body.size();
        mainloop::post([status, transport, bytes, store, done] {
            // Any 2xx status is success. After a 404 or a transport error the stored time stays as
            // it was, so the next call is not held back by this attempt.
            const bool ok = !transport && status >= 200 && status <= 299;
            if (ok) {
                store->set(lastSharedKey, wallNow());
                // The share time lives in the settings store, not in the published counters, so
                // observers have to be told separately.
                shared().objectWillChange();
            }
            dlog(std::string("usageshare: ") + (ok ? "sent " : "failed ") + std::to_string(bytes) + " bytes" +
                 (transport ? " (" + *transport + ")" : std::string()));
            if (done) done(ok);
        });
    });
}

// ---- The state's entry

void OnboardingFacet::shareUsageNow(bool force, std::function<void(bool)> done) {
    auto& s = self();
    auto& store = s.settings().store();
    // A forced share passes without this check, but maybeShare still requires sharing to be on and
    // a token.
    if (!force && LegalDocs::needsAcceptance(store)) {
        if (done) done(false);
        return;
    }
    // Held weakly so that a slow upload does not keep the state alive; done still runs when the
    // state is gone.
    std::weak_ptr<AppState> weak = s.weak_from_this();
    Usage::maybeShare(
        s.machineID(), NetworkSettingsFacet::installedModelVersion(), Drop::uploadHost(store),
        s.correctionUploadToken.get(), force,
        [weak, force, done = std::move(done)](bool ok) {
            auto st = weak.lock();
            // Only a forced share reports its outcome in the status message; an unforced one stays
            // silent.
            if (st && force)
                st->statusMessage =
                    ok ? "Usage numbers sent. Thank you." : "Usage numbers could not be sent right now.";
            if (done) done(ok);
        },
        Usage::Via{&store, s.dropHttp});
}

}  // namespace derodedo
