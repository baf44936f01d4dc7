#include "app/state/Alerts.h"

#include <array>
#include <cctype>
#include <utility>

namespace derodedo {

void ScriptedAlerts::present(const Alert& alert, std::function<void(const AlertAnswer&)> answered) {
    shown.push_back(alert);
    AlertAnswer answer;
    if (!script.empty()) {
        answer = std::move(script.front());
        script.pop_front();
    } else {
        answer.accessoryChecked = alert.accessoryChecked;
        if (alert.textField) answer.text = alert.textField->text;
        if (alert.popup) answer.popupIndex = alert.popup->selected;
    }
    if (answered) answered(answer);
}

namespace {

bool wordChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; }

}  // namespace

// Beside the key glyphs (⌘ ⌥ ⇧, and ⌃ as Ctrl too), the original
// platform's places read as this one's: "this Mac" this computer, "(the)
// Finder" your file manager.
std::string displayText(const std::string& text) {
    static const std::array<std::pair<std::string, std::string>, 4> glyphs{{
        {"\u2318", "Ctrl"},
        {"\u2325", "Alt"},
        {"\u21E7", "Shift"},
        {"\u2303", "Ctrl"},
    }};
    // Names of the original platform's places, as whole words; longer first.
    static const std::array<std::pair<std::string, std::string>, 4> phrases{{
        {"the Finder", "your file manager"},
        {"Finder", "your file manager"},
        {"this Mac", "this computer"},
        {"This Mac", "This computer"},
    }};
    std::string out;
    out.reserve(text.size() + 8);
    std::size_t i = 0;
    while (i < text.size()) {
        const std::pair<std::string, std::string>* phrase = nullptr;
        if (i == 0 || !wordChar(text[i - 1]))
            for (const auto& p : phrases)
                if (text.compare(i, p.first.size(), p.first) == 0 &&
                    (i + p.first.size() == text.size() || !wordChar(text[i + p.first.size()]))) {
                    phrase = &p;
                    break;
                }
        if (phrase) {
            out += phrase->second;
            i += phrase->first.size();
            continue;
        }
        const std::pair<std::string, std::string>* hit = nullptr;
        for (const auto& g : glyphs)
            if (text.compare(i, g.first.size(), g.first) == 0) hit = &g;
        if (!hit) {
            out += text[i++];
            continue;
        }
        out += hit->second;
        i += hit->first.size();
        // Join to the key that follows; a dash or a blank already joins.
        if (i < text.size() && text[i] != '-' && text[i] != ' ') out += '+';
    }
    return out;
}

}  // namespace derodedo
