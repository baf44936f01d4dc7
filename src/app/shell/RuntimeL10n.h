#pragma once
// Translation of texts shown to the user. One table per language, JSON from
// English key to translation, in resources/l10n/<language>.json; it serves
// the fixed texts (menus, buttons) by exact key and, through the templates
// made from its keys with placeholders, texts built at run time (the status
// line, alerts) whose inserted values are pulled out and put back into the
// translation. English has no table: every text stays as it is.
//
// Placeholders are printf-style: "%@" for a string, "%lld" for a count;
// "%%" is a literal percent sign, and a "%" that begins no placeholder is
// an ordinary character.

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace derodedo {
struct Alert;
}

namespace derodedo::shell {

class Translator {
public:
    explicit Translator(std::map<std::string, std::string> table = {});

    // A table file read as JSON: an object of strings to strings. None when
    // the file is missing, unreadable or holds anything else.
    static std::optional<std::map<std::string, std::string>> readTable(const std::string& path);

    const std::map<std::string, std::string>& table() const { return table_; }
    bool empty() const { return table_.empty(); }

    // The translation of a fixed text (exact key), else the text.
    std::string text(const std::string& key) const;
    // A finished string: exact key first, then the longest template that
    // explains it, else unchanged.
    std::string tr(const std::string& s) const;

    static std::vector<std::string> splitTemplate(const std::string& key);

private:
    struct Template {
        std::vector<std::string> pieces;
        std::string value;
        std::size_t literal = 0;
    };
    std::optional<std::string> matchTemplate(const std::string& s) const;
    std::string fill(const std::string& translation, const std::vector<std::string>& values) const;

    std::map<std::string, std::string> table_;
    std::vector<Template> templates_;
};

namespace RuntimeL10n {

// The application's translator: the table of the first language the user
// prefers, read once on first use (none for English or when no table
// ships for it).
const Translator& shared();
// Puts `translator` in place of the shared one (tests, and a start-up that
// has chosen its table).
void install(std::shared_ptr<const Translator> translator);
// The table for an ordered list of preferred languages ("de-DE", "fr", …):
// only the first counts; its full name is tried, then its language alone.
std::map<std::string, std::string> tableFor(const std::vector<std::string>& languages, const std::string& folder);

std::string tr(const std::string& s);
std::string text(const std::string& key);
std::vector<std::string> splitTemplate(const std::string& key);

// Notes a text shown, for the list of texts that need translating: logged
// once per run as "l10n seen: …" while developer mode is on.
void harvest(const std::string& s);
// Translates an alert in place just before it is shown.
Alert& localizedForDisplay(Alert& alert);

}  // namespace RuntimeL10n

}  // namespace derodedo::shell
