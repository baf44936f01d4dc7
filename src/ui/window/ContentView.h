#pragma once
// The main window's content: the filmstrip (on any edge) with its divider,
// the viewer column and the inspector, or the grid in their place; the
// export bar along the bottom; the sheets, overlays and file drop over the
// part above it; and the hidden-panels mode with its peek tabs.
//
// Every region follows the state; the layout is rebuilt only when the grid
// mode, the hidden-panels mode, the tour or the filmstrip's edge changes.

#include "platform/Published.h"
#include "ui/window/HiddenPanels.h"
#include "ui/window/WindowLayout.h"

#include <QWidget>

#include <memory>
#include <optional>

class QBoxLayout;
class QStackedLayout;

namespace derodedo {
class AppState;
}

namespace derodedo::ui {

class CanvasArea;
class ExportBar;
class FilmstripDivider;
class FilmstripView;
class GridView;
class InspectorView;
class AdjustPanel;
class OverwriteBanner;
class SheetPresenter;
class ViewerColumn;

class ContentView final : public QWidget {
    Q_OBJECT
public:
    explicit ContentView(std::shared_ptr<AppState> state, QWidget* parent = nullptr, PeekHooks peek = {});
    ~ContentView() override;

    // The layout in force and its regions (tests and screenshots).
    const WindowLayout& layoutNow() const { return layout_; }
    QWidget* innerBody() const { return inner_; }
    FilmstripView* filmstrip() const { return strip_; }
    FilmstripDivider* divider() const { return divider_; }
    ViewerColumn* viewer() const { return viewer_; }
    CanvasArea* canvasArea() const;
    InspectorView* inspector() const { return inspector_; }
    AdjustPanel* adjustPanel() const { return adjust_; }
    QWidget* gridColumn() const { return gridColumn_; }
    OverwriteBanner* gridBanner() const { return gridBanner_; }
    HiddenPanels* peek() const { return peek_; }
    SheetPresenter* sheets() const { return sheets_; }
    // The window title this view sets on its window.
    QString title() const;

    // Follows the state now (it also does so once per turn in which the
    // state changed).
    void refresh();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void relayout(const WindowLayout& l);

    std::shared_ptr<AppState> state_;
    WindowLayout layout_;
    bool laidOut_ = false;
    QWidget* inner_ = nullptr;
    QStackedLayout* innerStack_ = nullptr;
    QWidget* work_ = nullptr;
    QBoxLayout* workBox_ = nullptr;
    FilmstripView* strip_ = nullptr;
    FilmstripDivider* divider_ = nullptr;
    QWidget* centre_ = nullptr;
    ViewerColumn* viewer_ = nullptr;
    QWidget* inspectorLine_ = nullptr;
    InspectorView* inspector_ = nullptr;
    AdjustPanel* adjust_ = nullptr;
    QWidget* gridColumn_ = nullptr;
    OverwriteBanner* gridBanner_ = nullptr;
    QWidget* gridBannerLine_ = nullptr;
    GridView* grid_ = nullptr;
    QWidget* exportRow_ = nullptr;
    ExportBar* exportBar_ = nullptr;
    HiddenPanels* peek_ = nullptr;
    SheetPresenter* sheets_ = nullptr;
    Subscription watch_;
};

}  // namespace derodedo::ui
