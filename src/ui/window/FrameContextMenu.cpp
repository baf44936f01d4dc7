/*
 * Builds the menu in two steps: a plain list of titled actions, then a QMenu made from that list.
 * One set of ids, worked out from the clicked image and the visible selection, feeds the resets,
 * the export and the removal, while the other actions concern the clicked image alone. Ids and
 * paths are copied into the actions and the state is held weakly, so an action that needs the
 * state does nothing once it is gone.
 */
#include "ui/window/FrameContextMenu.h"

#include "app/state/AppState.h"
#include "document/ImageDoc.h"
#include "ui/kit/Display.h"
#include "ui/kit/Reveal.h"
#include "ui/kit/Translate.h"

#include <QMenu>

namespace derodedo::ui {

namespace {

// A localizable title with one count in it.
QString counted(const char* key, std::size_t n) {
    // Puts the same number in each placeholder of the text, so a key may hold only one count.
    return displayed(localized(key).replace("%lld", QString::number(static_cast<qulonglong>(n))));
}

}  // namespace

// With a, b and c selected and c filtered out, a click on a gives {a, b}, while a click on an
// unselected d gives {d}. With only a left in view, a click on it gives {a}.
std::set<std::string> FrameContextMenu::targets(const AppState& state, const ImageDoc& doc) {
    if (state.selectedIDs->contains(doc.id)) {
        auto inView = state.selectionInView();
        if (inView.size() >= 2) return inView;
    }
    return {doc.id};
}

std::vector<FrameContextMenu::Entry> FrameContextMenu::entries(const std::shared_ptr<AppState>& state,
                                                               const std::shared_ptr<ImageDoc>& doc) {
    std::vector<Entry> out;
    const std::set<std::string> ids = targets(*state, *doc);
    const std::size_t n = ids.size();
    // The targets that hold a repair now. With 5 targets and 2 repairs the export entry names and
    // exports 2; with none it is left out.
    std::set<std::string> repaired;
    for (const auto& d : state->docs.get())
        if (ids.contains(d->id) && d->hasRepair.get()) repaired.insert(d->id);
    const std::weak_ptr<AppState> weak = state;
    const std::string id = doc->id;

    const std::string url = doc->url.string();
    out.push_back({fixedText("Show in Finder"), [url] { revealInFileManager({url}); }});
    if (const auto& cleaned = doc->cleanedURL()) {
        const std::string path = cleaned->string();
        out.push_back({fixedText("Show Exported Repair in Finder"), [path] { revealInFileManager({path}); }});
    }
    out.push_back({});
    if (!doc->hasDetection.get())
        out.push_back({fixedText("Detect Dust"), [weak, id] {
                           if (auto s = weak.lock()) {
                               // runDetection is given no id, so the clicked image is selected
                               // first; clearEdits below is reached the same way.
                               s->select(id, false);
                               s->runDetection(dispatch::Priority::userInitiated, false, false);
                           }
                       }});
    if (doc->hasEdits)
        out.push_back({fixedText("Clear Brush Edits"), [weak, id] {
                           if (auto s = weak.lock()) {
                               s->select(id, false);
                               s->clearEdits();
                           }
                       }});
    // The clicked image's own state decides whether the resets are offered, yet they act on all
    // the targets.
    if (doc->hasDetection.get() || doc->hasEdits || doc->hasRepair.get()) {
        const QString vade = n >= 2 ? QString("Reset %1 Images").arg(static_cast<qulonglong>(n)) + " - VADE Only\u2026"
                                    : fixedText("Reset Image") + " - VADE Only\u2026";
        out.push_back({vade, [weak, ids] {
                           if (auto s = weak.lock()) s->resetVadeDocs(ids);
                       }});
        const QString full = n >= 2 ? counted("Reset %lld Images - VADE and Tone\u2026", n)
                                    : fixedText("Reset Image - VADE and Tone\u2026");
        out.push_back({full, [weak, ids] {
                           if (auto s = weak.lock()) s->resetDocs(ids);
                       }});
    }
    if (!repaired.empty()) {
        const QString title =
            repaired.size() >= 2 ? counted("Export %lld Repaired\u2026", repaired.size()) : fixedText("Export Repaired\u2026");
        out.push_back({title, [weak, repaired] {
                           if (auto s = weak.lock()) s->exportRepaired(repaired);
                       }});
    }
    out.push_back({});
    out.push_back({n >= 2 ? counted("Remove %lld from List", n) : fixedText("Remove from List"), [weak, ids] {
                       if (auto s = weak.lock()) s->removeFromList(ids);
                   }});
    return out;
}

// Returns while the menu is still open: the actions run later, and the returned pointer is good
// only until the menu closes.
QMenu* FrameContextMenu::popup(const std::shared_ptr<AppState>& state, const std::shared_ptr<ImageDoc>& doc,
                               const QPoint& globalPos, QWidget* parent) {
    auto* menu = new QMenu(parent);
    menu->setObjectName("FrameContextMenu");
    menu->setAttribute(Qt::WA_DeleteOnClose);
    for (auto& e : entries(state, doc)) {
        if (e.separator()) {
            menu->addSeparator();
            continue;
        }
        QAction* a = menu->addAction(e.title);
        // Separators never get here; calling their empty function would throw.
        QObject::connect(a, &QAction::triggered, menu, [fn = std::move(e.action)] { fn(); });
    }
    menu->popup(globalPos);
    return menu;
}

}  // namespace derodedo::ui
