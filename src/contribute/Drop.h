#pragma once
// What every upload to the maker's drop shares: where it goes, how it is
// sealed and sent, the identifiers that name the machine, and the cleaning
// of text before it leaves. Tokens, the Authorization header and drop
// addresses are never logged or shown.

#include "platform/net/Http.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace derodedo {
class UserDefaults;
}

namespace derodedo::Drop {

// The address of one upload: the build's drop endpoint for the default
// upload token, else the WebDAV share of `token` on `host`. None when no
// usable address can be made (this build ships no drop endpoint).
std::optional<std::string> putURL(const std::string& host, const std::string& token, const std::string& name);
// The upload host: "modelUpdateHost", else the build's default.
std::string uploadHost(const UserDefaults& defaults);
// Sealed to the build's bundle key; none when there is no key or sealing fails.
std::optional<std::vector<std::uint8_t>> sealed(std::span<const std::uint8_t> bytes);
std::optional<std::vector<std::uint8_t>> sealed(std::string_view text);
// Whether sealed uploads can go anywhere with this token (a key and a target).
bool configured(const std::string& host, const std::string& token);

// One PUT of sealed bytes with the share's headers. The answer's status (0
// when none came); a transport failure throws net::HttpError.
long put(const net::Http& http, const std::string& url, const std::string& token,
         std::span<const std::uint8_t> body, int timeoutSeconds);

// Sixteen lower-case hexadecimal digits: SHA-256 of this machine's
// application-specific id (never the raw /etc/machine-id), else of a random
// substitute kept under "hwFallbackID".
std::string hardwareMachineID(UserDefaults& defaults);

// Runs of non-blanks holding a "/" become "<path>", then file names with an
// extension of one to five letters or digits become "<file>".
std::string redactForUpload(std::string_view text);
// Control, format and line-break characters removed, blanks trimmed, the
// first 120 user-perceived characters.
std::string sanitizeContact(std::string_view text);

// What a sender carries into its background work, gathered on the main thread.
struct Context {
    std::string host, token, machineID;
    std::shared_ptr<const net::Http> http = net::Http::standard();
};

// Whole seconds since 1970 now.
std::int64_t nowSeconds();

}  // namespace derodedo::Drop
