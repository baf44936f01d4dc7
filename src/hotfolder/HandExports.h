#pragma once
// Files the application wrote on the user's behalf (exports and write-backs),
// stamped with their size and modification time, so that a hot folder
// watching their folder does not take them for new scans. Kept in the
// settings under "handExports2" (path → stamp) and "handExports2.order"
// (oldest first), at most 5000 files. Any thread.

#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace derodedo {

class UserDefaults;

namespace HandExports {

constexpr std::size_t cap = 5000;

// "<size>|<modification time in whole milliseconds>", or none when the file's
// attributes cannot be read (missing, a folder, unreadable).
std::optional<std::string> stamp(const std::filesystem::path& url);
// Notes a file just written; a file without a stamp is not noted.
void record(const std::filesystem::path& url);
void record(const std::filesystem::path& url, UserDefaults& store);
// The ledger, path (links resolved) → stamp; empty when nothing valid is
// stored.
std::map<std::string, std::string> all();
std::map<std::string, std::string> all(UserDefaults& store);

}  // namespace HandExports
}  // namespace derodedo
