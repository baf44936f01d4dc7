#pragma once
// The index of images whose stored work outlives the open session
// ("edits.json"): where each file was, what it looked like when its work was
// saved, and the threshold of its stored repair. Every operation is a
// read-modify-write of the whole index, made under one lock so that none
// interleave: the mark writes' queue records images beside the main thread.

#include "storage/StoreDate.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace derodedo::EditsIndex {

namespace fs = std::filesystem;

struct Record {
    std::string key;
    std::string path;
    std::optional<std::int64_t> fileSize;
    std::optional<StoreDate> fileModified;
    std::int64_t width = 0;
    std::int64_t height = 0;
    StoreDate savedAt;
    std::optional<bool> census;
    std::optional<double> threshold;
    std::optional<bool> auto_;  // JSON key "auto"; only true counts as automatic
    std::optional<std::string> pixelHash;
    std::optional<StoreDate> repairStamp;

    bool isAutomatic() const { return auto_.value_or(false); }
    bool operator==(const Record&) const = default;
};

using Index = std::map<std::string, Record>;

// The whole index: from memory while "edits.json" is unchanged, else read
// again. An unreadable or undecodable file is set aside as
// edits.corrupt-N.json and replaced: records that still decode are kept and the
// rest is rebuilt from the stored sessions.
Index all();

// While one is alive, reads take the index in memory without asking the
// file system whether "edits.json" changed: for a run of many lookups in one
// turn (opening thousands of files), where nothing else writes the index.
// Writes made meanwhile still reach the file and the index in memory.
class Pin {
public:
    Pin();
    ~Pin();
    Pin(const Pin&) = delete;
    Pin& operator=(const Pin&) = delete;
};

// JSON form of the index and of one record ("edits.json").
std::optional<std::string> encode(const Index& index);
// None when the text is not a JSON object; records that do not decode are
// left out and counted in `dropped`.
std::optional<Index> decode(const std::string& text, std::size_t* dropped = nullptr);

void record(const fs::path& url, const std::string& key, std::int64_t width, std::int64_t height,
            std::optional<bool> census, const std::optional<std::string>& pixelHash, bool keepFingerprint = false);
void noteRepair(const fs::path& url, std::optional<double> threshold);
std::optional<double> repairThreshold(const Record& record);
void resetForNewPixels(const fs::path& url, const std::optional<std::string>& pixelHash);
void demoteToAuto(const fs::path& url);
void rememberBeforeOverwrite(const fs::path& url, std::int64_t width, std::int64_t height,
                             std::optional<double> threshold, const std::string& pixelHash);
void restamp(const fs::path& url);
std::optional<Record> record(const fs::path& url);
bool has(const fs::path& url);
std::vector<Record> allRecords();
std::int64_t diskBytes();
void drop(const std::string& key);
void forget(const std::string& key);
void forgetAll();
void migrateFromSessions();
bool adopt(const fs::path& url);
// Files a copy of the record of `fromKey` under the key of `url` (its path
// and key changed, its fingerprint and pixel hash kept), unless that key has
// a record already. Whether it did.
bool copyRecord(const std::string& fromKey, const fs::path& url);

// Automatic records (unattended repairs) and their budget.
bool mayRecordAuto(const fs::path& url);
void recordAuto(const fs::path& url, std::int64_t width, std::int64_t height, double threshold);
std::int64_t autoKeepBytes();
void capAuto(std::optional<std::int64_t> budget = std::nullopt);
void dropOrphanedAuto();

}  // namespace derodedo::EditsIndex
