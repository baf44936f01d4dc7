#pragma once
// Texts for the screen in this platform's words: key glyphs become key
// names (⌘ Ctrl, ⌥ Alt, ⇧ Shift, ⌃ Ctrl), "this Mac" this computer, the
// Finder your file manager. Runs after translation, on every text the
// interface shows but data (file names, paths).

#include <QString>

#include <string>

namespace derodedo::ui {

QString displayed(const QString& text);
QString displayed(const std::string& text);

// A fixed text of the interface: translated, then displayed.
QString fixedText(const char* key);

}  // namespace derodedo::ui
