#pragma once
// Fixed texts of the interface are keys equal to their English text, looked
// up in the translation table of the user's language. The shell installs
// the lookup once it has read its table; until then (and in tests) a key is
// its own text.

#include <QString>

#include <functional>
#include <string>

namespace derodedo::ui {

using Translator = std::function<std::string(const std::string& key)>;

// Installs the lookup (an empty one restores "a key is its own text").
void setTranslator(Translator translator);

// The text of `key` in the user's language.
QString localized(const std::string& key);
QString localized(const char* key);

// Texts built at run time (the status line): the shell installs its lookup,
// which also finds the template a text was built from; until then a text is
// shown as it is.
void setRuntimeTranslator(Translator translator);
QString runtimeTranslated(const std::string& text);

}  // namespace derodedo::ui
