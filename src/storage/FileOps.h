#pragma once
// Internal to the store: the few file operations every part of it uses.
// Nothing here throws; failures come back as false or none, with the system's
// error text where a caller logs it.

#include "storage/StoreDate.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace derodedo::storefs {

namespace fs = std::filesystem;

struct Attributes {
    std::optional<std::int64_t> size;  // regular files only
    std::optional<StoreDate> modified;
    std::optional<std::int64_t> inode;
};

// stat() of the path (symbolic links followed); none when it fails.
std::optional<Attributes> attributes(const fs::path& p);
bool exists(const fs::path& p);

// The whole file; none when it cannot be opened or read.
std::optional<std::vector<std::uint8_t>> readAll(const fs::path& p);

// Writes a fresh file (it must not exist) and flushes it to disk. On failure the
// file is removed and `error` holds the system's text.
bool writeNew(const fs::path& p, std::span<const std::uint8_t> bytes, std::string* error = nullptr);

// Temp + flush + rename over `dest` (the permission bits of an existing file
// are kept).
bool writeAtomically(const fs::path& dest, std::span<const std::uint8_t> bytes, std::string* error = nullptr);
bool writeAtomically(const fs::path& dest, const std::string& text, std::string* error = nullptr);

// rename(2): atomic, replaces `to`, same folder.
bool move(const fs::path& from, const fs::path& to, std::string* error = nullptr);

// Puts a copy of `from` at `to` without ever leaving half a file at `to`:
// a hard link when the file system allows, else a flushed copy, renamed into
// place. False when `from` cannot be read or `to` not written.
bool copyAtomically(const fs::path& from, const fs::path& to);

// A regular file of the store, never through a link (guarded::removeStoreFile);
// false when nothing was removed (a missing file included).
bool remove(const fs::path& p);

// A temporary name in the folder of `dest` that no other writer uses.
fs::path temporaryFor(const fs::path& dest);

// Direct entries of a folder; none when it cannot be listed.
std::optional<std::vector<fs::path>> list(const fs::path& dir);

std::string errorText(int err);
// The system's text for a failed write, kept as this thread's last failure
// (SessionStore::lastWriteFailure); noteFailure keeps a reason of our own.
std::string failure(int err);
void noteFailure(const std::string& why);
std::string lastFailure();

}  // namespace derodedo::storefs
