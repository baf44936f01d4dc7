#pragma once
// The Stats tab: the local usage counters, live while the pane is open,
// and the switch for their weekly share with a button that sends at once.
// The counters stay on this computer unless the switch is on.

#include "platform/Published.h"

#include <QWidget>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

class QCheckBox;
class QLabel;
class QPushButton;
class QScrollArea;

namespace derodedo {
class AppState;
}

namespace derodedo::settings {

class KeyWatch;

class StatsPane final : public QWidget {
public:
    // The pane sizes itself: the Settings window's base pane height.
    static constexpr int paneHeight = 640;
    static constexpr const char* abandonedPrefix = "tool.abandoned.";

    StatsPane(std::shared_ptr<AppState> state, QWidget* parent);
    ~StatsPane() override;

    // Sends the numbers now, whatever the week says; the button comes back
    // when the drop has answered.
    void sendNow();
    void refresh();
    bool sending() const { return sending_; }

    // Days since the first day of use, the first day counting as 1.
    static std::int64_t daysOfUse(const std::map<std::string, std::int64_t>& counters, std::int64_t today);
    // The sum of every counter whose name begins with `prefix`.
    static std::int64_t prefixSum(const std::map<std::string, std::int64_t>& counters, const std::string& prefix);

    QCheckBox* shareSwitch() const { return share_; }
    QLabel* lastShared() const { return status_; }
    QPushButton* sendButton() const { return send_; }
    QLabel* notConfigured() const { return notConfigured_; }
    QLabel* sinceHeader() const { return since_; }
    QLabel* usagePlace() const { return place_; }
    QScrollArea* scroller() const { return scroll_; }
    // The count shown for a counter of the list ("detect.runs"), or for
    // abandonedPrefix the row that sums the abandoned tools.
    QLabel* count(const std::string& counter) const;

private:
    std::shared_ptr<AppState> s_;
    QScrollArea* scroll_;
    QCheckBox* share_;
    QWidget* statusRow_;
    QLabel* status_;
    QPushButton* send_;
    QLabel* notConfigured_;
    QLabel* since_;
    QLabel* place_;
    std::vector<std::pair<std::string, QLabel*>> counts_;
    bool sending_ = false;
    std::unique_ptr<KeyWatch> keys_;
    Subscription usageSub_, stateSub_;
};

}  // namespace derodedo::settings
