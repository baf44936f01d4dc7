#pragma once
// The Open panel: a file dialog of our own drawing that takes files and
// folders together. Its accept button takes a selected folder as chosen
// (a double-click still looks inside), and the state's namer titles the
// button after the selection.

#include "app/state/OpenPromptNamer.h"
#include "app/state/UIHooks.h"

#include <QFileDialog>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace derodedo::ui {

class OpenPanelDialog final : public QFileDialog {
    Q_OBJECT
public:
    OpenPanelDialog(QWidget* parent, const QString& message);
    ~OpenPanelDialog() override;
    // The items selected in the browser (files and folders), full paths.
    std::vector<std::string> selection() const;
    // The accept button's title now.
    QString prompt() const;
    // What the user chose when the panel was accepted.
    const std::vector<std::string>& chosen() const { return chosen_; }

public Q_SLOTS:
    void accept() override;

private:
    void renamePrompt();
    std::vector<std::string> chosen_;
    std::shared_ptr<OpenPanelView> view_;
    std::unique_ptr<OpenPromptNamer> namer_;
};

// Shows the panel window-modal over `parent`; `chosen` gets the chosen
// paths, or nothing when the user cancelled. The panel deletes itself.
OpenPanelDialog* showOpenPanel(QWidget* parent, const UIHooks::OpenRequest& request,
                               std::function<void(std::vector<std::string>)> chosen);

// Fills the hooks the main window serves: the Open panel, bringing the
// window forward (raise and activate), and whether a modal window or a
// sheet on the key window is up.
void installWindowHooks(UIHooks& hooks, std::function<QWidget*()> window);

}  // namespace derodedo::ui
