#pragma once
// The menu bar of the main window: File, Edit, View, Image and Help. Every
// item is stateless: it reads the state for its title, enabled state and
// check mark, and calls one state operation when chosen. Items refresh on
// every change the state announces and again when their menu opens, so a
// key equivalent always meets the current rule.
//
// Shortcuts use the Linux names (Ctrl, Alt, Shift); no item has a mnemonic.
// Bare letters, Ctrl+arrows and Ctrl+Backspace give way to a text field
// that has the keyboard focus, as does Ctrl+A.

#include <QObject>

#include <functional>
#include <memory>
#include <string>
#include <vector>

class QAction;
class QMainWindow;
class QMenu;
class QMenuBar;

namespace derodedo {
class AppState;
class Subscription;
}  // namespace derodedo

namespace derodedo::shell {

class OpenFilesDelegate;

class Menus final : public QObject {
    Q_OBJECT
public:
    // Builds the menus into `window`'s menu bar.
    Menus(QMainWindow& window, std::shared_ptr<AppState> state, OpenFilesDelegate& delegate);
    ~Menus() override;

    // The menus in order, by English title.
    QMenu* menu(const std::string& title) const;
    // An item by its English title (its object name); the first of that
    // name. Submenu items are found too.
    QAction* action(const std::string& title) const;
    // Reads every rule again.
    void refresh();

    // The menu texts as shown: translated, then put in this platform's key
    // names, with "&" kept literal.
    static QString shown(const std::string& key);

private:
    struct Item;
    QAction* add(QMenu* menu, Item item);
    void buildFile(QMenu* m);
    void buildEdit(QMenu* m);
    void buildView(QMenu* m);
    void buildImage(QMenu* m);
    void addImageItems(QMenu* m);
    void addResetItems(QMenu* m);
    void addToneSyncItems(QMenu* m);
    void addWholeRollItems(QMenu* m);
    void addDetectRepairItems(QMenu* m);
    void addRotateItems(QMenu* m);
    void buildHelp(QMenu* m);
    void fillRecent(QMenu* m);
    void fillSaved(QMenu* m);
    void fillShades(QMenu* m);
    bool eventFilter(QObject* watched, QEvent* event) override;

    QMainWindow& window_;
    std::shared_ptr<AppState> state_;
    OpenFilesDelegate& delegate_;
    std::vector<Item> items_;
    std::vector<QMenu*> menus_;
    std::unique_ptr<Subscription> watch_;
};

}  // namespace derodedo::shell
