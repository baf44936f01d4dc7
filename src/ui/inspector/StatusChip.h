#pragma once
// A capsule that counts a set of files (failed, set aside, skipped). A click
// opens a list of the files with a note each, to open one, all, or show them
// in the file manager; the cross beside it dismisses the chip. The host
// gives the words, the colours and what opening and dismissing do, and
// sets new contents on the same chip as its lists change.

#include "ui/inspector/InspectorWidgets.h"

#include <QAbstractButton>
#include <QColor>
#include <QFrame>
#include <QPointer>
#include <QWidget>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

class QScrollArea;
class QVBoxLayout;

namespace derodedo::ui {

class StatusChip final : public QWidget {
public:
    using Files = std::vector<std::filesystem::path>;
    struct Content {
        Files files;
        std::optional<int> count;  // none: the number of files
        std::string label;
        std::string icon;
        QColor tint;
        std::string reason;
        std::function<std::optional<std::string>(const std::filesystem::path&)> perFile;
        std::function<void(const Files&)> show;
        std::function<void()> dismiss;
        std::function<void(const Files&)> reveal;  // "Show All in …"
    };

    explicit StatusChip(Content content, QWidget* parent = nullptr);
    void setContent(Content content);
    const Content& content() const { return c_; }

    // "3 failed": the number shown and the noun.
    std::string title() const;
    bool listOpen() const { return listOpen_; }
    void setListOpen(bool open);
    // The open list (none while closed).
    QFrame* list() const { return list_; }
    QAbstractButton* mainButton() const { return main_; }
    QAbstractButton* dismissButton() const { return dismiss_; }

    // The time of a per-file note: the short time today, else month, day
    // and time.
    static std::string when(double secondsSince1970);

protected:
    void paintEvent(QPaintEvent*) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void buildList();
    void fillList();
    void ran(const std::function<void()>& action);
    Content c_;
    QAbstractButton* main_;
    QAbstractButton* dismiss_;
    QPointer<QFrame> list_;
    bool listOpen_ = false;
};

// A tooltip carrier: draws nothing, takes the size it is given, and sets
// its tooltip only when the text changes. Whatever it holds shows the tip.
class HoverTip final : public QWidget {
public:
    explicit HoverTip(const QString& text = {}, QWidget* parent = nullptr);
    void setText(const QString& text);
    QString text() const { return toolTip(); }
    int tipWrites() const { return writes_; }

private:
    int writes_ = 0;
};

}  // namespace derodedo::ui
