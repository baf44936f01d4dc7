/*
 * Turns a name template into the file stem of one exported image, and splits the same template
 * into a fixed number of editable slots. Both directions walk the text as UTF-8 through
 * codePointAt, so digits and blanks of other scripts are classified by ICU rather than by byte.
 * For a stem, the template is cleaned first, then tokens are filled in, then separators are
 * tidied, and the source's own name and folder go in last. That order matters: text inserted
 * before the tidying is subject to it, text inserted after is not. No state is kept between calls.
 */
#include "app/workflows/export/NameSlots.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstdio>
#include <limits>

namespace derodedo::NameSlots {

namespace {

// Placeholders for the source name and folder, so that separators inside
// them survive the collapse and the trim.
const std::string namePlaceholder = "\xEE\x80\x80";    // U+E000
const std::string folderPlaceholder = "\xEE\x80\x81";  // U+E001

// The code point at byte i and the byte after it; a malformed byte reads as
// itself (U+FFFD class) and advances one.
UChar32 codePointAt(const std::string& s, std::size_t& i) {
    // U8_NEXT works on int32 offsets, so the text must stay below 2 GB. It sets c to a negative
    // value for ill-formed bytes, which is why the classifiers below test c >= 0 or are guarded by
    // their caller.
    const auto* p = reinterpret_cast<const std::uint8_t*>(s.data());
    const auto length = static_cast<std::int32_t>(s.size());
    auto at = static_cast<std::int32_t>(i);
    UChar32 c = 0;
    U8_NEXT(p, at, length, c);
    i = static_cast<std::size_t>(at);
    return c;
}

bool isControl(UChar32 c) {
    const auto type = u_charType(c);
    return type == U_CONTROL_CHAR || type == U_FORMAT_CHAR;
}
bool isBlank(UChar32 c) { return c == '\t' || u_charType(c) == U_SPACE_SEPARATOR; }
// Wider than isDecimalDigit: a fraction such as "½" has a numeric value but is not a decimal
// digit.
bool hasNumericValue(UChar32 c) { return c >= 0 && u_getNumericValue(c) != U_NO_NUMERIC_VALUE; }
bool isDecimalDigit(UChar32 c) { return c >= 0 && u_charType(c) == U_DECIMAL_DIGIT_NUMBER; }

void replaceAll(std::string& s, const std::string& what, const std::string& with) {
    // An empty search string would match at every position and the loop would not end. The search
    // resumes behind the inserted text, so a replacement that contains the searched text is not
    // expanded again.
    if (what.empty()) return;
    for (std::size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + with.size()))
        s.replace(at, what.size(), with);
}

std::size_t decimalDigits(std::uint64_t v) {
    std::size_t n = 1;
    while (v >= 10) {
        v /= 10;
        ++n;
    }
    return n;
}

// Width is a minimum: 7 at width 3 gives "007", while 1234 at width 3 stays whole.
std::string padded(std::uint64_t v, std::size_t width) {
    std::string digits = std::to_string(v);
    if (digits.size() < width) digits.insert(0, width - digits.size(), '0');
    return digits;
}

// A "{n=D}" token at byte `at` (D one or more decimal digits of any script):
// its byte length and the digits, or none.
std::optional<std::pair<std::size_t, std::string>> countedToken(const std::string& s, std::size_t at) {
    if (s.compare(at, 3, "{n=") != 0) return std::nullopt;
    std::size_t i = at + 3;
    const std::size_t digitsStart = i;
    while (i < s.size()) {
        std::size_t next = i;
        if (!isDecimalDigit(codePointAt(s, next))) break;
        i = next;
    }
    // Rejects "{n=}", a token cut off by the end of the text, and one with anything but digits
    // before the brace.
    if (i == digitsStart || i >= s.size() || s[i] != '}') return std::nullopt;
    return std::make_pair(i + 1 - at, s.substr(digitsStart, i - digitsStart));
}

std::size_t codePointCount(const std::string& s) {
    std::size_t n = 0;
    for (std::size_t i = 0; i < s.size(); ++n) codePointAt(s, i);
    return n;
}

// The start of a counted sequence: plain ASCII digits within the 64-bit
// range, else 1.
std::uint64_t countedStart(const std::string& digits) {
    constexpr auto top = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    std::uint64_t v = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return 1;
        const auto d = static_cast<std::uint64_t>(c - '0');
        // Tests before multiplying, so v * 10 + d cannot pass the signed 64-bit maximum; a longer
        // number falls back to 1 instead of wrapping.
        if (v > (top - d) / 10) return 1;
        v = v * 10 + d;
    }
    return v;
}

bool isSeparator(char c) { return c == '_' || c == '-' || c == ' '; }

}  // namespace

std::string label(NameSlot::Kind kind) {
    using K = NameSlot::Kind;
    switch (kind) {
    case K::none: return "\u2014";
    case K::name: return "Original name";
    case K::text: return "Text";
    case K::order: return "Order number";
    case K::client: return "Client";
    case K::clientid: return "Client ID";
    case K::twin: return "Twin check";
    case K::n: return "Sequence number";
    case K::date: return "Date";
    case K::folder: return "Folder name";
    }
    return {};
}

const std::vector<NameSlot::Kind>& allKinds() {
    using K = NameSlot::Kind;
    static const std::vector<K> kinds{K::none,     K::name, K::text, K::order, K::client,
                                      K::clientid, K::twin, K::n,    K::date,  K::folder};
    return kinds;
}

std::string sanitizeTemplate(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t from = i;
        const UChar32 c = codePointAt(text, i);
        // Ill-formed bytes come back negative and are copied through unchanged; the check also
        // keeps them away from isControl.
        if (c == '/' || c == ':' || (c >= 0 && isControl(c))) continue;
        out.append(text, from, i - from);
    }
    return out;
}

// Remembers where the first non-blank character starts and where the last one ends, so blanks in
// between stay. Text made only of blanks gives an empty string.
std::string trimBlanks(const std::string& text) {
    std::size_t begin = std::string::npos, end = 0;
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t from = i;
        if (isBlank(codePointAt(text, i))) continue;
        if (begin == std::string::npos) begin = from;
        end = i;
    }
    return begin == std::string::npos ? std::string() : text.substr(begin, end - begin);
}

std::string sequenceDigits(const std::string& typed) {
    std::string out;
    std::size_t kept = 0;
    // The limit counts characters, not bytes, and skipped characters do not use it up: "a1b2"
    // gives "12".
    for (std::size_t i = 0; i < typed.size() && kept < 8;) {
        const std::size_t from = i;
        if (hasNumericValue(codePointAt(typed, i))) {
            out.append(typed, from, i - from);
            ++kept;
        }
    }
    return out;
}

// Reads left to right, taking each "{...}" it recognises as a slot and everything else as literal
// text. For example "{name}_{n=001}" becomes a name slot, the text "_", a sequence slot holding
// "001", and one filler slot.
std::vector<NameSlot> slotsFrom(const std::string& t) {
    using K = NameSlot::Kind;
    std::vector<NameSlot> slots;
    std::size_t i = 0;
    while (i < t.size()) {
        if (t[i] == '{') {
            const std::size_t close = t.find('}', i + 1);
            if (close != std::string::npos) {
                const std::string inner = t.substr(i + 1, close - i - 1);
                if (inner.rfind("n=", 0) == 0) {
                    const std::string digits = inner.substr(2);
                    bool numeric = true;
                    // Empty digits pass too, so "{n=}" becomes a sequence slot with no text.
                    for (std::size_t k = 0; k < digits.size() && numeric;) numeric = hasNumericValue(codePointAt(digits, k));
                    if (numeric) {
                        slots.push_back({K::n, digits});
                        i = close + 1;
                        continue;
                    }
                }
                // A literal "{none}" or "{text}" is not taken as a token, since those kinds stand
                // for no slot and for free text; it stays in the text as written.
                if (auto kind = NameSlot::kindFromRaw(inner); kind && *kind != K::none && *kind != K::text) {
                    slots.push_back({*kind, ""});
                    i = close + 1;
                    continue;
                }
            }
        }
        // Literal text up to the next "{" after this character.
        std::size_t end = t.find('{', i + 1);
        // The search began one past i, so an unclosed or unknown "{" is consumed as text and the
        // loop always moves forward.
        if (end == std::string::npos) end = t.size();
        // An unknown "{word}" after literal text joins it: one text slot.
        if (!slots.empty() && slots.back().kind == K::text)
            slots.back().text += t.substr(i, end - i);
        else
            slots.push_back({K::text, t.substr(i, end - i)});
        i = end;
    }
    // Too many pieces are folded rather than dropped: the first three slots stay, and the rest are
    // spelled back with token() into one last text slot. "{name}_{date}_{folder}" has five pieces,
    // so the fourth slot holds the second "_" and the folder token.
    if (slots.size() > slotCount) {
        std::string rest;
        for (std::size_t k = slotCount - 1; k < slots.size(); ++k) rest += slots[k].token();
        slots.resize(slotCount - 1);
        slots.push_back({K::text, rest});
    }
    while (slots.size() < slotCount) slots.push_back({});
    return slots;
}

std::string exportStem(const std::string& templ, const std::filesystem::path& source, std::int64_t index,
                       std::int64_t count, const std::map<std::string, std::string>& fields, std::time_t date) {
    const std::string name = source.filename().replace_extension().string();
    const std::string folder = source.parent_path().filename().string();
    // A count below 1 is treated as 1, which keeps c - 1 below from wrapping; a negative index
    // counts as the first file.
    const auto c = static_cast<std::uint64_t>(std::max<std::int64_t>(count, 1));
    const auto at = static_cast<std::uint64_t>(std::max<std::int64_t>(index, 0));
    // Numbers start at 1 with at least two digits: index 0 of 5 gives "01", index 0 of 120 gives
    // "001".
    const std::string plain = padded(at + 1, std::max<std::size_t>(decimalDigits(c), 2));

    // The first valid counted token decides the number, and every counted token in the template
    // then receives it.
    std::string counted;
    for (std::size_t i = templ.find("{n="); i != std::string::npos; i = templ.find("{n=", i + 1)) {
        auto token = countedToken(templ, i);
        if (!token) continue;
        std::uint64_t start = countedStart(token->second);
        // The run's last number must stay in range; past it the run counts from 1.
        constexpr auto top = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
        if (start > top - (c - 1)) start = 1;
        // Width is the larger of the digits typed and those of the run's last number, so all names
        // in a run have equal length. "{n=8}" with count 5 runs to 12 and starts at "08";
        // "{n=098}" with count 5 gives "100" at index 2.
        const std::size_t width = std::max(codePointCount(token->second), decimalDigits(start + c - 1));
        // An index beyond the count repeats the run's last number, which keeps the sum within the
        // range checked above.
        counted = padded(start + std::min(at, c - 1), width);
        break;
    }

    char dateText[32] = {};
    std::tm local{};
    // localtime_r writes to a local buffer, so concurrent calls do not share a result. If the
    // conversion fails, the text stays empty and "{date}" simply disappears.
    if (localtime_r(&date, &local)) std::strftime(dateText, sizeof dateText, "%Y-%m-%d", &local);

    std::string s = sanitizeTemplate(templ);
    // Only a placeholder goes in here, so braces inside the source name are not read as tokens by
    // the steps below.
    replaceAll(s, "{name}", namePlaceholder);
    for (std::size_t i = s.find("{n="); i != std::string::npos; i = s.find("{n=", i)) {
        if (auto token = countedToken(s, i)) {
            s.replace(i, token->first, counted);
            i += counted.size();
        } else {
            // Steps over a malformed token, which stays in the name as literal text; without the
            // step the same match would be found forever.
            i += 1;
        }
    }
    replaceAll(s, "{n}", plain);
    replaceAll(s, "{date}", dateText);
    replaceAll(s, "{folder}", folderPlaceholder);
    // Values are cleaned like the template, so a typed "/" cannot split the path. They go in after
    // the built-in tokens, and an empty value leaves its neighbouring separators for the collapse
    // below.
    for (const auto& [key, value] : fields) replaceAll(s, "{" + key + "}", trimBlanks(sanitizeTemplate(value)));

    // Only runs of the same separator shrink: "a__b" becomes "a_b", but "a_-b" stays. With an
    // empty client, "{client}_{name}" is left with a leading "_", which the trim removes.
    std::string collapsed;
    collapsed.reserve(s.size());
    for (char ch : s)
        if (!(isSeparator(ch) && !collapsed.empty() && collapsed.back() == ch)) collapsed.push_back(ch);
    const auto first = collapsed.find_first_not_of("_- ");
    s = first == std::string::npos ? std::string() : collapsed.substr(first, collapsed.find_last_not_of("_- ") - first + 1);
    // Inserted after the tidying, so a source called "_DSC__1" keeps its underscores.
    replaceAll(s, namePlaceholder, name);
    replaceAll(s, folderPlaceholder, folder);
    // A template that comes to nothing, or to a stem with a leading dot that Unix systems would
    // hide, falls back to the source's name.
    if (s.empty() || s.front() == '.') return name;
    return s;
}

}  // namespace derodedo::NameSlots
