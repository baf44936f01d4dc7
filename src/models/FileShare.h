#pragma once
// The maker's file share as every caller addresses it: model files are read
// from it, and corrections, feedback and usage numbers are dropped onto it.
// A share token other than the default ones names a WebDAV public share on
// the host; the default model token selects the build's fixed model
// endpoint and the default upload token its fixed drop endpoint. Every
// request carries Basic authorisation (the token as user name) and
// "X-Requested-With: XMLHttpRequest".
//
// Tokens, passwords, the Authorization header and the addresses (which hold
// the token) are never logged or shown.

#include "models/ShareConfig.h"
#include "platform/net/Http.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace derodedo {

class UserDefaults;

namespace FileShare {

// The user-defaults key of the share host the user set.
inline constexpr const char* hostKey = "modelUpdateHost";

// The share host: the stored "modelUpdateHost" when it is text and not
// empty, else the build's default host (which may be empty).
std::string host(const UserDefaults& defaults, const ShareConfig& config);
std::string host();

// Where model files live: the fixed model endpoint when `token` is the
// default model token, else "https://" + host + "/public.php/dav/files/" +
// token, both taken as written.
std::string modelBase(const ShareConfig& config, const std::string& host, const std::string& token);
// Where files are dropped: the fixed drop endpoint for the default upload
// token, else the WebDAV share as above.
std::string dropBase(const ShareConfig& config, const std::string& host, const std::string& token);

// `name` under `base`: each "/"-separated level of `name` appended as one
// percent-encoded path component. None when `base` is not a usable https
// address or a level of `name` is empty.
std::optional<std::string> fileURL(const std::string& base, std::string_view name);

// "Basic " + base64 of token + ":" + password (an empty password still
// sends the token and the colon).
std::string basicAuthorization(const std::string& token, const std::string& password);
// The two headers of every share request.
std::vector<net::Header> headers(const std::string& token, const std::string& password);

}  // namespace FileShare
}  // namespace derodedo
