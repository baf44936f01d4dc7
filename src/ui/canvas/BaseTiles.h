#pragma once
// The base picture of the canvas as tiles: 2048-pixel tiles with 2 pixels of
// overlap, decoded off the main thread into 32-bit BGRX images (with halves
// down to 256 pixels for zoomed-out painting), one set per role ("scan",
// "cleaned", "adjusted", "spots"), one or two sets resident by installed
// memory, a retiring set that keeps drawing until the new one paints, a
// placeholder while the first tiles decode, and patches that replace only
// the tiles under a changed rectangle. Every background result carries the
// generation it started under and is dropped when that has moved on.
//
// Main thread only; the background work touches only what it captured.

#include "platform/graphics/Image.h"
#include "ui/canvas/CanvasGeometry.h"

#include <QImage>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace derodedo::canvas {

// One decoded tile: the full level and its halves, smallest last.
struct TileLevels {
    std::vector<QImage> levels;
    // The level that leaves at most 2:1 to scale at this device scale.
    const QImage& forScale(double deviceScale) const;
    std::size_t bytes() const;
};
using TileContents = std::shared_ptr<const TileLevels>;

struct Tile {
    Rect frame;  // document coordinates
    TileContents contents;
};

struct TileSet {
    std::string role;
    std::vector<Tile> tiles;
    int cols = 0, rows = 0;
    gfx::ImageRef cg;         // what every tile now shows completely
    gfx::ImageRef pendingCG;  // whose full decode runs
    std::int64_t pendingGen = -1;  // which setBase started that decode
    std::int64_t used = 0;
    bool hidden = false;
    bool anyContents() const;
    int contentCount() const;
};
using TileSetRef = std::shared_ptr<TileSet>;

class BaseTiles {
public:
    using Work = std::function<void()>;
    using Executor = std::function<void(Work)>;
    // background: runs work off the main thread; main: posts work back.
    BaseTiles(Executor background, Executor main);
    ~BaseTiles();
    BaseTiles(const BaseTiles&) = delete;
    BaseTiles& operator=(const BaseTiles&) = delete;

    // Called after anything that changes what is drawn.
    std::function<void()> onChange;
    // Called when the view's frame changes (the new document size).
    std::function<void(double w, double h)> onResize;
    // Installed memory in bytes (the machine's, unless a test says otherwise).
    std::function<std::int64_t()> physicalMemory;
    // While the tone preview is on, each shown tile has a toned copy beside
    // it: the residency rule counts those too.
    bool tonedCopies = false;
    // Bytes the toning holds beside its copies (the cubes made ready for the
    // tiles), counted with them.
    std::int64_t tonedExtraBytes = 0;

    void setBase(const gfx::ImageRef& image, const std::string& role = "scan", std::optional<Sz> native = {});
    void updateBase(const gfx::ImageRef& image, const std::string& role, const Rect& dirty);
    void forgetTileSets(const std::optional<std::string>& keeping);
    TileSetRef activeSet();
    void showOnly(const std::string& role);
    void logVisibility(const std::string& tag) const;
    // Diagnostics, only while canvas diagnostics are on: seams and stale
    // top rows of a role's tiles against its picture, and every tile's mean
    // against the picture's region right after a layout.
    void checkTileSeams(const std::string& role, const std::string& after);
    void tileCheck(const TileSet& set, const gfx::ImageRef& image, const std::string& tag);
    // "devDirectMode", else "canvasDiagnostics" (read once per run).
    static bool canvasDiagnostics();
    static inline std::optional<bool> diagnosticsForTests;
    // Mean luma (0.299 R + 0.587 G + 0.114 B) of a region of a picture drawn
    // into an 8-bit RGBA bitmap; none when it cannot be measured.
    static std::optional<double> meanLuma(const gfx::Image& image, const Rect& rect);
    static std::optional<double> meanLuma(const QImage& image, const QRect& rect);
    // Where the diagnostics run (the pool at utility priority unless a test says).
    Executor diagnostics;

    // One tile redrawn into an 8-bit BGRX bitmap (sRGB unless the source
    // space is kept), with its halves.
    static TileContents decodedTile(const gfx::Image& image, const Rect& rect, bool sourceSpace);
    static bool keepSourceSpace();  // DERODEDO_TILES_SOURCESPACE=1
    static bool decodeAllTiles();   // unless DERODEDO_TILES_LAZY8=1

    // State, read by the view and by tests.
    std::map<std::string, TileSetRef> tileSets;
    std::string activeRole = "scan";
    std::int64_t useTick = 0;
    std::int64_t baseGen = 0;
    gfx::ImageRef baseCG;
    gfx::ImageRef placeholderImage;
    QImage placeholderPixels;
    bool placeholderShown = false;
    bool keptGeometry = false;
    TileSetRef retiring;
    std::map<std::string, Rect> droppedDirty;
    double boundsWidth = 0, boundsHeight = 0;
    int lastKeep = 0;

private:
    void rebuildBaseTiles(const gfx::ImageRef& image, const std::string& role, Sz native);
    static void layoutBaseTiles(TileSet& set, const gfx::Image& image, Sz native,
                                const std::vector<TileContents>* contents);
    void changed();
    Executor background_, main_;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace derodedo::canvas
