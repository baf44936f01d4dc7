#pragma once
// The chip at the left end of the status bar while the hot folder watches:
// a red dot and a short account (folder, frames done, files left alone,
// frames to review). A click opens the Hot Folder window, or brings it
// forward when it is open. It takes no room while nothing is watched.

#include "platform/Published.h"

#include <QAbstractButton>

#include <memory>

namespace derodedo {
class HotFolderEngine;
}

namespace derodedo::ui {

class WatchingChip final : public QAbstractButton {
    Q_OBJECT
public:
    explicit WatchingChip(std::shared_ptr<HotFolderEngine> hot, QWidget* parent = nullptr);

    // The chip's text from the engine now.
    QString label() const;
    void refresh();

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    std::shared_ptr<HotFolderEngine> hot_;
    Subscription sub_;
};

}  // namespace derodedo::ui
