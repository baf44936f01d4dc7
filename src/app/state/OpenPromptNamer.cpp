#include "app/state/OpenPromptNamer.h"

namespace derodedo {

void OpenPromptNamer::panelSelectionDidChange() {
    auto p = panel.lock();
    if (!p) return;
    std::size_t folders = 0;
    for (const auto& url : p->selectedURLs()) {
        std::error_code ec;
        // An item whose attributes cannot be read counts as a file.
        if (std::filesystem::is_directory(url, ec) && !ec) ++folders;
    }
    p->setPrompt(folders != 0 && folders == p->selectedURLs().size() ? "Open All Inside" : "Open");
}

}  // namespace derodedo
