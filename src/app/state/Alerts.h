#pragma once
// Questions and notices the state puts to the user. The interface shows
// them window-modal; tests answer them from a script. Texts keep the
// application's own wording, key glyphs included: the interface renders
// them with displayText().

#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace derodedo {

struct Alert {
    enum class Style { warning, informational };
    std::string message;
    std::string informativeText;
    std::vector<std::string> buttons;              // first is the default
    std::optional<std::string> suppressionCheckbox;  // e.g. "Remember my choice"
    std::vector<std::string> accessoryCheckboxes;
    std::vector<bool> accessoryChecked;            // their first state
    Style style = Style::warning;
    // A text field under the texts, focused with its text selected.
    struct TextField {
        std::string placeholder;
        std::string text;
    };
    std::optional<TextField> textField;
    // A pop-up menu under the texts.
    struct Popup {
        std::vector<std::string> items;
        int selected = 0;
    };
    std::optional<Popup> popup;
};

struct AlertAnswer {
    int button = 0;  // index into the alert's buttons
    bool suppressed = false;
    std::vector<bool> accessoryChecked;
    std::string text;  // the text field's text
    int popupIndex = 0;
};

class AlertService {
public:
    virtual ~AlertService() = default;
    // Shows the alert; `answered` runs on the main thread once the user has
    // answered.
    virtual void present(const Alert& alert, std::function<void(const AlertAnswer&)> answered) = 0;
};

// Answers alerts from a list prepared by a test, in order, at once; with the
// list empty it answers with the default button. Keeps what it was shown.
class ScriptedAlerts final : public AlertService {
public:
    void present(const Alert& alert, std::function<void(const AlertAnswer&)> answered) override;
    std::deque<AlertAnswer> script;
    std::vector<Alert> shown;
};

// A text for the screen: the platform key glyphs become this platform's
// names: ⌘ Ctrl, ⌥ Alt, ⇧ Shift, joined to the key they modify by "+"
// ("⌘O" reads "Ctrl+O", "⌥-click" reads "Alt-click").
std::string displayText(const std::string& text);

}  // namespace derodedo
