#pragma once
// Cached automatic repairs: the repaired TIFFs of batch runs in "batch-repairs"
// and the repair patches of the store, listed, measured, cleared and aged out
// together.

#include "storage/StoreDate.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace derodedo::RepairCache {

namespace fs = std::filesystem;

inline constexpr int maxAgeDays = 60;

// directory()/"batch-repairs"; never created here.
fs::path directory();
fs::path url(const std::string& key);  // directory/key.tif
// True when the location lies directly in the "batch-repairs" folder and
// that folder is the store's own: a symbolic link there leads out of the
// store, and nothing through it is a cached repair.
bool isCached(const std::optional<fs::path>& location);
// Deletes the cached repair at `location`: only a regular file directly in
// the store's own "batch-repairs" folder, never through a symbolic link.
// False when nothing was removed (anything else at `location` included).
bool removeFile(const fs::path& location);

struct Entry {
    fs::path url;
    std::string key;
    std::int64_t bytes = 0;                         // 0 when unknown
    StoreDate modified = StoreDate::distantPast();  // distant past when unknown
};

std::vector<Entry> entries();
std::int64_t diskBytes();
// Deletes cached repairs older than 60 days of images without hand edits. An
// entry whose date cannot be read is not old.
std::vector<std::string> pruneAged(StoreDate now = StoreDate::now());
int clear(const std::set<std::string>& keeping);
void remove(const std::string& key);

}  // namespace derodedo::RepairCache
