#pragma once
// The Storage tab: how many images keep saved repairs and how much room
// they take, the cached automatic repairs and detections, the two commands
// that remove them (each asks first, through the state), and the size the
// cached detections and the Hot Folder's reopen records may grow to. The
// figures are read from the state again on every change it announces.

#include "app/state/AppState.h"

#include <QWidget>

#include <memory>

class QComboBox;
class QLabel;
class QPushButton;

namespace derodedo::settings {

class StoragePane final : public QWidget {
    Q_OBJECT
public:
    explicit StoragePane(std::shared_ptr<AppState> state, QWidget* parent = nullptr);

    // "3 images with hand repairs · 2.4 MB" and its two siblings.
    static QString savedText(std::int64_t count, const std::string& size);
    static QString repairsText(std::int64_t count, const std::string& size);
    static QString detectionsText(std::int64_t count, const std::string& size);

    QLabel* noSavedCaption = nullptr;
    QWidget* savedRow = nullptr;
    QLabel* savedLabel = nullptr;
    QPushButton* forgetButton = nullptr;
    QLabel* savedCaption = nullptr;
    QWidget* repairsRow = nullptr;
    QLabel* repairsLabel = nullptr;
    QPushButton* clearButton = nullptr;
    QLabel* repairsCaption = nullptr;
    QLabel* detectionsLabel = nullptr;
    QLabel* detectionsCaption = nullptr;
    QComboBox* cacheSizePopUp = nullptr;

    // Reads the figures and the stored size again.
    void refresh();

private:
    std::shared_ptr<AppState> s_;
    Subscription sub_;
};

}  // namespace derodedo::settings
