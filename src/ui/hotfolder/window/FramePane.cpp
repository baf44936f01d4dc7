/*
 * Shows one hot folder frame between a header and a status line: the engine's latest result, or a
 * row chosen from outside. Setting a row or a view ends in refresh, which rewrites the header,
 * picture and status from the current state. When the selection's identity changes, refresh starts
 * a load that reads the picture in the background and posts it to the main loop, where it is
 * stored and refresh runs again. A generation counter drops loads that a newer one has overtaken.
 */
#include "ui/hotfolder/window/FramePane.h"

#include "app/workflows/export/ExportSheetModel.h"
#include "platform/Dispatch.h"
#include "platform/graphics/ImageFile.h"
#include "ui/canvas/ScanCanvas.h"
#include "ui/hotfolder/window/WindowParts.h"
#include "ui/inspector/InspectorWidgets.h"
#include "ui/kit/Symbols.h"
#include "ui/kit/Tip.h"
#include "ui/kit/Translate.h"
#include "ui/theme/TextStyles.h"
#include "ui/theme/ThemeStore.h"

#include <QButtonGroup>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace derodedo::ui {

using namespace hotwindow;

namespace {

const QColor systemYellow(255, 204, 0), systemRed(255, 59, 48);

QColor outcomeColour(HotFolderEngine::Outcome o) {
    switch (outcomeTint(o)) {
        case Tint::green: return QColor(52, 199, 89);
        case Tint::orange: return QColor(255, 149, 0);
        case Tint::red: return systemRed;
        default: return QColor(142, 142, 147);
    }
}

ElidedLabel* monoName(QWidget* parent) {
    // Elided in the middle, so the start of a long file name and its extension both stay readable.
    auto* l = new ElidedLabel(Qt::ElideMiddle, parent);
    setTextStyle(l, TextStyle::callout);
    l->setFont(monoCallout());
    return l;
}

class Dot final : public QWidget {
public:
    explicit Dot(QWidget* parent) : QWidget(parent) { setFixedSize(7, 7); }
    // A plain field: setting it does not repaint, so the caller has to call update() afterwards.
    QColor colour;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(colour);
        p.drawEllipse(QRectF(rect()));
    }
};

}  // namespace

namespace hotwindow {

PictureArea::PictureArea(QWidget* parent) : QWidget(parent) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    setMinimumSize(120, 120);
}

// Each ring is x, y, width and height as fractions of the picture, and picked is an index into the
// rings. The text is cleared here and the image in showText, so the two kinds of content never
// mix.
void PictureArea::showPicture(QImage image, std::vector<std::vector<double>> rings, int picked) {
    image_ = std::move(image);
    rings_ = std::move(rings);
    picked_ = picked;
    title_.clear();
    description_.clear();
    emptyState_ = false;
    update();
}

void PictureArea::showText(QString title, QString description, bool emptyState) {
    image_ = QImage();
    rings_.clear();
    title_ = std::move(title);
    description_ = std::move(description);
    emptyState_ = emptyState;
    update();
}

QRectF PictureArea::pictureRect() const {
    if (image_.isNull()) return {};
    const QRectF room = QRectF(rect()).adjusted(16, 16, -16, -16);
    QSizeF s = image_.size();  // device pixels drawn at scale 1
    // Only the proportions of the image matter, and small images are enlarged too. In a 432 x 332
    // widget the room is 400 x 300; a 2000 x 1000 image becomes 400 x 200 with its top at 66.
    s.scale(room.size(), Qt::KeepAspectRatio);
    QRectF r(QPointF(0, 0), s);
    r.moveCenter(room.center());
    return r;
}

std::vector<std::pair<QRectF, double>> PictureArea::ringRects() const {
    std::vector<std::pair<QRectF, double>> out;
    const QRectF pic = pictureRect();
    if (pic.isEmpty()) return out;
    for (std::size_t i = 0; i < rings_.size(); ++i) {
        const auto& b = rings_[i];
        // A box without four numbers is skipped but still uses up its index, so picked_ keeps
        // pointing at the right entry of rings_.
        if (b.size() != 4) continue;
        // The extra 12 leaves 6 pixels of air on each side, and the minimum of 16 keeps the ring
        // around a tiny speck visible. On a picture 400 wide, a box of width 0.1 gets a ring 52
        // wide.
        const double w = std::max(b[2] * pic.width() + 12, 16.0), h = std::max(b[3] * pic.height() + 12, 16.0);
        const QPointF c(pic.left() + (b[0] + b[2] * 0.5) * pic.width(), pic.top() + (b[1] + b[3] * 0.5) * pic.height());
        out.emplace_back(QRectF(c.x() - w / 2, c.y() - h / 2, w, h), int(i) == picked_ ? 3.0 : 1.5);
    }
    return out;
}

void PictureArea::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const Palette pal = paletteOf(this);
    p.fillRect(rect(), pal.well);
    // A non-null image decides what is painted; the text is considered only without one.
    if (!image_.isNull()) {
        p.drawImage(pictureRect(), image_);
        for (const auto& [r, width] : ringRects()) {
            p.setPen(QPen(systemYellow, width));
            p.setBrush(Qt::NoBrush);
            p.drawRoundedRect(r, 3, 3);
        }
        return;
    }
    const QRectF room = QRectF(rect()).adjusted(40, 40, -40, -40);
    QFont body = textFont(TextStyle::callout);
    if (emptyState_) {
        const QPixmap icon = symbolPixmap("tray.and.arrow.down", QSizeF(36, 36), pal.secondary, devicePixelRatioF());
        QFont titleFont = textFont(TextStyle::title3);
        titleFont.setBold(true);
        const QFontMetricsF tm(titleFont), bm(body);
        // Measured with the same font, width and wrapping as the drawing below, so the wrapped
        // lines fit the height reserved for them.
        const QRectF descBox = bm.boundingRect(room, Qt::AlignHCenter | Qt::TextWordWrap, description_);
        // Icon, gap, title, gap and description are centred as one block. With a title 20 high and
        // a description 34 high the total is 106, so the icon starts 53 above the centre.
        const double total = 36 + 10 + tm.height() + 6 + descBox.height();
        double y = room.center().y() - total / 2;
        p.drawPixmap(QPointF(room.center().x() - 18, y), icon);
        // The icon's 36 plus the gap of 10, matching the sum above.
        y += 46;
        p.setFont(titleFont);
        p.setPen(pal.text);
        p.drawText(QRectF(room.left(), y, room.width(), tm.height()), Qt::AlignHCenter, title_);
        y += tm.height() + 6;
        p.setFont(body);
        p.setPen(pal.secondary);
        p.drawText(QRectF(room.left(), y, room.width(), descBox.height()), Qt::AlignHCenter | Qt::TextWordWrap,
                   description_);
        return;
    }
    p.setFont(body);
    p.setPen(pal.secondary);
    p.drawText(room, Qt::AlignCenter | Qt::TextWordWrap, title_);
}

}  // namespace hotwindow

// The state must not be null and must carry a hot folder, since refresh dereferences it. hot_ is
// read through s_, so s_ has to be initialised first.
FramePane::FramePane(std::shared_ptr<AppState> state, QWidget* parent)
    : QWidget(parent), s_(std::move(state)), hot_(s_->hotFolder) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);

    // The order of the pages matters: refresh selects page 0 for the latest image and page 1 for a
    // selected row.
    header = new QStackedWidget(this);
    {
        auto* latest = new QWidget(header);
        auto* h = new QHBoxLayout(latest);
        h->setContentsMargins(14, 9, 14, 9);
        h->setSpacing(10);
        h->addWidget(sectionHeading("LAST IMAGE", latest));
        lastName = monoName(latest);
        h->addWidget(lastName, 1);
        outcomeTag = new QWidget(latest);
        auto* t = new QHBoxLayout(outcomeTag);
        t->setContentsMargins(0, 0, 0, 0);
        t->setSpacing(5);
        t->addWidget(new Dot(outcomeTag));
        outcomeWord = new QLabel(outcomeTag);
        setTextStyle(outcomeWord, TextStyle::callout);
        t->addWidget(outcomeWord);
        h->addWidget(outcomeTag);
        header->addWidget(latest);

        auto* selected = new QWidget(header);
        auto* s = new QHBoxLayout(selected);
        s->setContentsMargins(14, 9, 14, 9);
        s->setSpacing(10);
        rowName = monoName(selected);
        s->addWidget(rowName, 1);
        modes = new QButtonGroup(this);
        modes->setExclusive(true);
        auto* seg = new QHBoxLayout;
        seg->setSpacing(0);
        const std::pair<const char*, Viewing> segments[] = {
            {"Marks", Viewing::marks}, {"Original", Viewing::original}, {"Repaired", Viewing::repaired}};
        for (const auto& [title, v] : segments) {
            auto* b = new QPushButton(localized(title), selected);
            b->setCheckable(true);
            // The button's id is the Viewing value itself; the click handler casts it back, and
            // refresh finds the button to check by it.
            modes->addButton(b, static_cast<int>(v));
            seg->addWidget(b);
        }
        // idClicked fires for clicks but not for setChecked, so refresh can check a button without
        // calling back into setViewing.
        QObject::connect(modes, &QButtonGroup::idClicked, this,
                         [this](int id) { setViewing(static_cast<Viewing>(id)); });
        s->addLayout(seg);
        showLatest = new QPushButton(localized("Show Latest"), selected);
        tip(showLatest, "Go back to showing each image as the Hot Folder finishes it");
        QObject::connect(showLatest, &QPushButton::clicked, this, [this] {
            // The pane does not clear its own row here; it stays on the selection until setRow is
            // called without one.
            if (onShowLatest) onShowLatest();
        });
        s->addWidget(showLatest);
        header->addWidget(selected);
    }
    header->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    col->addWidget(header);
    col->addWidget(divider(this));
    area = new PictureArea(this);
    col->addWidget(area, 1);
    col->addWidget(divider(this));
    statusLine = new QLabel(this);
    statusLine->setContentsMargins(14, 8, 14, 8);
    statusLine->setFont(textFont(TextStyle::callout));
    col->addWidget(statusLine);
    // Comes last because refresh writes to the widgets created above.
    refresh();
}

FramePane::~FramePane() { ++loadGeneration_; }

void FramePane::setRow(std::optional<Row> row, int skipIndex) {
    row_ = std::move(row);
    // The skip index is not part of the identity, so moving to another skipped repair only changes
    // which ring is thick and does not read the file again.
    skipIndex_ = skipIndex;
    refresh();
}

void FramePane::setViewing(Viewing v) {
    // The view is kept when the row changes, so the next selected row opens in the same one.
    viewing_ = v;
    refresh();
}

void FramePane::refresh() {
    auto& hot = *hot_;
    const Palette pal = paletteOf(this);
    header->setCurrentIndex(row_ ? 1 : 0);
    if (!row_) {
        lastName->setFullText(QString::fromStdString(hot.lastName.get()));
        const auto outcome = hot.lastOutcome.get();
        outcomeTag->setVisible(outcome.has_value());
        if (outcome) {
            outcomeWord->setText(hotwindow::outcomeWord(*outcome));
            auto* dot = outcomeTag->findChild<Dot*>();
            dot->colour = outcomeColour(*outcome);
            dot->update();
        }
    } else {
        rowName->setFullText(QString::fromStdString(row_->name));
        if (auto* b = modes->button(static_cast<int>(viewing_)); b && !b->isChecked()) b->setChecked(true);
    }

    // The picture follows the selection's identity; a new one starts a read.
    const std::string identity = row_ ? row_->id + "|" + rawValue(viewing_) + "|" +
                                            std::to_string(row_->marks ? row_->marks->size() : 0)
                                      : std::string();
    if (identity != identity_) {
        // Stored before loading: the finished load calls refresh again, and the unchanged identity
        // is what keeps that call from starting another read.
        identity_ = identity;
        loadShown();
    }
    if (!row_) {
        // The buffer must hold four bytes per pixel before it is wrapped: a 200 x 100 preview
        // needs 80,000. The cast makes the multiplication run in std::size_t rather than int.
        if (const auto& preview = hot.lastPreview.get(); preview && preview->w > 0 && preview->h > 0 &&
                                                         preview->rgba.size() >= std::size_t(preview->w) * preview->h * 4) {
            QImage img(preview->rgba.data(), preview->w, preview->h, preview->w * 4, QImage::Format_RGBA8888);
            // The QImage above only borrows the preview's bytes, so the area gets a deep copy that
            // stays valid when the engine replaces its preview.
            area->showPicture(img.copy());
        } else if (hot.lastOutcome.get() == HotFolderEngine::Outcome::failed) {
            // A failed file has no picture of its own, and none of another
            // frame's stands under its name; the reason does.
            QString text = localized("This image was not repaired.");
            const auto& frames = hot.recentFrames.get();
            // Reasons are keyed by the original's path, and the front entry of the recent frames
            // supplies that key. Without an original or a stored reason, the general sentence
            // stands alone.
            if (!frames.empty() && frames.front().original) {
                const auto& reasons = hot.failReason.get();
                if (auto it = reasons.find(*frames.front().original); it != reasons.end())
                    text += "\n" + QString::fromStdString(it->second);
            }
            area->showText(text);
        } else {
            area->showText(localized(hot.isRunning.get() ? "Waiting for scans\u2026" : "Not watching"),
                           emptyDescription(hot.inputFolder.get()), true);
        }
    } else if (shown_) {
        std::vector<std::vector<double>> rings;
        if (viewing_ == Viewing::repaired && row_->output) {
            const auto& all = hot.skippedBoxes.get();
            // The boxes are turned by the orientation stored together with the picture, so the two
            // belong to the same load.
            if (auto it = all.find(*row_->output); it != all.end())
                for (const auto& b : it->second) rings.push_back(upright(b, shownOrientation_));
        }
        // The index is capped at the last ring: with three rings, an index of 5 picks ring 2.
        const int picked = rings.empty() ? 0 : std::min(skipIndex_, int(rings.size()) - 1);
        area->showPicture(*shown_, std::move(rings), picked);
    } else if (unreadable_) {
        area->showText(localized("No picture could be read from this file."));
    } else if (available(viewing_, *row_)) {
        area->showText(localized("Loading\u2026"));
    } else {
        area->showText(unavailableNote(viewing_, *row_));
    }

    const auto held = heldLine(hot);
    // A held line takes precedence over the engine's own status text.
    statusLine->setText(held ? *held : QString::fromStdString(hot.statusLine.get()));
    // A missing folder raises the alarm only while the engine is running; when stopped, the line
    // stays in the quiet colour.
    const bool alarm = hot.isRunning.get() && hot.missingFolderLine->has_value();
    QFont f = textFont(TextStyle::callout);
    f.setWeight(alarm ? QFont::DemiBold : QFont::Normal);
    statusLine->setFont(f);
    QPalette p = statusLine->palette();
    p.setColor(QPalette::WindowText, alarm ? systemRed : pal.secondary);
    statusLine->setPalette(p);
}

void FramePane::loadShown() {
    // Cleared at once, so the previous picture never stands under the new name while the read is
    // under way.
    shown_.reset();
    unreadable_ = false;
    // Advanced even when nothing will be read, so going back to the latest image also discards a
    // read still in flight.
    const std::uint64_t gen = ++loadGeneration_;
    if (!row_) return;
    const Viewing mode = viewing_;
    const auto marks = row_->marks;
    const auto file = mode == Viewing::original ? row_->original : row_->output;
    if (mode == Viewing::marks ? !marks : !file) return;  // nothing to read: the note shows
    QPointer<FramePane> self(this);
    // The worker gets copies of what it needs and does not touch the pane; self is used only after
    // the result is back on the main loop.
    dispatch::async(dispatch::Priority::userInitiated, [self, gen, mode, marks, file] {
        QImage image;
        // Orientation 1 is upright in EXIF terms. It stands for the marks picture and for files
        // that state no orientation.
        int orientation = 1;
        if (mode == Viewing::marks) {
            if (marks) image = QImage::fromData(marks->data(), int(marks->size()), "JPEG");
        } else if (file) {
            if (auto props = gfx::readImageProperties(*file); props && props->orientation)
                orientation = *props->orientation;
            if (gfx::ImageRef pic = ExportSheetModel::thumbnail(*file, 2200))
                image = canvas::ScanCanvas::toQImage(pic, true);
        }
        mainloop::post([self, gen, image, orientation] {
            // The pointer is tested first because the pane may be gone by now. If load 7 finishes
            // after load 8 has begun, its number no longer matches and its picture is dropped.
            if (!self || gen != self->loadGeneration_) return;  // overtaken
            self->shown_ = image.isNull() ? std::nullopt : std::optional<QImage>(image);
            self->shownOrientation_ = orientation;
            // Tells a failed read from one still running: both leave shown_ empty, and without
            // this flag refresh would go on saying "Loading".
            self->unreadable_ = image.isNull();
            self->refresh();
        });
    });
}

}  // namespace derodedo::ui
