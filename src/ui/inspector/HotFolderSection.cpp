/*
 * Shows the Hot Folder's state in the inspector and offers its main actions. The constructor
 * builds every widget once; refresh() then rewrites texts, icons, colours and visibility from a
 * view computed off the engine, and runs again whenever the engine reports a change. Clicks go the
 * other way, to the engine, the app state or two handlers shared by all sections, and leave the
 * widgets to the next refresh. What a chip shows is split likewise: its wording and handlers are
 * fixed at construction, its files filled in later.
 */
#include "ui/inspector/HotFolderSection.h"

#include "ui/hotfolder/HotFolderConfirm.h"
#include "ui/hotfolder/HotFolderModeChip.h"
#include "ui/inspector/InspectorLogic.h"
#include "ui/inspector/StatusChip.h"
#include "ui/kit/Display.h"
#include "ui/kit/Symbols.h"
#include "ui/kit/Reveal.h"
#include "ui/kit/Tip.h"
#include "ui/theme/ControlStyles.h"
#include "ui/theme/TextStyles.h"
#include "ui/theme/ThemeStore.h"

#include <QHBoxLayout>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace derodedo::ui {

namespace {

const QColor red(255, 59, 48), orange(255, 149, 0), yellow(255, 204, 0);

}  // namespace

// Returns a reference to assign through, so one handler serves every section. While it is empty
// the window button is disabled, and a handler installed later enables the button at the next
// refresh().
std::function<void()>& HotFolderSection::openWindow() {
    static std::function<void()> f;
    return f;
}

// Optional: while it is empty, the chips reveal files through revealInFileManager instead.
std::function<void(const std::vector<std::filesystem::path>&)>& HotFolderSection::reveal() {
    static std::function<void(const std::vector<std::filesystem::path>&)> f;
    return f;
}

// The state must not be null, since the engine is read from it right in the initializer list. The
// engine itself may be missing, in which case nothing is observed and refresh() returns at once.
HotFolderSection::HotFolderSection(std::shared_ptr<AppState> state, QWidget* parent)
    : QWidget(parent), s_(std::move(state)), hot_(s_->hotFolder) {
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(10, 10, 10, 10);
    col->setSpacing(8);

    header = new QWidget(this);
    auto* hl = new QHBoxLayout(header);
    hl->setContentsMargins(0, 0, 0, 0);
    hl->setSpacing(4);
    auto* title = new QLabel("HOT FOLDER", header);
    QFont f = textFont(TextStyle::caption2);
    f.setWeight(QFont::DemiBold);
    f.setLetterSpacing(QFont::AbsoluteSpacing, 0.8);
    setTextStyle(title, TextStyle::caption2, TextTone::dim);
    // Comes after setTextStyle so that the heavier, wider-spaced font is the one that stays.
    title->setFont(f);
    hl->addWidget(title);
    hl->addStretch(1);
    header->setContextMenuPolicy(Qt::CustomContextMenu);
    QObject::connect(header, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        // A new menu is made for each request, because its title depends on the section's current
        // place. exec() returns once it closes; without deleteLater() the menus would pile up as
        // children of the section.
        QMenu* menu = headerMenu();
        menu->exec(header->mapToGlobal(at));
        menu->deleteLater();
    });
    col->addWidget(header);

    modeChip = new HotFolderModeChip(hot_, true, this);
    col->addWidget(modeChip);

    // Two labels share one job, since a wrapped label can't elide: the hint wraps over several
    // lines, while the folder line stays on one and loses its middle. refresh() shows exactly one
    // of them.
    folderHint = new QLabel(this);
    folderHint->setWordWrap(true);
    setTextStyle(folderHint, TextStyle::caption, TextTone::dim);
    folderLine = new ElidedLabel(Qt::ElideMiddle, this);
    setTextStyle(folderLine, TextStyle::caption, TextTone::dim);
    col->addWidget(folderHint);
    col->addWidget(folderLine);

    start = new QPushButton(this);
    setButtonVoice(start, ButtonVoice::primary);
    start->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    QObject::connect(start, &QPushButton::clicked, this, [this] {
        HotFolderConfirm::toggleWatching(hot_, s_->alerts());
    });
    col->addWidget(start);

    window = new QPushButton(this);
    window->setIcon(symbolIcon("macwindow"));
    window->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    tip(window, 
        "Every Hot Folder setting, the image it is working on, and the lists of images that need a person");
    QObject::connect(window, &QPushButton::clicked, this, [] {
        // Tested again at the click, because the button's enabled state dates from the last
        // refresh and calling an empty std::function throws.
        if (openWindow()) openWindow()();
    });
    col->addWidget(window);

    // At most two lines: a longer status ends in an ellipsis, whole in its tooltip.
    status = new LineLimitedLabel(2, this);
    setTextStyle(status, TextStyle::caption, TextTone::dim);
    col->addWidget(status);

    // Both handlers serve all three chips. The reveal one looks up reveal() at each call, so a
    // handler installed after construction is still used.
    auto show = [this](const std::vector<std::filesystem::path>& files) { s_->openAndShow(files); };
    auto revealFiles = [](const std::vector<std::filesystem::path>& files) {
        if (reveal()) {
            reveal()(files);
            return;
        }
        std::vector<std::string> paths;
        for (const auto& f : files) paths.push_back(f.string());
        revealInFileManager(paths);
    };
    // Holds only what stays the same; the files and their lines come from refresh(). Dismissing
    // clears a list in the engine, a different one for each chip.
    failed = new StatusChip({.label = "failed",
                             .icon = "exclamationmark.triangle.fill",
                             .tint = red,
                             .reason = "Could not be read or written, so nothing was changed. The In folder's "
                                       "_qc/log.csv says why. They are tried again the next time you Start.",
                             .show = show,
                             .dismiss = [this] { hot_->clearFailed(); },
                             .reveal = revealFiles},
                            this);
    tip(failed, "Could not be read or written; nothing was changed. Click to load them, or check the In "
                       "folder's _qc log for the reason. They are tried again on the next Start.");
    review = new StatusChip({.label = "need review",
                             .icon = "flag.fill",
                             .tint = orange,
                             .reason = "Not repaired. So much of each image read as dust that it was set aside in "
                                       "In/_needs_review for a person. Open one to repair it by hand.",
                             .show = show,
                             .dismiss = [this] { hot_->clearFlagged(); },
                             .reveal = revealFiles},
                            this);
    tip(review, "Not repaired: so much of the image read as dust that it was set aside in the In folder's "
                       "_needs_review instead. Click to load them and repair by hand.");
    // Has no label here, unlike the other two, because refresh() takes it from skippedLabel.
    skipped = new StatusChip({.icon = "eye.fill",
                              .tint = yellow,
                              .reason = "Repaired and saved to Out, but the second look skipped a repair on each: "
                                        "the mark looked like part of the picture, such as a band on a pole or a "
                                        "lens rim. Open an image to check the call, and heal it if it was dust.",
                              .show = show,
                              .dismiss = [this] { hot_->clearLook(); },
                              .reveal = revealFiles},
                             this);
    tip(skipped, "Repaired and delivered, but the second look left one or more large marks alone because "
                        "they looked like part of the picture. Click to load the delivered files and heal anything "
                        "it should have taken.");
    col->addWidget(failed);
    col->addWidget(review);
    col->addWidget(skipped);

    // The direct call after subscribing fills the widgets at once instead of leaving them blank
    // until the engine first changes.
    if (hot_) sub_ = hot_->observe([this] { refresh(); });
    refresh();
}

bool HotFolderSection::belowTone() const {
    // A choice never stored counts as false.
    return s_->settings().store().storedBool(inspectorKeys::hotFolderBelowTone).value_or(false);
}

// The title is fixed when the menu is built, so a menu shouldn't be kept for reuse. Whoever asks
// for it has to dispose of it, or it lives as long as the section.
QMenu* HotFolderSection::headerMenu() {
    auto* menu = new QMenu(this);
    QAction* move = menu->addAction(QString::fromStdString(moveSectionTitle(belowTone())));
    QObject::connect(move, &QAction::triggered, this, [this] {
        // Stored before onMoved runs, so a listener that lays the sections out again reads the new
        // place.
        s_->settings().store().set(inspectorKeys::hotFolderBelowTone, !belowTone());
        if (onMoved) onMoved();
    });
    return menu;
}

void HotFolderSection::refresh() {
    if (!hot_) return;
    const auto v = hotFolderView(*hot_);
    folderHint->setVisible(v.folderHint);
    folderLine->setVisible(!v.folderHint);
    if (v.folderHint)
        folderHint->setText(QString::fromStdString(v.folderLine));
    else
        folderLine->setFullText(QString::fromStdString(v.folderLine));

    start->setVisible(v.startShown);
    start->setText(QString::fromStdString(v.startTitle));
    // The icon is rebuilt only when its name changes, as refreshes can be frequent. The null test
    // covers the first pass, whatever name startIcon_ begins with.
    if (v.startIcon != startIcon_ || start->icon().isNull()) {
        startIcon_ = v.startIcon;
        start->setIcon(symbolIcon(QString::fromStdString(v.startIcon)));
    }
    window->setText(QString::fromStdString(v.windowTitle));
    window->setEnabled(static_cast<bool>(openWindow()));

    status->setVisible(v.statusShown);
    // Font and colour are set on every pass, not just for a warning, so that the bold red goes
    // away once the warning does.
    QFont sf = textFont(TextStyle::caption);
    if (v.statusWarning) sf.setWeight(QFont::DemiBold);
    status->setFont(sf);
    status->setFullText(QString::fromStdString(v.status));
    QPalette sp = status->palette();
    sp.setColor(QPalette::WindowText, v.statusWarning ? red : dimText(status));
    status->setPalette(sp);

    const auto when = [](double t) { return StatusChip::when(t); };
    // Reads the engine when the chip asks for a line, not when the refresh runs.
    auto listed = [this, when](const std::filesystem::path& url) { return listedLine(*hot_, url, when); };
    // Copies the chip's content, changes the parts that vary and sets it back, which keeps the
    // icon, reason and handlers from the constructor. The copy is taken anew for each chip, so
    // nothing carries over from the one before.
    auto c = failed->content();
    c.files = hot_->failedFiles.get();
    c.perFile = listed;
    failed->setContent(c);
    failed->setVisible(v.failedShown);
    c = review->content();
    c.files = hot_->flaggedFiles.get();
    c.perFile = listed;
    review->setContent(c);
    review->setVisible(v.reviewShown);
    c = skipped->content();
    c.files = hot_->lookFiles.get();
    // Taken from the engine's total and not from the length of the list, as one image can have
    // several skipped marks.
    c.count = hot_->skippedTotal();
    c.label = skippedLabel(*hot_);
    c.perFile = [this, when](const std::filesystem::path& url) -> std::optional<std::string> {
        auto line = skippedFileLine(*hot_, url, when);
        // An empty line becomes no line at all, so the chip is told there is no note instead of
        // being handed a blank one.
        if (line.empty()) return std::nullopt;
        return line;
    };
    skipped->setContent(c);
    skipped->setVisible(v.skippedShown);
}

void HotFolderSection::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QColor fill = paletteOf(this).buttonFill;
    // Half transparent, so what lies behind the section tints the panel. Children paint after
    // their parent, which keeps the fill beneath them.
    fill.setAlphaF(0.5);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), 6, 6);
    p.fillPath(path, fill);
}

}  // namespace derodedo::ui
