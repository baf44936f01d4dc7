/*
 * Gathers what an upload needs: an address, a sealed body, a machine id and cleaned text. put
 * sends the body exactly as handed to it, so sealing has to happen before the call. configured
 * tests the same key and address that sealed and putURL depend on, so a sender can ask it first.
 * The only state kept here is the pair of compiled patterns in redactForUpload and the substitute
 * id that hardwareMachineID stores in the defaults.
 */
#include "contribute/Drop.h"

#include "contribute/BundleCrypto.h"
#include "models/FileShare.h"
#include "platform/AtomicFile.h"
#include "platform/UserDefaults.h"
#include "platform/crypto/Crypto.h"

#include <unicode/brkiter.h>
#include <unicode/regex.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <chrono>
#include <memory>

#if __has_include(<systemd/sd-id128.h>)
#include <systemd/sd-id128.h>
// Depends on the header being present at build time. Without it appSpecificMachineID gives none
// and hardwareMachineID turns to its stored substitute.
#define DERODEDO_HAVE_SD_ID128 1
#endif

namespace derodedo::Drop {
namespace {

// Null stands for a pattern ICU rejected; replaceAll then hands its text back unchanged.
std::unique_ptr<icu::RegexPattern> compile(const char* pattern) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexPattern> p(
        icu::RegexPattern::compile(icu::UnicodeString::fromUTF8(pattern), 0, status));
    if (U_FAILURE(status)) return nullptr;
    return p;
}

icu::UnicodeString replaceAll(const icu::RegexPattern* pattern, const icu::UnicodeString& text, const char* with) {
    if (!pattern) return text;
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> m(pattern->matcher(text, status));
    if (U_FAILURE(status)) return text;
    // The replacement is literal: "<path>" holds no "$" or "\".
    icu::UnicodeString out = m->replaceAll(icu::UnicodeString::fromUTF8(with), status);
    return U_FAILURE(status) ? text : out;
}

// This application's id for this machine: an HMAC of /etc/machine-id under
// a fixed application key, so the raw id never leaves.
std::optional<std::string> appSpecificMachineID() {
#ifdef DERODEDO_HAVE_SD_ID128
    static constexpr sd_id128_t app = {{0x5d, 0x1e, 0x7a, 0x42, 0x93, 0x0b, 0x4c, 0x6e, 0xa1, 0x27, 0x3f, 0x88,
                                        0xd0, 0x54, 0xe9, 0x16}};
    sd_id128_t id;
    if (sd_id128_get_machine_app_specific(app, &id) != 0) return std::nullopt;
    char text[SD_ID128_STRING_MAX];
    return std::string(sd_id128_to_string(id, text));
#else
    return std::nullopt;
#endif
}

}  // namespace

std::optional<std::string> putURL(const std::string& host, const std::string& token, const std::string& name) {
    const ShareConfig config = ShareConfig::current();
    // Only the default upload token can do without a host; with another token an empty host gives
    // no address.
    if (token != config.defaultUploadToken && host.empty()) return std::nullopt;
    return FileShare::fileURL(FileShare::dropBase(config, host, token), name);
}

std::string uploadHost(const UserDefaults& defaults) { return FileShare::host(defaults, ShareConfig::current()); }

std::optional<std::vector<std::uint8_t>> sealed(std::span<const std::uint8_t> bytes) {
    const std::string key = BundleCrypto::publicKeyB64();
    if (key.empty()) return std::nullopt;
    // An exception from sealing becomes none, so callers see one form of failure whether the key
    // is missing or the sealing failed.
    try {
        return BundleCrypto::seal(bytes, key);
    } catch (...) {
        return std::nullopt;
    }
}

std::optional<std::vector<std::uint8_t>> sealed(std::string_view text) {
    return sealed(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

// The name "x" serves only to find out whether an address can be formed for this host and token.
bool configured(const std::string& host, const std::string& token) {
    return !BundleCrypto::publicKeyB64().empty() && putURL(host, token, "x").has_value();
}

long put(const net::Http& http, const std::string& url, const std::string& token,
         std::span<const std::uint8_t> body, int timeoutSeconds) {
    net::Request request;
    request.method = "PUT";
    request.url = url;
    request.headers = FileShare::headers(token, "");
    request.totalTimeoutSeconds = timeoutSeconds;
    request.idleTimeoutSeconds = timeoutSeconds;
    request.body.assign(body.begin(), body.end());
    // No status is treated as a failure here; the caller has to judge the number it gets.
    return http.fetch(request, 1 << 20).status;
}

std::string hardwareMachineID(UserDefaults& defaults) {
    if (auto id = appSpecificMachineID(); id && !id->empty()) return crypto::sha256Hex(*id).substr(0, 16);
    if (auto stored = defaults.text("hwFallbackID"); stored && !stored->empty()) return *stored;
    const std::string made = crypto::sha256Hex(atomicfile::newUUID()).substr(0, 16);
    // Stored before it is returned, so later calls find the same id instead of making a new one.
    defaults.set("hwFallbackID", made);
    defaults.flush();
    return made;
}

std::string redactForUpload(std::string_view text) {
    static const auto path = compile(R"(\S*/\S*)");
    static const auto file = compile(R"([^\s/]+\.[A-Za-z][A-Za-z0-9]{0,4}(?![A-Za-z0-9]))");
    icu::UnicodeString s = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    s = replaceAll(path.get(), s, "<path>");
    s = replaceAll(file.get(), s, "<file>");
    std::string out;
    s.toUTF8String(out);
    return out;
}

std::string sanitizeContact(std::string_view text) {
    const icu::UnicodeString in =
        icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    icu::UnicodeString kept;
    for (int32_t i = 0; i < in.length();) {
        const UChar32 c = in.char32At(i);
        // Steps by whole code points, so a surrogate pair is kept or dropped as one.
        i += U16_LENGTH(c);
        const int8_t type = u_charType(c);
        // U+2028 and U+2029 have Unicode categories of their own, neither control nor format, and
        // so must be listed.
        if (type == U_CONTROL_CHAR || type == U_FORMAT_CHAR || (c >= 0x0A && c <= 0x0D) || c == 0x85 ||
            c == 0x2028 || c == 0x2029)
            continue;
        kept.append(c);
    }
    auto blank = [](UChar32 c) { return u_charType(c) == U_SPACE_SEPARATOR || c == '\t'; };
    // Trimming follows the removal because a dropped line break can leave a blank at either end.
    int32_t start = 0, end = kept.length();
    while (start < end && blank(kept.char32At(start))) start += U16_LENGTH(kept.char32At(start));
    while (end > start) {
        const int32_t prev = kept.moveIndex32(end, -1);
        if (!blank(kept.char32At(prev))) break;
        end = prev;
    }
    // The substring shares the buffer of kept, which must therefore stay unchanged until the
    // output is made.
    icu::UnicodeString trimmed = kept.tempSubStringBetween(start, end);
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> it(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_SUCCESS(status)) {
        it->setText(trimmed);
        int32_t at = it->first(), count = 0;
        // Counts grapheme boundaries, so an accent is not cut from its letter. A shorter text
        // reaches DONE and stays whole; at exactly 120 the cut falls on the end and removes
        // nothing.
        while (at != icu::BreakIterator::DONE && count < 120) {
            at = it->next();
            ++count;
        }
        if (at != icu::BreakIterator::DONE) trimmed.truncate(at);
    }
    std::string out;
    trimmed.toUTF8String(out);
    return out;
}

std::int64_t nowSeconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

}  // namespace derodedo::Drop
