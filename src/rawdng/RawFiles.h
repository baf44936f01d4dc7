#pragma once
// Small file helpers the raw module shares.

#include "platform/GuardedDelete.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace derodedo::rawfiles {

// The platform's standardised form of a file location: absolute, with "."
// and ".." taken out; links are not resolved. Keys of the per-path locks and
// caches.
inline std::string standardPath(const std::filesystem::path& url) {
    std::error_code ec;
    std::filesystem::path p = std::filesystem::absolute(url, ec);
    if (ec) p = url;
    return p.lexically_normal().string();
}

// The whole file, or none when it cannot be read.
std::optional<std::vector<std::uint8_t>> readWhole(const std::filesystem::path& path);

// Writes bytes atomically; false on failure.
bool writeAtomically(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes);

inline bool exists(const std::filesystem::path& path) {
    std::error_code ec;
    return std::filesystem::exists(path, ec);
}

// A sidecar of the store; never through a link.
inline void removeQuietly(const std::filesystem::path& path) { guarded::removeStoreFile(path); }

}  // namespace derodedo::rawfiles
