#pragma once
// The middle pane of the Hot Folder window: the latest finished frame while
// no row is selected, else the selected row's marks, original or repaired
// picture, read off the main thread (a newer selection or mode drops an
// older read), with the skipped repairs ringed; and the status line.

#include "app/state/AppState.h"
#include "ui/hotfolder/window/HotLists.h"

#include <QImage>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QButtonGroup;
class QLabel;
class QPushButton;
class QStackedWidget;

namespace derodedo::ui {

class ElidedLabel;

namespace hotwindow {
// The picture area: a well with the picture fitted in it (16 pt inset) and
// the rings, or a text.
class PictureArea final : public QWidget {
public:
    explicit PictureArea(QWidget* parent = nullptr);
    void showPicture(QImage image, std::vector<std::vector<double>> rings = {}, int picked = 0);
    void showText(QString title, QString description = {}, bool emptyState = false);
    // The rectangle the picture is drawn in (none without one).
    QRectF pictureRect() const;
    // Each ring as drawn: its rectangle and its pen width.
    std::vector<std::pair<QRectF, double>> ringRects() const;
    const QImage& image() const { return image_; }
    const QString& title() const { return title_; }
    const QString& description() const { return description_; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QImage image_;
    std::vector<std::vector<double>> rings_;
    int picked_ = 0;
    QString title_, description_;
    bool emptyState_ = false;
};
}  // namespace hotwindow

class FramePane final : public QWidget {
public:
    FramePane(std::shared_ptr<AppState> state, QWidget* parent = nullptr);
    ~FramePane() override;

    // The selected row (none: the latest frame) and the skipped repair picked.
    void setRow(std::optional<hotwindow::Row> row, int skipIndex);
    void refresh();
    hotwindow::Viewing viewing() const { return viewing_; }
    void setViewing(hotwindow::Viewing v);
    const std::optional<QImage>& shown() const { return shown_; }
    int shownOrientation() const { return shownOrientation_; }

    // Told by "Show Latest".
    std::function<void()> onShowLatest;

    QStackedWidget* header = nullptr;
    ElidedLabel* lastName = nullptr;
    QWidget* outcomeTag = nullptr;
    QLabel* outcomeWord = nullptr;
    ElidedLabel* rowName = nullptr;
    QButtonGroup* modes = nullptr;
    QPushButton* showLatest = nullptr;
    hotwindow::PictureArea* area = nullptr;
    QLabel* statusLine = nullptr;

private:
    void loadShown();
    std::shared_ptr<AppState> s_;
    std::shared_ptr<HotFolderEngine> hot_;
    std::optional<hotwindow::Row> row_;
    int skipIndex_ = 0;
    hotwindow::Viewing viewing_ = hotwindow::Viewing::marks;
    std::optional<QImage> shown_;
    int shownOrientation_ = 1;
    std::string identity_;
    std::uint64_t loadGeneration_ = 0;
    bool unreadable_ = false;  // the last read gave no picture
};

}  // namespace derodedo::ui
