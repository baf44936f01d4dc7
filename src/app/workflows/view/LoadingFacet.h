#pragma once
// The road of one image from its file to the document: the off-main load of
// the pixels with their stored map and marks shrunk to the display grid,
// its adoption on the main thread, the reading of what is missing for a
// document already in memory, the raw view's facts, the attachment of the
// edits index's record to a file opened anew, and the clearing of the rims
// left around marks the second look skipped.

#include "app/state/DocumentsFacet.h"
#include "app/state/Facet.h"
#include "imaging/ScanImage.h"
#include "storage/EditsIndex.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace derodedo {

class LoadingFacet : public Facet<LoadingFacet> {
public:
    // What the off-main load hands to the main thread: plain values only.
    struct LoadedDoc {
        ScanImage scan;
        std::int64_t displayScale = 1;
        std::int64_t displayW = 0;
        std::int64_t displayH = 0;
        std::optional<std::vector<float>> probMap;
        ImageDoc::PixelSet quietPx;
        std::optional<std::vector<float>> displayProb;
        bool probLost = false;
        std::optional<std::vector<std::uint8_t>> userMask;
        std::optional<std::vector<std::uint8_t>> displayUser;
        bool maskLost = false;
        bool redClash = false;
        std::optional<bool> pixelsMatched;
        std::optional<std::string> pixelHash;
    };

    // Decodes the file and reads what was asked of the store (any thread;
    // touches no state). Throws what the decoder throws.
    static LoadedDoc loadEverything(const std::filesystem::path& url, const std::string& key, bool wantProb,
                                    bool wantMask, int maxDim, const std::optional<std::string>& matchHash);
    void adopt(LoadedDoc loaded, const DocRef& doc);
    void hydrate(const DocRef& doc);
    void hydrateEdits(const DocRef& doc);
    void buildDisplayProb(ImageDoc& doc);
    // The picture shrunk so its longer side is `longest` (itself when it is
    // no larger); none when the bitmap cannot be made. Any thread.
    static gfx::ImageRef downscale(const gfx::ImageRef& image, int longest);

    // The display grid of a size: scale, width, height.
    struct DisplayGrid {
        std::int64_t scale = 1, width = 0, height = 0;
    };
    static DisplayGrid displayGrid(std::int64_t width, std::int64_t height, int maxDim);
    // The map max-pooled to the grid (cells start at 0).
    static std::vector<float> poolMax(std::span<const float> prob, std::int64_t width, std::int64_t height,
                                      const DisplayGrid& grid);
    // Each cell takes the last non-zero mark byte of its block, in pixel
    // order; marks whose cell falls beyond the grid are skipped.
    static std::vector<std::uint8_t> poolLastMark(std::span<const std::uint8_t> mask, std::int64_t width,
                                                  const DisplayGrid& grid);
    // More than a fifth of the sampled pixels strongly red.
    static bool redClashOf(const ScanImage& scan);

    // ---- The raw view's facts, each time fresh pixels of a raw file arrive.
    void adoptRawView(const ScanImage& scan, const DocRef& doc);

    // ---- A file opened into the session finds its stored work.
    void reattachEdits(const DocRef& doc);
    void attachRecord(const DocRef& doc, const EditsIndex::Record& record);

    // ---- The tips and faint rims around marks the second look skipped.
    void clearSkippedRims(ImageDoc& doc);

    // Why an adopted image shows less than was saved for it (its map or
    // marks did not decode), for the status line when it settles; per
    // document id.
    std::map<std::string, std::string> lostWorkNotes;
};

}  // namespace derodedo
