#pragma once
// The menu of one frame of the filmstrip or one image of the grid: reveal
// the scan or its exported repair, detect, clear brush edits, the two
// resets, export the repaired images and remove images from the list. Built
// anew from the state each time it opens; a frame that belongs to a visible
// multi-selection speaks for the whole visible selection.

#include <QString>

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

class QMenu;
class QPoint;
class QWidget;

namespace derodedo {
class AppState;
class ImageDoc;
}  // namespace derodedo

namespace derodedo::ui {

class FrameContextMenu {
public:
    struct Entry {
        QString title;  // empty for a separator
        std::function<void()> action;
        bool separator() const { return title.isEmpty(); }
    };

    // The ids the set-wide entries act on.
    static std::set<std::string> targets(const AppState& state, const ImageDoc& doc);
    // The entries, top to bottom, each action holding what it needs as the
    // menu was built.
    static std::vector<Entry> entries(const std::shared_ptr<AppState>& state, const std::shared_ptr<ImageDoc>& doc);
    // The menu of those entries, opened at `globalPos`; it deletes itself
    // once closed.
    static QMenu* popup(const std::shared_ptr<AppState>& state, const std::shared_ptr<ImageDoc>& doc,
                        const QPoint& globalPos, QWidget* parent);
};

}  // namespace derodedo::ui
