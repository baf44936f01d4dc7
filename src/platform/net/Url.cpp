/*
 * Builds request addresses by letting curl parse the base, checking that the parse agrees with the
 * text as written, and then setting a longer path on the same parsed handle. Each failed check
 * gives none rather than a corrected address.
 */
#include "platform/net/Url.h"

#include <curl/curl.h>

#include <memory>

namespace derodedo::net {
namespace {

struct UrlFree {
    void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

// The part as curl holds it, or none when the address has no such part.
std::optional<std::string> part(CURLU* u, CURLUPart which) {
    char* text = nullptr;
    if (curl_url_get(u, which, &text, 0) != CURLUE_OK || !text) return std::nullopt;
    std::string out(text);
    curl_free(text);
    return out;
}

// Changes ASCII letters alone, whatever the locale; used to compare hosts without regard to case.
std::string lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

}  // namespace

std::string percentEncode(std::string_view component) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(component.size());
    // Taken as unsigned so that bytes from 0x80 up index the hex table correctly: 0xC3 gives 12
    // and 3, "%C3". A "%" is encoded too, so "%20" comes out as "%2520"; pass components
    // unencoded.
    for (unsigned char c : component) {
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                           c == '.' || c == '_' || c == '~';
        if (plain) {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 15]);
        }
    }
    return out;
}

std::optional<std::string> formURL(const std::string& base, const std::vector<std::string>& components) {
    std::unique_ptr<CURLU, UrlFree> u(curl_url());
    if (!u || base.empty()) return std::nullopt;
    if (curl_url_set(u.get(), CURLUPART_URL, base.c_str(), 0) != CURLUE_OK) return std::nullopt;
    auto scheme = part(u.get(), CURLUPART_SCHEME);
    auto host = part(u.get(), CURLUPART_HOST);
    if (!scheme || *scheme != "https" || !host || host->empty()) return std::nullopt;
    // The parser forgives text it should not ("https:///x" reads as host
    // "x"): the authority it found must be the one written.
    constexpr std::string_view prefix = "https://";
    // Compared exactly, so a scheme written in capitals is refused although curl's parser accepts
    // it.
    if (base.compare(0, prefix.size(), prefix) != 0) return std::nullopt;
    const std::size_t end = base.find_first_of("/?#", prefix.size());
    std::string written = base.substr(prefix.size(), end == std::string::npos ? std::string::npos : end - prefix.size());
    std::string found = *host;
    // curl gives a port here only when the address names one, so "Host:8443" is compared with
    // "host:8443" and a plain host with a plain host.
    if (auto port = part(u.get(), CURLUPART_PORT)) found += ":" + *port;
    if (lower(written) != lower(found)) return std::nullopt;
    if (part(u.get(), CURLUPART_USER) || part(u.get(), CURLUPART_PASSWORD) || part(u.get(), CURLUPART_QUERY) ||
        part(u.get(), CURLUPART_FRAGMENT))
        return std::nullopt;
    std::string path = part(u.get(), CURLUPART_PATH).value_or("/");
    for (const std::string& c : components) {
        // Adds a slash only where one is lacking: "/dav" and "/dav/" with the component "a/b" both
        // become "/dav/a%2Fb".
        if (path.empty() || path.back() != '/') path.push_back('/');
        path += percentEncode(c);
    }
    // Set without curl's encoding flag, as the components are already encoded and a second pass
    // would spoil them.
    if (curl_url_set(u.get(), CURLUPART_PATH, path.c_str(), 0) != CURLUE_OK) return std::nullopt;
    return part(u.get(), CURLUPART_URL);
}

}  // namespace derodedo::net
