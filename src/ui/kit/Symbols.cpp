/*
 * Turns a symbol name into an icon or a one-colour pixmap, trying an SVG from the resources first
 * and the desktop theme under a mapped name second. symbolPixmap draws the shape in its own
 * colours, then replaces them with the one asked for. Two function-local caches, parsed renderers
 * by path and finished pixmaps by key, last as long as the process. They have no lock, and QPixmap
 * belongs to the GUI thread anyway, so calls have to stay there.
 */
#include "ui/kit/Symbols.h"

#include "platform/Resources.h"

#include <QFile>
#include <QHash>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>

#include <cmath>
#include <memory>

namespace derodedo::ui {

namespace {

// An empty result means the resources hold no such SVG; both callers take it as the sign to try
// the theme.
QString svgPath(const QString& name) {
    const auto url = resources::url(name.toStdString(), "svg", "icons");
    return url ? QString::fromStdString(url->string()) : QString();
}

// One renderer per drawn symbol, parsed once.
QSvgRenderer* renderer(const QString& path) {
    static QHash<QString, std::shared_ptr<QSvgRenderer>> cache;
    auto it = cache.find(path);
    if (it == cache.end()) {
        auto r = std::make_shared<QSvgRenderer>(path);
        // A file that does not parse is kept as null, so it is not read again and symbolPixmap
        // goes on to the theme.
        it = cache.insert(path, r->isValid() ? r : nullptr);
    }
    return it->get();
}

}  // namespace

QString freedesktopName(const QString& symbol) {
    static const QHash<QString, QString> names{
        {"checkmark", "object-select-symbolic"},
        {"chevron.up.chevron.down", "pan-down-symbolic"},
        {"folder", "folder"},
        {"folder.badge.plus", "folder-new"},
        {"doc", "text-x-generic"},
        {"photo", "image-x-generic"},
        {"trash", "user-trash"},
        {"xmark", "window-close"},
        {"xmark.circle.fill", "edit-clear"},
        {"plus", "list-add"},
        {"minus", "list-remove"},
        {"magnifyingglass", "edit-find"},
        {"gearshape", "preferences-system"},
        {"questionmark.circle", "help-browser"},
        {"info.circle", "dialog-information"},
        {"exclamationmark.triangle", "dialog-warning"},
        {"exclamationmark.triangle.fill", "dialog-warning"},
        {"arrow.uturn.backward", "edit-undo"},
        {"arrow.uturn.forward", "edit-redo"},
        {"arrow.clockwise", "view-refresh"},
        {"arrow.counterclockwise", "object-rotate-left"},
        {"rotate.left", "object-rotate-left"},
        {"rotate.right", "object-rotate-right"},
        {"square.and.arrow.up", "document-export"},
        {"square.and.arrow.down", "document-save"},
        {"play.fill", "media-playback-start"},
        {"stop.fill", "media-playback-stop"},
        {"pause.fill", "media-playback-pause"},
        {"chevron.left", "go-previous"},
        {"chevron.right", "go-next"},
        {"chevron.up", "go-up"},
        {"chevron.down", "go-down"},
        {"eye", "view-visible"},
        {"eye.slash", "view-hidden"},
        {"lock", "changes-prevent"},
        {"envelope", "mail-unread"},
    };
    return names.value(symbol, symbol);
}

QIcon symbolIcon(const QString& name) {
    const QString path = svgPath(name);
    if (!path.isEmpty()) return QIcon(path);
    return QIcon::fromTheme(freedesktopName(name));
}

QPixmap symbolPixmap(const QString& name, const QSizeF& size, const QColor& color, qreal dpr) {
    // Views that repaint or refresh often (the read-outs, the panel's
    // chevrons) ask for the same few symbols again and again: a symbol drawn
    // from its file is kept, keyed by everything that shapes its pixels.
    static QHash<QString, QPixmap> drawn;
    const QString key = name + QLatin1Char('|') + QString::number(size.width()) + QLatin1Char('x') +
                        QString::number(size.height()) + QLatin1Char('|') + QString::number(quint64(color.rgba64()), 16) +
                        QLatin1Char('|') + QString::number(dpr);
    if (auto it = drawn.constFind(key); it != drawn.constEnd()) return *it;
    // Rounded up so that a fraction does not cut the shape: 13 logical pixels at ratio 1.25 are
    // 16.25, which gives 17. The floor of 1 keeps an empty size from making a null image, which
    // cannot be painted on.
    const QSize px(std::max(1, int(std::ceil(size.width() * dpr))), std::max(1, int(std::ceil(size.height() * dpr))));
    QImage image(px, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds undefined pixels. It has to start transparent, because the alpha left
    // after drawing is the mask for the tint.
    image.fill(Qt::transparent);
    const QString path = svgPath(name);
    QSvgRenderer* const fromFile = path.isEmpty() ? nullptr : renderer(path);
    if (QSvgRenderer* r = fromFile) {
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        r->render(&p, QRectF(QPointF(0, 0), QSizeF(px)));
    } else {
        const QIcon icon = QIcon::fromTheme(freedesktopName(name));
        if (icon.isNull()) return {};
        QPainter p(&image);
        icon.paint(&p, QRect(QPoint(0, 0), px));
    }
    {
        // SourceIn keeps the fill only where the image already has alpha, in proportion to it: a
        // half-covered edge pixel gets half the colour's opacity, an empty one stays empty. The
        // painters above end with their blocks, as an image takes one active painter at a time.
        QPainter p(&image);
        p.setCompositionMode(QPainter::CompositionMode_SourceIn);
        p.fillRect(image.rect(), color);
    }
    QPixmap pm = QPixmap::fromImage(std::move(image));
    // Set only after drawing, which works in device pixels; from here a 32-pixel pixmap at ratio 2
    // is laid out as 16.
    pm.setDevicePixelRatio(dpr);
    // Theme icons are looked up each time: the theme may change under us.
    if (fromFile) {
        // Changing sizes or colours would otherwise grow the table without end. Pixmaps already
        // handed out outlive the clearing, since their data is shared.
        if (drawn.size() >= 512) drawn.clear();
        drawn.insert(key, pm);
    }
    return pm;
}

}  // namespace derodedo::ui
