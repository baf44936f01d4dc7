#pragma once
// The viewer column of the main window and its canvas area. The column
// stands the overwrite banner, the status bar and the tool strip over the
// canvas area; the area shows the scan canvas once the current image is
// decoded, else the loading, unreadable, restoring or empty state, with the
// navigator and the active tool's option bar raised over it.

#include "platform/Published.h"
#include "ui/window/WindowLayout.h"

#include <QImage>
#include <QWidget>

#include <memory>
#include <optional>
#include <string>

class QLabel;
class QPushButton;
class QStackedLayout;

namespace derodedo {
class AppState;
}

namespace derodedo::canvas {
class ScanCanvas;
}

namespace derodedo::ui {

class CircularSpinner;
class NavigatorView;
class OptionBar;
class OverwriteBanner;
class StatusBar;
class ToolStrip;

// While a document loads: its thumbnail (cropped, straightened, turned,
// faded) under a badge with a spinner and "Opening <name>…"; without a
// thumbnail only the spinner and the bare name.
class LoadingState final : public QWidget {
    Q_OBJECT
public:
    explicit LoadingState(QWidget* parent = nullptr);
    // preview: the finished thumbnail, or null.
    void present(const QImage& preview, int rotation, const QString& name);
    bool hasPreview() const { return !preview_.isNull(); }
    QString badgeText() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void elide();
    QImage preview_;
    int rotation_ = 0;
    QString name_;
    QWidget* badge_ = nullptr;
    CircularSpinner* spinner_ = nullptr;
    QLabel* label_ = nullptr;
};

// "Couldn't open <name>" with the explanation line.
class UnreadableState final : public QWidget {
    Q_OBJECT
public:
    explicit UnreadableState(QWidget* parent = nullptr);
    // `reason`: what is wrong with the file, one sentence; `missing`: it is
    // gone from where it was, and Locate… is offered.
    void present(const QString& name, const QString& reason, bool missing = false);
    QString title() const;
    QString reason() const;
    // Takes the image off the list; the file stays where it is.
    QPushButton* removeButton() const { return remove_; }
    // Points the image at the folder its file moved to.
    QPushButton* locateButton() const { return locate_; }

private:
    QLabel* icon_ = nullptr;
    QLabel* title_ = nullptr;
    QLabel* why_ = nullptr;
    QPushButton* remove_ = nullptr;
    QPushButton* locate_ = nullptr;
};

class RestoringState final : public QWidget {
    Q_OBJECT
public:
    explicit RestoringState(QWidget* parent = nullptr);

private:
    CircularSpinner* spinner_ = nullptr;
};

// The dashed drop zone of the empty state; a click opens the Open panel.
class DropZone final : public QWidget {
    Q_OBJECT
public:
    explicit DropZone(QWidget* parent = nullptr);
Q_SIGNALS:
    void clicked();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    bool pressed_ = false;
};

// Nothing open: a double click anywhere, or a click on the drop zone, asks
// for the Open panel. Dropped files go to the window's own drop target.
class EmptyState final : public QWidget {
    Q_OBJECT
public:
    explicit EmptyState(QWidget* parent = nullptr);
    DropZone* dropZone() const { return zone_; }
Q_SIGNALS:
    void openRequested();

protected:
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    DropZone* zone_ = nullptr;
};

class CanvasArea final : public QWidget {
    Q_OBJECT
public:
    explicit CanvasArea(std::shared_ptr<AppState> state, QWidget* parent = nullptr);
    ~CanvasArea() override;

    CanvasAreaState shown() const { return shown_; }
    canvas::ScanCanvas* canvas() const { return canvas_; }
    LoadingState* loadingState() const { return loading_; }
    UnreadableState* unreadableState() const { return unreadable_; }
    EmptyState* emptyState() const { return empty_; }
    OptionBar* optionBar() const { return bar_; }
    NavigatorView* navigator() const { return nav_; }
    // Follows the state now (it also does so once per turn in which the
    // state changed).
    void refresh();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void placeOverlays();
    void refreshNavigator();
    std::shared_ptr<AppState> state_;
    QStackedLayout* stack_ = nullptr;
    canvas::ScanCanvas* canvas_ = nullptr;
    LoadingState* loading_ = nullptr;
    UnreadableState* unreadable_ = nullptr;
    RestoringState* restoring_ = nullptr;
    EmptyState* empty_ = nullptr;
    OptionBar* bar_ = nullptr;
    NavigatorView* nav_ = nullptr;
    CanvasAreaState shown_ = CanvasAreaState::empty;
    // The loading page's inputs, so the preview is finished once per change.
    std::string loadingKey_;
    // The repaired picture's decode is asked again when this changes.
    std::optional<std::string> cleanedKey_;
    bool navShown_ = false;
    std::string navKey_;
    Subscription watch_;
    // The current image's own changes (its thumbnail arriving while it loads).
    std::string docWatched_;
    Subscription docWatch_;
};

// The middle column: banner (Overwrite Mode only), status bar, tool strip,
// canvas area, with hairlines between.
class ViewerColumn final : public QWidget {
    Q_OBJECT
public:
    explicit ViewerColumn(std::shared_ptr<AppState> state, QWidget* parent = nullptr);
    ~ViewerColumn() override;
    CanvasArea* canvasArea() const { return area_; }
    OverwriteBanner* banner() const { return banner_; }
    void refresh();

private:
    std::shared_ptr<AppState> state_;
    OverwriteBanner* banner_ = nullptr;
    QWidget* bannerLine_ = nullptr;
    StatusBar* status_ = nullptr;
    ToolStrip* tools_ = nullptr;
    CanvasArea* area_ = nullptr;
    Subscription watch_;
};

}  // namespace derodedo::ui
