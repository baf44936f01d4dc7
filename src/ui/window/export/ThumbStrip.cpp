/*
 * Keeps a row of tiles in step with a file list and fills them as decodes finish. setFiles
 * rebuilds the tiles, then starts a chain in which loadFrom sends one decode to a worker and its
 * result, posted back to the application's thread, starts the next. The cache, tiles and
 * generation counter are touched only on that thread; a raised counter makes results of an earlier
 * chain worthless.
 */
#include "ui/window/export/ThumbStrip.h"

#include "app/workflows/export/ExportSheetModel.h"
#include "platform/Dispatch.h"
#include "ui/canvas/ScanCanvas.h"
#include "ui/kit/Tip.h"
#include "ui/theme/TextStyles.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>

#include <algorithm>

namespace derodedo::ui {

namespace fs = std::filesystem;

// Until an image is set it paints just the faint rounded ground, which also stays as the look of a
// file that gave no image.
class ThumbStrip::Tile final : public QWidget {
public:
    explicit Tile(QWidget* parent) : QWidget(parent) { setFixedSize(tileSide, tileSide); }
    QImage image;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()), 3, 3);
        QColor fill = dimText(this);
        fill.setAlphaF(0.15);
        p.fillPath(path, fill);
        if (image.isNull()) return;
        // Fitted inside the square, its shape kept.
        QSizeF s = QSizeF(image.size()).scaled(QSizeF(size()), Qt::KeepAspectRatio);
        // Centres the fitted image: 300 by 200 in a 34 square becomes about 34 by 22.7, with some
        // 5.7 left above and below.
        const QRectF to((width() - s.width()) / 2, (height() - s.height()) / 2, s.width(), s.height());
        p.drawImage(to, image);
    }
};

ThumbStrip::ThumbStrip(QWidget* parent) : QWidget(parent) {
    auto* h = new QHBoxLayout(this);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(spacing);
    overflow_ = new QLabel(this);
    setTextStyle(overflow_, TextStyle::caption, TextTone::dim);
    overflow_->hide();
}

ThumbStrip::~ThumbStrip() { ++generation_; }

QWidget* ThumbStrip::tile(std::size_t i) const { return i < tiles_.size() ? tiles_[i] : nullptr; }

void ThumbStrip::setFiles(const std::vector<fs::path>& files, std::size_t total) {
    std::vector<fs::path> first(files.begin(), files.begin() + static_cast<std::ptrdiff_t>(
                                                                   std::min(files.size(), ExportSheetModel::maxThumbs)));
    // An unchanged list and total leave the running chain alone; a new total by itself is enough
    // to rebuild and restart.
    if (first == files_ && total == total_) return;
    files_ = std::move(first);
    total_ = total;
    rebuild();
    loadFrom(0, ++generation_);
}

void ThumbStrip::rebuild() {
    auto* h = static_cast<QHBoxLayout*>(layout());
    for (Tile* t : tiles_) delete t;
    tiles_.clear();
    // Taken out and added again after the new tiles, so that the count stays at the end of the
    // row.
    h->removeWidget(overflow_);
    for (const auto& f : files_) {
        auto* t = new Tile(this);
        auto it = thumbs_.find(f);
        if (it != thumbs_.end()) t->image = it->second;
        tipVerbatim(t, QString::fromStdString(f.filename().string()));
        h->addWidget(t);
        tiles_.push_back(t);
    }
    const std::size_t shown = files_.size();
    // With 12 files and 8 shown the label reads +4. The test also keeps the unsigned subtraction
    // from wrapping when the total is smaller.
    if (total_ > shown) {
        overflow_->setText(QStringLiteral("+%1").arg(static_cast<qulonglong>(total_ - shown)));
        h->addWidget(overflow_);
        overflow_->show();
    } else {
        overflow_->hide();
    }
}

// One decode at a time, in strip order; a change of files starts over.
// A file that gave nothing is tried again on the next run, not in this one.
void ThumbStrip::loadFrom(std::size_t start, std::uint64_t generation) {
    if (generation != generation_) return;
    std::size_t i = start;
    while (i < files_.size() && thumbs_.count(files_[i])) ++i;
    // Files already in the cache were skipped above, so a fully cached list ends here without any
    // decode.
    if (i >= files_.size()) {
        loading_ = false;
        return;
    }
    loading_ = true;
    QPointer<ThumbStrip> self(this);
    // Copied for the worker, because files_ may be replaced while the decode runs.
    const fs::path file = files_[i];
    const std::size_t index = i;
    dispatch::async(dispatch::Priority::utility, [self, file, index, generation] {
        QImage image;
        if (gfx::ImageRef thumb = ExportSheetModel::thumbnail(file)) image = canvas::ScanCanvas::toQImage(thumb, true);
        // Posted to qApp, not to the strip, since the strip may be gone by now; self is read only
        // once back on that thread.
        QMetaObject::invokeMethod(qApp, [self, file, index, generation, image] {
            // A stale result is dropped before it reaches the cache, and its chain ends here.
            if (!self || generation != self->generation_) return;
            if (!image.isNull()) {
                self->thumbs_[file] = image;
                if (index < self->tiles_.size()) {
                    self->tiles_[index]->image = image;
                    self->tiles_[index]->update();
                }
            }
            // Sent for a failed decode too, so a listener cannot take it as proof of a new image.
            Q_EMIT self->thumbnailArrived();
            self->loadFrom(index + 1, generation);
        }, Qt::QueuedConnection);
    });
}

}  // namespace derodedo::ui
