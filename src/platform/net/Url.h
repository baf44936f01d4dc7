#pragma once
// Addresses formed by curl's URL parser, never by pasting text.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace derodedo::net {

// `component` with every byte outside "A–Z a–z 0–9 - . _ ~" written as %XX.
std::string percentEncode(std::string_view component);

// The https address `base` with each of `components` appended as one more
// path level, percent-encoded (a "/" inside a component is encoded, not a
// level). None when `base` is not a valid https address with a host, or it
// carries a user name, password, query or fragment: such an address would
// send the request, or its credentials, somewhere other than it seems.
std::optional<std::string> formURL(const std::string& base, const std::vector<std::string>& components);

}  // namespace derodedo::net
