#pragma once
// How the brush tools and the repair behave: pen pressure, separate brush
// sizes, the softness of the brush heal's edge, hiding marks as a repair
// starts, the second repair pass, the sectioned re-heal of long marks and the
// automatic clean of images handed over by host applications.

#include "platform/Published.h"
#include "settings/KeyWatch.h"

#include <QWidget>

#include <memory>

class QCheckBox;
class QLabel;

namespace derodedo {
class AccentSlider;
class AppState;
}  // namespace derodedo

namespace derodedo::settings {

class EditingPane final : public QWidget {
public:
    explicit EditingPane(std::shared_ptr<AppState> state, QWidget* parent = nullptr);
    ~EditingPane() override;

    // Shows what the state and the store hold now.
    void refresh();

    // The engines read both keys themselves.
    static constexpr const char* healFeatherKey = "healFeather";
    static constexpr const char* rehealKey = "rehealLongMarks";

    QCheckBox* penPressure = nullptr;
    QCheckBox* separateSizes = nullptr;
    QLabel* healReadout = nullptr;
    AccentSlider* healEdge = nullptr;
    QCheckBox* hideMarks = nullptr;
    QCheckBox* secondPass = nullptr;
    QCheckBox* reheal = nullptr;
    QCheckBox* autoClean = nullptr;

private:
    int healFeather() const;
    bool rehealOn() const;

    std::shared_ptr<AppState> s_;
    Subscription sub_;
    std::unique_ptr<KeyWatch> keys_;
};

}  // namespace derodedo::settings
