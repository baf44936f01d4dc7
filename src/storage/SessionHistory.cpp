/*
 * Keeps past sessions on two shelves, an automatic history and the sessions saved by name, each
 * entry a JSON file with an optional JPEG of the same stem. Archiving reads the current
 * session.json and either rewrites the newest history entry, when it holds the same documents, or
 * adds one named by its time, then trims the shelf. Trimming relies on the listing putting the
 * newest first. Named saves turn the typed name into a file name through slug, and the check for
 * an existing name takes the same path, so both agree on the file.
 */
#include "platform/Paths.h"
#include "platform/graphics/ImageFile.h"
#include "storage/FileOps.h"
#include "storage/SessionStore.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace derodedo::SessionStore {

namespace {

fs::path shelf(const char* name) {
    fs::path dir = directory() / name;
    paths::ensureDirectory(dir);
    return dir;
}

fs::path siblingJPEG(const fs::path& json) {
    fs::path p = json;
    p.replace_extension(".jpg");
    return p;
}

// A lone slash survives, so the root stays a path: "/a/b//" becomes "/a/b" and "//" becomes "/".
std::string trimTrailingSlashes(const std::string& path) {
    std::string p = path;
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    return p;
}

std::string lastComponent(const std::string& path) {
    const std::string p = trimTrailingSlashes(path);
    if (p == "/") return "/";
    const auto slash = p.rfind('/');
    return slash == std::string::npos ? p : p.substr(slash + 1);
}

std::string parentPath(const std::string& path) {
    const std::string p = trimTrailingSlashes(path);
    const auto slash = p.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return p.substr(0, slash);
}

// The whole stem must be one finite number. strtod would skip leading blanks and stop at trailing
// text, so " 12" and "12a" are both refused here.
std::optional<double> numberFromName(const std::string& stem) {
    if (stem.empty()) return std::nullopt;
    char* end = nullptr;
    errno = 0;
    const double v = std::strtod(stem.c_str(), &end);
    if (end != stem.c_str() + stem.size() || !std::isfinite(v) || std::isspace(static_cast<unsigned char>(stem[0])))
        return std::nullopt;
    return v;
}

// Files that do not decode or hold no documents are left out, so trimHistory neither counts nor
// removes them. History comes newest first, saved sessions in natural title order.
std::vector<HistoryEntry> listShelf(const fs::path& dir, bool isHistory) {
    std::vector<HistoryEntry> out;
    auto names = storefs::list(dir);
    if (!names) return out;
    const StoreDate listedAt = StoreDate::now();
    for (const auto& url : *names) {
        if (url.extension() != ".json") continue;
        auto s = decodeSessionFile(url);
        if (!s || s->docs.empty()) continue;
        HistoryEntry e;
        e.id = url.filename().string();
        e.url = url;
        if (s->savedAt) {
            e.savedAt = *s->savedAt;
        } else if (isHistory) {
            // archiveCurrent names its files by milliseconds, so the name can stand in for a
            // missing date: 1700000000000.json gives 1700000000 seconds. Any other name gives zero
            // and sorts behind later dates.
            auto ms = numberFromName(url.stem().string());
            e.savedAt = StoreDate::fromUnixSeconds(ms ? *ms / 1000.0 : 0.0);
        } else {
            e.savedAt = listedAt;
        }
        e.count = static_cast<std::int64_t>(s->docs.size());
        const std::string& firstPath = s->docs.front().path;
        if (isHistory) {
            e.title = lastComponent(firstPath);
            if (s->docs.size() >= 2) e.title += " + " + std::to_string(s->docs.size() - 1) + " more";
        } else {
            e.title = url.stem().string();
        }
        e.folder = lastComponent(parentPath(firstPath));
        if (fs::path jpg = siblingJPEG(url); storefs::exists(jpg)) e.thumb = jpg;
        out.push_back(std::move(e));
    }
    if (isHistory)
        std::stable_sort(out.begin(), out.end(),
                         [](const HistoryEntry& a, const HistoryEntry& b) { return a.savedAt > b.savedAt; });
    else
        std::stable_sort(out.begin(), out.end(), [](const HistoryEntry& a, const HistoryEntry& b) {
            return naturalCompare(a.title, b.title) < 0;
        });
    return out;
}

// Order counts: the same documents in another order make another key.
std::string pathKey(const Session& s) {
    std::string k;
    for (std::size_t i = 0; i < s.docs.size(); ++i) {
        if (i) k += '\n';
        k += s.docs[i].path;
    }
    return k;
}

void removeEntryFiles(const fs::path& json) {
    storefs::remove(json);
    storefs::remove(siblingJPEG(json));
}

// ---- UTF-8 and character classes for the session-name rules

std::vector<char32_t> decodeUTF8(const std::string& s) {
    // A byte that starts no complete sequence becomes U+FFFD and only that byte is skipped, so the
    // ones after it get their own chance. E2 82 41 gives U+FFFD twice and then "A", while C3 A9
    // gives (3 << 6) | 0x29 = U+00E9.
    std::vector<char32_t> out;
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    std::size_t i = 0, n = s.size();
    while (i < n) {
        unsigned char c = p[i];
        char32_t cp;
        std::size_t len;
        if (c < 0x80) {
            cp = c;
            len = 1;
        } else if ((c & 0xE0) == 0xC0) {
            cp = c & 0x1F;
            len = 2;
        } else if ((c & 0xF0) == 0xE0) {
            cp = c & 0x0F;
            len = 3;
        } else if ((c & 0xF8) == 0xF0) {
            cp = c & 0x07;
            len = 4;
        } else {
            out.push_back(0xFFFD);
            ++i;
            continue;
        }
        if (i + len > n) {
            out.push_back(0xFFFD);
            ++i;
            continue;
        }
        bool good = true;
        for (std::size_t k = 1; k < len; ++k) {
            if ((p[i + k] & 0xC0) != 0x80) {
                good = false;
                break;
            }
            cp = (cp << 6) | (p[i + k] & 0x3F);
        }
        if (!good) {
            out.push_back(0xFFFD);
            ++i;
            continue;
        }
        out.push_back(cp);
        i += len;
    }
    return out;
}

void appendUTF8(std::string& s, char32_t cp) {
    if (cp < 0x80) {
        s += static_cast<char>(cp);
    } else if (cp < 0x800) {
        s += static_cast<char>(0xC0 | (cp >> 6));
        s += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        s += static_cast<char>(0xE0 | (cp >> 12));
        s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        s += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        s += static_cast<char>(0xF0 | (cp >> 18));
        s += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        s += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

bool in(char32_t c, char32_t a, char32_t b) { return c >= a && c <= b; }

// Control and format characters (categories Cc and Cf).
bool isControlOrFormat(char32_t c) {
    return c < 0x20 || in(c, 0x7F, 0x9F) || c == 0xAD || in(c, 0x600, 0x605) || c == 0x61C || c == 0x6DD ||
           c == 0x70F || c == 0x8E2 || c == 0x180E || in(c, 0x200B, 0x200F) || in(c, 0x202A, 0x202E) ||
           in(c, 0x2060, 0x2064) || in(c, 0x2066, 0x206F) || c == 0xFEFF || in(c, 0xFFF9, 0xFFFB) ||
           c == 0x110BD || c == 0x110CD || in(c, 0x13430, 0x1343F) || in(c, 0x1BCA0, 0x1BCA3) ||
           in(c, 0x1D173, 0x1D17A) || c == 0xE0001 || in(c, 0xE0020, 0xE007F);
}

// A slash would split the path, and the other signs are barred from file names on Windows. Control
// and format characters count too, among them the zero-width joiner, so a joined emoji falls into
// parts with hyphens between.
bool isSeparator(char32_t c) {
    switch (c) {
    case '/': case '\\': case ':': case '*': case '?': case '"': case '<': case '>': case '|': return true;
    default: return isControlOrFormat(c);
    }
}

bool isWhitespaceOrNewline(char32_t c) {
    return in(c, 0x09, 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 || in(c, 0x2000, 0x200A) ||
           c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Code points that stay with the character before them.
bool extendsCluster(char32_t c) {
    return in(c, 0x300, 0x36F) || in(c, 0x483, 0x489) || in(c, 0x591, 0x5BD) || in(c, 0x610, 0x61A) ||
           in(c, 0x64B, 0x65F) || in(c, 0x1AB0, 0x1AFF) || in(c, 0x1DC0, 0x1DFF) || in(c, 0x20D0, 0x20FF) ||
           in(c, 0xFE00, 0xFE0F) || in(c, 0xFE20, 0xFE2F) || in(c, 0x1F3FB, 0x1F3FF) || in(c, 0xE0100, 0xE01EF) ||
           in(c, 0x3099, 0x309A);
}

// Two of these in a row form one flag, which slug therefore takes as a pair.
bool isRegionalIndicator(char32_t c) { return in(c, 0x1F1E6, 0x1F1FF); }

}  // namespace

fs::path historyDirectory() { return shelf("sessions"); }
fs::path savedDirectory() { return shelf("saved"); }

std::vector<HistoryEntry> history() { return listShelf(historyDirectory(), true); }
std::vector<HistoryEntry> savedSessions() { return listShelf(savedDirectory(), false); }

std::optional<Session> loadHistory(const HistoryEntry& entry) { return decodeSessionFile(entry.url); }

void copyThumb(const fs::path& to) {
    const fs::path current = currentThumbURL();
    if (!storefs::exists(current)) return;  // an older picture at `to` stays
    storefs::copyAtomically(current, to);
}

// A negative n counts as zero and removes every listed entry, each with its picture.
void trimHistory(int n) {
    auto entries = history();
    const std::size_t keep = n < 0 ? 0 : static_cast<std::size_t>(n);
    if (keep >= entries.size()) return;
    for (std::size_t i = keep; i < entries.size(); ++i) removeEntryFiles(entries[i].url);
}

// A limit below 1 archives nothing and empties the history. An absent or empty current session
// adds nothing either, but the trim still runs, so a lowered limit takes effect.
void archiveCurrent(int keeping) {
    if (keeping < 1) {
        trimHistory(keeping);
        return;
    }
    auto current = decodeSessionFile(directory() / "session.json");
    if (!current || current->docs.empty()) {
        trimHistory(keeping);
        return;
    }
    const std::string key = pathKey(*current);
    auto entries = history();
    if (!entries.empty()) {
        const HistoryEntry& newest = entries.front();
        auto previous = loadHistory(newest);
        // Only the newest entry is compared, so saving the same documents repeatedly refreshes one
        // entry, while opening A, B and A again leaves three. The refreshed file keeps its old
        // name, but the date stored inside it is the one listed.
        if (previous && pathKey(*previous) == key) {
            if (auto text = encodeSession(*current)) storefs::writeAtomically(newest.url, *text);
            copyThumb(siblingJPEG(newest.url));
            trimHistory(keeping);
            return;
        }
    }
    const StoreDate at = current->savedAt.value_or(StoreDate::now());
    // Truncated to whole milliseconds: 1700000000.5 seconds becomes 1700000000500.json.
    const long long ms = static_cast<long long>(std::trunc(at.unixSeconds() * 1000.0));
    const fs::path url = historyDirectory() / (std::to_string(ms) + ".json");
    if (auto text = encodeSession(*current)) storefs::writeAtomically(url, *text);
    copyThumb(siblingJPEG(url));
    trimHistory(keeping);
}

bool saveNamed(const std::string& name) {
    auto current = decodeSessionFile(directory() / "session.json");
    if (!current || current->docs.empty()) return false;
    // The new date goes into the saved copy only; session.json is not rewritten.
    current->savedAt = StoreDate::now();
    auto text = encodeSession(*current);
    if (!text) return false;
    const std::string s = slug(name);
    const fs::path dir = savedDirectory();
    // Replaces an earlier save whose name has the same slug; savedNameExists lets a caller ask
    // beforehand. The picture follows only once the JSON is written, and a failure to copy it does
    // not fail the save.
    if (!storefs::writeAtomically(dir / (s + ".json"), *text)) return false;
    const fs::path thumb = currentThumbURL();
    if (storefs::exists(thumb)) storefs::copyAtomically(thumb, dir / (s + ".jpg"));
    return true;
}

bool savedNameExists(const std::string& name) { return storefs::exists(savedDirectory() / (slug(name) + ".json")); }

void forgetSaved(const HistoryEntry& entry) { removeEntryFiles(entry.url); }
void deleteHistory(const HistoryEntry& entry) { removeEntryFiles(entry.url); }

void clearHistory() {
    for (const auto& e : history()) removeEntryFiles(e.url);
}

// Different names can share a slug: "a/b" and "a:b" both give "a-b", and blank names all give
// "Untitled".
std::string slug(const std::string& name) {
    std::vector<char32_t> cps = decodeUTF8(name);
    for (auto& c : cps)
        if (isSeparator(c)) c = U'-';
    // Trimming follows the replacement, so a leading tab is already a hyphen and stays, while
    // plain spaces go.
    std::size_t b = 0, e = cps.size();
    while (b < e && isWhitespaceOrNewline(cps[b])) ++b;
    while (e > b && isWhitespaceOrNewline(cps[e - 1])) --e;
    if (b == e) return "Untitled";
    std::string out;
    std::size_t clusters = 0;
    // The limit is 80 visible characters, not bytes. Marks are taken along with their base, so the
    // cut never parts a letter from its accent or halves a flag.
    for (std::size_t i = b; i < e;) {
        if (clusters == 80) break;
        std::size_t j = i + 1;
        if (isRegionalIndicator(cps[i]) && j < e && isRegionalIndicator(cps[j])) ++j;
        while (j < e && extendsCluster(cps[j])) ++j;
        for (std::size_t k = i; k < j; ++k) appendUTF8(out, cps[k]);
        ++clusters;
        i = j;
    }
    return out;
}

// Runs of digits compare by value and other characters by lower-cased byte, so "page 9" comes
// before "page 10". Zero means equal in this order, not identical: "a01" and "A1" tie.
int naturalCompare(const std::string& a, const std::string& b) {
    std::size_t i = 0, j = 0;
    auto digit = [](char c) { return c >= '0' && c <= '9'; };
    while (i < a.size() && j < b.size()) {
        if (digit(a[i]) && digit(b[j])) {
            std::size_t ie = i, je = j;
            while (ie < a.size() && digit(a[ie])) ++ie;
            while (je < b.size() && digit(b[je])) ++je;
            // Leading zeros are passed over, but the last digit is kept so that "000" still reads
            // as 0.
            std::size_t is = i, js = j;
            while (is + 1 < ie && a[is] == '0') ++is;
            while (js + 1 < je && b[js] == '0') ++js;
            const std::size_t la = ie - is, lb = je - js;
            // Without leading zeros the longer run is the larger number, so no conversion is
            // needed and runs of any length cannot overflow.
            if (la != lb) return la < lb ? -1 : 1;
            for (std::size_t k = 0; k < la; ++k)
                if (a[is + k] != b[js + k]) return a[is + k] < b[js + k] ? -1 : 1;
            i = ie;
            j = je;
            continue;
        }
        const unsigned char ca = static_cast<unsigned char>(std::tolower(static_cast<unsigned char>(a[i])));
        const unsigned char cb = static_cast<unsigned char>(std::tolower(static_cast<unsigned char>(b[j])));
        if (ca != cb) return ca < cb ? -1 : 1;
        ++i;
        ++j;
    }
    if (i < a.size()) return 1;
    if (j < b.size()) return -1;
    return 0;
}

// The height is fixed at 22 and the width follows the picture's shape within 22 to 38: 1200x900
// gives about 29.3, 1600x900 gives 39.1 cut to 38, and 600x900 gives 14.7 raised to 22. A height
// that is zero, negative or NaN gets the default before the division.
IconSize menuIconSize(double pixelWidth, double pixelHeight) {
    if (!(pixelHeight > 0)) return {30, 22};
    double w = 22.0 * pixelWidth / pixelHeight;
    w = std::min(w, 38.0);
    w = std::max(w, 22.0);
    return {w, 22};
}

std::optional<IconSize> menuIcon(const HistoryEntry& entry) {
    if (!entry.thumb) return std::nullopt;
    auto props = gfx::readImageProperties(*entry.thumb);
    if (!props) return std::nullopt;
    return menuIconSize(static_cast<double>(props->pixelWidth), static_cast<double>(props->pixelHeight));
}

}  // namespace derodedo::SessionStore
