#pragma once
// The hidden-panels mode's way back to the panels: thin tabs on the edges
// where the hidden filmstrip and inspector live; resting the pointer on one
// slides that edge's panel in over the canvas, and it slides away once the
// pointer has left it. A poll of the pointer closes it when the leave event
// never came. In this mode only, a notice says the repair is out of date.
//
// Every delayed action captures a generation (the hover token or the poll
// generation) and does nothing once it has moved on; none is cancelled.

#include "platform/Published.h"
#include "ui/window/WindowLayout.h"

#include <QPoint>
#include <QPointer>
#include <QRect>
#include <QWidget>

#include <functional>
#include <map>
#include <memory>
#include <optional>

namespace derodedo {
class AppState;
}

namespace derodedo::ui {

// What the peeking reads of the world, replaceable in tests.
struct PeekHooks {
    // Runs work on the main loop after a delay in seconds (default: the
    // main loop's delayed post).
    std::function<void(double, std::function<void()>)> after;
    std::function<bool()> buttonsHeld;  // a mouse button is down
    std::function<QPoint()> pointer;    // the pointer, global coordinates
    std::function<bool()> typing;       // a text field is being edited
    int slideMs = 150;
};

class PeekTab final : public QWidget {
    Q_OBJECT
public:
    PeekTab(PeekEdge edge, QWidget* parent);
    PeekEdge edge() const { return edge_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    PeekEdge edge_;
};

class HiddenPanels final : public QObject {
    Q_OBJECT
public:
    // host: the window's content above the export bar; tabs, panel and
    // notice are its children.
    HiddenPanels(std::shared_ptr<AppState> state, QWidget* host, PeekHooks hooks = {});
    ~HiddenPanels() override;

    // Follows the state: present or not, the tabs' edges, the notice.
    void refresh();
    // The hidden-panels mode was switched: nothing stays open or pending.
    void modeChanged();

    // What the tabs and the panel do on a hover change (their enter and
    // leave events come here).
    void tabHover(PeekEdge edge, bool entered);
    void panelHover(bool entered);

    bool present() const { return present_; }
    std::optional<PeekEdge> peekEdge() const { return peekEdge_; }
    std::optional<PeekEdge> peekPending() const { return peekPending_; }
    std::uint64_t peekToken() const { return peekToken_; }
    std::uint64_t peekPollGen() const { return peekPollGen_; }
    QRect peekFrame() const { return peekFrame_; }
    PeekTab* tab(PeekEdge edge) const;
    QWidget* panel() const { return panel_; }
    QWidget* notice() const { return notice_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void open(PeekEdge edge);
    void close(bool animated);
    void buildPanel(PeekEdge edge);
    QRect panelRest(PeekEdge edge) const;  // where the open panel stands
    QPoint panelAway(PeekEdge edge) const;  // where it slides from and to
    void place();
    void trackFrame();
    void pollPeek(std::uint64_t gen, int outside);
    void pollCheck(std::uint64_t gen, int outside);
    void later(double seconds, std::function<void()> work);

    std::shared_ptr<AppState> state_;
    QPointer<QWidget> host_;
    PeekHooks hooks_;
    bool present_ = false;
    PeekEdges edges_;
    std::map<PeekEdge, PeekTab*> tabs_;
    QWidget* notice_ = nullptr;
    QPointer<QWidget> panel_;
    std::optional<PeekEdge> peekEdge_, peekPending_;
    std::uint64_t peekToken_ = 0;
    QRect peekFrame_;
    std::uint64_t peekPollGen_ = 0;
    bool lastPanelsHidden_ = false;
    Subscription watch_;
};

}  // namespace derodedo::ui
