/*
 * Looks up translations and rebuilds run-time texts in the user's language. The Translator
 * constructor turns table keys with placeholders into templates; tr() tries the exact key, then
 * matchTemplate() cuts the inserted values out of the finished text and fill() puts them into the
 * translation. The functions in the RuntimeL10n namespace work on one shared translator kept
 * behind a mutex, which has an empty table, and so changes no text, until install() supplies one.
 * On the way they log the texts they see through harvest().
 */
#include "app/shell/RuntimeL10n.h"

#include "app/state/Alerts.h"
#include "platform/DebugLog.h"
#include "platform/Resources.h"
#include "platform/UserDefaults.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <mutex>

namespace derodedo::shell {

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isConversion(char c) { return c == '@' || c == 'd' || c == 'f' || c == 'u'; }
// Any byte of a non-ASCII character counts: such characters are letters far
// more often than not, and a table is written by a translator.
bool hasLetter(const std::string& s) {
    // The casts matter where char is signed: isalpha() is undefined for negative values other than
    // EOF.
    return std::any_of(s.begin(), s.end(), [](char c) {
        return std::isalpha(static_cast<unsigned char>(c)) || static_cast<unsigned char>(c) >= 0x80;
    });
}

}  // namespace

Translator::Translator(std::map<std::string, std::string> table) : table_(std::move(table)) {
    for (const auto& [key, value] : table_) {
        if (key.find('%') == std::string::npos) continue;
        auto pieces = splitTemplate(key);
        // Fewer than two pieces means no placeholder, as in "100%%". A key without letters such as
        // "%@: %@" is left out too, since it would match almost any text holding a colon and a
        // space.
        if (pieces.size() < 2 || std::none_of(pieces.begin(), pieces.end(), hasLetter)) continue;
        Template t{std::move(pieces), value, 0};
        for (const auto& p : t.pieces) t.literal += p.size();
        templates_.push_back(std::move(t));
    }
    // Templates with more fixed text are tried first, so the more specific one wins; equal lengths
    // keep the table's key order.
    std::stable_sort(templates_.begin(), templates_.end(),
                     [](const Template& a, const Template& b) { return a.literal > b.literal; });
}

std::optional<std::map<std::string, std::string>> Translator::readTable(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    // Exceptions are turned off, so malformed JSON comes back as a discarded value.
    nlohmann::json j = nlohmann::json::parse(in, nullptr, false);
    if (j.is_discarded() || !j.is_object()) return std::nullopt;
    std::map<std::string, std::string> out;
    for (auto it = j.begin(); it != j.end(); ++it) {
        // One value that is not a string rejects the whole table, not just its entry.
        if (!it.value().is_string()) return std::nullopt;
        out.emplace(it.key(), it.value().get<std::string>());
    }
    return out;
}

// Cuts a key at its placeholders, so n of them give n + 1 pieces, some perhaps empty: "Saved %lld
// of %lld files" gives "Saved ", " of " and " files". "%%" is stored as the single "%" that the
// finished text shows.
std::vector<std::string> Translator::splitTemplate(const std::string& key) {
    std::vector<std::string> pieces;
    std::string current;
    const std::size_t n = key.size();
    for (std::size_t i = 0; i < n;) {
        const char c = key[i];
        if (c != '%') {
            current += c;
            ++i;
            continue;
        }
        if (i + 1 == n) {
            current += '%';
            ++i;
            continue;
        }
        if (key[i + 1] == '%') {
            current += '%';
            i += 2;
            continue;
        }
        // Takes in position, precision and length, as in "%1$@", "%.2f" and "%lld", before looking
        // for the conversion letter.
        std::size_t j = i + 1;
        while (j < n && (isDigit(key[j]) || key[j] == '$' || key[j] == '.')) ++j;
        while (j < n && key[j] == 'l') ++j;
        if (j < n && isConversion(key[j])) {
            pieces.push_back(std::move(current));
            current.clear();
            i = j + 1;
        } else {
            // No conversion letter follows, as in "50% off": the sign is kept as text and scanning
            // resumes right after it.
            current += '%';
            ++i;
        }
    }
    pieces.push_back(std::move(current));
    return pieces;
}

std::string Translator::text(const std::string& key) const {
    if (auto it = table_.find(key); it != table_.end()) return it->second;
    return key;
}

std::string Translator::tr(const std::string& s) const {
    if (table_.empty() || s.empty()) return s;
    if (auto it = table_.find(s); it != table_.end()) return it->second;
    if (auto m = matchTemplate(s)) return *m;
    return s;
}

std::optional<std::string> Translator::matchTemplate(const std::string& s) const {
    for (const auto& t : templates_) {
        const std::string& first = t.pieces.front();
        const std::string& last = t.pieces.back();
        // The length test has to come first: it keeps the subtraction for the last piece from
        // wrapping below zero and the first and last pieces from overlapping.
        if (s.size() < t.literal || s.compare(0, first.size(), first) != 0 ||
            s.compare(s.size() - last.size(), last.size(), last) != 0)
            continue;
        std::string rest = s.substr(first.size());
        std::vector<std::string> values;
        bool ok = true;
        for (std::size_t k = 1; k < t.pieces.size(); ++k) {
            const std::string& piece = t.pieces[k];
            if (k + 1 < t.pieces.size()) {
                // The leftmost match is taken, so each value is as short as it can be. For "Saved
                // 3 of 10 files", " of " is found at 1 in "3 of 10 files", giving "3"; "10 files"
                // less " files" then gives "10".
                const auto at = rest.find(piece);
                if (at == std::string::npos) {
                    ok = false;
                    break;
                }
                values.push_back(rest.substr(0, at));
                rest = rest.substr(at + piece.size());
            } else {
                // A middle piece can use up part of the ending: for "%@ab%@bc" and the text "xabc"
                // only "c" is left after "ab", too short for "bc". Otherwise the ending needs no
                // second comparison, as it was checked above.
                if (rest.size() < piece.size()) {
                    ok = false;
                    break;
                }
                values.push_back(rest.substr(0, rest.size() - piece.size()));
            }
        }
        if (ok) return fill(t.value, values);
    }
    return std::nullopt;
}

// Puts the values into the translation in the order it asks for: with "3" and "10", "%2$@ / %1$@"
// gives "10 / 3".
std::string Translator::fill(const std::string& translation, const std::vector<std::string>& values) const {
    std::string out;
    std::size_t next = 0;
    const std::size_t n = translation.size();
    auto insert = [&](std::size_t index) {
        if (index >= values.size()) return;
        const auto& v = values[index];
        // A value that is itself a key is translated as well, by exact match only; templates are
        // not applied to it.
        auto it = table_.find(v);
        out += it != table_.end() ? it->second : v;
    };
    for (std::size_t i = 0; i < n;) {
        const char c = translation[i];
        if (c != '%' || i + 1 == n) {
            out += c;
            ++i;
            continue;
        }
        if (translation[i + 1] == '%') {
            out += '%';
            i += 2;
            continue;
        }
        std::size_t j = i + 1;
        while (j < n && isDigit(translation[j])) ++j;
        if (j > i + 1 && j < n && translation[j] == '$') {
            // A number too large for any value inserts nothing, like one
            // past the values.
            std::size_t number = 0;
            if (std::from_chars(translation.data() + i + 1, translation.data() + j, number).ec != std::errc{})
                number = 0;
            ++j;
            while (j < n && translation[j] == 'l') ++j;
            if (j < n && isConversion(translation[j])) {
                // Positions count from 1, so "%0$@" inserts nothing.
                if (number >= 1) insert(number - 1);
                i = j + 1;
                continue;
            }
        } else {
            j = i + 1;
            while (j < n && (isDigit(translation[j]) || translation[j] == '.')) ++j;
            while (j < n && translation[j] == 'l') ++j;
            if (j < n && isConversion(translation[j])) {
                // Only placeholders without a position move this counter: "%2$@ %@" with "3" and
                // "10" gives "10 3".
                insert(next++);
                i = j + 1;
                continue;
            }
        }
        out += '%';
        ++i;
    }
    return out;
}

namespace RuntimeL10n {

namespace {

std::mutex& sharedMutex() {
    static std::mutex m;
    return m;
}
std::shared_ptr<const Translator>& slot() {
    static std::shared_ptr<const Translator> t;
    return t;
}

}  // namespace

std::map<std::string, std::string> tableFor(const std::vector<std::string>& languages, const std::string& folder) {
    if (languages.empty()) return {};
    std::string first = languages.front();
    std::replace(first.begin(), first.end(), '_', '-');
    // A prefix test, so "en", "en-US" and "en-GB" all end here without a table.
    if (first.rfind("en", 0) == 0) return {};
    std::vector<std::string> names{first};
    // "pt_BR" is tried as "pt-BR" and then "pt". For "de_DE.UTF-8" the full name fails the
    // character check below, but "de" is still tried.
    if (auto dash = first.find('-'); dash != std::string::npos) names.push_back(first.substr(0, dash));
    for (const auto& name : names) {
        // A language name is letters and dashes only: nothing else reaches a
        // file name.
        if (name.empty() || !std::all_of(name.begin(), name.end(), [](char c) {
                return std::isalnum(static_cast<unsigned char>(c)) || c == '-';
            }))
            continue;
        const auto path = std::filesystem::path(folder) / (name + ".json");
        if (auto t = Translator::readTable(path.string())) return *t;
        if (std::filesystem::exists(path)) return {};  // there but unreadable: no table
    }
    return {};
}

const Translator& shared() {
    std::lock_guard lock(sharedMutex());
    auto& t = slot();
    if (!t) t = std::make_shared<const Translator>();
    // The lock ends with this call, while the reference lasts only as long as something owns the
    // translator: do not keep it across install().
    return *t;
}

void install(std::shared_ptr<const Translator> translator) {
    std::lock_guard lock(sharedMutex());
    // Installing null empties the slot, and the next shared() fills it with an empty translator.
    slot() = std::move(translator);
}

std::string tr(const std::string& s) {
    // The source text is noted before translation, since that is what a table needs as its key.
    harvest(s);
    return shared().tr(s);
}

std::string text(const std::string& key) { return shared().text(key); }

std::vector<std::string> splitTemplate(const std::string& key) { return Translator::splitTemplate(key); }

void harvest(const std::string& s) {
    if (s.empty() || !hasLetter(s)) return;
    if (!UserDefaults::standard().boolean("devDirectMode")) return;
    static std::set<std::string> seen;  // main thread only
    // insert() reports whether the text is new, so a repeated one is logged once.
    if (!seen.insert(s).second) return;
    std::string line;
    // Line feeds are written as "\n" to keep each text on one line of the log.
    for (char c : s) line += c == '\n' ? std::string("\\n") : std::string(1, c);
    dlog("l10n seen: " + line);
}

Alert& localizedForDisplay(Alert& alert) {
    const Translator& t = shared();
    // With no table there is nothing to replace, so texts are only noted and the alert is returned
    // as it came.
    if (t.empty()) {
        harvest(alert.message);
        harvest(alert.informativeText);
        for (const auto& b : alert.buttons) harvest(b);
        return alert;
    }
    alert.message = tr(alert.message);
    alert.informativeText = tr(alert.informativeText);
    for (auto& b : alert.buttons) {
        harvest(b);
        b = t.tr(b);
    }
    if (alert.suppressionCheckbox) *alert.suppressionCheckbox = tr(*alert.suppressionCheckbox);
    return alert;
}

}  // namespace RuntimeL10n

}  // namespace derodedo::shell
