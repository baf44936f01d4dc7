#pragma once
// The pictures the filmstrip and grid cells draw, made once per document and
// per look: the thumbnail cut to its crop (straightened in the filmstrip),
// turned by the display rotation and scaled to the cell's device pixels.
// A cell paints the kept picture until one of those inputs changes, so a
// scroll costs no image work. Keyed by the thumbnail's identity, never
// holding it: a thumbnail the memory budget drops is not kept alive here.
//
// The grid brings dozens of cells on screen at once (a page jump, a jump to
// the open image): it has its pictures made on the worker pool, and its
// cells draw a stand-in until each one lands.

#include "platform/graphics/BitmapContext.h"
#include "platform/graphics/Image.h"

#include <QColor>
#include <QImage>
#include <QSize>

#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

class QPainter;
class QRectF;

namespace derodedo {
class ImageDoc;
}

namespace derodedo::ui {

class CellPictures {
public:
    enum class Kind { strip, grid };
    // Runs a making away from the main thread.
    using Runner = std::function<void(std::function<void()>)>;

    explicit CellPictures(std::size_t capacity = 600);
    ~CellPictures();
    CellPictures(const CellPictures&) = delete;
    CellPictures& operator=(const CellPictures&) = delete;

    // From now on a picture that is not kept is made on the worker pool (or
    // by `runner`), and `landed` runs on the main thread with the document's
    // id once it is kept.
    void makeInBackground(std::function<void(const std::string& docID)> landed, Runner runner = {});

    // The picture of `doc` for `kind` at `devicePixels` (the drawn size on
    // screen times the device pixel ratio), its corners rounded by
    // `cornerPixels` (device pixels, transparent outside); null without a
    // thumbnail. The rounding is baked in so that painting needs no clip.
    // Made in the background: null until it has landed (asked for once).
    // `opaqueInside`, when given, tells whether every pixel but those of the
    // rounded corners' squares (`cornerSquare`) is opaque.
    QImage picture(const ImageDoc& doc, Kind kind, QSize devicePixels, double cornerPixels = 0,
                   bool* opaqueInside = nullptr);
    // Makes at once, on the worker pool and the calling thread, the
    // pictures `picture` would make one after the other for these asks
    // (when it makes them itself), and keeps them: a paint that brings many
    // cells on screen together then finds them ready.
    struct Ask {
        const ImageDoc* doc;
        Kind kind;
        QSize devicePixels;
        double cornerPixels;
    };
    void makeTogether(const std::vector<Ask>& asks);
    // The picture kept for `doc` at another size or rounding but of the same
    // thumbnail, cut and turn: a stand-in (to be drawn scaled) while the new
    // one is made. Null when there is none.
    QImage earlier(const ImageDoc& doc, Kind kind) const;
    // Draws the grid's stand-in straight from the thumbnail: cut and turned
    // into `target`, corners square. False (nothing drawn) when there is no
    // thumbnail or its pixels cannot be drawn as they are. When `ground` is
    // valid and some samples are not opaque, `target` is filled with it first.
    static bool drawThumbnail(QPainter& p, const QRectF& target, const ImageDoc& doc, const QColor& ground = {});

    // The side of the square at each corner that the rounding of
    // `cornerPixels` touches.
    static int cornerSquare(double cornerPixels) { return static_cast<int>(std::ceil(cornerPixels)) + 1; }
    // Whether every pixel of `image` outside its four corner squares is
    // opaque (the whole image when `cornerPixels` is 0).
    static bool opaqueInside(const QImage& image, double cornerPixels);

    // Makes one picture; safe on any thread.
    static QImage make(const gfx::ImageRef& thumb, Kind kind, const std::optional<gfx::Rect>& crop,
                       double straighten, int rotation, QSize devicePixels, double cornerPixels);

    // Forgets the pictures asked for in the background for documents other
    // than `docIDs` (those not yet begun are not made).
    void dropPendingExcept(const std::set<std::string>& docIDs);

    // Keeps at most `capacity` pictures from now on, the least recently
    // drawn going first.
    void setCapacity(std::size_t capacity);

    std::size_t size() const { return entries_.size(); }
    // Pictures asked for in the background and not landed.
    std::size_t pending() const { return pending_.size(); }
    // Pictures made since the cache was built (tests, bench).
    std::uint64_t made() const { return made_; }
    void clear();

private:
    struct Key {
        const gfx::Image* thumb = nullptr;
        std::optional<std::array<double, 4>> crop;
        double straighten = 0;
        int rotation = 0;
        QSize pixels;
        double corner = 0;
        bool operator==(const Key&) const = default;
        bool sameCut(const Key& o) const {
            return thumb == o.thumb && crop == o.crop && straighten == o.straighten && rotation == o.rotation;
        }
    };
    struct Entry {
        Key key;
        std::weak_ptr<const gfx::Image> thumb;
        QImage image;
        bool opaqueInside = false;
        std::list<std::string>::iterator use;
    };
    struct Request {
        Key key;
        std::string docID;
        std::shared_ptr<std::atomic<bool>> wanted;
    };

    static Key keyOf(const ImageDoc& doc, Kind kind, const gfx::Image* thumb);
    static std::string entryID(const ImageDoc& doc, Kind kind);
    void keep(const std::string& id, const Key& key, const gfx::ImageRef& thumb, QImage image, bool opaque);
    void request(const std::string& id, const ImageDoc& doc, Kind kind, const Key& key, const gfx::ImageRef& thumb);
    void land(const std::string& id, const Key& key, const std::weak_ptr<const gfx::Image>& thumb, QImage image,
              bool opaque);
    void trim();

    std::size_t capacity_;
    std::unordered_map<std::string, Entry> entries_;
    std::list<std::string> order_;  // least recently drawn first
    std::uint64_t made_ = 0;

    bool background_ = false;
    Runner runner_;  // the caller's; none: the worker pool through `backlog_`
    // The makings asked for and not begun, taken from the front by jobs on
    // the pool. Shared with those jobs: a cache may go before they end.
    struct Backlog;
    static void take(const std::shared_ptr<Backlog>& backlog);
    std::shared_ptr<Backlog> backlog_;
    std::function<void(const std::string&)> landed_;
    std::unordered_map<std::string, Request> pending_;
    // Landings check it on the main thread: none lands in a gone cache.
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace derodedo::ui
