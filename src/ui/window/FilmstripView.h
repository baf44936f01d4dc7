#pragma once
// The strip of open scans beside the viewer: cells, filter bar, frame menu.
// It keeps the open image in view: a first scroll once the strip has a size
// and holds the image, a scroll whenever another image opens, a scroll back
// when a change of layout pushes the open cell out of view, and two checks
// after a reset of images; what it sees and does goes to the debug log.

#include "platform/Published.h"

#include <QRectF>
#include <QSizeF>
#include <QWidget>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

class QLabel;
class QMenu;
class QPropertyAnimation;
class QStackedWidget;

namespace derodedo {
class AppState;
}

namespace derodedo::ui {

class FilmstripModel;
class FilterBar;
class StripList;
class ThumbnailCell;

class FilmstripView final : public QWidget {
    Q_OBJECT
public:
    explicit FilmstripView(std::shared_ptr<AppState> state, bool horizontal, QWidget* parent = nullptr);
    ~FilmstripView() override;

    // The position of the open cell: its frame in the visible area and in
    // the scrolled content.
    struct CellVade {
        QRectF view;
        QRectF content;
        bool operator==(const CellVade&) const = default;
    };

    // Takes up the state (also run by the state's change notice).
    void refresh();

    // For tests and the bench.
    StripList* list() const { return list_; }
    FilterBar* filterBar() const { return bar_; }
    FilmstripModel* model() const { return model_; }
    ThumbnailCell* cell() const { return cell_; }
    QWidget* noMatch() const { return noMatch_; }
    QMenu* lastMenu() const;
    bool didInitialScroll() const { return didInitialScroll_; }
    QRectF activeCellFrame() const { return activeCellFrame_; }
    QSizeF stripSize() const { return stripSize_; }
    const std::set<std::string>& onScreen() const { return onScreen_; }

protected:
    void showEvent(QShowEvent* e) override;
    void hideEvent(QHideEvent* e) override;
    void changeEvent(QEvent* e) override;

private:
    void geometry();
    void revealCurrent(const char* reason);
    void followLayoutShift(const CellVade& old, const CellVade& now);
    void offsetMoved(double old, double now);
    void openCellMoved(const CellVade& old, const CellVade& now);
    void afterReset(int pass);
    void scrollToID(const std::string& id, bool animated);
    void updateLook();
    void updateGround();
    void docChanged(const std::string& id);
    bool whollyShown(const QRectF& r) const;
    double stripLength() const;

    std::shared_ptr<AppState> state_;
    bool horizontal_;

    // Keeping the open image in view.
    bool didInitialScroll_ = false;
    QSizeF stripSize_{0, 0};
    double stripOffset_ = 0;
    double offsetLogAt_ = 0;
    std::int64_t offsetLogSkipped_ = 0;
    QRectF activeCellFrame_;
    bool openCellPinned_ = false;
    double activeLogAt_ = 0;
    bool aspectRevealDone_ = false;

    FilterBar* bar_;
    QStackedWidget* content_;
    QWidget* noMatch_;
    QLabel* noMatchText_;
    StripList* list_ = nullptr;
    FilmstripModel* model_;
    ThumbnailCell* cell_;

    // What the last refresh saw.
    std::optional<std::optional<std::string>> seenCurrent_;
    std::int64_t seenRevealTick_ = 0;
    std::int64_t seenAspectTick_ = 0;
    std::size_t seenCount_ = 0;
    std::optional<double> probe_;
    std::optional<CellVade> vade_;
    std::vector<std::pair<double, double>> lanes_;
    std::set<std::string> onScreen_;
    std::map<std::string, Subscription> docSubs_;
    Subscription stateSub_;
};

}  // namespace derodedo::ui
