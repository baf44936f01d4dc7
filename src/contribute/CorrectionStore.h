#pragma once
// The training samples of the user's corrections: one folder (the
// corrections folder) holding, per corrected image, a copy no larger than
// 3600 pixels on its long edge ("<name>.tif"), its label mask
// ("<name>_mask.png"), the examined area ("<name>_seen.png"), a record
// ("<name>.json") and the Dedu Rariv sweeps ("sweeps/<name>sweeps.json").
// The folder is the state; nothing is kept in memory. Saves, and the
// uploader's listing, writer check and moves, hold one lock (folderLock) so
// an upload never sees half a sample or takes one re-saved meanwhile.

#include "platform/graphics/Image.h"
#include "storage/VetoedMark.h"

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace derodedo {
class UserDefaults;
}

namespace derodedo::CorrectionStore {

inline constexpr int trainScale = 3600;
inline constexpr double maxAddedCoverage = 0.05;
inline constexpr double maxErasedCoverage = 0.25;
inline constexpr std::uint64_t minFreeBytes = 2'000'000'000;
inline constexpr std::uint8_t unknownLabel = 4;

// One Dedu Rariv sweep.
struct Sweep {
    std::vector<std::vector<double>> stamps;
    int x0 = 0, y0 = 0, w = 0, h = 0;
    bool askModel = false;
    double sigma = 0;
    int proposedPixels = 0, keptPixels = 0, erasedPixels = 0, droppedPixels = 0;
    std::vector<std::int32_t> pixels;
    bool operator==(const Sweep&) const = default;
};
// A list of sweeps as the compact JSON stored with samples and pairs; and
// back (none when a required key is missing or of the wrong type).
std::string sweepsJSON(const std::vector<Sweep>& sweeps);
std::optional<std::vector<Sweep>> sweepsFromJSON(const std::string& text);
// Fills each sweep's kept, erased and dropped counts from the user mask
// (indices outside it are ignored); returns the three sums.
struct SweepTally {
    std::int64_t kept = 0, erased = 0, dropped = 0;
};
SweepTally tallySweeps(std::vector<Sweep>& sweeps, std::span<const std::uint8_t> userMask);

struct SecondLookVerdict {
    std::vector<std::int64_t> box;
    std::string verdict;  // "not_dust" or "dust"
    std::int64_t pixels = 0;
    bool operator==(const SecondLookVerdict&) const = default;
};

// Facts a file tells about its scan; each empty when the file does not say.
struct ScanInfo {
    std::optional<std::string> scanner, software;
    std::optional<int> dpi, width, height, bitDepth;
    std::optional<std::string> colorSpace;
    bool operator==(const ScanInfo&) const = default;
};

// The record of one sample.
struct Meta {
    std::string sourcePath;
    float threshold = 0;
    std::int64_t addedPixels = 0, erasedPixels = 0;
    std::optional<std::int64_t> leveledPixels;
    int width = 0, height = 0;
    std::string savedAt;
    std::optional<std::string> writer, app, model;
    std::string kind = "correction";
    double seenFraction = 0;
    std::optional<std::string> scanner, machine, software;
    std::optional<int> dpi, sourceWidth, sourceHeight, bitDepth;
    std::optional<std::string> colorSpace;
    std::optional<std::vector<SecondLookVerdict>> secondLook;
    bool operator==(const Meta&) const = default;
};
// Compact JSON, keys in the record's order, optional keys left out when empty.
std::string metaJSON(const Meta& meta);
std::optional<Meta> metaFromJSON(const std::string& text);

enum class Saved { saved, skippedTooLarge, skippedLowDisk, noSignal, failed };
struct SaveResult {
    Saved kind = Saved::failed;
    double coverage = 0;  // skippedTooLarge: the share that was over its limit
    bool operator==(const SaveResult&) const = default;
};

// One image and its masks as a training sample (or a developer pair).
struct Sample {
    std::filesystem::path sourceURL;
    const std::vector<std::uint8_t>* rgba = nullptr;  // width × height × 4
    int width = 0, height = 0;
    const std::vector<float>* prob = nullptr;         // width × height, or none
    const std::vector<std::uint8_t>* userMask = nullptr;  // width × height: 0, 1 added, 2 erased
    float threshold = 0.5f;
    std::string kind = "correction";
    const std::vector<std::uint8_t>* examined = nullptr;  // examinedW × examinedH, or none
    int examinedW = 0, examinedH = 0;
    std::vector<Sweep> sweeps;
    std::vector<std::int64_t> leveled;
    std::vector<VetoedMark> verdicts;
};

// ---- The folder.
// The corrections folder (application data + "corrections"), created when
// missing (a failure is ignored).
std::filesystem::path directory();
// The lock that saves and the uploader's listing, checks and moves share.
std::mutex& folderLock();
// SessionStore key of the source + "_" + its file name without extension.
std::string sampleName(const std::filesystem::path& sourceURL);
// Top-level entries with the extension exactly "tif"; 0 when unlistable.
std::int64_t count();
bool isPending(const std::filesystem::path& sourceURL);
// Moves the sample's image, masks and record to the Trash; true when one existed.
bool discard(const std::filesystem::path& sourceURL);
// Moves every top-level ".tif", ".png" and ".json" to the Trash.
void clearAll();
// This installation's id under "machineID" (eight lower-case characters),
// made and stored when there is none yet, so no sample is saved without
// its writer.
std::string installID(UserDefaults& defaults);
std::string installID();

// Decides whether the correction is worth keeping and writes it. Never
// throws. The image, masks and record are each written whole (the record
// last); when one cannot be written the sample's files are removed and the
// result is `failed`.
SaveResult save(const Sample& sample);

// ---- Masks (pure).
// min(t, clamp(0.35 t, 0.02, 0.1)), single precision.
float floorThreshold(float t);
struct Labels {
    std::vector<std::uint8_t> mask;  // 255 dust, 64 rejected, 4 unknown, 0 clear
    std::int64_t added = 0, erased = 0, stronglyErased = 0, leveled = 0;
};
// The labelling rule over width × height pixels; `leveled` and `rim` are
// pixel indices (any order, duplicates and out-of-range ones ignored).
Labels labelMask(std::span<const std::uint8_t> userMask, const float* prob, int width, int height, float threshold,
                 std::span<const std::int64_t> leveled, std::span<const std::int64_t> rim);
// The 4-pixel ring around each overruled mark (or the rim laid with it),
// without any overruled mark's own pixels; sorted, no duplicates.
std::vector<std::int64_t> repairThisMarkRim(const std::vector<VetoedMark>& marks, int width, int height);
std::vector<std::uint8_t> maxPoolMask(std::span<const std::uint8_t> mask, int width, int height, int dw, int dh);
std::vector<std::uint8_t> resampleNearest(std::span<const std::uint8_t> grid, int sw, int sh, int dw, int dh);
// An 8-bit grey picture of the first width × height bytes; none when the
// grid is shorter or a size is not positive.
gfx::ImageRef grayCGImage(std::span<const std::uint8_t> grid, int width, int height);
inline gfx::ImageRef grayCGImage(const std::vector<std::uint8_t>& grid, int width, int height) {
    return grayCGImage(std::span<const std::uint8_t>(grid), width, height);
}
std::optional<std::string> scannerTag(const std::filesystem::path& url);
ScanInfo scanInfo(const std::filesystem::path& url);
// The sample size for an image: scaled so the long edge is at most 3600.
struct SampleSize {
    double scale = 1;
    int width = 0, height = 0;
};
SampleSize sampleSize(int width, int height);

}  // namespace derodedo::CorrectionStore
