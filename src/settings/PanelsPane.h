#pragma once
// The Panels tab: the tone panel's section order and shown sections (the
// one shared ToneLayout, so the panel, the View menu and this list see each
// other's changes at once), a reset to the default layout, and the
// inspector's Hot Folder section: shown or not, above or below the tone
// panel.

#include "platform/Published.h"
#include "ui/tone/ToneLayout.h"

#include <QListWidget>
#include <QWidget>

#include <memory>
#include <optional>
#include <set>
#include <vector>

class QCheckBox;
class QLabel;
class QPushButton;
class QToolButton;

namespace derodedo {
class AppState;
}

namespace derodedo::settings {

class KeyWatch;

// The up and down buttons: the order with the sections at `i` and
// `i + delta` swapped; none when either offset lies outside the list.
std::optional<std::vector<ToneSection>> movedBy(const std::vector<ToneSection>& order, int i, int delta);

// A drop: the sections at `offsets`, in their relative order, placed just
// before the section that stood at `destination` (counted in the order
// before the move; the count places them at the end). Offsets outside the
// list are ignored.
std::vector<ToneSection> movedTo(const std::vector<ToneSection>& order, const std::set<int>& offsets,
                                 int destination);

// The default order with only the vectorscope hidden; folded sections are
// not looked at.
bool isDefaultLayout(const ToneLayout& layout);

class PanelsPane;

// The section list: reordered by dragging rows; a drop goes to the pane's
// move rule and the rows follow the layout, never the drag itself.
class SectionList final : public QListWidget {
public:
    explicit SectionList(PanelsPane& pane, QWidget* parent);
    // The offset before which a drop at `pos` (viewport coordinates) lands.
    int destinationAt(const QPoint& pos) const;
    // Rows dropped from this list (public: a test cannot start a platform
    // drag, but it can hand the list the drop one ends with).
    void dropEvent(QDropEvent* event) override;

private:
    PanelsPane& pane_;
};

class PanelsPane final : public QWidget {
public:
    static constexpr const char* belowToneKey = "hotFolderBelowTone";
    static constexpr int rowHeight = 28;

    PanelsPane(std::shared_ptr<AppState> state, QWidget* parent);
    ~PanelsPane() override;

    // The up and down buttons of the row at offset `i`.
    void move(int i, int delta);
    // A drop of the rows at `offsets` before the row at `destination`.
    void drop(const std::set<int>& offsets, int destination);
    void refresh();

    ToneLayout& layout() const { return layout_; }

    // One row per offset of the layout's order.
    struct Row {
        QWidget* widget = nullptr;
        QCheckBox* shown = nullptr;
        QToolButton* up = nullptr;
        QToolButton* down = nullptr;
        QLabel* handle = nullptr;
    };
    const std::vector<Row>& rows() const { return rows_; }
    SectionList* list() const { return list_; }
    QPushButton* resetButton() const { return reset_; }
    QCheckBox* showHotFolder() const { return showHot_; }
    QCheckBox* belowTone() const { return belowTone_; }

private:
    void drawSymbols();

    std::shared_ptr<AppState> s_;
    ToneLayout& layout_;
    SectionList* list_;
    std::vector<Row> rows_;
    QPushButton* reset_;
    QCheckBox* showHot_;
    QCheckBox* belowTone_;
    std::unique_ptr<KeyWatch> keys_;
    Subscription stateSub_, layoutSub_;
};

}  // namespace derodedo::settings
