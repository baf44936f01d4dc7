#include "app/state/Alerts.h"

#include "app/workflows/contribute/Usage.h"
#include "platform/Paths.h"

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

// Where the usage counts really are, with the home folder as "~".
std::string usageFilePlace() {
    const std::string file = Usage::file().string();
    std::string home = paths::home().string();
    while (home.size() > 1 && home.back() == '/') home.pop_back();
    if (home.size() > 1 && file.compare(0, home.size(), home) == 0 && file.size() > home.size() &&
        file[home.size()] == '/')
        return "~" + file.substr(home.size());
    return file;
}

}  // namespace

// Beside the key glyphs (⌘ ⌥ ⇧, and ⌃ as Ctrl too), the original
// platform's places and names read as this one's: "this Mac" this
// computer, "(the) Finder" your file manager, the macOS version the system
// version, and the usage file's folder path its real path here.
std::string displayText(const std::string& text) {
    static const std::array<std::pair<std::string, std::string>, 4> glyphs{{
        {"\u2318", "Ctrl"},
        {"\u2325", "Alt"},
        {"\u21E7", "Shift"},
        {"\u2303", "Ctrl"},
    }};
    // Names of the original platform's places, as whole words; longer first.
    // The usage file's place is read when it is named (the environment
    // decides where it is).
    struct Phrase {
        std::string from, to;
        bool usageFile = false;
    };
    static const std::array<Phrase, 10> phrases{{
        {"~/Library/Application Support/Derodedo/usage.json", "", true},
        {"Application Support \u25B8 Derodedo \u25B8 usage.json", "", true},
        {"(the macOS default)", "(the desktop's default)"},
        {"the Finder", "your file manager"},
        {"Finder", "your file manager"},
        {"this Mac", "this computer"},
        {"This Mac", "This computer"},
        {"your Mac", "your computer"},
        {"Your Mac", "Your computer"},
        {"macOS version", "system version"},
    }};
    std::string out;
    out.reserve(text.size() + 8);
    std::size_t i = 0;
    while (i < text.size()) {
        const Phrase* phrase = nullptr;
        if (i == 0 || !wordChar(text[i - 1]))
            for (const auto& p : phrases)
                if (text.compare(i, p.from.size(), p.from) == 0 &&
                    (i + p.from.size() == text.size() || !wordChar(text[i + p.from.size()]))) {
                    phrase = &p;
                    break;
                }
        if (phrase) {
            out += phrase->usageFile ? usageFilePlace() : phrase->to;
            i += phrase->from.size();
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
