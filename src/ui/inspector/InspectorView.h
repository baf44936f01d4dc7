#pragma once
// The right-hand inspector: a 250-point scrolling column of the Vade box
// (Detect, Brush and Repair, each collapsible), the hot-folder section, the
// place of the tone panel, and the hot-folder section's other place below
// it. Every part observes what it reads (the state, the progress model, the
// hot-folder engine, the theme) and runs an idempotent refresh() that sets
// texts, enables, visibility and values; nothing is rebuilt, so a drag or
// an open list survives an update.

#include "app/state/AppState.h"
#include "ui/inspector/InspectorLogic.h"
#include "ui/inspector/ProgressViews.h"

#include <QCheckBox>
#include <QPushButton>
#include <QScrollArea>
#include <QWidget>

#include <functional>
#include <memory>

class QButtonGroup;
class QStackedLayout;
class QVBoxLayout;

namespace derodedo {
class AccentSlider;
}

namespace derodedo::ui {

class HotFolderSection;
class HoverTip;

// A caption over an accent slider, with the value on the caption's right.
class LabeledSlider final : public QWidget {
public:
    LabeledSlider(const QString& title, double lo, double hi, std::string format, QWidget* parent = nullptr);
    AccentSlider* slider() const { return slider_; }
    QLabel* valueLabel() const { return value_; }
    void refresh();

private:
    AccentSlider* slider_;
    QLabel* value_;
    std::string format_;
};

// The collapsible sub-section: a header that flips a stored setting, and its
// content under it while the setting is on.
class InspectorSection final : public QWidget {
public:
    InspectorSection(const QString& title, UserDefaults& store, const char* key, QWidget* content,
                     QWidget* parent = nullptr);
    bool isOpen() const;
    void toggle();
    void refresh();
    QAbstractButton* header() const { return header_; }
    QWidget* content() const { return content_; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    UserDefaults& store_;
    const char* key_;
    QAbstractButton* header_;
    QWidget* content_;
};

class DetectSection final : public QWidget {
public:
    DetectSection(std::shared_ptr<AppState> state, MonotonicClock clock, QWidget* parent = nullptr);
    void refresh();

    QWidget* progressRow = nullptr;
    BusyBar* bar = nullptr;
    QLabel* queue = nullptr;
    QAbstractButton* cancel = nullptr;
    QWidget* detectRow = nullptr;
    QPushButton* primary = nullptr;
    QPushButton* bulk = nullptr;
    QCheckBox* fine = nullptr;
    QWidget* polarity = nullptr;
    QButtonGroup* polarityGroup = nullptr;
    QWidget* sensitivityBlock = nullptr;
    QLabel* sensitivityValue = nullptr;
    AccentSlider* sensitivity = nullptr;
    QCheckBox* fence = nullptr;
    QCheckBox* sticky = nullptr;
    QCheckBox* overlay = nullptr;
    LabeledSlider* opacity = nullptr;
    QLabel* masked = nullptr;
    HoverTip* summary = nullptr;
    ElidedLabel* summaryLine = nullptr;

private:
    std::shared_ptr<AppState> s_;
    QStackedLayout* actionStack_ = nullptr;
    std::int64_t polarityTick_ = -1;
    std::optional<std::string> polarityDoc_;
};

class BrushSection final : public QWidget {
public:
    BrushSection(std::shared_ptr<AppState> state, QWidget* parent = nullptr);
    ~BrushSection() override;
    void refresh();
    int healFeather() const;

    QWidget* sizeGroup = nullptr;
    QLabel* sizeValue = nullptr;
    AccentSlider* size = nullptr;
    QWidget* hardnessGroup = nullptr;
    QLabel* hardnessValue = nullptr;
    AccentSlider* hardness = nullptr;
    QPushButton* clear = nullptr;

private:
    std::shared_ptr<AppState> s_;
    int healWatch_ = 0;
};

class RepairSection final : public QWidget {
public:
    RepairSection(std::shared_ptr<AppState> state, MonotonicClock clock, QWidget* parent = nullptr);
    void refresh();
    RepairForm form() const { return form_; }

    QWidget* batchForm = nullptr;
    SweepBar* batchBar = nullptr;
    QLabel* batchPosition = nullptr;
    ElidedLabel* batchLine = nullptr;
    QAbstractButton* batchCancel = nullptr;
    QWidget* repairForm = nullptr;
    BusyBar* bar = nullptr;
    QAbstractButton* repairCancel = nullptr;
    RepairStageLine* stage = nullptr;
    QPushButton* commit = nullptr;
    QWidget* buttonsForm = nullptr;
    QPushButton* main = nullptr;
    QPushButton* second = nullptr;
    QWidget* staleDetection = nullptr;
    QWidget* staleRepair = nullptr;
    QCheckBox* preview = nullptr;
    QPushButton* revert = nullptr;
    HealingRow* healing = nullptr;

private:
    std::shared_ptr<AppState> s_;
    RepairForm form_ = RepairForm::buttons;
};

class InspectorView final : public QScrollArea {
public:
    explicit InspectorView(std::shared_ptr<AppState> state, MonotonicClock clock = steadyClock(),
                           QWidget* parent = nullptr);
    ~InspectorView() override;
    void refresh();

    static constexpr int width = 250;

    QAbstractButton* vadeHeader() const { return vadeHeader_; }
    bool vadeExpanded() const;
    InspectorSection* detectSection() const { return detectBox_; }
    InspectorSection* brushSection() const { return brushBox_; }
    InspectorSection* repairSection() const { return repairBox_; }
    DetectSection* detect() const { return detect_; }
    BrushSection* brush() const { return brush_; }
    RepairSection* repair() const { return repair_; }
    HotFolderSection* hotFolder() const { return hot_; }
    QWidget* tonePlace() const { return tone_; }
    // Where the hot-folder section stands: -1 absent, 0 above the tone
    // panel, 1 below it.
    int hotFolderPlace() const;

protected:
    void resizeEvent(QResizeEvent*) override;

private:
    std::shared_ptr<AppState> s_;
    QWidget* column_;
    QVBoxLayout* lay_;
    QWidget* vade_;
    QAbstractButton* vadeHeader_;
    InspectorSection* detectBox_;
    InspectorSection* brushBox_;
    InspectorSection* repairBox_;
    DetectSection* detect_;
    BrushSection* brush_;
    RepairSection* repair_;
    HotFolderSection* hot_ = nullptr;
    QWidget* tone_;
    std::optional<std::string> observedDoc_;
    Subscription stateSub_, docSub_;
    int placeWatch_ = 0;
};

}  // namespace derodedo::ui
