#pragma once
// Sync Settings: which settings of the current image to push onto the
// other images, and the push. The main window shows it as the sheet of
// "showSyncSheet": Esc cancels, Return syncs. Every choice is a stored setting of the
// state, so it is the default the next time, across launches.

#include "platform/Published.h"

#include <QWidget>

#include <map>
#include <memory>

class QAbstractButton;
class QCheckBox;
class QLabel;
class QPushButton;
class QRadioButton;

namespace derodedo {
class AppState;
}

namespace derodedo::ui {

class SyncSettingsSheet final : public QWidget {
public:
    explicit SyncSettingsSheet(std::shared_ptr<AppState> state, QWidget* parent = nullptr);

    void refresh();
    QLabel* fromLine() const { return from_; }
    QLabel* scopeLine() const { return scope_; }
    QCheckBox* box(std::int64_t option) const { return boxes_.at(option); }
    QRadioButton* levelsChoice(bool autoLevels) const { return autoLevels ? auto_ : numbers_; }
    QLabel* levelsNote() const { return levelsNote_; }
    QPushButton* button(const QString& text) const;

private:
    void close(bool sync);

    std::shared_ptr<AppState> s_;
    QLabel* from_;
    QLabel* scope_;
    std::map<std::int64_t, QCheckBox*> boxes_;
    QWidget* levelsExtra_;
    QRadioButton* numbers_;
    QRadioButton* auto_;
    QLabel* levelsNote_;
    QPushButton* sync_;
    Subscription sub_;
};

}  // namespace derodedo::ui
