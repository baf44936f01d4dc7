#pragma once
// Whole-file writes that never leave half a file behind: the bytes go to a
// temporary name in the destination's folder, are flushed to disk, and the
// temporary file is renamed over the destination. A replaced file keeps its
// permission bits.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>

namespace derodedo::atomicfile {

// Name of a fresh temporary file beside `dest`: "." + file name + ".tmp-" + a
// random UUID in its 36-character text form.
std::filesystem::path temporaryBeside(const std::filesystem::path& dest);

// A random (version 4) UUID, upper-case, 36 characters.
std::string newUUID();

// Writes bytes atomically; false on any failure (the destination is then
// untouched and no temporary file remains). `mode` applies to a new file.
bool write(const std::filesystem::path& dest, std::span<const std::uint8_t> bytes, unsigned mode = 0644);
bool write(const std::filesystem::path& dest, const std::string& text, unsigned mode = 0644);

// Flushes `tmp` to disk, gives it the permission bits of an existing `dest`
// (else `mode`), and renames it over `dest`. On failure removes `tmp`.
bool commit(const std::filesystem::path& tmp, const std::filesystem::path& dest, unsigned mode = 0644);

// The same, except that an existing `dest` is never replaced: the commit
// fails (and removes `tmp`) when `dest` exists, also when it appeared after
// the caller chose the name.
bool commitNoReplace(const std::filesystem::path& tmp, const std::filesystem::path& dest, unsigned mode = 0644);

}  // namespace derodedo::atomicfile
