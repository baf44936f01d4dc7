#pragma once
// Grid mode: every visible scan in columns under the grid bar. The grid
// writes its column count to the state, whose key handler moves a row up
// or down by it; the grid itself takes no keys but its filter field's.

#include "platform/Published.h"

#include <QWidget>

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

class QLabel;
class QPropertyAnimation;
class QPushButton;
class QStackedWidget;

namespace derodedo {
class AccentSlider;
class AppState;
}  // namespace derodedo

namespace derodedo::ui {

class FilmstripModel;
class FilterField;
class GridCell;
class StripList;

class GridView final : public QWidget {
    Q_OBJECT
public:
    explicit GridView(std::shared_ptr<AppState> state, QWidget* parent = nullptr);
    ~GridView() override;

    static constexpr double spacing = 10;
    static constexpr double margin = 12;

    void refresh();

    // For tests and the bench.
    StripList* list() const { return list_; }
    FilmstripModel* model() const { return model_; }
    GridCell* cell() const { return cell_; }
    FilterField* field() const { return field_; }
    QLabel* countLabel() const { return count_; }
    QLabel* selectionLabel() const { return selection_; }
    QPushButton* autoRotateButton() const { return autoRotate_; }
    QPushButton* rotateLeftButton() const { return rotateLeft_; }
    QPushButton* rotateRightButton() const { return rotateRight_; }
    QPushButton* closeButton() const { return close_; }
    AccentSlider* sizeSlider() const { return slider_; }
    QLabel* emptyText() const { return emptyText_; }
    QPushButton* clearFilterButton() const { return clearFilter_; }
    int columns() const { return columns_; }
    // The width the column count is taken from.
    double sheetWidth() const;

protected:
    void paintEvent(QPaintEvent*) override;
    void showEvent(QShowEvent*) override;
    void hideEvent(QHideEvent*) override;

private:
    void layoutColumns();
    void geometry();
    void scrollToID(const std::string& id, bool animated);
    // A cell's picture made in the background is there: its cell repaints.
    void pictureLanded(const std::string& id);

    std::shared_ptr<AppState> state_;
    QWidget* bar_;
    QLabel* count_;
    QLabel* selection_;
    FilterField* field_;
    QPushButton* rotateLeft_;
    QPushButton* rotateRight_;
    QPushButton* autoRotate_;
    AccentSlider* slider_;
    QPushButton* close_;
    QStackedWidget* content_;
    QWidget* empty_;
    QLabel* emptyText_;
    QPushButton* clearFilter_;
    StripList* list_;
    FilmstripModel* model_;
    GridCell* cell_;

    int columns_ = 0;
    bool inLayout_ = false;
    std::optional<std::optional<std::string>> seenCurrent_;
    std::set<std::string> onScreen_;
    std::map<std::string, Subscription> docSubs_;
    Subscription stateSub_;
};

}  // namespace derodedo::ui
