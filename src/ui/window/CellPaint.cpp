#include "ui/window/CellPaint.h"

#include "ui/kit/Symbols.h"
#include "ui/theme/TextStyles.h"

#include <QFontMetricsF>
#include <QHash>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QTextLayout>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <unordered_map>

namespace derodedo::ui::cellpaint {

QColor blue() { return QColor(0, 122, 255); }
QColor orange() { return QColor(255, 149, 0); }
QColor red() { return QColor(255, 59, 48); }
QColor green() { return QColor(52, 199, 89); }
QColor yellow() { return QColor(255, 204, 0); }
QColor teal() { return QColor(48, 176, 199); }
QColor purple() { return QColor(175, 82, 222); }

namespace {

// Symbols are drawn from their vector source once per size, colour and scale.
const QPixmap& symbol(const QString& name, double size, const QColor& color, qreal dpr) {
    static QHash<QString, QPixmap> cache;
    const QString key = name + '|' + QString::number(size) + '|' + color.name(QColor::HexArgb) + '|' +
                        QString::number(dpr);
    auto it = cache.find(key);
    if (it == cache.end()) it = cache.insert(key, symbolPixmap(name, QSizeF(size, size), color, dpr));
    return *it;
}

}  // namespace

void drawBadges(QPainter& p, const QRectF& picture, const std::vector<Badge>& badges, double symbolSize,
                double inset, double gap) {
    if (badges.empty()) return;
    const double d = symbolSize + 6;
    double x = picture.right() - inset - d * badges.size() - gap * (badges.size() - 1);
    const double y = picture.bottom() - inset - d;
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    for (const auto& b : badges) {
        const QRectF circle(x, y, d, d);
        p.setPen(Qt::NoPen);
        p.setBrush(b.color);
        p.drawEllipse(circle);
        const QPixmap& pm = symbol(b.symbol, symbolSize, Qt::white, p.device()->devicePixelRatioF());
        if (!pm.isNull()) p.drawPixmap(QRectF(x + 3, y + 3, symbolSize, symbolSize), pm, pm.rect());
        x += d + gap;
    }
    p.restore();
}

void drawRing(QPainter& p, const QRectF& picture, bool active, bool selected, const QColor& accent) {
    if (!active && !selected) return;
    QColor c = active ? accent : QColor(255, 255, 255, 178);
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(c, 2));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(picture, cornerRadius, cornerRadius);
    p.restore();
}

Badge unreadableBadge() { return {"exclamationmark.triangle.fill", red()}; }

void drawPlaceholder(QPainter& p, const QRectF& picture, bool failed, const QColor& text, const QColor& dim,
                     const std::string& note) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    QColor fill = text;
    fill.setAlphaF(0.1);
    QPainterPath clip;
    clip.addRoundedRect(picture, cornerRadius, cornerRadius);
    p.fillPath(clip, fill);
    const QPointF c = picture.center();
    if (failed) {
        const double s = std::min(18.0, std::min(picture.width(), picture.height()) * 0.5);
        const QPixmap& pm = symbol("questionmark.folder", s, dim, p.device()->devicePixelRatioF());
        if (!pm.isNull()) p.drawPixmap(QRectF(c.x() - s / 2, c.y() - s / 2, s, s), pm, pm.rect());
        if (!note.empty() && picture.height() >= 3 * s) {
            QFont f = p.font();
            f.setPointSizeF(9);
            p.setFont(f);
            p.setPen(dim);
            p.drawText(QRectF(picture.left(), c.y() + s / 2 + 2, picture.width(), s), Qt::AlignHCenter | Qt::AlignTop,
                       QString::fromStdString(note));
        }
    } else {
        // A small spinner: a three-quarter arc.
        const double r = 7;
        QColor arc = dim;
        p.setPen(QPen(arc, 2, Qt::SolidLine, Qt::RoundCap));
        p.setBrush(Qt::NoBrush);
        p.drawArc(QRectF(c.x() - r, c.y() - r, 2 * r, 2 * r), 90 * 16, 270 * 16);
    }
    p.restore();
}

void drawPicture(QPainter& p, const QRectF& picture, const QImage& image) {
    const qreal dpr = p.device()->devicePixelRatioF();
    const QPointF at(std::round(picture.x() * dpr) / dpr, std::round(picture.y() * dpr) / dpr);
    if (dpr == 1) {
        p.drawImage(at, image);
        return;
    }
    // Drawn in device pixels and without smooth sampling (each pixel lands
    // on one device pixel, so there is nothing to smooth): the raster engine
    // then copies the rows, where the screen's scale in the painter's matrix
    // sends the picture through its filtered scaling path, which also hands
    // larger pictures to its thread pool.
    p.save();
    p.setRenderHint(QPainter::SmoothPixmapTransform, false);
    p.translate(at);
    p.scale(1 / dpr, 1 / dpr);
    p.drawImage(QPointF(0, 0), image);
    p.restore();
}

void drawPictureOnGround(QPainter& p, const QRectF& picture, const QImage& image, int clearCorners,
                         const QColor& ground) {
    const qreal dpr = p.device()->devicePixelRatioF();
    const QPointF at(std::round(picture.x() * dpr) / dpr, std::round(picture.y() * dpr) / dpr);
    const int w = image.width(), h = image.height();
    const int n = clearCorners;
    // In device pixels, as drawPicture draws.
    p.save();
    p.translate(at);
    if (dpr != 1) {
        p.setRenderHint(QPainter::SmoothPixmapTransform, false);
        p.scale(1 / dpr, 1 / dpr);
    }
    if (!image.hasAlphaChannel()) {
        p.drawImage(QPoint(0, 0), image);
        p.restore();
        return;
    }
    // Drawn in parts only where each pixel lands on one device pixel: a
    // scaled draw (a rendering to an image of another ratio) would filter
    // each part apart and show their seams.
    if (n < 0 || 2 * n >= w || 2 * n >= h || image.format() != QImage::Format_ARGB32_Premultiplied ||
        p.deviceTransform().type() > QTransform::TxTranslate) {
        p.fillRect(QRect(0, 0, w, h), ground);
        p.drawImage(QPoint(0, 0), image);
        p.restore();
        return;
    }
    if (n > 0) {
        for (const QPoint c : {QPoint(0, 0), QPoint(w - n, 0), QPoint(0, h - n), QPoint(w - n, h - n)})
            p.fillRect(QRect(c, QSize(n, n)), ground);
        p.drawImage(QPoint(0, 0), image, QRect(0, 0, w, n));
        p.drawImage(QPoint(0, h - n), image, QRect(0, h - n, w, n));
    }
    // The rows between are opaque: the same words read as opaque pixels
    // are copied, where the alpha layout would be blended pixel by pixel.
    const QImage middle(image.constScanLine(n), w, h - 2 * n, image.bytesPerLine(), QImage::Format_RGB32);
    p.drawImage(QPoint(0, n), middle);
    p.restore();
}

double captionHeight() {
    // Every cell asks several times a paint; the metrics change only with the font.
    static QFont font;
    static double height = -1;
    const QFont now = textFont(TextStyle::caption2);
    if (height < 0 || now != font) {
        font = now;
        height = QFontMetricsF(font).height();
    }
    return height;
}

void drawCaption(QPainter& p, const QRectF& box, const std::string& name, const QColor& color) {
    // A scroll paints the same names at the same widths again and again:
    // each is cut to its width and shaped once per font, and drawn as the
    // painter draws a line of text in a box (centred by its advance).
    struct Key {
        double width;
        std::string name;
        bool operator==(const Key&) const = default;
    };
    struct KeyHash {
        std::size_t operator()(const Key& k) const {
            return std::hash<std::string>{}(k.name) ^ (std::hash<double>{}(k.width) * 31);
        }
    };
    static QFont font;
    static std::unordered_map<Key, std::unique_ptr<QTextLayout>, KeyHash> laid;
    const QFont f = textFont(TextStyle::caption2);
    if (f != font || laid.size() > 4096) {
        font = f;
        laid.clear();
    }
    p.save();
    p.setFont(f);
    auto it = laid.find(Key{box.width(), name});
    if (it == laid.end()) {
        auto layout = std::make_unique<QTextLayout>(
            QFontMetricsF(f).elidedText(QString::fromStdString(name), Qt::ElideMiddle, box.width()), p.font());
        QTextOption option;
        option.setTextDirection(p.layoutDirection());
        layout->setTextOption(option);
        layout->setCacheEnabled(true);
        layout->beginLayout();
        for (QTextLine line = layout->createLine(); line.isValid(); line = layout->createLine())
            line.setLineWidth(0x01000000);
        layout->endLayout();
        it = laid.emplace(Key{box.width(), name}, std::move(layout)).first;
    }
    p.setPen(color);
    if (const QTextLine line = it->second->lineAt(0); line.isValid())
        line.draw(&p, QPointF(box.x() + (box.width() - line.horizontalAdvance()) / 2, box.y()));
    p.restore();
}

}  // namespace derodedo::ui::cellpaint
