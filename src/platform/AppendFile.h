#pragma once
// The one way the application appends to its files (logs, ledgers, the
// training signals): a single write with O_APPEND, so lines from several
// writers never interleave, into a file created with `mode` when missing.
// Failures are silent: the caller's bytes are lost and the file keeps what
// it had.

#include <filesystem>
#include <string_view>

namespace derodedo {

// True when every byte was written.
bool appendToFile(const std::filesystem::path& path, std::string_view bytes, unsigned mode = 0600);

}  // namespace derodedo
