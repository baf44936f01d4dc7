/*
 * Lays out the notice about files that could not be found and ties its controls to the shared
 * state. The buttons and the check box act on that state and never edit the list or the title
 * themselves. Changes to the missing paths or to the suppression setting come back through two
 * subscriptions, each of which queues refresh() to redraw from the current values. The check box
 * is both written by refresh() and read by its own handler, so that handler has to ignore values
 * the state already holds.
 */
#include "ui/sessions/MissingFilesSheet.h"

#include "app/state/AppState.h"

#include <QCheckBox>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

namespace derodedo::ui {

namespace {

// Puts a line break between paths but none after the last: "/a/1.png" and "/b/2.png" become two
// lines, and an empty list becomes an empty text. The list and the clipboard both use it, so what
// is copied matches what is shown.
QString joined(const std::vector<std::string>& paths) {
    QString text;
    for (const auto& p : paths) {
        if (!text.isEmpty()) text += QLatin1Char('\n');
        text += QString::fromStdString(p);
    }
    return text;
}

// An icon theme may lack the name, or there may be no theme at all; fromTheme() then returns a
// null icon and the style's standard one stands in.
QIcon themed(const char* name, QStyle::StandardPixmap fallback, const QWidget* w) {
    QIcon icon = QIcon::fromTheme(QString::fromLatin1(name));
    return icon.isNull() ? w->style()->standardIcon(fallback) : icon;
}

// A folder with a question mark, in orange.
QPixmap folderQuestion(int side, qreal ratio) {
    // The pixmap is allocated in device pixels and then told its ratio, so the painter below works
    // in logical units. With side 28 and ratio 1.5 it holds 42 by 42 pixels, but drawing still
    // runs from 0 to 28.
    QPixmap pm(static_cast<int>(side * ratio), static_cast<int>(side * ratio));
    pm.setDevicePixelRatio(ratio);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor orange(255, 149, 0);
    p.setPen(Qt::NoPen);
    p.setBrush(orange);
    // All points are fractions of the side, so the shape scales with it. At 28 the tab runs along
    // the top from 1.68 to 11.2, then slopes down to the body's upper edge at 8.96.
    const double s = side;
    QPainterPath folder;
    folder.moveTo(s * 0.06, s * 0.22);
    folder.lineTo(s * 0.40, s * 0.22);
    folder.lineTo(s * 0.48, s * 0.32);
    folder.lineTo(s * 0.94, s * 0.32);
    folder.lineTo(s * 0.94, s * 0.86);
    folder.lineTo(s * 0.06, s * 0.86);
    folder.closeSubpath();
    p.drawPath(folder);
    QFont f;
    f.setBold(true);
    f.setPixelSize(static_cast<int>(s * 0.45));
    p.setFont(f);
    p.setPen(Qt::white);
    // The box for the mark ends at 0.30 + 0.56 = 0.86 of the side, the folder's bottom edge, which
    // centres the mark on the body and not on the whole icon.
    p.drawText(QRectF(0, s * 0.30, s, s * 0.56), Qt::AlignCenter, QStringLiteral("?"));
    return pm;
}

}  // namespace

MissingFilesSheet::MissingFilesSheet(std::shared_ptr<AppState> state, QWidget* parent)
    : QWidget(parent), state_(std::move(state)) {
    setFixedWidth(560);
    auto* v = new QVBoxLayout(this);
    v->setContentsMargins(20, 20, 20, 20);
    v->setSpacing(16);

    auto* header = new QHBoxLayout;
    header->setSpacing(12);
    auto* icon = new QLabel(this);
    icon->setPixmap(folderQuestion(28, devicePixelRatioF()));
    header->addWidget(icon, 0, Qt::AlignTop);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    title_ = new QLabel(this);
    QFont tf = title_->font();
    tf.setBold(true);
    title_->setFont(tf);
    auto* explain = new QLabel(
        QStringLiteral("They were left out of the filmstrip. Nothing was deleted\u2014the session still holds them, "
                       "with their brush edits. Locate\u2026 re-points them at the folder they moved to; Forget drops "
                       "them from the session, and their brush edits stay saved with the images."),
        this);
    explain->setWordWrap(true);
    // The sheet's width less both margins (40), the icon (28) and the spacing beside it (12)
    // leaves 480. A change to any of those has to be repeated here, or the text no longer fits its
    // column.
    explain->setFixedWidth(560 - 40 - 28 - 12);
    QPalette dim = explain->palette();
    dim.setColor(QPalette::WindowText, dim.color(QPalette::PlaceholderText));
    explain->setPalette(dim);
    texts->addWidget(title_);
    texts->addWidget(explain);
    header->addLayout(texts, 1);
    v->addLayout(header);

    list_ = new QPlainTextEdit(this);
    list_->setReadOnly(true);
    list_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    list_->setFixedHeight(180);
    list_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // Without wrapping, each line on screen is one whole path; long ones scroll sideways.
    list_->setLineWrapMode(QPlainTextEdit::NoWrap);
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setPointSizeF(list_->font().pointSizeF() * 0.85);
    list_->setFont(mono);
    QPalette listPal = list_->palette();
    QColor fill = listPal.color(QPalette::Mid);
    fill.setAlphaF(0.4f);
    listPal.setColor(QPalette::Base, fill);
    list_->setPalette(listPal);
    v->addWidget(list_);

    auto* controls = new QHBoxLayout;
    copy_ = new QPushButton(themed("edit-copy", QStyle::SP_FileIcon, this), QStringLiteral("Copy paths"), this);
    copy_->setToolTip(QString::fromStdString(
        "Copy the full paths, one per line\u2014paste into your file manager's location bar, or a search."));
    locate_ = new QPushButton(themed("folder-open", QStyle::SP_DirOpenIcon, this), QStringLiteral("Locate\u2026"), this);
    locate_->setToolTip(QStringLiteral(
        "Point at the folder these moved to. Matched by filename, and their brush edits come with them."));
    forget_ = new QPushButton(themed("user-trash", QStyle::SP_TrashIcon, this), QStringLiteral("Forget"), this);
    forget_->setToolTip(QStringLiteral("Drop these from the session. Their brush edits stay saved with the images and "
                                       "come back if you open them again. The files themselves are not touched."));
    stop_ = new QCheckBox(QStringLiteral("Stop showing this"), this);
    stop_->setToolTip(QStringLiteral(
        "Applies to every session, not just this one. The status line still reports the count and the filmstrip "
        "still marks missing images. Turn it back on in Settings \u25B8 General."));
    done_ = new QPushButton(QStringLiteral("Done"), this);
    done_->setDefault(true);
    done_->setAutoDefault(true);
    // The box on a line of its own: beside four buttons at this width its
    // text was cut.
    v->addWidget(stop_);
    controls->addWidget(copy_);
    controls->addWidget(locate_);
    controls->addWidget(forget_);
    controls->addStretch(1);
    controls->addWidget(done_);
    v->addLayout(controls);

    // The clipboard is reached through a function that may not be set, so it is tested before the
    // call.
    connect(copy_, &QPushButton::clicked, this, [this] {
        const auto& paths = state_->missingPaths.get();
        if (state_->ui().setClipboardText) state_->ui().setClipboardText(joined(paths).toStdString());
        // Only a count of one drops the plural: "Copied 1 path." but "Copied 3 paths."
        state_->statusMessage =
            "Copied " + std::to_string(paths.size()) + " path" + (paths.size() == 1 ? "" : "s") + ".";
    });
    // Neither Locate nor Forget touches the widgets. If the call changes the missing paths, the
    // subscription brings the new list.
    connect(locate_, &QPushButton::clicked, this, [this] { state_->locateMissingFiles(); });
    connect(forget_, &QPushButton::clicked, this, [this] { state_->forgetMissing(); });
    connect(stop_, &QCheckBox::toggled, this, [this](bool on) {
        // setChecked() in refresh() also emits toggled. Without this test, a change made elsewhere
        // would be written back to the state it came from and set off another round of notices.
        if (state_->suppressMissingSheet.get() != on) state_->suppressMissingSheet = on;
    });
    // Done only lowers the flag; this widget does not hide itself and does not subscribe to that
    // flag.
    connect(done_, &QPushButton::clicked, this, [this] { state_->showMissingSheet = false; });

    // The redraw is posted to the event loop, so it runs after the code that changed the value has
    // moved on, and it is dropped if the sheet has been deleted by then.
    QPointer<MissingFilesSheet> self(this);
    auto changed = [self](const auto&) {
        if (self) QMetaObject::invokeMethod(self, [self] {
            if (self) self->refresh();
        }, Qt::QueuedConnection);
    };
    subscriptions_.push_back(std::make_unique<Subscription>(state_->missingPaths.sink(changed)));
    subscriptions_.push_back(std::make_unique<Subscription>(state_->suppressMissingSheet.sink(changed)));
    // The first drawing is done directly, so title, list and check box are right before any change
    // arrives.
    refresh();
}

// Needs the full Subscription type to delete the held pointers, and the header only declares it.
MissingFilesSheet::~MissingFilesSheet() = default;

void MissingFilesSheet::refresh() {
    const auto& paths = state_->missingPaths.get();
    // Only exactly one file takes the singular; an emptied list reads "0 files could not be
    // found".
    title_->setText(paths.size() == 1 ? QStringLiteral("1 file could not be found")
                                      : QString::number(static_cast<qlonglong>(paths.size())) +
                                            QStringLiteral(" files could not be found"));
    const QString text = joined(paths);
    // Setting the text resets the cursor, selection and scroll position, so it is skipped when
    // nothing differs, for example when only the check box caused the refresh.
    if (list_->toPlainText() != text) list_->setPlainText(text);
    stop_->setChecked(state_->suppressMissingSheet.get());
}

}  // namespace derodedo::ui
