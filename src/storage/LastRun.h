#pragma once
// What a run could not see to its end, kept for the next launch to say: the
// work the store would not take when the run quit, the whole-image repairs
// under way and the repaired raws being written into a user's folder. All
// live in the state folder beside the debug log, not in the store, so that a
// store on a full disk does not take the record of what it lost with it.
// Each is read once: taking it removes it.
//
// Main thread; every change is written at once, whole.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace derodedo::LastRun {

// One image whose work did not reach the store: each piece ("brush marks",
// "repair") with why, and the hand work itself where it is small enough to
// keep here: the brush marks as the store's run-length bytes.
struct Unsaved {
    std::string path;
    std::map<std::string, std::string> pieces;
    std::vector<std::uint8_t> marks;
    bool operator==(const Unsaved&) const = default;
};

struct AtQuit {
    std::vector<Unsaved> images;
    // Why the session manifest itself could not be written, when it could not.
    std::optional<std::string> manifest;
    bool empty() const { return images.empty() && !manifest; }
    bool operator==(const AtQuit&) const = default;
};

// "derodedo-unsaved.json", "derodedo-repairing.json" and
// "derodedo-saving.json" in the state folder;
// the first goes to the runtime folder when the state folder's disk refuses
// it (unsavedFallbackFile, empty without a runtime folder).
std::filesystem::path unsavedFile();
std::filesystem::path unsavedFallbackFile();
std::filesystem::path repairingFile();
std::filesystem::path savingFile();

// At the end of a quit: what was lost, or nothing (the record goes). False
// when the record could not be written either.
bool keepAtQuit(const AtQuit& lost);
// At launch: what the last quit lost, once.
AtQuit takeAtQuit();

// A whole-image repair of the file began; it ended, with its repair in the
// store or with nothing to keep (cancelled, failed, reverted).
void repairBegan(const std::filesystem::path& image);
void repairEnded(const std::filesystem::path& image);
// A normal end: the quit's own record speaks for any repair not written.
void noRepairUnderWay();
// At launch: the files whose repair the last run began and never ended, once.
std::vector<std::filesystem::path> takeUnfinishedRepairs();

// A repaired copy of the raw `source` being written to `to` by `writer`
// (the process, as its temporaries' names record it); `replacing` names the
// file that stood at `to` when it began (device and inode), so that a later
// look can tell the copy this save wrote from that one.
struct Save {
    std::filesystem::path source;
    std::filesystem::path to;
    std::string writer;
    std::optional<std::pair<std::uint64_t, std::uint64_t>> replacing;
    bool operator==(const Save&) const = default;
};
// The save began; it ended, with the copy written or with nothing to show.
// Not cleared by a quit: a quit does not wait for a raw being written.
void saveBegan(const std::filesystem::path& source, const std::filesystem::path& to);
void saveEnded(const std::filesystem::path& source);
// At launch: the saves the last run began and never ended, once.
std::vector<Save> takeUnfinishedSaves();

}  // namespace derodedo::LastRun
