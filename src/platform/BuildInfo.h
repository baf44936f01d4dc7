#pragma once
// What build this is: the project's version and an id that differs from one
// configured build to the next, so state kept per build (the second look's
// crash strikes, for one) starts afresh with every new build. Settings shows
// them as "version (build id)".

#include <string_view>

namespace derodedo::buildinfo {

// The project version, e.g. "0.1.0".
std::string_view projectVersion();

// Stamped when the build is configured: the short git commit of the source
// tree ("nogit" outside a git checkout), a hyphen and the configure time in
// UTC, e.g. "4d2767d-20250301T101500Z". Never empty; holds no blanks.
std::string_view buildID();

// The maker's support address, set when the build is configured
// (DERODEDO_SUPPORT_EMAIL); an address under .invalid until one is given.
std::string_view supportEmail();

}  // namespace derodedo::buildinfo
