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

QString localized(const char* key) { return localized(std::string(key ? key : "")); }

}  // namespace derodedo::ui
