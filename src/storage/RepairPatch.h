#pragma once
// A repaired picture as the pixels it changed against its scan, and back: the
// diff, the laying of patches into pictures, the composition of a saved repair
// (scan + patch + touch-up ledger), and the pixel digest of a scan.

#include "imaging/EditsPayload.h"
#include "imaging/ScanImage.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace derodedo::RepairPatch {

namespace fs = std::filesystem;

// The outcome of rebuilding a saved repair.
struct Composed {
    enum class Kind { image, otherSize, missing, failed };
    Kind kind = Kind::missing;
    gfx::ImageRef image;         // for image
    std::int64_t width = 0;      // for otherSize: the size the patch was made for
    std::int64_t height = 0;

    static Composed makeImage(gfx::ImageRef i) { return {Kind::image, std::move(i), 0, 0}; }
    static Composed otherSize(std::int64_t w, std::int64_t h) { return {Kind::otherSize, nullptr, w, h}; }
    static Composed missing() { return {Kind::missing, nullptr, 0, 0}; }
    static Composed failed() { return {Kind::failed, nullptr, 0, 0}; }
};

struct Diff {
    RepairPixelPatch patch;
    bool deep = false;
};

// Packed rows a composition laid a picture over, which a later composition
// may write into again once no picture lies over them any more.
struct Frame {
    std::shared_ptr<std::uint8_t[]> bytes;
    std::size_t width = 0, height = 0, bytesPerRow = 0, bitsPerPixel = 0;
    explicit operator bool() const { return bytes != nullptr; }
};

struct Laid {
    gfx::ImageRef image;
    RepairPixelPatch undo;  // the values the patch overwrote, in the same order
    Frame frame;            // the rows `image` lies over, when the composition wrote them itself
    bool reused = false;    // whether those rows were the spare handed in
};

// "%016llx-%dx%d": digest of the pixel bytes (16-bit twin when present), width, height.
std::string pixelDigest(const ScanImage& scan);

// Compares red, green and blue (alpha ignored) of the repaired buffers with the
// scan's; none when the buffers do not fit the scan.
std::optional<Diff> diff(const ScanImage& scan, std::span<const std::uint8_t> rgba,
                         const std::vector<std::uint16_t>* rgba16);
std::optional<Diff> diff(const ScanImage& scan, const gfx::ImageRef& cleaned);

std::optional<Laid> composite(const gfx::ImageRef& into, const RepairPixelPatch& patch);
// The same, written into `spare` rather than a fresh frame when nothing else
// holds it and its layout is the result's: a whole frame is neither
// allocated (the kernel clears every new page) nor copied. `spare` must hold
// the picture `into` except at the pixel indices `behind`, which are copied
// over from `into` first. A busy or unfitting spare is let go and a fresh
// frame made.
std::optional<Laid> composite(const gfx::ImageRef& into, const RepairPixelPatch& patch, Frame spare,
                              std::span<const std::int64_t> behind);
// A fresh frame holding `into` in the layout a composition of a 16-bit
// (`deep`) or 8-bit patch writes, to be handed to `composite` as a spare
// with nothing behind: the whole-frame copy can then be made before the
// patch is known. Empty when `into` is drawn rather than copied, or the
// memory cannot be had.
Frame frameOf(const gfx::ImageRef& into, bool deep);
gfx::ImageRef compose(const ScanImage& scan, const RepairPixelPatch& patch, const RepairPixelPatch& ledger);
Composed composed(const ScanImage& scan, const std::string& key, const RepairPixelPatch& ledger,
                  const std::string& name);
gfx::ImageRef compose(const ScanImage& scan, const std::string& key, const RepairPixelPatch& ledger,
                      const std::string& name);

// Diffs the repaired picture against the scan (loaded from `source` when none
// is given) and saves (or stages) the patch; the number of changed pixels.
std::optional<std::int64_t> write(const ScanImage* scan, const fs::path& source, const gfx::ImageRef& cleaned,
                                  const std::string& key, const std::string& name);
std::optional<std::pair<fs::path, std::int64_t>> stage(const ScanImage* scan, const fs::path& source,
                                                       const gfx::ImageRef& cleaned, const std::string& key,
                                                       const std::string& name);

std::optional<std::vector<std::uint8_t>> rgbaBytes(const gfx::Image& image);
std::optional<std::vector<std::uint16_t>> readPixels16(const gfx::Image& image, std::size_t width,
                                                       std::size_t height);
// The space 8-bit reads are drawn in: the picture's own RGB space, else sRGB.
gfx::ColorSpaceRef pixelSpace(const gfx::Image& image);

}  // namespace derodedo::RepairPatch
