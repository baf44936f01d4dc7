// What the canvas paints, bottom to top: the placeholder, the tiles (the
// retiring set under the others, the active set on top), the tone preview,
// the coverage, mark, detail and flash overlays, the clone loupe, the live
// erase, the ants and rings, the live stroke, the crop shade and frame, the
// straighten line, the neutral box, the clone mark and the brush ring.

#include "ui/canvas/ScanCanvas.h"

#include "platform/DebugLog.h"
#include "platform/Dispatch.h"
#include "platform/KeyPressTimer.h"
#include "platform/graphics/BitmapContext.h"
#include "tone/Adjustments.h"

#include <QApplication>
#include <QPaintEvent>
#include <QPainter>

#include <limits>
#include <QPainterPathStroker>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace derodedo::canvas {

namespace {

constexpr double kPi = 3.14159265358979323846;

QTransform affineOf(const std::function<Pt(Pt)>& f) {
    const Pt o = f({0, 0}), x = f({1, 0}), y = f({0, 1});
    return QTransform(x.x - o.x, x.y - o.y, y.x - o.x, y.y - o.y, o.x, o.y);
}

QRectF qrect(const Rect& r) { return {r.x, r.y, r.width, r.height}; }

const QColor kOrange(255, 149, 0);
const QColor kYellow(255, 204, 0);

QPen roundPen(QColor c, double w) {
    QPen q(c, w);
    q.setCapStyle(Qt::RoundCap);
    q.setJoinStyle(Qt::RoundJoin);
    return q;
}

// The tool's small glyph beside the brush ring, centred on the origin.
QPainterPath toolGlyph(Tool tool) {
    QPainterPath glyph;
    const double L = 5, O = 4.5;
    switch (tool) {
    case Tool::smart:
    case Tool::reroll: {
        auto band = [&](double deg) {
            QPainterPath b;
            b.addRoundedRect(QRectF(-O, -0.42 * O, 2 * O, 0.84 * O), 0.42 * O, 0.42 * O);
            QTransform r;
            r.rotate(deg);
            return r.map(b);
        };
        glyph.addPath(band(45));
        if (tool == Tool::reroll) glyph.addPath(band(-45));
        glyph.addRect(QRectF(-0.3 * O, -0.3 * O, 0.6 * O, 0.6 * O));
        break;
    }
    case Tool::erase:
        glyph.moveTo(-0.85 * L, 0);
        glyph.lineTo(0.85 * L, 0);
        break;
    case Tool::line: {
        glyph.moveTo(-0.92 * L, -0.92 * L);
        glyph.cubicTo(0.6 * L, -0.55 * L, -0.6 * L, 0.55 * L, 0.92 * L, 0.92 * L);
        const double s = std::max(0.22 * L, 1.0);
        glyph.addRect(QRectF(-0.92 * L - s, -0.92 * L - s, 2 * s, 2 * s));
        glyph.addRect(QRectF(0.92 * L - s, 0.92 * L - s, 2 * s, 2 * s));
        break;
    }
    case Tool::clone:
        glyph.addRect(QRectF(-0.95 * O, 0.5 * O, 1.9 * O, 0.34 * O));
        glyph.moveTo(-0.55 * O, 0.5 * O);
        glyph.lineTo(-0.55 * O, 0.05 * O);
        glyph.quadTo(-0.55 * O, -0.6 * O, 0, -0.6 * O);
        glyph.quadTo(0.55 * O, -0.6 * O, 0.55 * O, 0.05 * O);
        glyph.lineTo(0.55 * O, 0.5 * O);
        break;
    default: break;
    }
    return glyph;
}

// This thread's processor time: what a frame's painting costs, whatever
// else the machine runs meanwhile.
double threadCpuMs() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

// The part of the view, in the painter's coordinates, that the shown set's
// tiles paint over with opaque pixels: every tile decoded and drawn upright,
// a pixel's margin kept inside the set's edges, whose pixels are blended
// with what lies under them. Empty when there is no such part.
QRect coveredByTiles(const BaseTiles& tiles, const QTransform& docTr) {
    if (docTr.type() > QTransform::TxScale) return {};
    const auto it = tiles.tileSets.find(tiles.activeRole);
    if (it == tiles.tileSets.end() || it->second->hidden || it->second->tiles.empty()) return {};
    std::optional<Rect> box;
    for (const Tile& t : it->second->tiles) {
        if (!t.contents || t.contents->levels.empty()) return {};
        box = box ? rectUnion(*box, t.frame) : t.frame;
    }
    const QRectF on = docTr.mapRect(qrect(*box));
    const int left = static_cast<int>(std::ceil(on.left())) + 1, top = static_cast<int>(std::ceil(on.top())) + 1;
    const int right = static_cast<int>(std::floor(on.right())) - 1, bottom = static_cast<int>(std::floor(on.bottom())) - 1;
    if (right <= left || bottom <= top) return {};
    return {left, top, right - left, bottom - top};
}

bool envIs(const char* name) {
    const char* v = std::getenv(name);
    return v && std::strcmp(v, "1") == 0;
}

}  // namespace

// ---- Pictures

namespace {

// 8-bit sRGB pictures (thumbnails, marks) in a layout Qt reads itself come
// over by Qt's own conversion: the same pixels as a draw through the generic
// pixel path at a fraction of its cost, which every new filmstrip and grid
// cell pays. Null for anything else, and for alpha that would be dropped.
QImage directQImage(const gfx::Image& image, bool keepAlpha) {
    const QImage wrapped = ScanCanvas::wrapping(image);
    if (wrapped.isNull()) return {};
    const QImage::Format from = wrapped.format();
    const bool opaque = from == QImage::Format_RGBX8888 || from == QImage::Format_RGB32;
    if (!keepAlpha && !opaque) return {};
    // Always a deep copy: the picture's bytes stay the picture's.
    const QImage::Format to = keepAlpha ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32;
    QImage out = from == to ? wrapped.copy() : wrapped.convertToFormat(to);
    if (opaque && keepAlpha && !out.isNull()) {
        // Qt takes padding as alpha; the padding says nothing here.
        for (int y = 0; y < out.height(); ++y) {
            auto* row = reinterpret_cast<quint32*>(out.scanLine(y));
            for (int x = 0; x < out.width(); ++x) row[x] |= 0xff000000u;
        }
    }
    return out;
}

}  // namespace

QImage ScanCanvas::wrapping(const gfx::Image& image) {
    constexpr std::size_t most = static_cast<std::size_t>(std::numeric_limits<int>::max());
    if (image.width() == 0 || image.height() == 0 || image.width() > most || image.height() > most) return {};
    if (image.bitsPerComponent() != 8 || image.bitsPerPixel() != 32 || !image.bytes()) return {};
    static const gfx::ColorSpaceRef srgb = gfx::ColorSpace::sRGB();
    const auto& space = image.colorSpace();
    if (space && space != srgb && !(space->model() == gfx::ColorModel::rgb && space->sameAs(*srgb))) return {};
    const gfx::PixelFormat f = image.format();
    QImage::Format as = QImage::Format_Invalid;
    if (f.alpha == gfx::AlphaInfo::premultipliedLast && f.byteOrder == gfx::ByteOrder::defaultOrder)
        as = QImage::Format_RGBA8888_Premultiplied;
    else if (f.alpha == gfx::AlphaInfo::noneSkipLast && f.byteOrder == gfx::ByteOrder::defaultOrder)
        as = QImage::Format_RGBX8888;
    else if (f.alpha == gfx::AlphaInfo::premultipliedFirst && f.byteOrder == gfx::ByteOrder::little32)
        as = QImage::Format_ARGB32_Premultiplied;
    else if (f.alpha == gfx::AlphaInfo::noneSkipFirst && f.byteOrder == gfx::ByteOrder::little32)
        as = QImage::Format_RGB32;
    const std::size_t rowBytes = image.bytesPerRow();
    // The rows must lie inside the picture's bytes: a view reads them as they are.
    if (as == QImage::Format_Invalid || rowBytes < 4 * image.width() ||
        rowBytes > static_cast<std::size_t>(std::numeric_limits<qsizetype>::max()) ||
        image.byteCount() < rowBytes * (image.height() - 1) + 4 * image.width())
        return {};
    return QImage(image.bytes(), static_cast<int>(image.width()), static_cast<int>(image.height()),
                  static_cast<qsizetype>(rowBytes), as);
}

QImage ScanCanvas::toQImage(const gfx::ImageRef& image, bool keepAlpha) {
    // QImage counts in int: a size past that is no picture, not a wrapped one.
    constexpr std::size_t most = static_cast<std::size_t>(std::numeric_limits<int>::max());
    if (!image || image->width() == 0 || image->height() == 0 || image->width() > most || image->height() > most)
        return {};
    if (QImage direct = directQImage(*image, keepAlpha); !direct.isNull()) return direct;
    QImage out(static_cast<int>(image->width()), static_cast<int>(image->height()),
               keepAlpha ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32);
    if (out.isNull()) return {};
    gfx::PixelFormat f{8, 32, keepAlpha ? gfx::AlphaInfo::premultipliedFirst : gfx::AlphaInfo::noneSkipFirst,
                       gfx::ByteOrder::little32};
    auto ctx = gfx::BitmapContext::createOver(out.bits(), image->width(), image->height(),
                                              static_cast<std::size_t>(out.bytesPerLine()), f, gfx::ColorSpace::sRGB());
    if (!ctx) return {};
    out.fill(Qt::transparent);
    ctx->setInterpolation(gfx::Interpolation::none);
    ctx->draw(*image, {0, 0, static_cast<double>(image->width()), static_cast<double>(image->height())});
    return out;
}

QImage& ScanCanvas::pictureSlot(Picture which) {
    switch (which) {
    case Picture::overlay: return overlayPixels_;
    case Picture::coverage: return coveragePixels_;
    case Picture::flash: break;
    }
    return flashPixels_;
}

void ScanCanvas::adoptPicture(Picture which, const gfx::ImageRef& image, std::function<void()> landed) {
    auto& gen = pictureGen_[static_cast<int>(which)];
    const std::int64_t g = ++gen;
    // A full-scan mark image takes tens of milliseconds to convert: the
    // main thread only converts what is small.
    constexpr std::size_t kAtOnce = std::size_t{1} << 20;
    if (!image || image->width() * image->height() <= kAtOnce) {
        pictureSlot(which) = toQImage(image, true);
        if (landed) landed();
        viewport()->update();
        return;
    }
    QPointer<ScanCanvas> self(this);
    background_([self, image, g, which, landed = std::move(landed)] {
        QImage pixels = toQImage(image, true);
        QMetaObject::invokeMethod(
            qApp,
            [self, pixels = std::move(pixels), g, which, landed]() mutable {
                if (!self || self->pictureGen_[static_cast<int>(which)] != g) return;  // a newer picture took over
                self->pictureSlot(which) = std::move(pixels);
                if (landed) landed();
                self->viewport()->update();
            },
            Qt::QueuedConnection);
    });
}

void ScanCanvas::afterNextFrame(SteadyTime t0, std::function<void(long long)> done) {
    // A hidden canvas paints nothing: keep the newest few.
    if (frameProbes_.size() >= 16) frameProbes_.erase(frameProbes_.begin());
    frameProbes_.push_back({t0, std::move(done)});
    viewport()->update();
}

void ScanCanvas::frameShown() {
    if (frameProbes_.empty()) return;
    auto probes = std::move(frameProbes_);
    frameProbes_.clear();
    const auto now = std::chrono::steady_clock::now();
    for (auto& probe : probes)
        probe.done(std::chrono::duration_cast<std::chrono::milliseconds>(now - probe.t0).count());
}

void ScanCanvas::setOverlay(const gfx::ImageRef& image) {
    const bool wasEmpty = !overlayShown_;
    if (wasEmpty && !image) {
        overlayPixels_ = QImage();
        ++pictureGen_[static_cast<int>(Picture::overlay)];
        clearLiveStroke("setOverlay");
        return;
    }
    const bool same = image == overlayShown_;
    if (!same) {
        std::string line = "overlayswap: marks overlay ";
        line += image ? std::to_string(image->width()) + "x" + std::to_string(image->height()) : std::string("cleared");
        if (wasEmpty) line += " (was empty)";
        dlog(line);
    }
    overlayShown_ = image;
    if (!image) {
        adoptPicture(Picture::overlay, nullptr);
        clearLiveStroke("setOverlay");
        return;
    }
    const auto t0 = std::chrono::steady_clock::now();
    QPointer<ScanCanvas> self(this);
    // The stroke's preview goes when the overlay that holds it is on screen.
    auto swapped = [self, t0, image] {
        if (!self) return;
        self->clearLiveStroke("setOverlay");
        self->afterNextFrame(t0, [image](long long ms) {
            KeyPressTimer::landed("marks overlay");
            if (ms < 60) return;
            const auto& space = image->colorSpace();
            dlog("overlaycommit: " + std::to_string(ms) + " ms to the end of the CA commit (" +
                 std::to_string(image->width()) + "x" + std::to_string(image->height()) + ", " +
                 (space && space->name() ? *space->name() : std::string("?")) + ", alpha " +
                 std::to_string(static_cast<unsigned>(image->format().alpha)) + ")");
        });
    };
    if (same)
        swapped();  // the pixels are those already shown
    else
        adoptPicture(Picture::overlay, image, swapped);
}

void ScanCanvas::setDetailOverlay(const std::optional<DetailOverlay>& overlay) {
    if (!overlay || !overlay->image) {
        ++detailGen_;
        pendingDetail_.clear();
        pendingHole_ = false;
        if (!detailTiles_.empty()) dlog("overlayswap: detail marks cleared");
        KeyPressTimer::landed("marks cleared");
        detailTiles_.clear();
        detailKey_.clear();
        holePunched_ = false;
        viewport()->update();
        return;
    }
    const auto t0 = std::chrono::steady_clock::now();
    const auto& I = overlay->image;
    const auto W = static_cast<std::int64_t>(I->width()), H = static_cast<std::int64_t>(I->height());
    const DetailGrid g = detailGrid(W, H, overlay->rect);
    const std::string k0 = detailKey_;
    detailRect_ = overlay->rect;
    std::vector<std::pair<std::size_t, Rect>> work;
    const auto n = static_cast<std::size_t>(g.cols) * static_cast<std::size_t>(g.rows);
    if (g.key != detailKey_ || detailTiles_.size() != n) {
        detailTiles_.assign(n, DetailTile{});
        detailKey_ = g.key;
        dlog("overlayswap: detail marks rebuilt, " + std::to_string(n) + " tiles (" + g.key + ")");
        for (int r = 0; r < g.rows; ++r)
            for (int c = 0; c < g.cols; ++c) work.emplace_back(static_cast<std::size_t>(r * g.cols + c), detailCell(g, c, r, W, H));
    } else if (overlay->changed) {
        for (const auto& c : *overlay->changed) {
            const int col = static_cast<int>(std::floor(c.x / 256)), row = static_cast<int>(std::floor(c.y / 256));
            if (col >= 0 && row >= 0 && col < g.cols && row < g.rows)
                work.emplace_back(static_cast<std::size_t>(row * g.cols + col), c);
        }
    } else {
        dlog("overlayswap: detail marks redrawn whole, " + std::to_string(n) + " tiles");
        for (int r = 0; r < g.rows; ++r)
            for (int c = 0; c < g.cols; ++c) work.emplace_back(static_cast<std::size_t>(r * g.cols + c), detailCell(g, c, r, W, H));
    }
    // Frames follow the rect (a pan at one zoom keeps the grid).
    for (int r = 0; r < g.rows; ++r)
        for (int c = 0; c < g.cols; ++c) {
            const Rect cell = detailCell(g, c, r, W, H);
            detailTiles_[static_cast<std::size_t>(r * g.cols + c)].frame = {
                overlay->rect.x + g.sx * cell.x, overlay->rect.y + g.sy * cell.y, g.sx * cell.width, g.sy * cell.height};
        }
    const std::int64_t gen = ++detailGen_;
    bool owe = false;
    if (detailKey_ != k0) {
        pendingDetail_.clear();
        pendingHole_ = false;
        owe = true;
    } else {
        for (const auto& [i, rect] : pendingDetail_) {
            const bool listed = std::any_of(work.begin(), work.end(), [&](const auto& w) { return w.first == i; });
            if (!listed) work.emplace_back(i, rect);
        }
    }
    const bool hole = pendingHole_ || owe;
    {
        const bool whole = !overlay->changed;
        const std::size_t changedCount = overlay->changed ? overlay->changed->size() : 0;
        QPointer<ScanCanvas> self(this);
        afterNextFrame(t0, [self, k0, whole, changedCount](long long ms) {
            KeyPressTimer::landed("detail marks");
            if (ms < 60 || !self) return;
            const std::string tiles = std::to_string(self->detailTiles_.size()) + " tiles";
            const std::string what = self->detailKey_ != k0 ? "rebuilt, " + tiles
                                     : whole                 ? "whole, " + tiles
                                                             : std::to_string(changedCount) + " changed tiles";
            dlog("detailcommit: " + std::to_string(ms) + " ms to the end of the CA commit (" + what + ")");
        });
    }
    auto cut = [](const gfx::ImageRef& image, const Rect& r) -> QImage {
        if (r.width <= 0 || r.height <= 0) return {};
        // Detail cells are small: draw the whole picture offset into the cell.
        QImage out(static_cast<int>(r.width), static_cast<int>(r.height), QImage::Format_ARGB32_Premultiplied);
        out.fill(Qt::transparent);
        gfx::PixelFormat f{8, 32, gfx::AlphaInfo::premultipliedFirst, gfx::ByteOrder::little32};
        auto ctx = gfx::BitmapContext::createOver(out.bits(), static_cast<std::size_t>(out.width()),
                                                  static_cast<std::size_t>(out.height()),
                                                  static_cast<std::size_t>(out.bytesPerLine()), f, gfx::ColorSpace::sRGB());
        if (!ctx) return {};
        ctx->setInterpolation(gfx::Interpolation::none);
        // Context coordinates are y up: the cell's top row lands in row 0.
        const double ih = static_cast<double>(image->height());
        ctx->draw(*image, {-r.x, -(ih - r.y - r.height), static_cast<double>(image->width()), ih});
        return out;
    };
    if (envIs("DERODEDO_DETAIL_SYNC")) {
        for (const auto& [i, rect] : work) detailTiles_[i].pixels = cut(I, rect);
        holePunched_ = true;
        viewport()->update();
        return;
    }
    if (work.empty()) {
        holePunched_ = true;
        viewport()->update();
        return;
    }
    for (const auto& w : work) pendingDetail_.emplace(w.first, w.second);
    pendingHole_ = hole;
    std::weak_ptr<int> alive = alive_;
    QPointer<ScanCanvas> self(this);
    background_([self, alive, work, I, gen, hole, cut] {
        auto decoded = std::make_shared<std::vector<std::pair<std::size_t, QImage>>>();
        for (const auto& [i, rect] : work) decoded->emplace_back(i, cut(I, rect));
        QMetaObject::invokeMethod(
            qApp,
            [self, alive, decoded, gen, hole] {
                if (!self || !alive.lock() || gen != self->detailGen_) return;
                self->pendingDetail_.clear();
                self->pendingHole_ = false;
                for (auto& [i, img] : *decoded)
                    if (i < self->detailTiles_.size()) self->detailTiles_[i].pixels = img;
                if (hole) self->holePunched_ = true;
                self->viewport()->update();
            },
            Qt::QueuedConnection);
    });
    if (hole)
        holePunched_ = false;  // the whole marks overlay covers the region until the tiles land
    else
        holePunched_ = true;
    viewport()->update();
}

// ---- Tone preview

int ScanCanvas::toneKind() const { return cube_ ? 1 : identityFilter_ ? 2 : 0; }

bool ScanCanvas::idleToneFilter() { return envIs("DERODEDO_TONE_IDLE_FILTER"); }

bool ScanCanvas::filterFits() const {
    const double w = std::trunc(t_.docWidth), h = std::trunc(t_.docHeight);
    const double dpr = window() && window()->windowHandle() ? devicePixelRatioF() : 2;
    return dpr * (m() * std::max(w, h)) <= 16384;
}

// The identity filter of an idle preview is bookkeeping only here: it keeps
// the same on/off rule at the texture limit and logs as the cube does.
void ScanCanvas::zoomFilterCheck() {
    if (cube_) return;
    bool wanted;
    if (idleToneFilter()) {
        wanted = filterFits();
        if (wanted == identityFilter_) return;
    } else {
        if (!identityFilter_) return;
        wanted = false;
    }
    identityFilter_ = wanted;
    dlog(std::string("tonegpu: filter ") + (wanted ? "identity" : "nil") + " at " +
         std::to_string(static_cast<long long>(m() * 100)) + "% (frame " +
         std::to_string(static_cast<long long>(t_.docWidth)) + "x" + std::to_string(static_cast<long long>(t_.docHeight)) +
         ", texture limit)");
}

void ScanCanvas::setToneCube(const std::optional<ToneCube>& cube) {
    static const char* kinds[] = {"nil", "cube", "identity"};
    const int oldKind = toneKind();
    const std::int64_t shownTick = cubeTick_;
    cube_.reset();
    cubeSize_ = 0;
    // Read by no toning any more, the last prepared cube lends its storage
    // to the next.
    if (prepared_ && prepared_.use_count() == 1)
        spareCube_ = std::const_pointer_cast<Adjustments::PreparedCube8>(std::move(prepared_));
    prepared_.reset();
    if (cube && cube->data && cube->size >= 2) {
        const auto n = static_cast<std::size_t>(cube->size);
        if (cube->data->size() == n * n * n * 4) {
            cube_ = cube->data;
            cubeSize_ = cube->size;
        }
    }
    identityFilter_ = !cube_ && idleToneFilter() && filterFits();
    tiles_->tonedCopies = cube_ != nullptr;
    if (!cube_) {
        toned_.clear();
        spareCube_.reset();
    }
    countToningBytes();
    ++cubeTick_;
    const int newKind = toneKind();
    if (newKind != oldKind)
        dlog(std::string("tonegpu: filter ") + kinds[newKind] + " (" +
             std::to_string(cube ? cube->size : 0) + "^3 cube, " + std::to_string(tiles_->tileSets.size()) +
             " tile set(s), active " + tiles_->activeRole + ", CI filters on layers true)");
    // What the last cube showed is toned again now, without a frame first:
    // that frame would only repaint the pixels already on screen. The frame
    // comes when the new tiles land; anything else is asked for by the paint.
    bool retoning = false;
    if (cube_) {
        for (auto& [key, entry] : toned_)
            if (entry.shownTick == shownTick && !entry.level.isNull()) {
                wantToned(key, entry);
                retoning = true;
            }
        startToning();
    }
    if (!retoning) viewport()->update();
}

void ScanCanvas::countToningBytes() {
    // The prepared cube shown and the next one being made (a drag can hold
    // both at once), and the toned pixels kept for the next toning to write
    // into.
    std::int64_t bytes =
        cube_ ? static_cast<std::int64_t>(2 * Adjustments::preparedCube8Bytes(static_cast<std::size_t>(cubeSize_))) : 0;
    for (const auto& [key, entry] : toned_)
        bytes += static_cast<std::int64_t>(entry.spare.sizeInBytes() + entry.scaled.sizeInBytes() +
                                           entry.scaledSpare.sizeInBytes());
    tiles_->tonedExtraBytes = bytes;
}

void ScanCanvas::pruneToned() {
    // Toned copies of sets that are no longer resident go with them.
    std::vector<const void*> resident;
    for (const auto& [role, set] : tiles_->tileSets) resident.push_back(set.get());
    if (tiles_->retiring) resident.push_back(tiles_->retiring.get());
    for (auto it = toned_.begin(); it != toned_.end();) {
        const bool kept = std::find(resident.begin(), resident.end(), it->first.set) != resident.end();
        it = kept ? std::next(it) : toned_.erase(it);
    }
}

void ScanCanvas::wantToned(const TonedKey& key, Toned& entry) {
    if (entry.pending) return;
    entry.pending = true;
    toneWanted_.push_back(key);
}

QImage ScanCanvas::tonedTile(const TileSet& set, std::size_t index, const QImage& level, int levelIndex, bool smooth) {
    const TonedKey key{&set, index, levelIndex};
    Toned& entry = toned_[key];
    const void* source = level.constBits();
    entry.shownTick = cubeTick_;
    entry.frame = set.tiles[index].frame;
    entry.smooth = smooth;
    if (entry.level.constBits() != source) entry.level = level;  // shared, not copied
    if (entry.tick == cubeTick_ && entry.source == source && !entry.pixels.isNull()) return entry.pixels;
    wantToned(key, entry);
    // Older toned pixels stay until the new ones land.
    return entry.pixels.isNull() || entry.pixels.size() != level.size() ? level : entry.pixels;
}

bool ScanCanvas::drawScaledToned(QPainter& p, const TonedKey& key, const QImage& shown) const {
    const auto it = toned_.find(key);
    if (it == toned_.end()) return false;
    const Toned& entry = it->second;
    if (entry.scaled.isNull() || !entry.smooth || shown.constBits() != entry.pixels.constBits()) return false;
    const QTransform device = p.deviceTransform();
    if (!(device == entry.scaledFor)) return false;
    // Whatever the painter's own transform, one device pixel per pixel.
    p.save();
    p.setRenderHint(QPainter::SmoothPixmapTransform, false);
    p.setWorldTransform(QTransform::fromTranslate(entry.scaledAt.x(), entry.scaledAt.y()) * device.inverted() *
                        p.worldTransform());
    p.drawImage(QPointF(0, 0), entry.scaled);
    p.restore();
    return true;
}

void ScanCanvas::startToning() {
    if (toneWanted_.empty()) return;
    struct Job {
        TonedKey key;
        QImage src;
        QImage out;
        // A tile's first toning also makes the pixels its next one writes
        // into: a drag's second step would otherwise fault in a fresh image
        // per tile while the first step's pixels are still shown.
        QImage next;
        bool fresh = false;
        // Scaled to the device under `device` as the paint would, when set.
        std::optional<QTransform> device;
        Rect frame;
        QImage scaled;
        QPoint scaledAt;
        QImage scaledNext;  // as `next`, for the scaled pixels
    };
    auto jobs = std::make_shared<std::vector<Job>>();
    jobs->reserve(toneWanted_.size());
    for (const TonedKey& key : toneWanted_) {
        auto it = toned_.find(key);
        if (it == toned_.end()) continue;
        if (!cube_ || it->second.level.isNull()) {
            it->second.pending = false;
            continue;
        }
        Toned& entry = it->second;
        Job job{key, entry.level, std::move(entry.spare), {}, entry.pixels.isNull()};
        if (entry.smooth && tonedDevice_) {
            job.device = tonedDevice_;
            job.frame = entry.frame;
            job.scaled = std::move(entry.scaledSpare);
        }
        jobs->push_back(std::move(job));
    }
    toneWanted_.clear();
    if (jobs->empty()) return;
    const std::int64_t tick = cubeTick_;
    auto cube = cube_;
    const std::size_t size = static_cast<std::size_t>(cubeSize_);
    std::shared_ptr<const Adjustments::PreparedCube8> prepared = preparedTick_ == tick ? prepared_ : nullptr;
    std::shared_ptr<Adjustments::PreparedCube8> into;
    if (!prepared) into = std::move(spareCube_);
    QPointer<ScanCanvas> self(this);
    background_([self, jobs, cube, size, tick, prepared, into]() mutable {
        // One preparation serves every tile of this cube, this batch's and
        // the later ones'.
        if (!prepared) {
            if (!into) into = std::make_shared<Adjustments::PreparedCube8>();
            if (Adjustments::prepareCube8(*cube, size, *into)) prepared = std::move(into);
            into.reset();
        }
        // Every tile of the batch at once; each splits its rows further.
        dispatch::concurrentPerform(jobs->size(), [&](std::size_t i) {
            Job& job = (*jobs)[i];
            // The tile's spare pixels when they fit, else a fresh image.
            QImage out = std::move(job.out);
            if (out.size() != job.src.size() || out.format() != QImage::Format_RGB32) {
                out = QImage(job.src.size(), QImage::Format_RGB32);
                if (job.fresh) {
                    job.next = QImage(job.src.size(), QImage::Format_RGB32);
                    if (!job.next.isNull()) std::memset(job.next.bits(), 0, static_cast<std::size_t>(job.next.sizeInBytes()));
                }
            }
            if (out.isNull()) return;
            const auto srcStride = static_cast<std::size_t>(job.src.bytesPerLine());
            const auto dstStride = static_cast<std::size_t>(out.bytesPerLine());
            const auto w = static_cast<std::size_t>(job.src.width()), h = static_cast<std::size_t>(job.src.height());
            if (prepared)
                Adjustments::applyToneCube(*prepared, job.src.constBits(), srcStride, out.bits(), dstStride, w, h,
                                           Adjustments::ChannelOrder::bgra);
            else
                Adjustments::applyToneCube(*cube, size, job.src.constBits(), srcStride, out.bits(), dstStride, w, h,
                                           Adjustments::ChannelOrder::bgra);
            if (job.device) {
                // The paint's own smooth draw, here on the pool, into the
                // device pixels round the tile: the paint then only copies.
                const QRectF on = job.device->mapRect(qrect(job.frame));
                const int x0 = static_cast<int>(std::floor(on.left())) - 1;
                const int y0 = static_cast<int>(std::floor(on.top())) - 1;
                const QSize size(static_cast<int>(std::ceil(on.right())) + 1 - x0,
                                 static_cast<int>(std::ceil(on.bottom())) + 1 - y0);
                QImage scaled = std::move(job.scaled);
                if (scaled.size() != size || scaled.format() != QImage::Format_ARGB32_Premultiplied) {
                    scaled = QImage(size, QImage::Format_ARGB32_Premultiplied);
                    if (job.fresh) {
                        QImage& next = job.scaledNext;
                        next = QImage(size, QImage::Format_ARGB32_Premultiplied);
                        if (!next.isNull()) std::memset(next.bits(), 0, static_cast<std::size_t>(next.sizeInBytes()));
                    }
                }
                if (!scaled.isNull()) {
                    scaled.fill(Qt::transparent);
                    QPainter q(&scaled);
                    q.setRenderHint(QPainter::SmoothPixmapTransform, true);
                    q.setTransform(*job.device * QTransform::fromTranslate(-x0, -y0));
                    q.drawImage(qrect(job.frame), out);
                }
                job.scaled = std::move(scaled);
                job.scaledAt = {x0, y0};
            }
            job.out = std::move(out);
        });
        QMetaObject::invokeMethod(
            qApp,
            [self, jobs, tick, prepared = std::move(prepared)] {
                if (!self) return;
                if (tick == self->cubeTick_ && self->preparedTick_ != tick) {
                    self->prepared_ = prepared;
                    self->preparedTick_ = tick;
                } else if (prepared && prepared != self->prepared_ && prepared.use_count() == 1 && !self->spareCube_) {
                    // Made for a cube already replaced and read by no one
                    // now: its storage serves the next preparation.
                    self->spareCube_ = std::const_pointer_cast<Adjustments::PreparedCube8>(prepared);
                }
                for (Job& job : *jobs) {
                    auto it = self->toned_.find(job.key);
                    if (it == self->toned_.end()) continue;
                    Toned& entry = it->second;
                    entry.pending = false;
                    // A newer cube came meanwhile: these pixels are still
                    // nearer to it than what is shown, and the tile is toned
                    // again at once.
                    if (!job.out.isNull() && tick > entry.tick) {
                        entry.tick = tick;
                        entry.source = job.src.constBits();
                        std::swap(entry.pixels, job.out);
                        std::swap(entry.scaled, job.scaled);
                        if (job.device) entry.scaledFor = *job.device;
                        entry.scaledAt = job.scaledAt;
                    }
                    if (!job.scaled.isNull() && job.scaled.isDetached() && entry.scaledSpare.isNull())
                        entry.scaledSpare = std::move(job.scaled);
                    if (entry.scaledSpare.isNull()) entry.scaledSpare = std::move(job.scaledNext);
                    // What is no longer shown, held by nothing else, is
                    // written by the next toning of this tile.
                    if (!job.out.isNull() && job.out.isDetached() && entry.spare.isNull())
                        entry.spare = std::move(job.out);
                    if (entry.spare.isNull()) entry.spare = std::move(job.next);
                    if (tick != self->cubeTick_) self->wantToned(job.key, entry);
                }
                self->countToningBytes();
                self->startToning();
                self->viewport()->update();
            },
            Qt::QueuedConnection);
    });
}

// ---- Painting

void ScanCanvas::paintEvent(QPaintEvent* event) {
    QPainter p(viewport());
    const double dpr = viewport()->devicePixelRatioF();
    const QRect area = event->rect();
    if (heavyFrame() && singleBandCost_ >= bandBudgetMs_) {
        QImage frame(QSize(static_cast<int>(std::ceil(area.width() * dpr)), static_cast<int>(std::ceil(area.height() * dpr))),
                     QImage::Format_RGB32);
        frame.setDevicePixelRatio(dpr);
        composite(frame, area, dpr);
        p.drawImage(area.topLeft(), frame);
    } else {
        const double t0 = threadCpuMs();
        paintScene(p, area, dpr);
        if (heavyFrame()) singleBandCost_ = threadCpuMs() - t0;
        bandedLast_ = false;
    }
    startToning();
    frameShown();
}

QImage ScanCanvas::render(double dpr) {
    QImage out(QSize(static_cast<int>(std::lround(t_.viewWidth * dpr)), static_cast<int>(std::lround(t_.viewHeight * dpr))),
               QImage::Format_RGB32);
    out.setDevicePixelRatio(dpr);
    composite(out, QRect(0, 0, static_cast<int>(t_.viewWidth), static_cast<int>(t_.viewHeight)), dpr);
    startToning();
    return out;
}

bool ScanCanvas::heavyFrame() const {
    // Turned tiles are resampled through a rotation, and the full-scan
    // overlays are scaled from the whole scan's size: the costly frames.
    return t_.rotation % 360 != 0 || t_.straighten != 0 || !overlayPixels_.isNull() || !coveragePixels_.isNull();
}

void ScanCanvas::composite(QImage& target, const QRect& area, double dpr) {
    if (heavyFrame() && singleBandCost_ >= bandBudgetMs_) {
        paintBands(target, area, dpr);
        return;
    }
    const double t0 = threadCpuMs();
    {
        QPainter p(&target);
        p.translate(-area.topLeft());
        paintScene(p, area, dpr);
    }
    if (heavyFrame()) singleBandCost_ = threadCpuMs() - t0;
    bandedLast_ = false;
}

void ScanCanvas::paintBands(QImage& target, const QRect& area, double dpr) {
    // The toned tiles are found (and asked for) here on the main thread;
    // the bands only read them, each under its own transform: none of them
    // is one to scale the tiles for.
    tonedDevice_.reset();
    std::map<TonedKey, QImage> toned;
    if (cube_) {
        const double deviceScale = m() * dpr;
        const Rect visibleDoc = rectInset(boundingBox(t_.visibleQuad()), -4, -4);
        for (const auto& [role, set] : tiles_->tileSets) {
            if (set->hidden || !(role == "scan" || role == "cleaned")) continue;
            for (std::size_t i = 0; i < set->tiles.size(); ++i) {
                const Tile& tile = set->tiles[i];
                if (!tile.contents || tile.contents->levels.empty()) continue;
                if (rectEmpty(rectIntersection(tile.frame, visibleDoc))) continue;
                const QImage& level = tile.contents->forScale(deviceScale * tile.frame.width /
                                                              std::max(1, tile.contents->levels.front().width()));
                const int levelIndex = static_cast<int>(&level - tile.contents->levels.data());
                toned[{set.get(), i, levelIndex}] =
                    tonedTile(*set, i, level, levelIndex, deviceScale * tile.frame.width / std::max(1, level.width()) < 1);
            }
        }
    }
    tonedForBands_ = &toned;
    // Bands of whole logical rows, each painted into its own image over
    // the target's rows (one painter per image).
    const int bands = static_cast<int>(std::clamp<std::size_t>(dispatch::workerCount() + 1, 2, 8));
    const int bandRows = (area.height() + bands - 1) / bands;
    std::vector<double> cost(static_cast<std::size_t>(bands), 0);
    // Taken once here: bits() may detach, which is not for several threads.
    uchar* const base = target.bits();
    const qsizetype stride = target.bytesPerLine();
    const int targetWidth = target.width(), targetHeight = target.height();
    const QImage::Format format = target.format();
    dispatch::concurrentPerform(static_cast<std::size_t>(bands), [&](std::size_t b) {
        const int top = static_cast<int>(b) * bandRows;
        const int rows = std::min(bandRows, area.height() - top);
        if (rows <= 0) return;
        const int y0 = static_cast<int>(std::lround(top * dpr));
        const int y1 = std::min(targetHeight, static_cast<int>(std::lround((top + rows) * dpr)));
        if (y1 <= y0) return;
        const double t0 = threadCpuMs();
        QImage band(base + static_cast<std::size_t>(y0) * static_cast<std::size_t>(stride), targetWidth, y1 - y0, stride,
                    format);
        band.setDevicePixelRatio(dpr);
        {
            QPainter p(&band);
            p.translate(-area.x(), -(area.y() + y0 / dpr));
            paintScene(p, QRect(area.x(), area.y() + top, area.width(), rows), dpr);
        }
        cost[b] = threadCpuMs() - t0;
    });
    tonedForBands_ = nullptr;
    // What one band would have cost: the sum of the bands' processor time.
    singleBandCost_ = 0;
    for (double c : cost) singleBandCost_ += c;
    bandedLast_ = true;
}

void ScanCanvas::paintScene(QPainter& p, const QRect& area, double dpr) {
    const QColor bg = canvasColor_;
    if (!(t_.docWidth > 0) || !(t_.docHeight > 0)) {
        p.fillRect(area, bg);
        return;
    }
    const SceneFrame f = sceneFrame(area, dpr);
    paintGround(p, area, f);

    // The picture and its overlays, in the document's space.
    p.save();
    p.setTransform(f.docTr, true);
    if (!tonedForBands_) {
        const QTransform device = p.deviceTransform();
        if (device.type() <= QTransform::TxScale) tonedDevice_ = device;
        else tonedDevice_.reset();
    }
    paintTiles(p, f);
    paintOverlays(p, f);
    paintCloneLoupe(p, f);
    paintLiveErase(p, f);
    p.restore();

    // Geometry, drawn in screen points.
    p.setRenderHint(QPainter::Antialiasing, true);
    paintMarkGeometry(p, f);
    paintCrop(p, f);
    paintStraightenLine(p, f);
    paintNeutralBox(p, f);
    paintCloneMark(p, f);
    paintBrushRing(p, f);
}

ScanCanvas::SceneFrame ScanCanvas::sceneFrame(const QRect& area, double dpr) const {
    SceneFrame f;
    f.bg = canvasColor_;
    f.docTr = affineOf([this](Pt q) { return t_.docToView(q); });
    f.st = straight();
    f.straightTr = affineOf([this, st = f.st](Pt q) { return t_.docToView(st.toNative(q)); });
    f.mag = m();
    f.deviceScale = f.mag * dpr;
    // The part of the document under the painted area, for culling tiles.
    const Pt corners[4] = {viewToDoc(area.topLeft()), viewToDoc(QPointF(area.right() + 1, area.top())),
                           viewToDoc(QPointF(area.left(), area.bottom() + 1)),
                           viewToDoc(QPointF(area.right() + 1, area.bottom() + 1))};
    f.visibleDoc =
        rectInset(rectIntersection(boundingBox(t_.visibleQuad()),
                                   boundingBox({corners[0], corners[1], corners[2], corners[3]})),
                  -4, -4);
    f.docRect = QRectF(0, 0, t_.docWidth, t_.docHeight);
    f.tone = cube_ != nullptr;
    return f;
}

void ScanCanvas::paintGround(QPainter& p, const QRect& area, const SceneFrame& f) {
    // The ground only where the tiles leave it showing: under them it would
    // be painted over whole, and filling it costs a frame's paint as much
    // as the tiles themselves.
    const QRect covered = coveredByTiles(*tiles_, f.docTr);
    if (covered.intersects(area)) {
        for (const QRect& r : QRegion(area).subtracted(QRegion(covered))) p.fillRect(r, f.bg);
    } else {
        p.fillRect(area, f.bg);
    }
}

void ScanCanvas::paintTileSet(QPainter& p, const TileSet& set, const SceneFrame& f) {
    const bool toneThis = f.tone && (set.role == "scan" || set.role == "cleaned");
    for (std::size_t i = 0; i < set.tiles.size(); ++i) {
        const Tile& tile = set.tiles[i];
        if (!tile.contents || tile.contents->levels.empty()) continue;
        if (rectEmpty(rectIntersection(tile.frame, f.visibleDoc))) continue;
        const QImage& level = tile.contents->forScale(f.deviceScale * tile.frame.width /
                                                      std::max(1, tile.contents->levels.front().width()));
        const int levelIndex = static_cast<int>(&level - tile.contents->levels.data());
        const double scale = f.deviceScale * tile.frame.width / std::max(1, level.width());
        p.setRenderHint(QPainter::SmoothPixmapTransform, scale < 1);
        if (!toneThis) {
            p.drawImage(qrect(tile.frame), level);
        } else if (tonedForBands_) {
            const auto it = tonedForBands_->find({&set, i, levelIndex});
            p.drawImage(qrect(tile.frame), it != tonedForBands_->end() ? it->second : level);
        } else {
            const QImage shown = tonedTile(set, i, level, levelIndex, scale < 1);
            if (!drawScaledToned(p, {&set, i, levelIndex}, shown)) p.drawImage(qrect(tile.frame), shown);
        }
    }
}

void ScanCanvas::paintTiles(QPainter& p, const SceneFrame& f) {
    if (tiles_->placeholderShown && !tiles_->placeholderPixels.isNull()) {
        p.setRenderHint(QPainter::SmoothPixmapTransform, true);
        p.drawImage(f.docRect, tiles_->placeholderPixels);
    }
    if (tiles_->retiring) paintTileSet(p, *tiles_->retiring, f);
    for (const auto& [role, set] : tiles_->tileSets)
        if (!set->hidden && role != tiles_->activeRole) paintTileSet(p, *set, f);
    if (auto it = tiles_->tileSets.find(tiles_->activeRole); it != tiles_->tileSets.end() && !it->second->hidden)
        paintTileSet(p, *it->second, f);
}

void ScanCanvas::paintOverlays(QPainter& p, const SceneFrame& f) {
    const QRectF& docRect = f.docRect;
    p.setRenderHint(QPainter::SmoothPixmapTransform, true);
    if (!coveragePixels_.isNull()) p.drawImage(docRect, coveragePixels_);
    if (!overlayPixels_.isNull()) {
        p.save();
        p.setOpacity(overlayOpacity_);
        if (holePunched_ && !detailTiles_.empty()) {
            QPainterPath clip;
            clip.setFillRule(Qt::OddEvenFill);
            clip.addRect(docRect);
            clip.addRect(qrect(detailRect_));
            p.setClipPath(clip);
        }
        p.drawImage(docRect, overlayPixels_);
        p.restore();
    }
    if (!detailTiles_.empty()) {
        p.save();
        p.setOpacity(overlayOpacity_);
        for (const auto& t : detailTiles_)
            if (!t.pixels.isNull()) p.drawImage(qrect(t.frame), t.pixels);
        p.restore();
    }
    if (!flashPixels_.isNull() && flashStarted_ >= 0) {
        const double age = clock_.elapsed() / 1000.0 - flashStarted_;
        const double a = age < 0.3 ? 1.0 : std::max(0.0, 1.0 - (age - 0.3) / 1.2);
        if (a > 0) {
            p.save();
            p.setOpacity(a);
            p.drawImage(docRect, flashPixels_);
            p.restore();
        }
    }
}

// Clone loupe: the source pixels under the brush, masked to a disc.
void ScanCanvas::paintCloneLoupe(QPainter& p, const SceneFrame& f) {
    if (!(tool_ == Tool::clone && !cloneLoupeSuppressed_ && lastHover_ && cloneSource_ && brushRadius_ >= 2)) return;
    auto set = tiles_->tileSets.find(tiles_->activeRole);
    if (set == tiles_->tileSets.end()) return;
    const double r = brushRadius_;
    if (auto src = loupeSource(*lastHover_, *cloneSource_, cloneOffset_, r, t_.docWidth, t_.docHeight)) {
        p.save();
        QPainterPath disc;
        disc.addEllipse(QRectF(lastHover_->x - r, lastHover_->y - r, 2 * r, 2 * r));
        p.setClipPath(disc);
        // The source square drawn where the brush is: tiles shifted by the offset.
        p.translate(lastHover_->x - r - src->x, lastHover_->y - r - src->y);
        p.setClipRect(qrect(*src), Qt::IntersectClip);
        paintTileSet(p, *set->second, f);
        p.restore();
    }
}

// Live erase: the picture itself inside the stroke, over the marks.
void ScanCanvas::paintLiveErase(QPainter& p, const SceneFrame& f) {
    if (!(liveShown_ && liveIsErase_ && livePath_)) return;
    if (auto set = tiles_->tileSets.find(tiles_->activeRole); set != tiles_->tileSets.end()) {
        p.save();
        p.setClipPath(*livePath_);
        paintTileSet(p, *set->second, f);
        p.restore();
    }
}

// The lasso's marching ants, the rings of skipped marks and the live stroke.
void ScanCanvas::paintMarkGeometry(QPainter& p, const SceneFrame& f) {
    if (lassoPath_) {
        const QPainterPath path = f.docTr.map(*lassoPath_);
        QPen white(Qt::white, 1), black(Qt::black, 1);
        white.setDashPattern({5, 5});
        black.setDashPattern({5, 5});
        white.setDashOffset(-antsPhase_);
        black.setDashOffset(-antsPhase_ + 5);
        p.strokePath(path, white);
        p.strokePath(path, black);
    }
    if (!skippedRings_.empty()) {
        const double mag = f.mag;
        QPainterPath rings;
        for (const auto& mark : skippedRings_) {
            const Rect e = ringRect(mark, mag, t_.docWidth, t_.docHeight);
            const double c = 4 / std::max(mag, 0.001);
            rings.addRoundedRect(qrect(e), std::min(e.width / 2, c), std::min(e.height / 2, c));
        }
        p.strokePath(f.docTr.map(rings), QPen(kYellow, 2));
    }
    if (liveShown_ && livePath_ && !liveIsErase_) {
        p.save();
        p.setOpacity(liveOpacity_);
        p.fillPath(f.docTr.map(*livePath_), strokeTint_);
        p.restore();
    }
}

// Crop: shade outside, frame, thirds and handles with the Crop tool; the
// workspace colour over the cut-away parts with any other tool.
void ScanCanvas::paintCrop(QPainter& p, const SceneFrame& f) {
    if (!(cropRect_ && cropRect_->width > 0 && cropRect_->height > 0)) return;
    const double mag = f.mag;
    const Sz box = f.st.box();
    const Rect c = *cropRect_;
    const bool full = c.width >= box.width - 0.5 && c.height >= box.height - 0.5;
    const bool editing = tool_ == Tool::crop;
    if (!(editing || !full)) return;
    const double grow = editing ? 0 : 2 / mag;
    QPainterPath shade;
    shade.setFillRule(Qt::OddEvenFill);
    shade.addRect(QRectF(-grow, -grow, box.width + 2 * grow, box.height + 2 * grow));
    shade.addRect(qrect(c));
    p.fillPath(f.straightTr.map(shade), editing ? QColor(0, 0, 0, 140) : f.bg);
    if (editing) {
        QPainterPath lines;
        lines.addRect(qrect(c));
        for (int k = 1; k <= 2; ++k) {
            lines.moveTo(c.x + c.width * k / 3, c.y);
            lines.lineTo(c.x + c.width * k / 3, c.y + c.height);
            lines.moveTo(c.x, c.y + c.height * k / 3);
            lines.lineTo(c.x + c.width, c.y + c.height * k / 3);
        }
        const double h = 10 / mag;
        for (const auto& q : cropCorners(c)) lines.addRect(QRectF(q.x - h / 2, q.y - h / 2, h, h));
        for (const auto& q : cropEdges(c)) lines.addRect(QRectF(q.x - h / 2, q.y - h / 2, h, h));
        p.strokePath(f.straightTr.map(lines), QPen(QColor(255, 255, 255, 230), 1));
    }
}

void ScanCanvas::paintStraightenLine(QPainter& p, const SceneFrame& f) {
    if (!(tool_ == Tool::crop && straightenActive_ && straightenP1_ && straightenP2_)) return;
    const QPointF a = f.straightTr.map(QPointF(straightenP1_->x, straightenP1_->y));
    const QPointF b = f.straightTr.map(QPointF(straightenP2_->x, straightenP2_->y));
    p.setPen(roundPen(kOrange, 1.5));
    p.setBrush(kOrange);
    p.drawLine(a, b);
    p.drawEllipse(a, 4, 4);
    p.drawEllipse(b, 4, 4);
    p.setBrush(Qt::NoBrush);
}

void ScanCanvas::paintNeutralBox(QPainter& p, const SceneFrame& f) {
    if (!(neutralStart_ && neutralNow_)) return;
    QPainterPath box;
    box.addRect(qrect(rectSpanned(*neutralStart_, *neutralNow_)));
    const QPainterPath shown = f.docTr.map(box);
    p.fillPath(shown, QColor(255, 149, 0, 31));
    QPen dash(kOrange, 1.5);
    dash.setDashPattern({4 / 1.5, 3 / 1.5});
    p.strokePath(shown, dash);
}

void ScanCanvas::paintCloneMark(QPainter& p, const SceneFrame& f) {
    if (!cloneSource_) return;
    const QPointF c = f.docTr.map(QPointF(cloneSource_->x, cloneSource_->y));
    QPainterPath mark;
    mark.addEllipse(c, 4.5, 4.5);
    mark.moveTo(c.x() - 9, c.y());
    mark.lineTo(c.x() + 9, c.y());
    mark.moveTo(c.x(), c.y() - 9);
    mark.lineTo(c.x(), c.y() + 9);
    p.strokePath(mark, QPen(kOrange, 1.5));
}

// The brush ring, its dot and the tool's glyph, at the pointer.
void ScanCanvas::paintBrushRing(QPainter& p, const SceneFrame& f) {
    if (!(ringShown_ && lastOverlayPoint_)) return;
    const double mag = f.mag;
    const QPointF c = f.docTr.map(QPointF(lastOverlayPoint_->x, lastOverlayPoint_->y));
    double D = std::round(ringRadius_) + 0.5;
    if (2 * D * mag < 8) D = 8 / (2 * mag);
    const double rr = D * mag;
    QPen halo(QColor(255, 255, 255, 230), 3), ring(QColor(0, 0, 0, 217), 1.5);
    if (tool_ == Tool::smart) {
        halo.setDashPattern({5 / 3.0, 3.5 / 3.0});
        ring.setDashPattern({5 / 1.5, 3.5 / 1.5});
    }
    p.setBrush(Qt::NoBrush);
    p.setPen(halo);
    p.drawEllipse(c, rr, rr);
    p.setPen(ring);
    p.drawEllipse(c, rr, rr);
    p.setPen(QPen(QColor(255, 255, 255, 230), 1));
    p.setBrush(QColor(0, 0, 0, 217));
    p.drawEllipse(c, 2, 2);
    p.setBrush(Qt::NoBrush);
    if (tool_ != Tool::add) {
        const double P = 0.12 * rr;
        const double g = rr + (tool_ == Tool::erase ? 1.55 : 0) + (P <= 2.5 ? 10.45 : std::min(P, 4.0) + 7.95);
        const QPointF at(c.x() + g * std::cos(kPi / 6), c.y() - g * std::sin(kPi / 6) + (tool_ == Tool::erase ? 2 : 0));
        QPainterPath glyph = toolGlyph(tool_);
        glyph.translate(at);
        p.strokePath(glyph, roundPen(QColor(255, 255, 255, 230), 2.9));
        p.strokePath(glyph, roundPen(QColor(0, 0, 0, 217), 1.3));
    }
}

}  // namespace derodedo::canvas
