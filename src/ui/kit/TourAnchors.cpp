/*
 * Keeps one process-wide table from id to guarded widget pointer. A QPointer turns null when its
 * widget is destroyed, so widgets need not unregister; a dead entry stays until a lookup or
 * listing meets it and erases it.
 */
#include "ui/kit/TourAnchors.h"

#include <map>

namespace derodedo::ui {

namespace {

std::map<std::string, QPointer<QWidget>>& anchors() {
    static std::map<std::string, QPointer<QWidget>> registry;
    return registry;
}

}  // namespace

void setTourAnchor(const std::string& id, QWidget* widget) {
    if (widget)
        anchors()[id] = widget;
    else
        anchors().erase(id);
}

QWidget* tourAnchor(const std::string& id) {
    auto it = anchors().find(id);
    if (it == anchors().end()) return nullptr;
    if (!it->second) {
        anchors().erase(it);
        return nullptr;
    }
    return it->second.data();
}

std::vector<std::string> tourAnchorIds() {
    std::vector<std::string> ids;
    for (auto it = anchors().begin(); it != anchors().end();) {
        if (!it->second) {
            // erase returns the following entry, so the loop must not advance again.
            it = anchors().erase(it);
            continue;
        }
        ids.push_back(it->first);
        ++it;
    }
    return ids;
}

}  // namespace derodedo::ui
