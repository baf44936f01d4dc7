/*
 * Declares the fixed-size browser widget, which shares ownership of AppState, follows its two
 * session lists and rebuilds its cards when their ids change.
 */
#pragma once
// The session browser: named sessions, then recent ones, as cards that open
// or remove them; a button for the Open panel and one that closes.

#include "storage/SessionStore.h"

#include <QPointer>
#include <QWidget>

#include <memory>
#include <optional>
#include <string>
#include <vector>

class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace derodedo {
class AppState;
class Subscription;
}

namespace derodedo::ui {

class SessionCard;

class SessionPickerView final : public QWidget {
    Q_OBJECT
public:
    explicit SessionPickerView(std::shared_ptr<AppState> state, QWidget* parent = nullptr);
    ~SessionPickerView() override;

    std::vector<SessionCard*> cards() const;
    SessionCard* card(const std::string& id) const;
    QPushButton* openFilesButton() const { return openFiles_; }
    QPushButton* closeButton() const { return close_; }
    // The id of the session that last failed to open; it is not cleared when another one opens.
    const std::optional<std::string>& unopenable() const { return unopenable_; }

protected:
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void rebuild();
    void open(const SessionStore::HistoryEntry& entry);
    QWidget* grid(const std::vector<SessionStore::HistoryEntry>& entries, bool saved);

    std::shared_ptr<AppState> state_;
    QScrollArea* scroll_ = nullptr;
    QPushButton* openFiles_ = nullptr;
    QPushButton* close_ = nullptr;
    // The cards belong to their grids; these guarded pointers turn null when a rebuild deletes
    // them.
    std::vector<QPointer<SessionCard>> cards_;
    std::optional<std::string> unopenable_;
    std::optional<std::string> focusedID_;
    // The prefixed ids of the last build, compared by rebuild() to skip needless work.
    std::vector<std::string> builtFor_;
    // Declared last and so destroyed first, while the other members still exist.
    std::vector<std::unique_ptr<Subscription>> subscriptions_;
};

}  // namespace derodedo::ui
