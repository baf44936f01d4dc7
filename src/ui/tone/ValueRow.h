#pragma once
// One numeric tone setting: a label, an accent slider and a readout that
// scrubs, opens for typing, steps with the arrows and walks to the next
// readout with Tab. A slider drag or a scrub is a live gesture (one undo
// step, written as it moves); a typed value, a step or a double-click is
// one committed edit.

#include "tone/AdjustmentState.h"
#include "ui/tone/ToneMath.h"

#include <QLineEdit>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <memory>

class QLabel;

namespace derodedo {

class AccentSlider;
class AppState;
class Subscription;

namespace ui {

class ReadoutField;

class ValueReadout final : public QWidget {
public:
    struct Actions {
        std::function<void()> scrubBegan;
        std::function<void(double dx)> scrubbed;  // translation from the press
        std::function<void()> scrubEnded;
        std::function<void(float)> commit;
    };
    static constexpr int fieldWidth = 34;

    ValueReadout(tonemath::ValueRange range, float neutral, int decimals, Actions actions, QWidget* parent = nullptr);
    ~ValueReadout() override;

    void setValue(float value);
    void setNeutral(float neutral);
    float value() const { return value_; }
    QString shownText() const;
    bool editing() const { return field_ != nullptr; }
    QLineEdit* field() const;
    std::uint64_t key() const { return key_; }

    void open();
    void finish(bool apply);
    void nudge(float steps);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent*) override;
    void mouseMoveEvent(QMouseEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;
    void mouseDoubleClickEvent(QMouseEvent*) override;

private:
    friend class ReadoutField;
    void focusChanged(bool gained);

    tonemath::ValueRange range_;
    float neutral_;
    int decimals_;
    Actions actions_;
    float value_ = 0;
    std::uint64_t key_;
    ReadoutField* field_ = nullptr;
    QPointF pressAt_;
    bool pressed_ = false, scrubbing_ = false, afterDouble_ = false;
    QTimer clickTimer_;
    std::unique_ptr<Subscription> ringSub_;
};

// What a row edits and how.
struct RowSpec {
    const char* label = "";
    tonemath::ValueRange range;
    float neutral = 0;
    int decimals = 0;
    bool log = false;
    bool armsClipping = false;
    std::function<float(const AdjustmentState&)> read;
    std::function<void(AdjustmentState&, float)> apply;
    // A hue row: the neutral follows the value and a strip of the hue
    // circle runs under the row.
    bool hue = false;
};

class ValueRow final : public QWidget {
public:
    ValueRow(std::shared_ptr<AppState> state, RowSpec spec, QWidget* parent = nullptr);
    ~ValueRow() override;

    void refresh(const AdjustmentState& state);
    float value() const { return value_; }
    // What a double-click writes: a hue row's own value, which changes
    // nothing.
    float neutral() const { return spec_.hue ? value_ : spec_.neutral; }

    // The live write of a slider movement or a scrub.
    void liveWrite(float value);
    // One committed edit.
    void commit(float value);

    const RowSpec& spec() const { return spec_; }
    QLabel* label() const { return label_; }
    AccentSlider* slider() const { return slider_; }
    ValueReadout* readout() const { return readout_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent*) override;

private:
    void dragging(bool on);

    std::shared_ptr<AppState> s_;
    RowSpec spec_;
    float value_ = 0;
    float scrubStart_ = 0;
    QLabel* label_;
    AccentSlider* slider_;
    ValueReadout* readout_;
};

}  // namespace ui
}  // namespace derodedo
