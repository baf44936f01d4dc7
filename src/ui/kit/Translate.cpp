/*
 * Holds two independent lookups, one for fixed keys and one for run-time texts, each in a
 * function-local static built on first use. While a lookup is empty, its texts pass through
 * unchanged.
 */
#include "ui/kit/Translate.h"

namespace derodedo::ui {

namespace {

Translator& installed() {
    static Translator t;
    return t;
}

}  // namespace

void setTranslator(Translator translator) { installed() = std::move(translator); }

QString localized(const std::string& key) {
    const Translator& t = installed();
    return QString::fromStdString(t ? t(key) : key);
}

// Null reads as the empty key, since a std::string cannot be built from null.
QString localized(const char* key) { return localized(std::string(key ? key : "")); }

namespace {

Translator& runtime() {
    static Translator t;
    return t;
}

}  // namespace

void setRuntimeTranslator(Translator translator) { runtime() = std::move(translator); }

QString runtimeTranslated(const std::string& text) {
    const Translator& t = runtime();
    return QString::fromStdString(t ? t(text) : text);
}

}  // namespace derodedo::ui
