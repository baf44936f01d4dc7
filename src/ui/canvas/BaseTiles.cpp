/*
 * Turns a base picture into a grid of decoded tiles, each with halved copies for reduced drawing,
 * and keeps one set of tiles per role. setBase swaps whole pictures and updateBase re-decodes the
 * tiles under a changed rectangle. Both hand decoding to the background executor and land the
 * result through the main executor, where the tile sets are changed. Generation numbers decide
 * whether a finished decode still counts: baseGen for patches, pendingGen for full decodes. Until
 * a full decode lands, the previous set (retiring) or a placeholder stands in. The diagnostics at
 * the end compare painted tiles with their picture and write what they find to the log.
 */
#include "ui/canvas/BaseTiles.h"

#include "platform/DebugLog.h"
#include "platform/Dispatch.h"
#include "platform/KeyPressTimer.h"
#include "platform/Memory.h"
#include "platform/UserDefaults.h"
#include "platform/graphics/BitmapContext.h"
#include "platform/graphics/PixelLayout.h"

#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace derodedo::canvas {

namespace {

using Clock = std::chrono::steady_clock;
// A steady clock never runs backwards, so a change of the system time cannot make a logged
// duration negative.
long long msSince(Clock::time_point t0) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count();
}
// The cast drops the fraction, so 12.9 is written as 12.
std::string whole(double v) { return std::to_string(static_cast<long long>(v)); }

// A sub-picture sharing the image's bytes; null when the rectangle leaves it.
gfx::ImageRef cropped(const gfx::Image& image, const Rect& r) {
    // Rounds outwards so that partly covered pixels are included: x 10.5 with width 20 gives x0 =
    // 10 and a right edge of ceil(30.5) = 31, hence 21 columns.
    const auto x0 = static_cast<std::int64_t>(std::floor(r.x)), y0 = static_cast<std::int64_t>(std::floor(r.y));
    const auto w = static_cast<std::int64_t>(std::ceil(r.x + r.width)) - x0;
    const auto h = static_cast<std::int64_t>(std::ceil(r.y + r.height)) - y0;
    // Negative origins are refused before the casts to size_t below, which would turn them into
    // huge offsets.
    if (x0 < 0 || y0 < 0 || w <= 0 || h <= 0) return nullptr;
    if (x0 + w > static_cast<std::int64_t>(image.width()) || y0 + h > static_cast<std::int64_t>(image.height()))
        return nullptr;
    const std::size_t bpp = image.bitsPerPixel();
    // The first pixel must start on a whole byte, since the sub-picture is described by a plain
    // byte offset.
    if (bpp % 8 != 0) return nullptr;
    // The sub-picture keeps the parent's bytesPerRow, so stepping one row down from this offset
    // lands on the same column of the next row.
    const std::size_t offset = static_cast<std::size_t>(y0) * image.bytesPerRow() + static_cast<std::size_t>(x0) * (bpp / 8);
    if (offset >= image.byteCount()) return nullptr;
    return gfx::Image::create(static_cast<std::size_t>(w), static_cast<std::size_t>(h), image.bytesPerRow(),
                              image.format(), image.colorSpace(), image.owner(), image.bytes() + offset,
                              image.byteCount() - offset, image.shouldInterpolate());
}

// The halved copies add a quarter, a sixteenth and so on of the full size, which stays below a
// third in sum; hence the 4/3. A 6000 × 4000 picture counts as 96,000,000 · 4/3 = 128,000,000
// bytes. Multiplying before dividing keeps the integer result exact to the byte.
std::int64_t decodedBytes(std::int64_t w, std::int64_t h) { return 4 * w * h * 4 / 3; }

// An opaque 8-bit RGB picture already in the tile's space draws into BGRX
// with every value kept and the pad at full: the bytes are moved straight
// across instead of through the drawing's 16-bit round trip, which costs a
// toned preview's tile several times as much. False when the picture is
// another kind or has a pixel that is not fully opaque: those go through the
// drawing, which writes every pixel again.
bool copyOpaque8(const gfx::Image& crop, const gfx::ColorSpace& space, QImage& into) {
    // The tests run from cheap to costly, and the opacity of the pixels is only known while
    // copying. On a false return the target may therefore be partly written, and the caller has to
    // fill all of it again.
    if (crop.bitsPerComponent() != 8 || crop.bitsPerPixel() != 32) return false;
    const auto& cs = crop.colorSpace();
    // A picture without a colour space is taken as sRGB here, so it qualifies only when the tile
    // is sRGB too.
    if (cs ? !(cs->model() == gfx::ColorModel::rgb && cs->sameAs(space)) : !space.sameAs(*gfx::ColorSpace::sRGB()))
        return false;
    const auto L = gfx::detail::describe(crop.format(), gfx::ColorModel::rgb);
    if (!L || L->colorComps != 3 || L->bytesPerComp != 1 || L->pixelBytes != 4) return false;
    const std::size_t w = crop.width(), h = crop.height();
    const std::uint8_t* base = crop.bytes();
    const std::size_t bpr = crop.bytesPerRow();
    // Each component read from the pixel's 32-bit word by its shift: one
    // loop for every byte order, which the compiler turns into vector code.
    static_assert(std::endian::native == std::endian::little);
    // On a little-endian machine the byte at offset n of a pixel sits 8·n bits up in its word.
    // With red, green, blue, alpha in memory as 10 20 30 FF (hex), the word is FF302010, the
    // shifts are 0, 8 and 16, and the value written is FF102030.
    const unsigned rs = 8u * static_cast<unsigned>(L->colorOffset[0]), gs = 8u * static_cast<unsigned>(L->colorOffset[1]),
                   bs = 8u * static_cast<unsigned>(L->colorOffset[2]);
    const unsigned as = L->alphaOffset >= 0 ? 8u * static_cast<unsigned>(L->alphaOffset) : 0;
    // Without an alpha component the mask is 0, so the opacity test below compares 0 with 0 and
    // passes for each row.
    const std::uint32_t alphaMask = L->alphaOffset >= 0 ? 0xFFu : 0;
    // At most one piece per row, so no piece is empty. The bounds h·k/chunks meet without gaps or
    // overlap: 10 rows in 4 pieces give 0–2, 2–5, 5–7 and 7–10.
    const std::size_t chunks = std::min<std::size_t>(h, dispatch::workerCount() * 4);
    // Row addresses from the bits taken once: scanLine would detach the
    // image from each thread.
    std::uint8_t* out = into.bits();
    const auto outRow = static_cast<std::size_t>(into.bytesPerLine());
    // One char per piece, not vector<bool>: the pieces write their flags at the same time, and
    // packed bits would share a byte between threads.
    std::vector<char> opaque(chunks, 1);
    dispatch::concurrentPerform(chunks, [&](std::size_t k) {
        for (std::size_t y = h * k / chunks; y < h * (k + 1) / chunks; ++y) {
            const std::uint8_t* p = base + y * bpr;
            auto* q = reinterpret_cast<std::uint32_t*>(out + y * outRow);
            std::uint32_t all = alphaMask;
            for (std::size_t x = 0; x < w; ++x) {
                std::uint32_t v;
                std::memcpy(&v, p + 4 * x, 4);
                // ANDing the alphas together finds one translucent pixel without a branch per
                // pixel: a single FE in a row of FF leaves FE. The test after the row then stops
                // this piece, while other pieces may run on.
                all &= v >> as;
                q[x] = 0xFF000000u | ((v >> rs) & 0xFFu) << 16 | ((v >> gs) & 0xFFu) << 8 | ((v >> bs) & 0xFFu);
            }
            if ((all & alphaMask) != alphaMask) {
                opaque[k] = 0;
                return;
            }
        }
    });
    if (std::find(opaque.begin(), opaque.end(), 0) != opaque.end()) return false;
    return true;
}

// What shows through a picture's transparent pixels: a checkerboard of
// light greys in the picture's own pixels, so that its squares line up
// across tiles and a hole in the file reads as one. The drawing only lays
// the picture over what the tile already holds.
constexpr int checkerSquare = 8;
// Both have the top byte at full, as the drawing that goes over them expects an opaque ground.
constexpr std::uint32_t checkerLight = 0xFFCCCCCCu, checkerDark = 0xFF9F9F9Fu;

// The origin is the tile's top-left corner in the whole picture and must not be negative, because
// the divisions below round towards zero. cropped has already turned down negative rectangles
// before this is called.
void fillChecker(QImage& into, std::int64_t originX, std::int64_t originY) {
    const auto w = static_cast<std::size_t>(into.width()), h = static_cast<std::size_t>(into.height());
    std::uint8_t* out = into.bits();
    const auto outRow = static_cast<std::size_t>(into.bytesPerLine());
    const std::size_t chunks = std::min<std::size_t>(h, dispatch::workerCount() * 4);
    dispatch::concurrentPerform(chunks, [&](std::size_t k) {
        for (std::size_t y = h * k / chunks; y < h * (k + 1) / chunks; ++y) {
            auto* q = reinterpret_cast<std::uint32_t*>(out + y * outRow);
            const std::int64_t row = (originY + static_cast<std::int64_t>(y)) / checkerSquare;
            for (std::size_t x = 0; x < w; ++x) {
                // Squares are counted from the picture's corner. In a tile starting at x = 1030,
                // columns 1030 and 1031 belong to square 128 and column 1032 begins square 129, so
                // the first square is cut to two pixels and continues the neighbour's pattern.
                const std::int64_t col = (originX + static_cast<std::int64_t>(x)) / checkerSquare;
                q[x] = ((row + col) & 1) ? checkerDark : checkerLight;
            }
        }
    });
}

}  // namespace

// ---- TileLevels, TileSet

const QImage& TileLevels::forScale(double deviceScale) const {
    // At scale 0.3 the loop takes one step, to level 1 with 0.6 left to apply, as 1.2 would
    // enlarge. At 0.25 it takes two and level 2 is drawn at exactly 1. Scales above 0.5 stay on
    // the full level. There must be at least one level, which decodedTile ensures by pushing the
    // full tile first.
    std::size_t k = 0;
    double s = deviceScale;
    // Each level down doubles the scale still to apply; stop while the
    // remaining reduction is at most 2:1.
    while (k + 1 < levels.size() && s * 2 <= 1.0) {
        s *= 2;
        ++k;
    }
    return levels[k];
}

std::size_t TileLevels::bytes() const {
    std::size_t n = 0;
    for (const auto& l : levels) n += static_cast<std::size_t>(l.sizeInBytes());
    return n;
}

// A laid out tile whose decode failed has a frame but null contents, so the size of the grid alone
// does not tell whether there is anything to draw.
bool TileSet::anyContents() const {
    return std::any_of(tiles.begin(), tiles.end(), [](const Tile& t) { return t.contents != nullptr; });
}

int TileSet::contentCount() const {
    return static_cast<int>(std::count_if(tiles.begin(), tiles.end(), [](const Tile& t) { return t.contents != nullptr; }));
}

// ---- BaseTiles

BaseTiles::BaseTiles(Executor background, Executor main) : background_(std::move(background)), main_(std::move(main)) {
    // Both are replaceable function members. An empty physicalMemory is read as 0 bytes in
    // setBase, which then keeps a single set.
    physicalMemory = [] { return Memory::physical(); };
    diagnostics = [](Work w) { dispatch::async(dispatch::Priority::utility, std::move(w)); };
}

// Destroying alive_ is what expires the weak pointers held by posted jobs, and they return without
// touching the object.
BaseTiles::~BaseTiles() = default;

void BaseTiles::changed() {
    if (onChange) onChange();
}

bool BaseTiles::keepSourceSpace() {
    // Read anew on each call, unlike decodeAllTiles below, which fixes its answer at the first
    // call for the rest of the process.
    const char* v = std::getenv("DERODEDO_TILES_SOURCESPACE");
    return v && std::strcmp(v, "1") == 0;
}

bool BaseTiles::decodeAllTiles() {
    static const bool all = [] {
        const char* v = std::getenv("DERODEDO_TILES_LAZY8");
        return !(v && std::strcmp(v, "1") == 0);
    }();
    return all;
}

// Uses no state of the object, which lets background and diagnostic jobs run it after the tiles
// object has gone. Null means that the rectangle left the picture or that the pixels or the
// context could not be made.
TileContents BaseTiles::decodedTile(const gfx::Image& image, const Rect& rect, bool sourceSpace) {
    auto crop = cropped(image, rect);
    if (!crop) return nullptr;
    const int w = static_cast<int>(crop->width()), h = static_cast<int>(crop->height());
    QImage full(w, h, QImage::Format_RGB32);
    if (full.isNull()) return nullptr;
    // 32-bit little-endian words, first byte skipped: BGRX in memory, the
    // layout of QImage::Format_RGB32.
    gfx::PixelFormat bgrx{8, 32, gfx::AlphaInfo::noneSkipFirst, gfx::ByteOrder::little32};
    // The source's own space is kept only on request and only if it is RGB, as the target has
    // three colour channels. Grey pictures and those without a space go to sRGB.
    gfx::ColorSpaceRef space = sourceSpace && crop->colorSpace() && crop->colorSpace()->model() == gfx::ColorModel::rgb
                                   ? crop->colorSpace()
                                   : gfx::ColorSpace::sRGB();
    if (!copyOpaque8(*crop, *space, full)) {
        // Has to come before the context draws, because transparent pixels let the existing
        // contents show. It also overwrites whatever a failed copyOpaque8 left behind.
        fillChecker(full, static_cast<std::int64_t>(std::floor(rect.x)), static_cast<std::int64_t>(std::floor(rect.y)));
        auto ctx = gfx::BitmapContext::createOver(full.bits(), static_cast<std::size_t>(w), static_cast<std::size_t>(h),
                                                  static_cast<std::size_t>(full.bytesPerLine()), bgrx, space);
        if (!ctx) return nullptr;
        // The crop is drawn at its own pixel size, so there is nothing to interpolate and
        // neighbouring pixels must not be blended.
        ctx->setInterpolation(gfx::Interpolation::none);
        ctx->draw(*crop, {0, 0, static_cast<double>(w), static_cast<double>(h)});
    }
    auto levels = std::make_shared<TileLevels>();
    levels->levels.push_back(std::move(full));
    while (true) {
        // Taken afresh in each round, since push_back may move the vector's storage. The scaled
        // copy is made before the push, so the reference is still good when it is read.
        const QImage& last = levels->levels.back();
        const int hw = last.width() / 2, hh = last.height() / 2;
        // Halving ends when the longer side would fall under 256 or the shorter one would vanish.
        // A 1024 × 1024 tile gets 1024, 512 and 256; a 400 × 300 tile keeps only its full level,
        // as its half is 200 × 150.
        if (std::max(hw, hh) < 256 || hw < 1 || hh < 1) break;
        levels->levels.push_back(last.scaled(hw, hh, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
    }
    return levels;
}

// Creates an empty set if the role has none, so activeRole must be set before the call or the
// tiles end up under the previous role.
TileSetRef BaseTiles::activeSet() {
    auto it = tileSets.find(activeRole);
    if (it != tileSets.end()) return it->second;
    auto set = std::make_shared<TileSet>();
    set->role = activeRole;
    tileSets[activeRole] = set;
    return set;
}

void BaseTiles::showOnly(const std::string& role) {
    // Sets visibility only and leaves activeRole alone; callers assign that first. Should no set
    // have this role, all sets end up hidden.
    for (auto& [r, set] : tileSets) set->hidden = r != role;
    // Posted rather than called, so the key press timing is noted in a later turn of the main
    // executor's work, and dropped if the object is gone by then.
    main_([alive = std::weak_ptr<int>(alive_), role] {
        if (alive.lock()) KeyPressTimer::landed("switched to " + role);
    });
    changed();
}

// With contents given, they must hold one entry per grid cell in row order, and this only places
// them. With null it decodes each tile here, on the calling thread.
void BaseTiles::layoutBaseTiles(TileSet& set, const gfx::Image& image, Sz native,
                                const std::vector<TileContents>* contents) {
    const auto W = static_cast<std::int64_t>(image.width()), H = static_cast<std::int64_t>(image.height());
    const TileGrid g = tileGrid(W, H);
    // Frames are in native units while tile sources are in pixels. A 4000-pixel-wide preview of an
    // 8000-wide native picture has sx = 2, so a source tile at x 1024 is placed at 2048 with twice
    // its width.
    const double sx = W > 0 ? native.width / static_cast<double>(W) : 1;
    const double sy = H > 0 ? native.height / static_cast<double>(H) : 1;
    const auto n = static_cast<std::size_t>(g.cols) * static_cast<std::size_t>(g.rows);
    // An unchanged grid keeps its Tile entries, so old contents go on being drawn until each is
    // replaced below.
    if (set.cols != g.cols || set.rows != g.rows || set.tiles.size() != n) {
        set.tiles.assign(n, Tile{});
        set.cols = g.cols;
        set.rows = g.rows;
    }
    for (int r = 0; r < g.rows; ++r) {
        for (int c = 0; c < g.cols; ++c) {
            const Rect src = tileSource(c, r, W, H);
            Tile& t = set.tiles[static_cast<std::size_t>(r * g.cols + c)];
            t.frame = {sx * src.x, sy * src.y, sx * src.width, sy * src.height};
            t.contents = contents ? (*contents)[static_cast<std::size_t>(r * g.cols + c)]
                                  : decodedTile(image, src, keepSourceSpace());
        }
    }
}

// Runs in a fixed order: settle the bounds, drop sets of another pixel size, make room, then reuse
// or rebuild the role's set. The native size stands for the canvas bounds, so a small preview and
// the full picture can share one geometry and swap without onResize being called.
void BaseTiles::setBase(const gfx::ImageRef& image, const std::string& role, std::optional<Sz> native) {
    if (!image) return;
    const auto t0 = Clock::now();
    const double W = native ? native->width : static_cast<double>(image->width());
    const double H = native ? native->height : static_cast<double>(image->height());
    const bool sameBounds = boundsWidth == W && boundsHeight == H && W > 0;
    if (sameBounds) {
        keptGeometry = true;
    } else {
        keptGeometry = false;
        boundsWidth = W;
        boundsHeight = H;
        if (onResize) onResize(W, H);
    }
    // Resolution swap: sets of another pixel size leave; a shown, painted one
    // keeps drawing until the new base paints.
    for (auto it = tileSets.begin(); it != tileSets.end();) {
        auto& set = it->second;
        // A set whose first decode has not landed has no cg and is left in place here. Holding the
        // erased set in retiring keeps its tiles alive after it leaves the map.
        if (set->cg && (set->cg->width() != image->width() || set->cg->height() != image->height())) {
            if (sameBounds && !set->hidden && set->anyContents()) {
                retiring = set;
                dlog("setbase: " + it->first + " kept drawn across a resolution swap (" +
                     std::to_string(set->cg->width()) + " -> " + std::to_string(image->width()) + " px)");
            } else {
                retiring.reset();
            }
            it = tileSets.erase(it);
        } else {
            ++it;
        }
    }
    // Residency: the source and its decoded tiles (with halves, and their
    // toned copies and the toning's cubes while the tone preview is on) count.
    const auto sourceBytes = static_cast<std::int64_t>(image->bytesPerRow() * image->height());
    const std::int64_t decoded =
        decodedBytes(static_cast<std::int64_t>(image->width()), static_cast<std::int64_t>(image->height()));
    // The larger of source and decoded tiles sets the cost. For 6000 × 4000 pixels at 16 bits per
    // channel with alpha, the source is 192,000,000 bytes against 128,000,000 decoded, so the
    // source counts; with toned copies the decoded side doubles to 256,000,000 plus the extra.
    const std::int64_t cost = std::max(sourceBytes, tonedCopies ? 2 * decoded + tonedExtraBytes : decoded);
    // Two sets stay only if a sixth of the memory holds four times the cost. At a cost of
    // 128,000,000 bytes that takes 3,072,000,000 bytes of memory; below that each new role pushes
    // out the one before.
    const int keep = (physicalMemory ? physicalMemory() : 0) / 6 >= 4 * cost ? 2 : 1;
    lastKeep = keep;
    // Room is made only for a role that has no set yet. The loop goes on while size >= keep, so
    // that adding the new set brings the count to keep at most.
    if (!tileSets.count(role)) {
        while (static_cast<int>(tileSets.size()) >= keep && !tileSets.empty()) {
            auto victim = tileSets.begin();
            for (auto it = tileSets.begin(); it != tileSets.end(); ++it)
                if (it->second->used < victim->second->used) victim = it;
            retiring = victim->second;
            tileSets.erase(victim);
        }
    }
    activeRole = role;
    ++useTick;
    // Raised on each call, even when the set is resident, so that patches still decoding for an
    // earlier base are dropped when they land.
    ++baseGen;
    // activeRole has just been assigned, and this call creates the set if the role is new.
    auto set = activeSet();
    set->used = useTick;
    // The same picture needs no work, whether it is painted already or still decoding. Starting
    // again would throw away a decode that is under way.
    if (set->cg == image || set->pendingCG == image) {
        dlog("setbase: " + role + " " + (set->pendingCG ? "decode already pending" : "resident, no upload"));
    } else {
        rebuildBaseTiles(image, role, {W, H});
        dlog("setbase: " + role + " rebuilt (" + std::to_string(tileSets.size()) + " set(s) resident, keep " +
             std::to_string(keep) + ")" + (set->pendingCG ? "—16-bit tiles decoding off the main thread" : ""));
    }
    // Tells the two outcomes apart: a pending picture means the tiles arrive later through the
    // posted job, which then finishes the switch; otherwise they are in place and the switch is
    // completed here.
    if (set->pendingCG) {
        // The placeholder is a last resort, for when neither old tiles of this set nor a retiring
        // set can cover the canvas. Its decoded pixels are reused while it stays on show and made
        // again otherwise.
        if (!set->anyContents() && !retiring && placeholderImage) {
            if (placeholderPixels.isNull() || !placeholderShown) {
                auto levels = decodedTile(*placeholderImage,
                                          {0, 0, static_cast<double>(placeholderImage->width()),
                                           static_cast<double>(placeholderImage->height())},
                                          false);
                placeholderPixels = levels ? levels->levels.front() : QImage();
            }
            placeholderShown = !placeholderPixels.isNull();
            dlog("setbase: placeholder shown (" + std::to_string(placeholderImage->width()) + "x" +
                 std::to_string(placeholderImage->height()) + ") while tiles decode");
        } else {
            placeholderShown = false;
        }
        // While the decode runs the previous set stays visible beneath.
        set->hidden = false;
    } else {
        placeholderShown = false;
        // Assigned before the seam check, which returns at once for a set without cg.
        set->cg = image;
        checkTileSeams(role, "setbase");
        showOnly(role);
        // Let go only after showOnly has made the new set visible, so there is no moment with
        // neither of them to draw.
        retiring.reset();
    }
    baseCG = image;
    logVisibility("after setBase(" + role + ")");
    const auto ms = msSince(t0);
    if (ms >= 21)
        dlog("setbase: " + std::to_string(image->width()) + "x" + std::to_string(image->height()) + " took " +
             std::to_string(ms) + " ms");
    changed();
}

// Either lays the tiles out before returning, with pendingCG untouched, or sets pendingCG and
// queues a decode. Callers read pendingCG afterwards to learn which. The role must be the active
// one, since the set comes from activeSet.
void BaseTiles::rebuildBaseTiles(const gfx::ImageRef& image, const std::string& role, Sz native) {
    auto set = activeSet();
    // The direct path needs both at most 8 bits per component and the environment switch; deeper
    // pictures go to the background whatever the switch says.
    if (image->bitsPerComponent() <= 8 && !decodeAllTiles()) {
        layoutBaseTiles(*set, *image, native, nullptr);
        tileCheck(*set, image, "layout-lazy");
        return;
    }
    const auto W = static_cast<std::int64_t>(image->width()), H = static_cast<std::int64_t>(image->height());
    const TileGrid g = tileGrid(W, H);
    std::vector<Rect> rects;
    for (int r = 0; r < g.rows; ++r)
        for (int c = 0; c < g.cols; ++c) rects.push_back(tileSource(c, r, W, H));
    set->pendingCG = image;
    const std::int64_t gen = baseGen;
    // Holds the number of this decode, not the latest baseGen. If a picture starts decoding at 5
    // and is set again, baseGen becomes 6 but pendingGen stays 5 and the decode still lands.
    // Another picture for the role stores 7, and the decode numbered 5 is then refused.
    set->pendingGen = gen;
    const auto t0 = Clock::now();
    const bool sourceSpace = keepSourceSpace();
    std::weak_ptr<int> alive = alive_;
    // The job reaches back only through its own copy of the main-loop post:
    // the tiles object may be gone by the time it finishes.
    background_([this, post = main_, alive, image, rects, gen, t0, sourceSpace, role, native] {
        // Sized before the parallel loop, so each iteration writes to its own slot and nothing
        // grows while others write.
        auto decoded = std::make_shared<std::vector<TileContents>>(rects.size());
        // The tiles of one picture decode side by side on the pool.
        dispatch::concurrentPerform(rects.size(), [&](std::size_t i) {
            (*decoded)[i] = decodedTile(*image, rects[i], sourceSpace);
        });
        post([this, alive, image, decoded, gen, t0, role, native] {
            // Has to be the first step, as the lines after it use members through this.
            if (!alive.lock()) return;
            // Looked up by role again, since the set may have been evicted, forgotten or replaced
            // while the decode ran.
            auto it = tileSets.find(role);
            // The set's own decode lands, even when the same picture was set
            // again since (which starts no second decode); a decode a newer
            // one replaced, or for a set forgotten since, leaves that newer
            // decode alone, else the picture would never paint.
            if (it != tileSets.end() && it->second->pendingCG == image && it->second->pendingGen == gen) {
                auto& set = *it->second;
                layoutBaseTiles(set, *image, native, decoded.get());
                tileCheck(set, image, "layout-decoded");
                set.pendingCG.reset();
                // The picture moves from pendingCG to cg only once its tiles are laid out, so a
                // set with cg and no pendingCG can be patched tile by tile.
                set.cg = image;
                // If another role became active meanwhile, the tiles are stored but the visible
                // set, the placeholder and retiring are left alone, as they now serve that other
                // role.
                if (activeRole == role) {
                    showOnly(role);
                    placeholderShown = false;
                    retiring.reset();
                }
                checkTileSeams(role, "setbase");
                logVisibility("full decode landed (" + role + ")");
                KeyPressTimer::landed("base tiles rebuilt");
                dlog("basetiles: full rebuild, " + std::to_string(decoded->size()) + " tiles decoded off the " +
                     "main thread in " + std::to_string(msSince(t0)) + " ms");
                changed();
            } else {
                dlog("basetiles: full decode dropped—a newer base arrived");
            }
        });
    });
}

// Without a role to keep, everything goes at once, retiring included, and nothing is left to draw.
// With one, a visible painted set among the others lives on as retiring until a later base lands.
void BaseTiles::forgetTileSets(const std::optional<std::string>& keeping) {
    if (!keeping) {
        retiring.reset();
        tileSets.clear();
        changed();
        return;
    }
    for (auto it = tileSets.begin(); it != tileSets.end();) {
        if (it->first == *keeping) {
            ++it;
            continue;
        }
        if (!it->second->hidden && it->second->anyContents()) {
            retiring = it->second;
            dlog("basetiles: reset—" + it->first + " kept drawn until the scan lands");
        }
        // erase returns the next position; stepping the erased iterator itself would be undefined.
        it = tileSets.erase(it);
    }
    if (!tileSets.empty()) dlog("basetiles: reset—forgot every set but " + *keeping);
    changed();
}

// Patches a set in place when it has landed and its grid and pixel size match the new picture. A
// missing set or another size goes through setBase, and a set that is still decoding is restarted
// as a whole further down.
void BaseTiles::updateBase(const gfx::ImageRef& image, const std::string& role, const Rect& dirty) {
    if (!image) return;
    const auto W = static_cast<std::int64_t>(image->width()), H = static_cast<std::int64_t>(image->height());
    const TileGrid g = tileGrid(W, H);
    auto found = tileSets.find(role);
    if (found == tileSets.end() || found->second->cols != g.cols || found->second->rows != g.rows ||
        found->second->tiles.size() != static_cast<std::size_t>(g.cols) * static_cast<std::size_t>(g.rows)) {
        setBase(image, role, std::nullopt);
        return;
    }
    auto set = found->second;
    if (!set->pendingCG && set->cg) {
        if (set->cg->width() != image->width() || set->cg->height() != image->height()) {
            setBase(image, role, std::nullopt);
            return;
        }
        if (activeRole != role) {
            activeRole = role;
            showOnly(role);
        }
        ++useTick;
        set->used = useTick;
        baseCG = image;
        Rect R;
        auto range = patchRange(dirty, W, H, g, &R);
        if (!range) {
            dlog("basetiles: dirty rect outside the image—full rebuild");
            setBase(image, role, std::nullopt);
            return;
        }
        // A rectangle that touches the picture but covers no tile would start a decode of nothing,
        // so it too becomes a full rebuild.
        if (range->empty()) {
            dlog("basetiles: degenerate tile range—full rebuild");
            setBase(image, role, std::nullopt);
            return;
        }
        const auto t0 = Clock::now();
        // Raising the number makes this the newest change: a patch that started earlier and has
        // not landed will find baseGen different and step aside.
        const std::int64_t gen = ++baseGen;
        std::vector<std::pair<std::size_t, Rect>> pairs;
        // The range includes its last row and column: rows 0 to 1 and columns 2 to 3 in a grid of
        // 5 columns give tiles 2, 3, 7 and 8.
        for (int r = range->r0; r <= range->r1; ++r)
            for (int c = range->c0; c <= range->c1; ++c) {
                const auto i = static_cast<std::size_t>(r * g.cols + c);
                pairs.emplace_back(i, set->tiles[i].frame);
            }
        const bool deep = image->bitsPerComponent() > 8;
        const bool sourceSpace = keepSourceSpace();
        std::weak_ptr<int> alive = alive_;
        // Captures the set itself, so its tiles stay alive even if the map drops the role before
        // the decode lands.
        background_([this, post = main_, alive, image, pairs, set, gen, role, R, t0, deep, sourceSpace] {
            auto decoded = std::make_shared<std::vector<TileContents>>(pairs.size());
            dispatch::concurrentPerform(pairs.size(), [&](std::size_t i) {
                (*decoded)[i] = decodedTile(*image, pairs[i].second, sourceSpace);
            });
            post([this, alive, image, pairs, decoded, set, gen, role, R, t0, deep] {
                if (!alive.lock()) return;
                if (baseGen != gen) {
                    dlog("basetiles: a newer composite arrived—decode dropped, rect carried");
                    // Without cg the set no longer counts as resident: setBase will not skip its
                    // rebuild, and updateBase takes the full decode path until a landing sets cg
                    // again.
                    set->cg.reset();
                    auto d = droppedDirty.find(role);
                    // The changed area is remembered per role and merged with earlier drops.
                    // Otherwise the newer patch would refresh only its own tiles and leave these
                    // showing the older picture.
                    droppedDirty[role] = d == droppedDirty.end() ? R : rectUnion(R, d->second);
                    return;
                }
                // A tile that failed to decode keeps its previous contents instead of going blank.
                for (std::size_t i = 0; i < pairs.size(); ++i)
                    if ((*decoded)[i] && pairs[i].first < set->tiles.size()) set->tiles[pairs[i].first].contents = (*decoded)[i];
                set->cg = image;
                auto carried = droppedDirty.find(role);
                if (carried != droppedDirty.end()) {
                    const Rect rect = carried->second;
                    // Erased before the call, which would find the same rectangle again when it
                    // lands and repeat without end. If that second patch is dropped in turn, it
                    // stores a rectangle of its own.
                    droppedDirty.erase(carried);
                    updateBase(image, role, rect);
                }
                KeyPressTimer::landed("base tiles replaced");
                dlog("basetiles: replaced " + std::to_string(pairs.size()) + " of " + std::to_string(set->tiles.size()) +
                     " tiles for a " + whole(R.width) + "x" + whole(R.height) + " change in " +
                     std::to_string(msSince(t0)) + " ms" +
                     (deep ? " (16-bit source, decoded off the main thread)" : " (decoded off the main thread)"));
                checkTileSeams(role, "update");
                changed();
            });
        });
        return;
    }
    // Reached while a full decode is pending or the set has no cg. Tiles of the older picture
    // would miss this change, so the decode starts over from the newer one; its new pendingGen
    // shuts the earlier job out.
    if (activeRole != role) {
        activeRole = role;
        showOnly(role);
    }
    ++useTick;
    set->used = useTick;
    ++baseGen;
    set->pendingCG.reset();
    baseCG = image;
    // Passes the current bounds as the native size, so the frames keep their scale when the
    // picture is smaller than the canvas.
    rebuildBaseTiles(image, role, {boundsWidth, boundsHeight});
    // Only the direct path leaves pendingCG empty, and then cg must be set here; a background
    // decode sets it on landing.
    if (!set->pendingCG) {
        set->cg = image;
        checkTileSeams(role, "update");
    }
    dlog("basetiles: patch arrived during a full decode—restarted from the newer composite");
    logVisibility("update during pending decode (" + role + ")");
    changed();
}

bool BaseTiles::canvasDiagnostics() {
    // The test value wins and is looked at on each call, while the two preferences are read once
    // per process.
    if (diagnosticsForTests) return *diagnosticsForTests;
    static const bool on = [] {
        auto& d = UserDefaults::standard();
        return d.boolean("devDirectMode") || d.boolean("canvasDiagnostics");
    }();
    return on;
}

// Draws the crop into 8-bit sRGB first, so pictures of different depth and colour space give
// comparable means on a 0 to 255 scale. A pure red pixel counts 0.299 · 255 = 76.2. There is no
// value if the rectangle leaves the picture.
std::optional<double> BaseTiles::meanLuma(const gfx::Image& image, const Rect& rect) {
    auto crop = cropped(image, rect);
    if (!crop) return std::nullopt;
    auto ctx = gfx::BitmapContext::create(crop->width(), crop->height(),
                                          {8, 32, gfx::AlphaInfo::premultipliedLast, gfx::ByteOrder::defaultOrder},
                                          gfx::ColorSpace::sRGB(), crop->width() * 4);
    if (!ctx) return std::nullopt;
    ctx->draw(*crop, {0, 0, static_cast<double>(crop->width()), static_cast<double>(crop->height())});
    double sum = 0;
    const std::size_t n = crop->width() * crop->height();
    for (std::size_t y = 0; y < crop->height(); ++y) {
        const std::uint8_t* row = ctx->data() + y * ctx->bytesPerRow();
        for (std::size_t x = 0; x < crop->width(); ++x)
            sum += 0.299 * row[4 * x] + 0.587 * row[4 * x + 1] + 0.114 * row[4 * x + 2];
    }
    return n ? std::optional<double>(sum / static_cast<double>(n)) : std::nullopt;
}

std::optional<double> BaseTiles::meanLuma(const QImage& image, const QRect& rect) {
    const QRect r = rect.intersected(image.rect());
    // A rectangle that is only partly inside is refused rather than trimmed, because a mean over
    // fewer pixels would not match the one it is compared with.
    if (r.isEmpty() || r != rect) return std::nullopt;
    double sum = 0;
    for (int y = r.top(); y <= r.bottom(); ++y) {
        // Reads each row as 32-bit pixels, so the image must be in such a format, as the tiles'
        // RGB32 is.
        const auto* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = r.left(); x <= r.right(); ++x)
            sum += 0.299 * qRed(row[x]) + 0.587 * qGreen(row[x]) + 0.114 * qBlue(row[x]);
    }
    return sum / (static_cast<double>(r.width()) * r.height());
}

// Runs two tests on a snapshot: the top rows of each tile against the picture, for stale contents,
// and neighbouring tiles against each other along their shared edge. It returns at once unless
// diagnostics are on and the set has a landed picture.
void BaseTiles::checkTileSeams(const std::string& role, const std::string& after) {
    if (!canvasDiagnostics()) return;
    auto it = tileSets.find(role);
    if (it == tileSets.end() || !it->second->cg || it->second->cols < 1 || it->second->rows < 1) return;
    const auto& set = *it->second;
    struct Copy {
        Rect frame;
        QImage image;
    };
    std::vector<Copy> copies;
    // QImage copies share their pixels until one is written to, so the snapshot is cheap and the
    // job never reads the live tiles.
    for (const auto& t : set.tiles) copies.push_back({t.frame, t.contents ? t.contents->levels.front() : QImage()});
    const gfx::ImageRef image = set.cg;
    const int cols = set.cols, rows = set.rows;
    diagnostics([copies, image, cols, rows, role, after] {
        const auto W = static_cast<double>(image->width()), H = static_cast<double>(image->height());
        double worstSeam = 0, worstStale = 0;
        std::string seamAt, staleAt;
        int seams = 0;
        for (int r = 0; r < rows; ++r)
            for (int c = 0; c < cols; ++c) {
                const auto i = static_cast<std::size_t>(r * cols + c);
                if (i >= copies.size() || copies[i].image.isNull()) continue;
                const Copy& T = copies[i];
                const Rect F = T.frame;
                const QRect top(0, 0, static_cast<int>(F.width), static_cast<int>(std::min(F.height, 4.0)));
                if (auto a = meanLuma(T.image, top))
                    if (auto b = meanLuma(*image, {F.x, F.y, F.width, std::min(F.height, 4.0)}))
                        if (std::abs(*a - *b) > worstStale) {
                            worstStale = std::abs(*a - *b);
                            staleAt = "(" + std::to_string(c) + "," + std::to_string(r) + ")";
                        }
                if (c + 1 >= cols || copies[i + 1].image.isNull()) continue;
                const Copy& N = copies[i + 1];
                const double x = kTileSide * (c + 1.0);
                // Both tiles are read over the same strip, two pixels to either side of the
                // boundary. Where one of them does not cover it, meanLuma gives no value and the
                // row is skipped.
                const double x0 = x - 2, x1 = std::min(x + 2, W);
                if (x1 <= x0) continue;
                double left = 0, right = 0;
                int counted = 0;
                // One row in 32 is enough to show a seam: an edge of 1024 rows gives 32 samples.
                for (double y = F.y; y < std::min(F.y + F.height, H); y += 32) {
                    auto a = meanLuma(T.image, QRect(static_cast<int>(x0 - F.x), static_cast<int>(y - F.y),
                                                     static_cast<int>(x1 - x0), 1));
                    auto b = meanLuma(N.image, QRect(static_cast<int>(x0 - N.frame.x), static_cast<int>(y - N.frame.y),
                                                     static_cast<int>(x1 - x0), 1));
                    if (!a || !b) continue;
                    left += *a;
                    right += *b;
                    ++counted;
                }
                if (counted == 0) continue;
                ++seams;
                // The difference of the averages, not the average of differences: sums of 300 and
                // 306 over 3 rows give 2, which is above the 1.5 that marks a mismatch.
                const double d = std::abs(left - right) / counted;
                if (d > worstSeam) {
                    worstSeam = d;
                    seamAt = "(" + std::to_string(c) + "," + std::to_string(r) + ")|(" + std::to_string(c + 1) + "," +
                             std::to_string(r) + ")";
                }
            }
        char buf[256];
        std::snprintf(buf, sizeof buf, "worst seam %.2f at %s, worst stale %.2f at %s", worstSeam, seamAt.c_str(),
                      worstStale, staleAt.c_str());
        dlog("tilecheck: " + role + " after " + after + ", " + std::to_string(cols) + "x" + std::to_string(rows) +
             " tiles, " + std::to_string(seams) + " seams: " + buf +
             (std::max(worstSeam, worstStale) > 1.5 ? " MISMATCH" : ""));
    });
}

// Compares each painted tile with a fresh decode of its part of the picture. That doubles the
// decoding, so grids of more than 64 tiles are left out, as are sets whose tile count does not fit
// the grid.
void BaseTiles::tileCheck(const TileSet& set, const gfx::ImageRef& image, const std::string& tag) {
    if (!canvasDiagnostics() || !image) return;
    const int n = set.cols * set.rows;
    if (n > 64 || static_cast<int>(set.tiles.size()) != n) return;
    std::vector<QImage> layers;
    std::vector<Rect> sources;
    const auto W = static_cast<std::int64_t>(image->width()), H = static_cast<std::int64_t>(image->height());
    for (int i = 0; i < n; ++i) {
        const auto& t = set.tiles[static_cast<std::size_t>(i)];
        layers.push_back(t.contents ? t.contents->levels.front() : QImage());
        sources.push_back(tileSource(i % set.cols, i / set.cols, W, H));
    }
    const std::int64_t gen = baseGen;
    const int cols = set.cols;
    diagnostics([layers, sources, image, gen, n, cols, tag] {
        // Both reduced to 16 × 16 before comparing, as a glance at each tile.
        auto reduced = [](const QImage& img) -> std::optional<double> {
            if (img.isNull()) return std::nullopt;
            const QImage small = img.scaled(16, 16, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
            return meanLuma(small, small.rect());
        };
        // NaN marks a tile without a mean; the neighbour pass tests for it, because a 0 would pass
        // for a black tile.
        std::vector<double> means(static_cast<std::size_t>(n), std::nan(""));
        double worst = 0;
        int worstTile = -1;
        for (int i = 0; i < n; ++i) {
            if (layers[static_cast<std::size_t>(i)].isNull()) continue;
            auto a = reduced(layers[static_cast<std::size_t>(i)]);
            auto levels = decodedTile(*image, sources[static_cast<std::size_t>(i)], false);
            auto b = levels ? reduced(levels->levels.front()) : std::nullopt;
            if (!a || !b) continue;
            means[static_cast<std::size_t>(i)] = *b;
            const double gap = std::abs(*a - *b);
            if (gap > worst) {
                worst = gap;
                worstTile = i;
            }
            if (gap > 6) {
                char buf[256];
                std::snprintf(buf, sizeof buf, "tilecheck: %s tile %d (col %d row %d) layer mean %.1f vs image %.1f — STALE CONTENTS",
                              tag.c_str(), i, i % cols, i / cols, *a, *b);
                dlog(buf);
            }
        }
        double neighbour = 0;
        for (int i = 0; i < n; ++i) {
            const double a = means[static_cast<std::size_t>(i)];
            if (std::isnan(a)) continue;
            // Skips the last column, whose next index lies in the following row: with 3 columns,
            // tile 2 has no right neighbour and tile 3 starts row 1. The picture's own largest
            // step gives a measure for judging the reported gap.
            if ((i + 1) % cols != 0 && i + 1 < n && !std::isnan(means[static_cast<std::size_t>(i + 1)]))
                neighbour = std::max(neighbour, std::abs(a - means[static_cast<std::size_t>(i + 1)]));
            if (i + cols < n && !std::isnan(means[static_cast<std::size_t>(i + cols)]))
                neighbour = std::max(neighbour, std::abs(a - means[static_cast<std::size_t>(i + cols)]));
        }
        char buf[256];
        std::snprintf(buf, sizeof buf,
                      "tilecheck: %s gen %lld, %d tiles, worst layer/image gap %.1f (tile %d), largest neighbour gap in the image %.1f",
                      tag.c_str(), static_cast<long long>(gen), n, worst, worstTile, neighbour);
        dlog(buf);
    });
}

// Flags a blank canvas when no set is shown or a shown one lacks some of its tiles. It looks at
// tileSets alone, so a retiring set or placeholder covering the gap does not clear the flag.
void BaseTiles::logVisibility(const std::string& tag) const {
    std::string list;
    bool anyShown = false, blank = false;
    for (const auto& [role, set] : tileSets) {  // std::map: sorted by role
        if (!list.empty()) list += ", ";
        const int filled = set->contentCount();
        list += role + " " + (set->hidden ? "hidden" : "shown") + " " + std::to_string(filled) + "/" +
                std::to_string(set->tiles.size()) + (set->pendingCG ? " pending" : "");
        if (!set->hidden) {
            anyShown = true;
            if (!set->tiles.empty() && filled < static_cast<int>(set->tiles.size())) blank = true;
        }
    }
    if (!anyShown) blank = true;
    dlog("visibility: " + tag + ": " + list + (blank ? "  <-- BLANK ON SCREEN" : ""));
}

}  // namespace derodedo::canvas
