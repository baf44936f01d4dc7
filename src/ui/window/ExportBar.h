#pragma once
// The contents of the export bar along the bottom of the window: where the
// next export goes (a click opens the export settings), a running batch's
// progress with its stop button or the Sync button, and the main action:
// Export, Overwrite, or the round-trip buttons for an image a host handed
// over. The row around it (padding, background) is the window's.

#include "platform/Published.h"

#include <QWidget>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

class QAbstractButton;
class QFontMetrics;
class QLabel;
class QPushButton;

namespace derodedo {
class AppState;
}

namespace derodedo::ui {

class BarButton;
class ElidedLabel;
class SweepBar;

// The summary as it fits `width`: whole, else its first and last parts
// whole with an ellipsis for those between ("→ Same location as the
// originals · … · roll_cleaned.tif"), else cut in the middle.
QString cutSummary(const QString& summary, const QFontMetrics& metrics, int width);

class ExportBar final : public QWidget {
    Q_OBJECT
public:
    explicit ExportBar(std::shared_ptr<AppState> state, QWidget* parent = nullptr);
    ~ExportBar() override;

    void refresh();

    QAbstractButton* summary = nullptr;
    QWidget* progress = nullptr;
    SweepBar* progressBar = nullptr;
    QLabel* progressCount = nullptr;
    ElidedLabel* progressText = nullptr;
    BarButton* stop = nullptr;
    QPushButton* sync = nullptr;
    QPushButton* cancelRoundTrip = nullptr;
    QPushButton* exportCopy = nullptr;
    QPushButton* saveReturn = nullptr;
    QPushButton* overwrite = nullptr;
    QPushButton* exportButton = nullptr;

private:
    std::shared_ptr<AppState> state_;
    Subscription stateSub_;
    // The selection count of the drawing the Overwrite button belongs to.
    std::int64_t overwriteCount_ = 0;
};

}  // namespace derodedo::ui
