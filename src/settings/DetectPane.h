#pragma once
// How detection behaves by default: where a never-detected image's
// sensitivity starts, detecting on open, leaving out film already worked on,
// scanner lines, the extra passes for large scans and the second look at
// large marks. Every control is a stored property of the state.

#include "platform/Published.h"

#include <QWidget>

#include <functional>
#include <memory>

class QCheckBox;
class QLabel;

namespace derodedo {
class AccentSlider;
class AppState;
}  // namespace derodedo

namespace derodedo::settings {

// What the pane needs to know of the second-look model: whether one is
// installed (asked at every redraw) and whether crashes switched it off for
// this run.
struct SecondLookModel {
    std::function<bool()> available;
    bool offAfterCrashes = false;
    static SecondLookModel installed();
};

class DetectPane final : public QWidget {
public:
    explicit DetectPane(std::shared_ptr<AppState> state, QWidget* parent = nullptr,
                        SecondLookModel model = SecondLookModel::installed());
    ~DetectPane() override;

    void refresh();

    AccentSlider* sensitivity = nullptr;
    QCheckBox* detectOnSelect = nullptr;
    QCheckBox* skipExamined = nullptr;
    QCheckBox* scannerLines = nullptr;
    QCheckBox* midPass = nullptr;
    QCheckBox* fine = nullptr;
    QCheckBox* fineAuto = nullptr;
    QCheckBox* fineToggle = nullptr;
    QLabel* offNote = nullptr;   // the second look switched off after crashes
    QCheckBox* verifier = nullptr;

private:
    std::shared_ptr<AppState> s_;
    SecondLookModel model_;
    Subscription sub_;
};

}  // namespace derodedo::settings
