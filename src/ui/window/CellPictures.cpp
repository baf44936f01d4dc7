#include "ui/window/CellPictures.h"

#include "document/ImageDoc.h"
#include "imaging/PictureGeometry.h"
#include "ui/canvas/ScanCanvas.h"
#include "ui/window/StripRules.h"

#include <QBrush>
#include <QPainter>
#include <QTransform>

namespace derodedo::ui {

namespace {

QImage rounded(const QImage& picture, double corner) {
    QImage out(picture.size(), QImage::Format_ARGB32_Premultiplied);
    out.fill(Qt::transparent);
    QPainter p(&out);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QBrush(picture));
    p.drawRoundedRect(QRectF(out.rect()), corner, corner);
    return out;
}

}  // namespace

void CellPictures::clear() {
    entries_.clear();
    order_.clear();
}

QImage CellPictures::picture(const ImageDoc& doc, Kind kind, QSize devicePixels, double cornerPixels) {
    const gfx::ImageRef thumb = doc.thumbnail.get();
    if (!thumb || devicePixels.isEmpty()) return {};
    Key key;
    key.thumb = thumb.get();
    if (const auto& c = doc.cropRect.get()) key.crop = std::array<double, 4>{c->x, c->y, c->width, c->height};
    key.straighten = kind == Kind::strip ? doc.straighten.get() : 0;
    key.rotation = doc.displayRotation();
    key.pixels = devicePixels;
    key.corner = cornerPixels;

    const std::string id = doc.id + (kind == Kind::strip ? "/s" : "/g");
    auto it = entries_.find(id);
    if (it != entries_.end() && it->second.key == key && it->second.thumb.lock() == thumb) {
        order_.splice(order_.end(), order_, it->second.use);
        return it->second.image;
    }

    // Cut, straighten, turn, then scale once to the size drawn.
    QImage base;
    if (kind == Kind::strip) {
        const gfx::ImageRef finished = PictureGeometry::finishedPicture(thumb, doc.cropRect.get(), key.straighten);
        if (finished) base = canvas::ScanCanvas::toQImage(finished, true);
    } else {
        base = canvas::ScanCanvas::toQImage(thumb, true);
        std::optional<strip::UnitRect> crop;
        if (key.crop) crop = strip::UnitRect{(*key.crop)[0], (*key.crop)[1], (*key.crop)[2], (*key.crop)[3]};
        if (auto r = strip::gridCropPixels(crop, base.width(), base.height()))
            base = base.copy(r->x, r->y, r->width, r->height);
    }
    if (base.isNull()) return {};
    if (key.rotation % 360 != 0) base = base.transformed(QTransform().rotate(key.rotation), Qt::SmoothTransformation);
    QImage scaled = base.size() == devicePixels
                        ? base
                        : base.scaled(devicePixels, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    if (cornerPixels > 0) scaled = rounded(scaled, cornerPixels);
    ++made_;

    if (it == entries_.end()) {
        order_.push_back(id);
        it = entries_.emplace(id, Entry{key, thumb, scaled, std::prev(order_.end())}).first;
    } else {
        it->second.key = key;
        it->second.thumb = thumb;
        it->second.image = scaled;
        order_.splice(order_.end(), order_, it->second.use);
    }
    while (entries_.size() > capacity_ && !order_.empty()) {
        entries_.erase(order_.front());
        order_.pop_front();
    }
    return scaled;
}

}  // namespace derodedo::ui
