#pragma once
// The main window's sheets and overlays: each sheet is a window-modal dialog
// raised by a flag of the state, one at a time, kept on top with the focus
// and named on the window while it waits; the auto-clean overlay and the
// file drop hang on the same window.

#include <QDialog>
#include <QObject>
#include <QPointer>
#include <QList>
#include <QRectF>
#include <QUrl>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

class QWidget;

namespace derodedo {
class AppState;
class Subscription;
}

namespace derodedo::ui {

class AutoCleanOverlay;
class SheetWaitVeil;

// Builds the dialog of one sheet over the window; the presenter opens it
// and clears the flag when it closes.
using SheetFactory = std::function<QDialog*(const std::shared_ptr<AppState>& state, QWidget* window)>;

// The guided tour's layer: built once over the window, above every other
// overlay; `anchors` gives the tour's targets (id → rectangle in the layer's
// coordinates) whenever it asks. The layer shows and hides itself.
using TourAnchorRects = std::function<std::map<std::string, QRectF>()>;
using TourOverlayFactory =
    std::function<QWidget*(const std::shared_ptr<AppState>& state, QWidget* parent, TourAnchorRects anchors)>;

class SheetPresenter final : public QObject {
    Q_OBJECT
public:
    SheetPresenter(std::shared_ptr<AppState> state, QWidget* window);
    ~SheetPresenter() override;

    // Sheets of later windows register under the name of the state flag
    // that raises them ("showHelp", "showLegalDoc"...), before the main
    // window is built. An empty factory takes a registration back (the
    // export and missing-files sheets then fall back to the built-in ones).
    static void registerSheet(const std::string& flag, SheetFactory factory);
    static void registerTourOverlay(TourOverlayFactory factory);

    // The flags in the order their sheets take turns.
    static const std::vector<std::string>& flagOrder();

    // The sheet showing now and the flag that raised it (none when no sheet).
    QDialog* currentSheet() const { return sheet_; }
    const std::string& currentFlag() const { return sheetFlag_; }
    QWidget* autoCleanOverlay() const;
    // The veil over the window while a sheet is up, and what it says
    // (empty while it is down).
    QWidget* waitingVeil() const;
    QString waitingText() const;
    QWidget* tourOverlay() const { return tour_; }

    // What a drop hands on, one call per dropped file or folder; the state's
    // add unless replaced.
    std::function<void(const std::filesystem::path&)> addDropped;

    // The part of the window that sheets and overlays cover and that takes
    // drops: all of it above the export bar (in the window's coordinates).
    QRect body() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void scheduleSync();
    void sync();
    void sheetClosed(const std::string& flag);
    bool placedWindow();
    void layoutOverlays();
    void showAutoClean(bool on);
    bool dropTarget(const QPointF& windowPos) const;
    void dropUrls(const QList<QUrl>& urls);

    std::shared_ptr<AppState> state_;
    QPointer<QWidget> window_;
    QPointer<QDialog> sheet_;
    std::string sheetFlag_;
    bool syncQueued_ = false;
    std::size_t docCount_ = 0;
    bool placementClock_ = false;
    bool placementWaited_ = false;
    QPointer<AutoCleanOverlay> autoClean_;
    QPointer<SheetWaitVeil> veil_;
    QPointer<QWidget> tour_;
    std::vector<std::unique_ptr<Subscription>> subscriptions_;
};

}  // namespace derodedo::ui
