#pragma once
// Names the Open panel's confirm button after what is selected: while only
// folders are selected it opens everything inside them.

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace derodedo {

// What the namer needs of the panel; the interface's Open panel offers it.
class OpenPanelView {
public:
    virtual ~OpenPanelView() = default;
    virtual std::vector<std::filesystem::path> selectedURLs() const = 0;
    virtual void setPrompt(const std::string& prompt) = 0;
};

class OpenPromptNamer final {
public:
    // Weak: the namer never keeps the panel alive.
    std::weak_ptr<OpenPanelView> panel;

    // "Open All Inside" while every selected item is a folder, else "Open".
    // The panel calls it on each change of its selection; the Open command
    // calls it once before the user selects anything.
    void panelSelectionDidChange();
};

}  // namespace derodedo
