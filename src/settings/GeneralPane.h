#pragma once
// The General tab: the interface's palette and own full-screen mode, and how
// sessions come back. Every control stores its setting at once; the pane
// follows the state, and the two full-screen keys when the View menu (or
// anything else) writes them.

#include "app/state/AppState.h"

#include <QWidget>

#include <memory>
#include <vector>

class QCheckBox;
class QComboBox;
class QLabel;

namespace derodedo::settings {

class KeyWatch;

class Stepper;

class GeneralPane final : public QWidget {
    Q_OBJECT
public:
    explicit GeneralPane(std::shared_ptr<AppState> state, QWidget* parent = nullptr);
    ~GeneralPane() override;

    // The palette pop-up's choices in their order; a null value is the
    // separator line.
    struct PaletteChoice {
        const char* label;
        const char* value;
    };
    static const std::vector<PaletteChoice>& paletteChoices();
    static constexpr int historyMax = 20;

    // "Remember 12 past sessions", "Remember 1 past session".
    static QString historyText(std::int64_t count);

    QComboBox* palettePopUp = nullptr;
    QCheckBox* nonNativeBox = nullptr;
    QCheckBox* titleBarBox = nullptr;
    QCheckBox* restoreBox = nullptr;
    QLabel* historyLabel = nullptr;
    Stepper* historyStepper = nullptr;
    QCheckBox* browserBox = nullptr;
    QCheckBox* warnBox = nullptr;

    // Shows the settings as stored now.
    void refresh();

private:
    std::shared_ptr<AppState> s_;
    Subscription sub_;
    std::unique_ptr<KeyWatch> keys_;
};

}  // namespace derodedo::settings
