#include "app/shell/Menus.h"

#include "app/shell/OpenFilesDelegate.h"
#include "app/shell/RuntimeL10n.h"
#include "app/state/AppState.h"
#include "imaging/ScanImage.h"
#include "platform/UserDefaults.h"
#include "settings/SettingsWindow.h"
#include "storage/SessionStore.h"
#include "ui/kit/Display.h"
#include "ui/theme/CanvasShade.h"
#include "ui/tone/ToneLayout.h"
#include "ui/window/FillScreen.h"
#include "ui/window/StatusBar.h"

#include <QAbstractSpinBox>
#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QDateTime>
#include <QIcon>
#include <QKeyEvent>
#include <QLineEdit>
#include <QLocale>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QTextEdit>

namespace derodedo::shell {

namespace {

using Rule = std::function<bool(const AppState&)>;
using Title = std::function<std::string(const AppState&)>;

bool hasCurrent(const AppState& s) { return s.current() != nullptr; }
bool hasDocs(const AppState& s) { return !s.docs->empty(); }

// Built later, with their windows or operations.
const Rule later = [](const AppState&) { return false; };

std::string count(std::size_t n) { return std::to_string(n); }

// How many images a selection's command acts on.
std::size_t selectedCount(const AppState& s) { return s.selectionInView().size(); }

// Busy with work that a change of the raw's reading would pull the pixels from.
bool rawBusy(const AppState& s) {
    return s.detecting.get() || s.inpainting.get() || s.batchRunning.get() || s.loadingImage.get();
}

// "Rotate All Left", or the selection's or the shown images' count.
Title rotateAllTitle(const std::string& side) {
    return [side](const AppState& s) {
        const auto n = selectedCount(s);
        if (n >= 2) return "Rotate " + count(n) + " Selected " + side;
        if (s.isFiltering()) return "Rotate " + count(s.visibleDocs().size()) + " Shown " + side;
        return RuntimeL10n::text("Rotate All " + side);
    };
}

// A text field holding the focus types what it is given.
bool textHasFocus() {
    QWidget* w = QApplication::focusWidget();
    if (!w) return false;
    if (auto* e = qobject_cast<QLineEdit*>(w)) return !e->isReadOnly();
    if (auto* e = qobject_cast<QTextEdit*>(w)) return !e->isReadOnly();
    if (auto* e = qobject_cast<QPlainTextEdit*>(w)) return !e->isReadOnly();
    return qobject_cast<QAbstractSpinBox*>(w) != nullptr;
}

}  // namespace

struct Menus::Item {
    std::string key;       // the English title, also the action's object name
    QKeySequence shortcut;
    QList<QKeySequence> more;  // further key equivalents
    Rule enabled;          // unset: always
    Rule checked;          // set: a toggle
    Title title;           // set: the title follows the state
    Rule present;          // set: shown only while it holds
    std::string help;
    bool helpVerbatim = false;
    std::function<void(AppState&)> run;
    // The shortcut works in every window of the application; the others
    // only in the main window, whose commands they are.
    bool everyWindow = false;
    QAction* action = nullptr;
    QMenu* submenu = nullptr;
};

QString Menus::shown(const std::string& key) {
    QString s = ui::displayed(RuntimeL10n::text(key));
    s.replace('&', "&&");
    return s;
}

Menus::Menus(QMainWindow& window, std::shared_ptr<AppState> state, OpenFilesDelegate& delegate)
    : QObject(&window), window_(window), state_(std::move(state)), delegate_(delegate) {
    QMenuBar* bar = window_.menuBar();
    const char* titles[] = {"File", "Edit", "View", "Image", "Help"};
    for (const char* t : titles) {
        QMenu* m = bar->addMenu(shown(t));
        m->setObjectName(t);
        m->setToolTipsVisible(true);
        menus_.push_back(m);
        connect(m, &QMenu::aboutToShow, this, [this] { refresh(); });
    }
    buildFile(menus_[0]);
    buildEdit(menus_[1]);
    buildView(menus_[2]);
    buildImage(menus_[3]);
    buildHelp(menus_[4]);
    qApp->installEventFilter(this);
    watch_ = std::make_unique<Subscription>(state_->observe([this] { refresh(); }));
    refresh();
}

Menus::~Menus() {
    if (qApp) qApp->removeEventFilter(this);
}

QMenu* Menus::menu(const std::string& title) const {
    for (QMenu* m : menus_)
        if (m->objectName().toStdString() == title) return m;
    return nullptr;
}

QAction* Menus::action(const std::string& title) const {
    for (const auto& i : items_)
        if (i.key == title) return i.action;
    return nullptr;
}

QAction* Menus::add(QMenu* menu, Item item) {
    QAction* a = item.submenu ? item.submenu->menuAction() : new QAction(shown(item.key), menu);
    a->setText(shown(item.key));
    a->setObjectName(QString::fromStdString(item.key));
    if (!item.shortcut.isEmpty()) {
        QList<QKeySequence> keys{item.shortcut};
        keys += item.more;
        a->setShortcuts(keys);
        a->setShortcutContext(item.everyWindow ? Qt::ApplicationShortcut : Qt::WindowShortcut);
    }
    if (item.checked) a->setCheckable(true);
    if (!item.help.empty())
        a->setToolTip(item.helpVerbatim ? QString::fromStdString(item.help)
                                        : ui::displayed(RuntimeL10n::text(item.help)));
    if (item.run) {
        std::weak_ptr<AppState> weak = state_;
        auto run = item.run;
        connect(a, &QAction::triggered, this, [weak, run] {
            if (auto s = weak.lock()) run(*s);
        });
    }
    if (!item.submenu) menu->addAction(a);
    else menu->addMenu(item.submenu);
    // The menu bar's actions take their shortcuts even while the window's
    // menus are closed (and while its menu bar is hidden).
    window_.addAction(a);
    item.action = a;
    items_.push_back(std::move(item));
    return a;
}

void Menus::refresh() {
    if (!state_) return;
    const AppState& s = *state_;
    for (auto& i : items_) {
        if (i.present) i.action->setVisible(i.present(s));
        if (i.title) {
            QString t = ui::displayed(i.title(s));
            t.replace('&', "&&");
            i.action->setText(t);
        }
        i.action->setEnabled(i.enabled ? i.enabled(s) : true);
        if (i.checked) i.action->setChecked(i.checked(s));
    }
}

bool Menus::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::ShortcutOverride && textHasFocus()) {
        auto* k = static_cast<QKeyEvent*>(event);
        const auto mods = k->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
        const bool typing = mods == Qt::NoModifier && !k->text().isEmpty() && k->text().at(0).isPrint();
        const bool editing = mods == Qt::ControlModifier &&
                             (k->key() == Qt::Key_Left || k->key() == Qt::Key_Right ||
                              k->key() == Qt::Key_Backspace || k->key() == Qt::Key_A);
        if (typing || editing) {
            event->accept();
            return true;
        }
    }
    return QObject::eventFilter(watched, event);
}

// ---------------------------------------------------------------- File

void Menus::buildFile(QMenu* m) {
    add(m, {.key = "New Session", .shortcut = QKeySequence("Ctrl+N"), .run = [](AppState& s) { s.startNewSession(); }});
    add(m, {.key = "Open\u2026", .shortcut = QKeySequence("Ctrl+O"), .run = [](AppState& s) { s.openPanel(); }});
    add(m, {.key = "Reload from Disk", .enabled = hasCurrent, .run = [](AppState& s) { s.reloadFromDisk(); }});
    auto* recent = new QMenu(m);
    recent->setToolTipsVisible(true);
    connect(recent, &QMenu::aboutToShow, this, [this, recent] { fillRecent(recent); });
    add(m, {.key = "Open Recent Session",
            .enabled = [](const AppState& s) { return s.sessionHistoryCount.get() != 0; },
            .submenu = recent});
    m->addSeparator();
    add(m, {.key = "Save Session As\u2026",
            .shortcut = QKeySequence("Ctrl+Shift+S"),
            .enabled = hasDocs,
            .help = "Keep this set of images under a name of your own. Named sessions are never rotated out the way "
                    "recent ones are.",
            .run = [](AppState& s) { s.saveSessionAs(); }});
    auto* saved = new QMenu(m);
    connect(saved, &QMenu::aboutToShow, this, [this, saved] { fillSaved(saved); });
    add(m, {.key = "Open Saved Session", .submenu = saved});
    m->addSeparator();
    add(m, {.key = "Browse Sessions\u2026",
            .enabled = [](const AppState& s) { return !s.recentSessions->empty() || !s.savedSessions->empty(); },
            .help = "Pick a past session visually\u2014first image, job folder, date.",
            .run =
                [](AppState& s) {
                    s.refreshSessionLists();
                    s.showSessionPicker = true;
                }});
    add(m, {.key = "Save & Return to Editor",
            .shortcut = QKeySequence("Ctrl+S"),
            .enabled =
                [](const AppState& s) {
                    // A repair on an image a host editor handed over, or on a raw file.
                    auto c = s.current();
                    return c && c->hasRepair.get() && (c->viaOpenEvent || ScanImage::isRaw(c->url));
                },
            .help = "Send the repaired image back to the app that opened it (Lightroom, Photoshop, Capture One\u2026)",
            .run = [](AppState& s) { s.saveBackToOriginal(); }});
    add(m, {.key = "Cancel Round Trip",
            .enabled = [](const AppState& s) { return s.canCancelRoundTrip(); },
            .help = "Close the images handed over without sending anything back, and bring your session back",
            .run = [](AppState& s) { s.cancelRoundTrip(); }});
    add(m, {.key = "Export\u2026",
            .shortcut = QKeySequence("Ctrl+E"),
            .enabled = hasCurrent,
            .run = [](AppState& s) { s.exportSelection(true); }});
    m->addSeparator();
    OpenFilesDelegate* d = &delegate_;
    add(m, {.key = "Quit",
            .shortcut = QKeySequence("Ctrl+Q"),
            .run = [d](AppState&) { d->quitFromMenu(); },
            .everyWindow = true});
}

void Menus::fillRecent(QMenu* m) {
    m->clear();
    const auto& list = state_->recentSessions.get();
    if (list.empty()) {
        m->addAction(shown("No Past Sessions"))->setEnabled(false);
        return;
    }
    std::weak_ptr<AppState> weak = state_;
    for (const auto& e : list) {
        const QDateTime at = QDateTime::fromSecsSinceEpoch(static_cast<qint64>(e.savedAt.unixSeconds()));
        QString label = QLocale().toString(at.date(), QLocale::ShortFormat) + " " +
                        QLocale().toString(at.time(), QLocale::ShortFormat) + QString::fromUtf8("  \u00B7  ") +
                        QString::fromStdString(e.title);
        QAction* a = m->addAction(label.replace('&', "&&"));
        if (SessionStore::menuIcon(e) && e.thumb) a->setIcon(QIcon(QString::fromStdString(e.thumb->string())));
        connect(a, &QAction::triggered, this, [weak, e] {
            if (auto s = weak.lock()) s->openSession(e);
        });
    }
    m->addSeparator();
    m->addAction(shown("Forget These Sessions\u2026"), this, [weak] {
        if (auto s = weak.lock()) s->clearSessionHistory();
    });
}

void Menus::fillSaved(QMenu* m) {
    m->clear();
    const auto& list = state_->savedSessions.get();
    if (list.empty()) {
        m->addAction(shown("No Saved Sessions"))->setEnabled(false);
        return;
    }
    std::weak_ptr<AppState> weak = state_;
    for (const auto& e : list) {
        QString label = QString::fromStdString(e.title + "  (" + std::to_string(e.count) + ")");
        QAction* a = m->addAction(label.replace('&', "&&"));
        if (SessionStore::menuIcon(e) && e.thumb) a->setIcon(QIcon(QString::fromStdString(e.thumb->string())));
        connect(a, &QAction::triggered, this, [weak, e] {
            if (auto s = weak.lock()) s->openSession(e);
        });
    }
    m->addSeparator();
    m->addAction(shown("Delete a Saved Session\u2026"), this, [weak] {
        if (auto s = weak.lock()) s->deleteSavedSession();
    });
}

// ---------------------------------------------------------------- Edit

void Menus::buildEdit(QMenu* m) {
    add(m, {.key = "Undo",
            .shortcut = QKeySequence("Ctrl+Z"),
            .enabled = [](const AppState& s) { return s.canUndo(); },
            .run = [](AppState& s) { s.undoStroke(false); }});
    add(m, {.key = "Redo",
            .shortcut = QKeySequence("Ctrl+Shift+Z"),
            .enabled = [](const AppState& s) { return s.canRedo(); },
            .run = [](AppState& s) { s.redoStroke(); }});
    m->addSeparator();
    add(m, {.key = "Find Images\u2026",
            .shortcut = QKeySequence("Ctrl+F"),
            .enabled = hasDocs,
            .run = [](AppState& s) { s.filterFocusRequest = s.filterFocusRequest.get() + 1; }});
    OpenFilesDelegate* d = &delegate_;
    add(m, {.key = "Select All",
            .shortcut = QKeySequence("Ctrl+A"),
            .enabled = [d](const AppState&) { return d->canSelectAll(); },
            .run = [d](AppState&) { d->selectAll(); }});
    m->addSeparator();
    add(m, {.key = "Settings\u2026",
            .shortcut = QKeySequence("Ctrl+,"),
            .run = [](AppState& s) { settings::SettingsWindow::open(s.shared_from_this()); },
            .everyWindow = true});
}

// ---------------------------------------------------------------- View

void Menus::buildView(QMenu* m) {
    // What is drawn over and around the image.
    add(m, {.key = "Show Images Needing Re-repair",
            .enabled = [](const AppState& s) { return !s.reRepairIDs->empty(); },
            .checked = [](const AppState& s) { return s.reRepairFilterOn.get(); },
            .run = [](AppState& s) { s.reRepairFilterOn = !s.reRepairFilterOn.get(); }});
    m->addSeparator();
    add(m, {.key = "Visualize Spots",
            .shortcut = QKeySequence("Ctrl+Shift+V"),
            .enabled = hasCurrent,
            .checked = [](const AppState& s) { return s.visualizeSpots.get(); },
            .help = "Shows the image as a threshold view: white where something stands clear of the grain, black "
                    "elsewhere. For hunting dust spots to mark, and for checking a repair. The threshold is in the "
                    "status bar while this is on.",
            .run = [](AppState& s) { s.visualizeSpots = !s.visualizeSpots.get(); }});
    add(m, {.key = "Mark Spots Shown",
            .enabled = [](const AppState& s) { return s.visualizeSpots.get(); },
            .run = [](AppState& s) { s.markSpotsShown(); }});
    add(m, {.key = "Mark Whole Image Examined",
            .enabled = hasCurrent,
            .help = "Records the whole image as examined, for an image you have looked over end to end. The same "
                    "claim the overlay tracks, made in one go.",
            .run = [](AppState& s) { s.markWholeFrameExamined(); }});
    add(m, {.key = "Show Examined-Area Overlay",
            .shortcut = QKeySequence("Ctrl+Shift+E"),
            .enabled = hasCurrent,
            .checked = [](const AppState& s) { return s.showCoverage.get(); },
            .help = "Shades the film you have not yet examined up close on this image -- brushed, swept, or simply "
                    "on screen at 75% or closer while you worked. For marking an image to completion: when the "
                    "shading is gone, you have looked at all of it.",
            .run = [](AppState& s) { s.showCoverage = !s.showCoverage.get(); }});
    add(m, {.key = "Show Navigator",
            .enabled = hasCurrent,
            .checked = [](const AppState& s) { return s.showNavigator.get(); },
            .help = "A small map of the whole image with the current view drawn on it -- click or drag it to move. "
                    "For knowing where you are at 400%.",
            .run = [](AppState& s) { s.showNavigator = !s.showNavigator.get(); }});
    m->addSeparator();
    auto* shades = new QMenu(m);
    connect(shades, &QMenu::aboutToShow, this, [this, shades] { fillShades(shades); });
    fillShades(shades);
    add(m, {.key = "Workspace Background",
            .help = "How light the area around the image is drawn. Lighter makes the film's own edges easy to see.",
            .submenu = shades});

    // The layout of the window.
    m->addSeparator();
    add(m, {.key = "Zoom In",
            .shortcut = QKeySequence("Ctrl++"),
            .more = {QKeySequence("Ctrl+=")},
            .run = [](AppState& s) { s.zoomIn(); }});
    add(m, {.key = "Zoom Out", .shortcut = QKeySequence("Ctrl+-"), .run = [](AppState& s) { s.zoomOut(); }});
    add(m, {.key = "Zoom to Fit", .shortcut = QKeySequence("Ctrl+0"), .run = [](AppState& s) { s.fit(); }});
    add(m, {.key = "Actual Size", .shortcut = QKeySequence("Ctrl+1"), .run = [](AppState& s) { s.actualSize(); }});
    add(m, {.key = "Show Tool Labels",
            .checked =
                [](const AppState&) {
                    auto v = UserDefaults::standard().storedBool("showToolLabels");
                    return v.value_or(true);
                },
            .run =
                [](AppState& s) {
                    auto& d = UserDefaults::standard();
                    d.set("showToolLabels", !d.storedBool("showToolLabels").value_or(true));
                    s.objectWillChange();
                }});
    m->addSeparator();
    add(m, {.key = "Grid",
            .shortcut = QKeySequence("G"),
            .checked = [](const AppState& s) { return s.gridMode.get(); },
            .help = "Every image large, in place of the canvas, for checking a roll. Arrows move the selection, \u2318[ "
                    "and \u2318] turn it, Return opens an image, Esc closes the grid.",
            .run = [](AppState& s) { s.gridMode = !s.gridMode.get(); }});
    add(m, {.key = "Hide Panels",
            .enabled = [](const AppState& s) { return !s.gridMode.get() && !s.tourStep->has_value(); },
            .title = [](const AppState& s) {
                return RuntimeL10n::text(s.panelsHidden.get() ? "Show Panels" : "Hide Panels");
            },
            .help = "Hides the filmstrip and the controls so the image has the whole window. Tab does the same.",
            .run = [](AppState& s) { s.togglePanels(); }});
    auto* strip = new QMenu(m);
    auto* group = new QActionGroup(strip);
    for (FilmstripPosition p : {FilmstripPosition::left, FilmstripPosition::right, FilmstripPosition::top,
                                FilmstripPosition::bottom}) {
        static const char* names[] = {"Left", "Right", "Top", "Bottom"};
        const char* name = names[static_cast<int>(p)];
        // Shown untranslated in every language.
        add(strip, {.key = name,
                    .checked = [p](const AppState& s) { return s.filmstripPosition.get() == p; },
                    .run = [p](AppState& s) { s.filmstripPosition = p; }});
        items_.back().action->setText(name);
        group->addAction(items_.back().action);
    }
    add(m, {.key = "Filmstrip", .submenu = strip});
    // The tone panel's sections, shown or hidden on the panel's own layout.
    auto* tone = new QMenu(m);
    for (ToneSection section : toneSection::allCases())
        add(tone, {.key = toneSection::label(section),
                   .checked =
                       [section](const AppState& s) {
                           return ToneLayout::shared(s.settings().store()).isVisible(section);
                       },
                   .run =
                       [section](AppState& s) {
                           auto& layout = ToneLayout::shared(s.settings().store());
                           layout.setVisible(section, !layout.isVisible(section));
                       }});
    tone->addSeparator();
    add(tone, {.key = "Show All", .run = [](AppState& s) { ToneLayout::shared(s.settings().store()).showAll(); }});
    add(m, {.key = "Tone Panel", .submenu = tone});

    // Full screen.
    m->addSeparator();
    add(m, {.key = "Use Non-Native Full Screen",
            .checked = [](const AppState&) { return UserDefaults::standard().boolean("fillScreenNonNative"); },
            .help = "Enter Full Screen fills the display where the window is, so a second display and switching "
                    "windows work as usual. The menu bar appears when you point at the top of the screen.",
            .run =
                [](AppState& s) {
                    auto& d = UserDefaults::standard();
                    d.set("fillScreenNonNative", !d.boolean("fillScreenNonNative"));
                    s.objectWillChange();
                }});
    QMainWindow* w = &window_;
    // The own mode on the main window when chosen; the plain one otherwise
    // (then the menu bar stays and no pill shows).
    ui::StatusBar::fullScreenExitButton() = [](QWidget* parent) {
        return new ui::FillScreenExitButton(ui::FillScreen::shared(), parent);
    };
    add(m, {.key = "Enter Full Screen",
            .shortcut = QKeySequence("F11"),
            .title = [w](const AppState&) {
                return RuntimeL10n::text(ui::FillScreen::shared().isOn() || w->isFullScreen() ? "Exit Full Screen"
                                                                                              : "Enter Full Screen");
            },
            .run = [w](AppState&) {
                auto& fill = ui::FillScreen::shared();
                if (fill.handles(w)) fill.toggle(w);
                else if (w->isFullScreen()) w->showNormal();
                else w->showFullScreen();
            }});
}

void Menus::fillShades(QMenu* m) {
    // The theme's menu of the four shades, check mark on the current one.
    m->clear();
    fillCanvasShadeMenu(*m, state_, false);
}

// ---------------------------------------------------------------- Image

void Menus::buildImage(QMenu* m) {
    addImageItems(m);
    addResetItems(m);
    m->addSeparator();
    addToneSyncItems(m);
    addWholeRollItems(m);
    m->addSeparator();
    addDetectRepairItems(m);
    m->addSeparator();
    addRotateItems(m);
    m->addSeparator();
    add(m, {.key = "Previous Image", .shortcut = QKeySequence("Ctrl+Left"), .run = [](AppState& s) { s.step(-1); }});
    add(m, {.key = "Next Image", .shortcut = QKeySequence("Ctrl+Right"), .run = [](AppState& s) { s.step(1); }});
}

// The list's and the current image's own commands.
void Menus::addImageItems(QMenu* m) {
    add(m, {.key = "Select All Images", .enabled = hasDocs, .run = [](AppState& s) { s.selectAllImages(); }});
    add(m, {.key = "Mark as Census Frame",
            .enabled =
                [](const AppState& s) {
                    auto c = s.current();
                    return c && !c->isCensus;
                },
            .title =
                [](const AppState& s) {
                    auto c = s.current();
                    return RuntimeL10n::text(c && c->isCensus ? "\u2713 Census Frame" : "Mark as Census Frame");
                },
            .present = [](const AppState& s) { return s.devMode(); },
            .help = "This frame is being marked to COMPLETION -- every speck, detection never run. Its labels go to "
                    "data/census, the held-out instrument, and never to the training corpus. Not reversible from "
                    "here: a frame that has been a test frame cannot become a training frame again.",
            .run = [](AppState& s) { s.markCurrentAsCensus(); }});
    add(m, {.key = "Remove from List",
            .shortcut = QKeySequence("Ctrl+Backspace"),
            .enabled = hasCurrent,
            .run = [](AppState& s) { s.removeSelectionFromList(); }});
    add(m, {.key = "Show Raw as Positive",
            .enabled =
                [](const AppState& s) {
                    auto c = s.current();
                    return c && ScanImage::isRaw(c->url) && !rawBusy(s);
                },
            .title =
                [](const AppState& s) {
                    return RuntimeL10n::text(s.currentShowsPositive() ? "Show Raw as Negative" : "Show Raw as Positive");
                },
            .help = "A negative is inverted; a slide or a print is shown as it is. Changing it starts the Vade work "
                    "over.",
            .run =
                [](AppState& s) {
                    s.setRawPolarity(s.currentShowsPositive() ? ViewFacet::Polarity::negative
                                                              : ViewFacet::Polarity::positive);
                }});
}

// Dropping work: brush edits, skipped answers, the whole image.
void Menus::addResetItems(QMenu* m) {
    add(m, {.key = "Clear Brush Edits",
            .enabled =
                [](const AppState& s) {
                    auto c = s.current();
                    return c && c->hasEdits;
                },
            .help = "Drop your strokes and keep the model's detection. \u2318Z brings them back one by one.",
            .run = [](AppState& s) { s.clearEdits(); }});
    add(m, {.key = "Show Skipped Marks Again",
            .enabled =
                [](const AppState& s) {
                    auto c = s.current();
                    if (!c) return false;
                    for (const auto& v : c->vetoed.get())
                        if (v.confirmed == true) return true;
                    return false;
                },
            .run = [](AppState& s) { s.resetSkippedAnswers(); }});
    // Composed as plain text, shown as it is.
    add(m, {.key = "Reset Image - VADE Only\u2026",
            .enabled = hasCurrent,
            .title =
                [](const AppState& s) {
                    const auto n = selectedCount(s);
                    return n >= 2 ? "Reset " + count(n) + " Images - VADE Only\u2026"
                                  : std::string("Reset Image - VADE Only\u2026");
                },
            .help = "Start over on the Vade side only\u2014VADE is the dust work, the inspector's first panel: "
                    "detection, brush edits, repair, touch-ups and Sensitivity are cleared. Tone, crop, straighten "
                    "and rotation are kept. Not undoable.",
            .run = [](AppState& s) { s.resetVadeSelection(); }});
    add(m, {.key = "Reset Image - VADE and Tone\u2026",
            .enabled = hasCurrent,
            .title =
                [](const AppState& s) {
                    const auto n = selectedCount(s);
                    return n >= 2 ? "Reset " + count(n) + " Images - VADE and Tone\u2026"
                                  : RuntimeL10n::text("Reset Image - VADE and Tone\u2026");
                },
            .help = "Back to freshly opened: detection, brush edits, repair, touch-ups, tone, crop, straighten, "
                    "Sensitivity and rotation all cleared. Not undoable. The file on disk is never touched.",
            .run = [](AppState& s) { s.resetSelection(); }});
}

// Tone carried between images.
void Menus::addToneSyncItems(QMenu* m) {
    add(m, {.key = "Copy Tone Settings",
            .shortcut = QKeySequence("Ctrl+Alt+C"),
            .enabled = hasCurrent,
            .run = [](AppState& s) { s.copyTone(); }});
    add(m, {.key = "Paste Tone Settings",
            .shortcut = QKeySequence("Ctrl+Alt+V"),
            .enabled = [](const AppState& s) { return s.canPasteTone() && hasCurrent(s); },
            .title =
                [](const AppState& s) {
                    const auto n = selectedCount(s);
                    return n >= 2 ? "Paste Tone Settings to " + count(n) + " Images"
                                  : RuntimeL10n::text("Paste Tone Settings");
                },
            .run = [](AppState& s) { s.pasteTone(); }});
    add(m, {.key = "Sync Settings\u2026",
            .shortcut = QKeySequence("Alt+S"),
            .enabled = [](const AppState& s) { return hasCurrent(s) && s.docs->size() >= 2; },
            .help = "Push this image's settings onto the others\u2014you pick which. Crop, sensitivity, levels, curves, "
                    "color, rotation, and detector type.",
            .run = [](AppState& s) { s.showSyncSheet = true; }});
}

// Auto-Rotate and Auto Levels over a roll.
void Menus::addWholeRollItems(QMenu* m) {
    // The divider before Auto-Rotate belongs to it.
    QAction* rotateDivider = m->addSeparator();
    add(m, {.key = "Auto-Rotate All",
            .enabled = [](const AppState& s) { return hasDocs(s) && !s.batchRunning.get(); },
            .title =
                [](const AppState& s) {
                    const auto n = selectedCount(s);
                    if (n >= 2) return "Auto-Rotate " + count(n) + " Selected";
                    if (s.isFiltering()) return "Auto-Rotate " + count(s.visibleDocs().size()) + " Shown";
                    return RuntimeL10n::text("Auto-Rotate All");
                },
            .present = [](const AppState& s) { return s.autoRotateOffered(); },
            .help = "Turns images upright based on faces, syncing each roll so images without faces match the rest of "
                    "the roll.",
            .run = [](AppState& s) { s.autoRotate(); }});
    {
        // The divider shows with the item.
        QAction* a = items_.back().action;
        connect(a, &QAction::visibleChanged, rotateDivider, [a, rotateDivider] { rotateDivider->setVisible(a->isVisible()); });
    }
    add(m, {.key = "Auto Levels All Images",
            .enabled = [](const AppState& s) { return hasDocs(s) && !s.batchRunning.get(); },
            .help = "Sets black and white on every image from its OWN histogram, using the clip amount from the "
                    "Levels panel. Composite only.",
            .run =
                [](AppState& s) {
                    auto& d = UserDefaults::standard();
                    const auto kind = d.kind("autoLevelsClip");
                    const bool number =
                        kind == UserDefaults::Kind::real || kind == UserDefaults::Kind::integer;
                    s.autoLevelsAll(number ? d.real("autoLevelsClip") : 0.1);
                }});
}

// Detect, Repair and what goes with them.
void Menus::addDetectRepairItems(QMenu* m) {
    add(m, {.key = "Detect Dust",
            .shortcut = QKeySequence("Ctrl+D"),
            .enabled = [](const AppState& s) { return hasCurrent(s) && !s.detecting.get(); },
            .run = [](AppState& s) { s.runDetection(dispatch::Priority::userInitiated, false, false); }});
    add(m, {.key = "Detect Everywhere",
            .shortcut = QKeySequence("Ctrl+Alt+D"),
            .enabled = [](const AppState& s) { return hasCurrent(s) && !s.detecting.get(); },
            .help = "Detect without deferring to film you have already examined: every mark, including the ones Detect "
                    "keeps quiet on an image with hand work.",
            .run = [](AppState& s) { s.runDetection(dispatch::Priority::userInitiated, false, true); }});
    add(m, {.key = "Clear Detection",
            .enabled =
                [](const AppState& s) {
                    auto c = s.current();
                    return c && c->hasDetection.get();
                },
            .help = "Remove this image's detection and keep your brush edits. Reset Image discards both.",
            .run = [](AppState& s) { s.clearDetection(); }});
    add(m, {.key = "Repair",
            .shortcut = QKeySequence("Ctrl+R"),
            .enabled = [](const AppState& s) { return s.canApply(); },
            .run = [](AppState& s) { s.applyInpaint(true); }});
    add(m, {.key = "Revert Repair",
            .shortcut = QKeySequence("Ctrl+Shift+R"),
            .enabled = [](const AppState& s) { return s.canRevertRepair(); },
            .help = "Discard the repaired result and go back to the mask\u2014nothing is lost, \u2318R recomputes it from "
                    "the original.",
            .run = [](AppState& s) { s.revertRepair(); }});
    add(m, {.key = "Commit Selected for Training",
            .shortcut = QKeySequence("Ctrl+Alt+R"),
            .enabled = [](const AppState& s) { return !s.committingCorrections.get(); },
            .help = "Capture + upload the selection's brush corrections without repairing or writing files.",
            .run = [](AppState& s) { s.contributeSelected(std::nullopt, {}); }});
    add(m, {.key = "Audit Orphaned Pixels",
            .enabled =
                [](const AppState& s) {
                    auto c = s.current();
                    return c && c->hasRepair.get();
                },
            .present = [](const AppState& s) { return s.devMode(); },
            .help = "Every pixel that differs from the scan should be undoable by something\u2014the live-heal ledger or "
                    "a hand mark. Counts the ones nothing claims, and logs where they are.",
            .run = [](AppState& s) { s.auditOrphans(std::nullopt, true); }});
}

// Turning the image and the roll on screen.
void Menus::addRotateItems(QMenu* m) {
    add(m, {.key = "Rotate Left",
            .shortcut = QKeySequence("Ctrl+["),
            .enabled = [](const AppState& s) { return s.canRotate(); },
            .help = "Turn how the scan is displayed (does not alter the file's pixels or exports).",
            .run = [](AppState& s) { s.rotateLeft(); }});
    add(m, {.key = "Rotate Right",
            .shortcut = QKeySequence("Ctrl+]"),
            .enabled = [](const AppState& s) { return s.canRotate(); },
            .run = [](AppState& s) { s.rotateRight(); }});
    // Shift turns [ into { on most layouts: both are equivalents.
    add(m, {.key = "Rotate All Left",
            .shortcut = QKeySequence("Ctrl+Shift+["),
            .more = {QKeySequence("Ctrl+{")},
            .enabled = hasDocs,
            .title = rotateAllTitle("Left"),
            .help = "Whole-roll view rotation, Frontier style\u2014\u21e7F2 also rotates ALL counter-clockwise. Display "
                    "only; files are never altered.",
            .run = [](AppState& s) { s.rotateBatch(-90, false); }});
    add(m, {.key = "Rotate All Right",
            .shortcut = QKeySequence("Ctrl+Shift+]"),
            .more = {QKeySequence("Ctrl+}")},
            .enabled = hasDocs,
            .title = rotateAllTitle("Right"),
            .run = [](AppState& s) { s.rotateBatch(90, false); }});
}

// ---------------------------------------------------------------- Help

void Menus::buildHelp(QMenu* m) {
    add(m, {.key = "Derodedo Help", .shortcut = QKeySequence("F1"), .run = [](AppState& s) { s.showHelp = true; }});
    // Neither web address is set in this build: the items stay, greyed, and
    // say why.
    add(m, {.key = "Release Notes Online\u2026",
            .enabled = later,
            .help = "Not in this build: it has no web address for the release notes yet."});
    add(m, {.key = "Getting Started", .run = [](AppState& s) { s.startTour(); }});
    add(m, {.key = "Open Sample Scan", .run = [](AppState& s) { s.openSampleScan(false); }});
    m->addSeparator();
    add(m, {.key = "Send Feedback\u2026", .run = [](AppState& s) { s.showFeedback = true; }});
    add(m, {.key = "Derodedo Community (Discord)\u2026",
            .enabled = later,
            .help = "Other people who clean scans, plus the person who makes this. Questions, bug reports, "
                    "before-and-afters. Not in this build: it has no invite address yet; Send Feedback reaches "
                    "the maker."});
    add(m, {.key = "Acknowledgments\u2026", .run = [](AppState& s) { s.showAcknowledgements = true; }});
    m->addSeparator();
    add(m, {.key = "Terms of Use\u2026", .run = [](AppState& s) { s.showLegalDoc = LegalDoc::terms; }});
    add(m, {.key = "Privacy Notice\u2026", .run = [](AppState& s) { s.showLegalDoc = LegalDoc::privacy; }});
    m->addSeparator();
    QWidget* w = &window_;
    add(m, {.key = "About Derodedo", .run = [w](AppState&) {
                QMessageBox::about(w, Menus::shown("About Derodedo"),
                                   QString("Derodedo %1").arg(QApplication::applicationVersion()));
            }});
    add(m, {.key = "Check for Model Updates\u2026", .run = [](AppState& s) { s.beginUpdateCheckUI(); }});
}

}  // namespace derodedo::shell
