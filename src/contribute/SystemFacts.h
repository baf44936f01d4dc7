#pragma once
// What the uploads say about this computer, read from the system as it is
// now. Any thread.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace derodedo::SystemFacts {

// The pretty host name (/etc/machine-info), else the host name; none when
// neither gives text.
std::optional<std::string> hostName();
// PRETTY_NAME of /etc/os-release + " (Linux " + kernel release + ")".
std::string osDescription();
// The processor's "model name"; none when unknown.
std::optional<std::string> chip();
// Installed memory in whole GiB (MemTotal >> 30 of its bytes).
std::int64_t memoryGB();
// The user's locale as "en_US" (from LANG), "" when unset or "C".
std::string locale();
// Bytes available to this user on the volume of `path`; none when unknown.
std::optional<std::uint64_t> freeBytes(const std::filesystem::path& path);
// The current time as ISO 8601 in UTC with whole seconds, "…Z".
std::string isoNow();
std::string isoTime(std::int64_t secondsSince1970);

}  // namespace derodedo::SystemFacts
