#include "ui/window/CellPictures.h"

#include "document/ImageDoc.h"
#include "imaging/PictureGeometry.h"
#include "platform/Dispatch.h"
#include "ui/canvas/ScanCanvas.h"
#include "ui/window/StripRules.h"

#include <QBrush>
#include <QCoreApplication>
#include <QPainter>
#include <QTransform>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <deque>
#include <mutex>
#include <type_traits>
#include <vector>

namespace derodedo::ui {

namespace {

// The whole picture through an antialiased rounded fill: for pictures too
// small for the corners to be rounded one by one.
QImage roundedWhole(const QImage& picture, double corner) {
    QImage out(picture.size(), QImage::Format_ARGB32_Premultiplied);
    out.fill(Qt::transparent);
    QPainter p(&out);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QBrush(picture));
    p.drawRoundedRect(QRectF(out.rect()), corner, corner);
    return out;
}

// Where the corner squares of side n of a w × h picture start: top left,
// top right, bottom left, bottom right.
std::array<QPoint, 4> cornerSquares(int w, int h, int n) {
    return {QPoint(0, 0), QPoint(w - n, 0), QPoint(0, h - n), QPoint(w - n, h - n)};
}

// The coverage of the antialiased rounded outline of a w × h picture over
// each of its corner squares of side n, in their order. A grid page makes
// dozens of pictures of one size: each would draw the same four masks again,
// with a painter each, allocating on the heap that every thread (the
// painting one too) shares.
std::array<QImage, 4> cornerMasks(int w, int h, double corner, int n) {
    struct Key {
        int w, h;
        double corner;
        bool operator==(const Key&) const = default;
    };
    static std::mutex lock;
    static std::vector<std::pair<Key, std::array<QImage, 4>>> kept;
    const Key key{w, h, corner};
    {
        std::lock_guard hold(lock);
        for (const auto& [k, masks] : kept)
            if (k == key) return masks;
    }
    std::array<QImage, 4> masks;
    const std::array<QPoint, 4> corners = cornerSquares(w, h, n);
    for (std::size_t i = 0; i < corners.size(); ++i) {
        QImage mask(n, n, QImage::Format_Alpha8);
        mask.fill(0);
        {
            QPainter p(&mask);
            p.setRenderHint(QPainter::Antialiasing);
            p.setPen(Qt::NoPen);
            p.setBrush(Qt::black);
            p.translate(-corners[i].x(), -corners[i].y());
            p.drawRoundedRect(QRectF(0, 0, w, h), corner, corner);
        }
        masks[i] = std::move(mask);
    }
    std::lock_guard hold(lock);
    // A handful of sizes are on screen at once; older ones are dropped.
    if (kept.size() >= 32) kept.erase(kept.begin());
    kept.emplace_back(key, masks);
    return masks;
}

// Rounds the corners in place: each corner's pixels are weighed by the
// coverage of the same antialiased rounded outline, drawn only over that
// corner; the rest of the picture is inside the outline and stays as it is.
void roundCorners(QImage& image, double corner) {
    if (image.format() != QImage::Format_ARGB32_Premultiplied)
        image = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const int w = image.width(), h = image.height();
    const int n = CellPictures::cornerSquare(corner);
    if (2 * n > w || 2 * n > h) {
        image = roundedWhole(image, corner);
        return;
    }
    const std::array<QImage, 4> masks = cornerMasks(w, h, corner, n);
    const std::array<QPoint, 4> corners = cornerSquares(w, h, n);
    for (std::size_t i = 0; i < corners.size(); ++i) {
        const QPoint at = corners[i];
        const QImage& mask = masks[i];
        for (int y = 0; y < n; ++y) {
            const uchar* cover = mask.constScanLine(y);
            auto* row = reinterpret_cast<quint32*>(image.scanLine(at.y() + y)) + at.x();
            for (int x = 0; x < n; ++x) {
                const quint32 a = cover[x];
                if (a == 255) continue;
                // Each premultiplied channel times a / 255, as the raster
                // engine weighs coverage.
                quint32 rb = (row[x] & 0xff00ff) * a;
                rb = (rb + ((rb >> 8) & 0xff00ff) + 0x800080) >> 8;
                quint32 ag = ((row[x] >> 8) & 0xff00ff) * a;
                ag = ag + ((ag >> 8) & 0xff00ff) + 0x800080;
                row[x] = (rb & 0xff00ff) | (ag & 0xff00ff00);
            }
        }
    }
}

int quarterTurns(int rotation) { return ((rotation % 360) + 360) % 360; }

}  // namespace

// A page jump asks for dozens of pictures in one pass of the main thread. Each
// handed to the pool on its own would wake a worker from there, and a wake
// costs the main thread more than the asking itself: the main thread wakes
// one taker at most, and each taker wakes the next while work is left.
struct CellPictures::Backlog {
    std::mutex lock;
    std::deque<std::function<void()>> jobs;
    std::size_t takers = 0;
};

void CellPictures::take(const std::shared_ptr<Backlog>& backlog) {
    for (;;) {
        std::function<void()> job;
        bool another = false;
        {
            std::lock_guard hold(backlog->lock);
            if (backlog->jobs.empty()) {
                --backlog->takers;
                return;
            }
            job = std::move(backlog->jobs.front());
            backlog->jobs.pop_front();
            if (!backlog->jobs.empty() && backlog->takers < dispatch::workerCount()) {
                ++backlog->takers;
                another = true;
            }
        }
        if (another) dispatch::async(dispatch::Priority::userInitiated, [backlog] { take(backlog); });
        job();
    }
}

CellPictures::CellPictures(std::size_t capacity) : capacity_(capacity) {}

CellPictures::~CellPictures() {
    for (auto& [id, r] : pending_) r.wanted->store(false);
}

void CellPictures::makeInBackground(std::function<void(const std::string& docID)> landed, Runner runner) {
    background_ = true;
    landed_ = std::move(landed);
    runner_ = std::move(runner);
    if (!runner_) backlog_ = std::make_shared<Backlog>();
}

void CellPictures::clear() {
    entries_.clear();
    order_.clear();
    for (auto& [id, r] : pending_) r.wanted->store(false);
    pending_.clear();
}

CellPictures::Key CellPictures::keyOf(const ImageDoc& doc, Kind kind, const gfx::Image* thumb) {
    Key key;
    key.thumb = thumb;
    if (const auto& c = doc.cropRect.get()) key.crop = std::array<double, 4>{c->x, c->y, c->width, c->height};
    key.straighten = kind == Kind::strip ? doc.straighten.get() : 0;
    key.rotation = doc.displayRotation();
    return key;
}

std::string CellPictures::entryID(const ImageDoc& doc, Kind kind) { return doc.id + (kind == Kind::strip ? "/s" : "/g"); }

QImage CellPictures::picture(const ImageDoc& doc, Kind kind, QSize devicePixels, double cornerPixels,
                             bool* opaqueInside) {
    if (opaqueInside) *opaqueInside = false;
    const gfx::ImageRef thumb = doc.thumbnail.get();
    if (!thumb || devicePixels.isEmpty()) return {};
    Key key = keyOf(doc, kind, thumb.get());
    key.pixels = devicePixels;
    key.corner = cornerPixels;

    const std::string id = entryID(doc, kind);
    auto it = entries_.find(id);
    if (it != entries_.end() && it->second.key == key && it->second.thumb.lock() == thumb) {
        order_.splice(order_.end(), order_, it->second.use);
        if (opaqueInside) *opaqueInside = it->second.opaqueInside;
        return it->second.image;
    }
    if (background_) {
        request(id, doc, kind, key, thumb);
        return {};
    }
    QImage made = make(thumb, kind, doc.cropRect.get(), key.straighten, key.rotation, devicePixels, cornerPixels);
    if (made.isNull()) return {};
    ++made_;
    const bool opaque = CellPictures::opaqueInside(made, cornerPixels);
    keep(id, key, thumb, made, opaque);
    if (opaqueInside) *opaqueInside = opaque;
    return made;
}

void CellPictures::makeTogether(const std::vector<Ask>& asks) {
    if (background_) return;
    struct Job {
        std::string id;
        Key key;
        gfx::ImageRef thumb;
        std::optional<gfx::Rect> crop;
        Kind kind;
        QImage made;
        bool opaque = false;
    };
    std::vector<Job> jobs;
    for (const Ask& a : asks) {
        gfx::ImageRef thumb = a.doc->thumbnail.get();
        if (!thumb || a.devicePixels.isEmpty()) continue;
        Key key = keyOf(*a.doc, a.kind, thumb.get());
        key.pixels = a.devicePixels;
        key.corner = a.cornerPixels;
        std::string id = entryID(*a.doc, a.kind);
        const auto it = entries_.find(id);
        if (it != entries_.end() && it->second.key == key && it->second.thumb.lock() == thumb) continue;
        if (std::any_of(jobs.begin(), jobs.end(), [&](const Job& j) { return j.id == id; })) continue;
        jobs.push_back(Job{std::move(id), key, std::move(thumb), a.doc->cropRect.get(), a.kind, {}});
    }
    // One alone is made where `picture` would have made it.
    if (jobs.size() < 2) return;
    dispatch::concurrentPerform(jobs.size(), [&jobs](std::size_t i) {
        Job& j = jobs[i];
        j.made = make(j.thumb, j.kind, j.crop, j.key.straighten, j.key.rotation, j.key.pixels, j.key.corner);
        j.opaque = opaqueInside(j.made, j.key.corner);
    });
    for (Job& j : jobs) {
        if (j.made.isNull()) continue;
        ++made_;
        keep(j.id, j.key, j.thumb, std::move(j.made), j.opaque);
    }
}

QImage CellPictures::earlier(const ImageDoc& doc, Kind kind) const {
    const gfx::ImageRef thumb = doc.thumbnail.get();
    if (!thumb) return {};
    const auto it = entries_.find(entryID(doc, kind));
    if (it == entries_.end() || it->second.thumb.lock() != thumb) return {};
    return it->second.key.sameCut(keyOf(doc, kind, thumb.get())) ? it->second.image : QImage();
}

void CellPictures::keep(const std::string& id, const Key& key, const gfx::ImageRef& thumb, QImage image,
                        bool opaque) {
    auto it = entries_.find(id);
    if (it == entries_.end()) {
        order_.push_back(id);
        entries_.emplace(id, Entry{key, thumb, std::move(image), opaque, std::prev(order_.end())});
    } else {
        it->second.key = key;
        it->second.thumb = thumb;
        it->second.image = std::move(image);
        it->second.opaqueInside = opaque;
        order_.splice(order_.end(), order_, it->second.use);
    }
    trim();
}

void CellPictures::setCapacity(std::size_t capacity) {
    capacity_ = capacity;
    trim();
}

void CellPictures::trim() {
    while (entries_.size() > capacity_ && !order_.empty()) {
        entries_.erase(order_.front());
        order_.pop_front();
    }
}

void CellPictures::request(const std::string& id, const ImageDoc& doc, Kind kind, const Key& key,
                           const gfx::ImageRef& thumb) {
    auto p = pending_.find(id);
    if (p != pending_.end()) {
        if (p->second.key == key) return;
        p->second.wanted->store(false);
        pending_.erase(p);
    }
    auto wanted = std::make_shared<std::atomic<bool>>(true);
    pending_.emplace(id, Request{key, doc.id, wanted});
    if (!QCoreApplication::instance()) return;
    std::weak_ptr<int> alive = alive_;
    auto job = [this, alive, id, key, kind, thumb, crop = doc.cropRect.get(), wanted] {
        if (!wanted->load()) return;
        QImage image = make(thumb, kind, crop, key.straighten, key.rotation, key.pixels, key.corner);
        const bool opaque = opaqueInside(image, key.corner);
        std::weak_ptr<const gfx::Image> weakThumb = thumb;
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [this, alive, id, key, weakThumb, image = std::move(image), opaque]() mutable {
                if (!alive.expired()) land(id, key, weakThumb, std::move(image), opaque);
            },
            Qt::QueuedConnection);
    };
    if (runner_) {
        runner_(std::move(job));
        return;
    }
    bool start = false;
    {
        std::lock_guard hold(backlog_->lock);
        backlog_->jobs.push_back(std::move(job));
        if (backlog_->takers == 0) {
            backlog_->takers = 1;
            start = true;
        }
    }
    if (start) dispatch::async(dispatch::Priority::userInitiated, [backlog = backlog_] { take(backlog); });
}

void CellPictures::land(const std::string& id, const Key& key, const std::weak_ptr<const gfx::Image>& thumb,
                        QImage image, bool opaque) {
    auto p = pending_.find(id);
    if (p == pending_.end() || !(p->second.key == key)) return;  // asked again since, or no longer wanted
    const std::string docID = p->second.docID;
    pending_.erase(p);
    const gfx::ImageRef still = thumb.lock();
    if (!still) return;
    // A picture that could not be made is kept too (null): the cell draws
    // its stand-in instead of asking again at every paint.
    if (!image.isNull()) ++made_;
    keep(id, key, still, std::move(image), opaque);
    if (landed_) landed_(docID);
}

void CellPictures::dropPendingExcept(const std::set<std::string>& docIDs) {
    for (auto p = pending_.begin(); p != pending_.end();) {
        if (docIDs.contains(p->second.docID)) {
            ++p;
            continue;
        }
        p->second.wanted->store(false);
        p = pending_.erase(p);
    }
}

bool CellPictures::opaqueInside(const QImage& image, double cornerPixels) {
    if (image.isNull()) return false;
    if (!image.hasAlphaChannel()) return true;
    if (image.format() != QImage::Format_ARGB32_Premultiplied) return false;
    const int w = image.width(), h = image.height();
    const int n = cornerPixels > 0 ? cornerSquare(cornerPixels) : 0;
    if (2 * n >= w || 2 * n >= h) return false;
    for (int y = 0; y < h; ++y) {
        const auto* row = reinterpret_cast<const quint32*>(image.constScanLine(y));
        const int from = y < n || y >= h - n ? n : 0;
        const int to = w - from;
        // Four lanes and-ed apart: the loop then runs at the memory's pace.
        quint32 a0 = 0xff000000u, a1 = a0, a2 = a0, a3 = a0;
        int x = from;
        for (; x + 4 <= to; x += 4) {
            a0 &= row[x];
            a1 &= row[x + 1];
            a2 &= row[x + 2];
            a3 &= row[x + 3];
        }
        for (; x < to; ++x) a0 &= row[x];
        if (((a0 & a1 & a2 & a3) & 0xff000000u) != 0xff000000u) return false;
    }
    return true;
}

QImage CellPictures::make(const gfx::ImageRef& thumb, Kind kind, const std::optional<gfx::Rect>& crop,
                          double straighten, int rotation, QSize devicePixels, double cornerPixels) {
    if (!thumb || devicePixels.isEmpty()) return {};
    QImage whole, base;
    bool inPlace = false;  // `base` reads `whole`'s rows
    if (kind == Kind::strip) {
        const gfx::ImageRef finished = PictureGeometry::finishedPicture(thumb, crop, straighten);
        if (finished) base = canvas::ScanCanvas::toQImage(finished, true);
    } else {
        whole = canvas::ScanCanvas::toQImage(thumb, true);
        base = whole;
        std::optional<strip::UnitRect> cut;
        if (crop) cut = strip::UnitRect{crop->x, crop->y, crop->width, crop->height};
        if (auto r = strip::gridCropPixels(cut, whole.width(), whole.height()); r && !whole.isNull()) {
            // The crop seen in place, not copied: the scaling reads it once.
            base = QImage(whole.constScanLine(r->y) + static_cast<qsizetype>(r->x) * 4, r->width, r->height,
                          whole.bytesPerLine(), whole.format());
            inPlace = true;
        }
    }
    if (base.isNull()) return {};

    const int turn = quarterTurns(rotation);
    const bool quarter = turn == 90 || turn == 270;
    auto scaled = [](const QImage& image, QSize to) {
        return image.size() == to ? image : image.scaled(to, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    };
    QImage out;
    if (turn == 0) {
        out = scaled(base, devicePixels);
    } else if (turn % 90 != 0) {
        out = scaled(base.transformed(QTransform().rotate(turn), Qt::SmoothTransformation), devicePixels);
    } else {
        // A quarter turn moves pixels without resampling them: it is done
        // on the smaller of the picture before and after scaling.
        const QTransform t = QTransform().rotate(turn);
        const QSize unturned = quarter ? devicePixels.transposed() : devicePixels;
        if (qint64(unturned.width()) * unturned.height() <= qint64(base.width()) * base.height())
            out = scaled(base, unturned).transformed(t, Qt::FastTransformation);
        else
            out = scaled(base.transformed(t, Qt::FastTransformation), devicePixels);
    }
    if (inPlace && out.constBits() == base.constBits()) out = out.copy();  // nothing made it anew
    if (cornerPixels > 0 && !out.isNull()) roundCorners(out, cornerPixels);
    return out;
}

bool CellPictures::drawThumbnail(QPainter& p, const QRectF& target, const ImageDoc& doc, const QColor& ground) {
    const gfx::ImageRef thumb = doc.thumbnail.get();
    if (!thumb) return false;
    const QImage view = canvas::ScanCanvas::wrapping(*thumb);
    if (view.isNull()) return false;
    QRectF source(view.rect());
    std::optional<strip::UnitRect> cut;
    if (const auto& c = doc.cropRect.get()) cut = strip::UnitRect{c->x, c->y, c->width, c->height};
    if (auto r = strip::gridCropPixels(cut, view.width(), view.height())) source = QRectF(r->x, r->y, r->width, r->height);
    const int turn = quarterTurns(doc.displayRotation());
    // A quarter turn is folded into the sampling; any other is left to the draw.
    const int folded = turn % 90 == 0 ? turn : 0;
    const bool across = folded == 90 || folded == 270;
    // Sampled by hand, nearest pixel, already turned and into the raster
    // engine's own layout, then widened to the drawn size in device pixels:
    // the draw is a plain copy of rows (Qt would convert the whole thumbnail
    // on its thread pool at every draw, and a scaled or turned draw goes
    // through its far slower transformed paths). A stand-in for a frame or
    // two: one sample a point is enough, each covers the device pixels of
    // its point on a denser screen.
    const QRect area = source.toAlignedRect() & view.rect();
    if (area.isEmpty()) return false;
    const qreal dpr = p.device()->devicePixelRatioF();
    const QPointF at(std::round(target.x() * dpr) / dpr, std::round(target.y() * dpr) / dpr);
    const int w = std::max(1, static_cast<int>(std::lround(target.width() * dpr)));
    const int h = std::max(1, static_cast<int>(std::lround(target.height() * dpr)));
    // Device pixels a sample covers across and down; the samples drawn, and
    // their grid before the turn.
    const int k = std::max(1, static_cast<int>(std::floor(dpr)));
    const int sw = (w + k - 1) / k, sh = (h + k - 1) / k;
    const int uw = across ? sh : sw, uh = across ? sw : sh;
    // Into buffers kept for the thread: a page jump draws dozens of
    // stand-ins one after the other, each would allocate and fault in its own.
    thread_local std::vector<quint32> samples;
    thread_local std::vector<qsizetype> columns, rows, along;
    samples.resize(static_cast<std::size_t>(w) * static_cast<std::size_t>(h));
    columns.resize(static_cast<std::size_t>(uw));
    rows.resize(static_cast<std::size_t>(uh));
    along.resize(static_cast<std::size_t>(sw));
    QImage own(reinterpret_cast<uchar*>(samples.data()), w, h, static_cast<qsizetype>(w) * 4,
               QImage::Format_ARGB32_Premultiplied);
    if (own.isNull()) return false;
    for (int u = 0; u < uw; ++u)
        columns[static_cast<std::size_t>(u)] =
            static_cast<qsizetype>(area.x() + std::min(area.width() - 1, static_cast<int>((u + 0.5) * area.width() / uw))) * 4;
    for (int v = 0; v < uh; ++v)
        rows[static_cast<std::size_t>(v)] =
            static_cast<qsizetype>(area.y() + std::min(area.height() - 1, static_cast<int>((v + 0.5) * area.height() / uh))) *
            view.bytesPerLine();
    // Each row of samples reads one row (or, turned a quarter, one column)
    // of the thumbnail: its fixed offset, and the offset along it per sample.
    auto offset = [](const std::vector<qsizetype>& v, int i) { return v[static_cast<std::size_t>(i)]; };
    for (int x = 0; x < sw; ++x)
        along[static_cast<std::size_t>(x)] = folded == 0     ? offset(columns, x)
                                             : folded == 90  ? offset(rows, uh - 1 - x)
                                             : folded == 180 ? offset(columns, uw - 1 - x)
                                                             : offset(rows, x);
    auto fixed = [&](int y) {
        return folded == 0     ? offset(rows, y)
               : folded == 90  ? offset(columns, y)
               : folded == 180 ? offset(rows, uh - 1 - y)
                               : offset(columns, uw - 1 - y);
    };
    // Little-endian words already are the raster engine's layout; padding
    // (xRGB, RGBX) is not alpha and is made opaque.
    const bool words = view.format() == QImage::Format_ARGB32_Premultiplied || view.format() == QImage::Format_RGB32;
    const quint32 opaque =
        view.format() == QImage::Format_RGBX8888 || view.format() == QImage::Format_RGB32 ? 0xff000000u : 0u;
    quint32 alphas = 0xff000000u;  // every sample's alpha, and-ed
    const qsizetype* by = along.data();
    // One row of samples, each widened to `k` device pixels (`K`, when not
    // 0, is `k` known ahead). What it reads is held in locals: the stores
    // into the row could otherwise alias them, and each would be read again
    // after every pixel.
    auto sampleRow = [&]<int K>(auto words, std::integral_constant<int, K>, const uchar* from, quint32* to) {
        const int n = sw, width = w, step = K > 0 ? K : k;
        const quint32 pad = opaque;
        const qsizetype* at = by;
        quint32 all = 0xff000000u;
        auto read = [&](int s) {
            quint32 v;
            std::memcpy(&v, from + at[s], 4);
            if constexpr (decltype(words)::value) {
                v |= pad;
            } else {
                // R G B A in memory to A R G B in a little-endian word: red
                // and blue trade places.
                static_assert(Q_BYTE_ORDER == Q_LITTLE_ENDIAN);
                v = pad | (v & 0xff00ff00u) | ((v & 0xffu) << 16) | ((v >> 16) & 0xffu);
            }
            all &= v;
            return v;
        };
        if constexpr (K == 1) {
            for (int s = 0; s < n; ++s) to[s] = read(s);
        } else if constexpr (K == 2) {
            // Whole pairs, then the odd pixel at the end.
            const int pairs = width / 2;
            for (int s = 0; s < pairs; ++s) {
                const quint32 v = read(s);
                to[2 * s] = v;
                to[2 * s + 1] = v;
            }
            if (pairs < n) to[2 * pairs] = read(pairs);
        } else {
            for (int s = 0, x = 0; s < n; ++s) {
                const quint32 v = read(s);
                for (const int end = std::min(width, x + step); x < end; ++x) to[x] = v;
            }
        }
        alphas &= all;
    };
    // Unturned or turned half way, a row of samples reads one stretch of a
    // thumbnail row: the next one is asked for while this one is read, as
    // the thumbnails of a new page come cold from memory and the rows skipped
    // between samples stop the processor's own fetching ahead.
    const bool alongRows = folded == 0 || folded == 180;
    const qsizetype stretchFrom = static_cast<qsizetype>(area.x()) * 4;
    const qsizetype stretchTo = static_cast<qsizetype>(area.x() + area.width()) * 4;
    for (int y = 0; y < h; ++y) {
        auto* to = reinterpret_cast<quint32*>(own.scanLine(y));
        if (y % k != 0) {
            std::memcpy(to, own.constScanLine(y - 1), static_cast<std::size_t>(w) * 4);
            continue;
        }
        if (alongRows && y / k + 1 < sh) {
            const uchar* next = view.constBits() + fixed(y / k + 1);
            for (qsizetype at = stretchFrom; at < stretchTo; at += 64) __builtin_prefetch(next + at);
            __builtin_prefetch(next + stretchTo - 1);
        }
        const uchar* from = view.constBits() + fixed(y / k);
        auto widened = [&](auto layout) {
            if (k == 1) sampleRow(layout, std::integral_constant<int, 1>{}, from, to);
            else if (k == 2) sampleRow(layout, std::integral_constant<int, 2>{}, from, to);
            else sampleRow(layout, std::integral_constant<int, 0>{}, from, to);
        };
        if (words) widened(std::true_type{});
        else widened(std::false_type{});
    }
    // Opaque samples are the same words in the opaque layout, which the
    // raster engine copies instead of blending each pixel.
    const bool allOpaque = (alphas & 0xff000000u) == 0xff000000u;
    if (allOpaque) own.reinterpretAsFormat(QImage::Format_RGB32);
    // In device pixels, as the cells' pictures are drawn.
    p.save();
    p.setRenderHint(QPainter::SmoothPixmapTransform, false);
    p.translate(at);
    p.scale(1 / dpr, 1 / dpr);
    if (!allOpaque && ground.isValid()) p.fillRect(QRect(0, 0, w, h), ground);
    if (folded != turn) {
        p.translate(w / 2.0, h / 2.0);
        p.rotate(turn);
        p.translate(-w / 2.0, -h / 2.0);
    }
    p.drawImage(QPoint(0, 0), own);
    p.restore();
    return true;
}

}  // namespace derodedo::ui
