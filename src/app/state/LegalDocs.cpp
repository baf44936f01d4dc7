/*
 * Reads the bundled terms and privacy notice, takes an edition from each text, and decides from
 * the stored acceptance whether the user must agree again. Both editions are joined into one key,
 * which accept stores and needsAcceptance compares, so a new edition of either document asks
 * again. A document that cannot be read has the unreadable edition, which blocks storing and keeps
 * acceptance needed. The rest lists the places where the app keeps data on this computer and
 * counts their files and bytes.
 */
#include "app/state/LegalDocs.h"

#include "platform/BuildInfo.h"
#include "platform/DebugLog.h"
#include "platform/Paths.h"
#include "platform/Resources.h"
#include "platform/UserDefaults.h"
#include "storage/RepairCache.h"

#include <atomic>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <system_error>

namespace derodedo::LegalDocs {

namespace fs = std::filesystem;

namespace {

// Keeps the unreadable warning to one log line, however often acceptance is asked for.
std::atomic<bool> warnedUnreadable{false};

// Well-formed UTF-8: no stray continuation bytes, no overlong forms, no
// surrogates, nothing past U+10FFFF.
bool isUTF8(const std::string& bytes) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const auto* end = p + bytes.size();
    while (p < end) {
        const unsigned lead = *p++;
        if (lead < 0x80) continue;
        // A lead below 0xC2 is either a stray continuation byte or the start of an overlong pair,
        // hence -1. The length test that follows keeps the loop from reading past the end.
        int more = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC2 ? 1 : -1;
        if (more < 0 || lead > 0xF4 || end - p < more) return false;
        // The mask keeps the lead's payload: 0x1F, 0x0F or 0x07 for one, two or three more bytes.
        // E2 82 AC starts as 0x2, becomes 0x82 and ends as 0x20AC.
        std::uint32_t cp = lead & (0x3F >> more);
        for (int k = 0; k < more; ++k) {
            if ((p[k] & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (p[k] & 0x3F);
        }
        p += more;
        if ((more == 2 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) ||
            (more == 3 && (cp < 0x10000 || cp > 0x10FFFF)))
            return false;
    }
    return true;
}

// The file's bytes when it is found and decodes.
std::optional<std::string> readUTF8(Doc doc) {
    auto url = resources::url(legalDocID(doc), "md");
    if (!url) return std::nullopt;
    std::ifstream in(*url, std::ios::binary);
    if (!in) return std::nullopt;
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // An empty file passes here as an empty text; versionOf then finds no edition in it.
    if (in.bad() || !isUTF8(bytes)) return std::nullopt;
    return bytes;
}

std::string lower(std::string s) {
    // Changes ASCII letters only, whatever the locale, so UTF-8 bytes stay intact.
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

std::string trimHorizontal(const std::string& s) {
    const auto b = s.find_first_not_of(" \t");
    // A line of blanks alone has no first character to cut from and becomes empty.
    if (b == std::string::npos) return {};
    return s.substr(b, s.find_last_not_of(" \t") - b + 1);
}

// The first `n` characters (code points) of a UTF-8 text.
std::string firstCharacters(const std::string& s, std::size_t n) {
    std::size_t i = 0;
    for (std::size_t count = 0; i < s.size() && count < n; ++count) {
        // Takes one lead byte and then its continuation bytes, so the cut never splits a
        // character.
        ++i;
        while (i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) ++i;
    }
    return s.substr(0, i);
}

}  // namespace

std::vector<Doc> allDocs() { return {Doc::terms, Doc::privacy}; }

std::optional<Doc> fromRaw(const std::string& raw) {
    for (Doc d : allDocs())
        if (legalDocID(d) == raw) return d;
    return std::nullopt;
}

std::string text(Doc doc) {
    // A reader always gets some text: the document, or a short notice with the address to ask at.
    if (auto t = readUTF8(doc)) return *t;
    const std::string title = legalDocTitle(doc);
    return "# " + title + "\n\nThis build could not read its copy of the " + lower(title) + ". Please write to " +
           std::string(buildinfo::supportEmail()) + " and we will send it to you.";
}

std::string versionOf(const std::string& markdown) {
    // The first two lines that are not empty are enough: the title, then the line that names the
    // edition.
    std::vector<std::string> lines;
    std::istringstream in(markdown);
    for (std::string line; std::getline(in, line) && lines.size() < 2;)
        if (!line.empty()) lines.push_back(line);
    if (lines.size() < 2) return unreadableVersion;
    static const std::regex date(R"(\d{4}-\d{2}-\d{2})");
    std::smatch m;
    // The first run of digits shaped as year, month and day is the edition; whether it is a real
    // date is not checked. Without one, up to 40 characters of the line serve instead.
    if (std::regex_search(lines[1], m, date)) return m.str();
    // A blank edition line names no edition.
    const std::string line = trimHorizontal(lines[1]);
    return line.empty() ? std::string(unreadableVersion) : firstCharacters(line, 40);
}

std::string version(Doc doc) {
    // A file that cannot be read has no edition, not the stand-in's.
    auto t = readUTF8(doc);
    return t ? versionOf(*t) : std::string(unreadableVersion);
}

bool readable(Doc doc) { return version(doc) != unreadableVersion; }

bool allReadable() { return readable(Doc::terms) && readable(Doc::privacy); }

std::optional<std::string> acceptedVersion(const UserDefaults& defaults) {
    // A stored value of another kind counts as no acceptance, so the user is asked again.
    if (defaults.kind(acceptedVersionKey) != UserDefaults::Kind::text) return std::nullopt;
    return defaults.text(acceptedVersionKey);
}

std::optional<std::chrono::system_clock::time_point> acceptedAt(const UserDefaults& defaults) {
    auto t = defaults.storedReal(acceptedAtKey);
    // Written as a negation so that NaN is refused along with zero and negative times.
    if (!t || !(*t > 0)) return std::nullopt;
    return std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::duration<double>(*t)));
}

// With editions A and B the key is "A|B".
std::string acceptanceKey() { return version(Doc::terms) + "|" + version(Doc::privacy); }

std::string describe(const std::string& acceptance) {
    std::vector<std::string> pieces;
    std::size_t start = 0;
    // Splits at the bars and drops empty pieces. "A|B" gives two and names both documents; any
    // other number is shown whole as the terms' edition.
    while (start <= acceptance.size()) {
        auto bar = acceptance.find('|', start);
        if (bar == std::string::npos) bar = acceptance.size();
        if (bar > start) pieces.push_back(acceptance.substr(start, bar - start));
        start = bar + 1;
    }
    if (pieces.size() == 2) return "terms version " + pieces[0] + " and privacy notice version " + pieces[1];
    return "terms version " + acceptance;
}

bool needsAcceptance(const UserDefaults& defaults) {
    if (!allReadable()) {
        // The exchange sets the flag and returns its old value in one step, so only one caller
        // logs even when several threads ask.
        if (!warnedUnreadable.exchange(true))
            dlog("terms: a bundled document is unreadable\u2014launch services held");
        return true;
    }
    auto stored = acceptedVersion(defaults);
    return !stored || *stored != acceptanceKey();
}

// Asks only whether something was stored, so agreeing to a newer edition is not a first
// acceptance.
bool isFirstAcceptance(const UserDefaults& defaults) { return !defaults.has(acceptedVersionKey); }

void accept(UserDefaults& defaults) {
    // Without this check the unreadable edition could be stored as if the user had agreed to it.
    if (!allReadable()) {
        dlog("terms: not stored, a bundled document is unreadable");
        return;
    }
    const std::string key = acceptanceKey();
    defaults.set(acceptedVersionKey, key);
    defaults.set(acceptedAtKey, std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count());
    dlog("terms: accepted version " + key);
}

std::string unreadableStatus() {
    return "This copy of Derodedo cannot read its terms or privacy notice, so nothing goes online until it is "
           "reinstalled.";
}

std::vector<LocalStore> localStoreList() {
    const fs::path app = paths::appSupport();
    const fs::path corrections = app / "corrections";
    return {
        {.name = "Session and brush edits",
         .what = "Which files were open, your marks, and the ledger the app rebuilds a repair from. This is what "
                 "restores your work when you reopen the app.",
         .url = app,
         .excluding = {RepairCache::directory(), corrections}},
        {.name = "Repaired images not yet exported",
         .what = "The composite of an image you have repaired, so reopening it does not have to repair it again.",
         .url = RepairCache::directory()},
        {.name = "Corrections waiting to be sent",
         .what = "Only if you have turned Contribute on. Crops of images you corrected, encrypted, waiting for a "
                 "chance to upload.",
         .url = corrections},
        {.name = "Diagnostic log",
         .what = "A technical log of what the app did, like any application log. It never leaves this computer "
                 "unless you attach it to a feedback note yourself.",
         .url = fs::path(dlogPath())},
    };
}

void measure(LocalStore& store) {
    // Counts start over, so a store can be measured again; a missing one stays at zero.
    store.files = 0;
    store.bytes = 0;
    std::error_code ec;
    // The store itself may sit behind a link (a moved home); nothing below it is followed.
    const auto st = fs::status(store.url, ec);
    if (ec || !fs::exists(st)) return;
    if (fs::is_regular_file(st)) {
        store.files = 1;
        const auto size = fs::file_size(store.url, ec);
        store.bytes = ec ? 0 : static_cast<std::int64_t>(size);
        return;
    }
    if (!fs::is_directory(st)) return;
    // Folders that may not be opened are skipped instead of ending the count.
    fs::recursive_directory_iterator it(store.url, fs::directory_options::skip_permission_denied, ec);
    if (ec) return;
    auto excluded = [&](const fs::path& p) {
        for (const auto& x : store.excluding)
            if (p.lexically_normal() == x.lexically_normal()) return true;
        return false;
    };
    // An error while moving on ends the walk and keeps what was counted so far.
    for (const fs::recursive_directory_iterator end; it != end; it.increment(ec)) {
        if (ec) break;
        const fs::directory_entry& e = *it;
        const std::string name = e.path().filename().string();
        // A separate error code for each entry, so one unreadable file does not stop the walk.
        std::error_code sec;
        const auto est = e.symlink_status(sec);
        const bool folder = !sec && fs::is_directory(est);
        // Hidden files are not counted, and a hidden folder is left out with all it holds.
        if (!name.empty() && name[0] == '.') {
            if (folder) it.disable_recursion_pending();
            continue;
        }
        if (folder) {
            // An excluded folder is not entered, so stores with an entry of their own are not
            // counted twice.
            if (excluded(e.path())) it.disable_recursion_pending();
            continue;
        }
        // Links are not followed: they count as files of no size.
        ++store.files;
        if (!sec && fs::is_regular_file(est)) {
            const auto size = e.file_size(sec);
            if (!sec) store.bytes += static_cast<std::int64_t>(size);
        }
    }
}

std::vector<LocalStore> localStores() {
    auto stores = localStoreList();
    for (auto& s : stores) measure(s);
    return stores;
}

}  // namespace derodedo::LegalDocs

namespace derodedo::LegalDocs::detail {
// Lets the next check that finds an unreadable document log its warning again.
void resetWarning() { warnedUnreadable = false; }
}  // namespace derodedo::LegalDocs::detail
