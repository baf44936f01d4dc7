/*
 * Builds JSON text piece by piece and reads parsed JSON with type checks. Writer appends to one
 * string and keeps a stack of flags, one per open object or array, that decides where commas go;
 * in an object a key call must come before each value, and finish hands over the text once
 * everything is closed. Fields looks up members of one parsed object. Both record trouble by
 * clearing their ok_ flag, which nothing here sets back, so a caller can make a run of calls and
 * check once at the end.
 */
#include "storage/JsonSupport.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace derodedo::storejson {

namespace {

// Length of the valid UTF-8 sequence starting at p, or 0 when it is not one.
std::size_t utf8Length(const unsigned char* p, std::size_t left) {
    // Reads a byte before looking at `left`, so callers must pass at least one.
    const unsigned char c = p[0];
    if (c < 0x80) return 1;
    std::size_t n;
    std::uint32_t cp;
    if ((c & 0xE0) == 0xC0) {
        n = 2;
        cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
        n = 3;
        cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
        n = 4;
        cp = c & 0x07;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the text; without this test the loop would read past it.
    if (left < n) return 0;
    for (std::size_t i = 1; i < n; ++i) {
        if ((p[i] & 0xC0) != 0x80) return 0;
        // Each continuation byte adds six bits: E2 82 AC gives 0x2, then 0x82, then 0x20AC.
        cp = (cp << 6) | (p[i] & 0x3F);
    }
    // C0 AF, for instance, decodes to 0x2F, a slash that fits in one byte.
    if ((n == 2 && cp < 0x80) || (n == 3 && cp < 0x800) || (n == 4 && cp < 0x10000)) return 0;  // overlong
    // Surrogate halves and values past the last code point are not valid UTF-8 even when their
    // bits are well formed.
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return n;
}

void appendEscaped(std::string& s, std::string_view v) {
    static const char hex[] = "0123456789abcdef";
    s += '"';
    const auto* p = reinterpret_cast<const unsigned char*>(v.data());
    std::size_t left = v.size();
    while (left > 0) {
        const unsigned char c = *p;
        if (c >= 0x80) {
            std::size_t n = utf8Length(p, left);
            if (n == 0) {
                // Not UTF-8 (a Latin-1 file name, say): the JSON must stay
                // readable, so the byte becomes the replacement character.
                s += "\xEF\xBF\xBD";
                // Only the one bad byte is skipped, so a good character right after it is still
                // kept.
                n = 1;
            } else {
                s.append(reinterpret_cast<const char*>(p), n);
            }
            p += n;
            left -= n;
            continue;
        }
        switch (c) {
        case '"': s += "\\\""; break;
        case '\\': s += "\\\\"; break;
        // JSON allows a slash with or without the backslash; both read back the same, but the
        // bytes differ.
        case '/': s += "\\/"; break;
        case '\b': s += "\\b"; break;
        case '\f': s += "\\f"; break;
        case '\n': s += "\\n"; break;
        case '\r': s += "\\r"; break;
        case '\t': s += "\\t"; break;
        default:
            if (c < 0x20) {
                s += "\\u00";
                s += hex[c >> 4];
                s += hex[c & 0xF];
            } else {
                s += static_cast<char>(c);
            }
        }
        ++p;
        --left;
    }
    s += '"';
}

}  // namespace

// The shortest text that reads back as the same double, whatever the locale; 5.0 gives "5".
std::string numberText(double v) {
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
}

std::string decimalText(double v) {
    std::string t = numberText(v);
    // "5" becomes "5.0", while 2.5, 1e+30, inf and nan already hold one of these characters and
    // stay as they are.
    if (t.find_first_of(".eni") == std::string::npos) t += ".0";
    return t;
}

// Runs before each key and value. The value after a key takes no comma, and neither does the first
// item of a container: key a, 1, key b gives {"a":1,"b": with the one comma added by the second
// key.
void Writer::separate() {
    if (afterKey_) {
        afterKey_ = false;
        return;
    }
    if (!first_.empty()) {
        if (!first_.back()) s_ += ',';
        first_.back() = false;
    }
}

void Writer::beginObject() {
    separate();
    s_ += '{';
    // Pushed after separate(), which has to update the flag of the enclosing container first.
    first_.push_back(true);
}
void Writer::endObject() {
    s_ += '}';
    // Needs a matching begin call, since pop_back on an empty stack is undefined.
    first_.pop_back();
}
void Writer::beginArray() {
    separate();
    s_ += '[';
    first_.push_back(true);
}
void Writer::endArray() {
    s_ += ']';
    first_.pop_back();
}
void Writer::key(std::string_view k) {
    separate();
    appendEscaped(s_, k);
    s_ += ':';
    afterKey_ = true;
}
void Writer::string(std::string_view v) {
    separate();
    appendEscaped(s_, v);
}
void Writer::boolean(bool v) {
    separate();
    s_ += v ? "true" : "false";
}
void Writer::integer(std::int64_t v) {
    separate();
    char buf[32];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    s_.append(buf, r.ptr);
}
void Writer::unsignedInteger(std::uint64_t v) {
    separate();
    char buf[32];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    s_.append(buf, r.ptr);
}
void Writer::number(double v) {
    separate();
    if (!std::isfinite(v)) {
        // JSON has no NaN or infinity. The 0 keeps the text well formed, and the cleared flag
        // makes finish() return none.
        ok_ = false;
        s_ += '0';
        return;
    }
    s_ += numberText(v);
}
void Writer::null() {
    separate();
    s_ += "null";
}

// Recurses once per nesting level, through the same calls a caller would make, so commas and
// escapes come out alike.
void Writer::value(const nlohmann::json& v) {
    using T = nlohmann::json::value_t;
    switch (v.type()) {
    case T::null: null(); break;
    case T::boolean: boolean(v.get<bool>()); break;
    case T::number_integer: integer(v.get<std::int64_t>()); break;
    case T::number_unsigned: unsignedInteger(v.get<std::uint64_t>()); break;
    case T::number_float: number(v.get<double>()); break;
    case T::string: string(v.get_ref<const std::string&>()); break;
    case T::array:
        beginArray();
        for (const auto& e : v) value(e);
        endArray();
        break;
    case T::object:
        beginObject();
        for (auto it = v.begin(); it != v.end(); ++it) {
            key(it.key());
            value(it.value());
        }
        endObject();
        break;
    // Binary and discarded values have no JSON form.
    default: ok_ = false; null(); break;
    }
}

// Gives none after a failed value or while a container is still open; otherwise the text is moved
// out, so the writer is spent.
std::optional<std::string> Writer::finish() && {
    if (!ok_ || !first_.empty()) return std::nullopt;
    return std::move(s_);
}

// The final false turns exceptions off: malformed text yields a discarded value, which callers
// must test for.
nlohmann::json parse(std::span<const std::uint8_t> bytes) {
    return nlohmann::json::parse(bytes.begin(), bytes.end(), nullptr, false);
}
nlohmann::json parse(std::string_view text) { return nlohmann::json::parse(text.begin(), text.end(), nullptr, false); }

bool asInt64(const nlohmann::json& v, std::int64_t& out) {
    // is_number_integer() is also true for unsigned values, which need the range test below.
    if (v.is_number_integer() && !v.is_number_unsigned()) {
        out = v.get<std::int64_t>();
        return true;
    }
    if (v.is_number_unsigned()) {
        std::uint64_t u = v.get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return false;
        out = static_cast<std::int64_t>(u);
        return true;
    }
    if (v.is_number_float()) {
        double d = v.get<double>();
        // A whole number written with a fraction ("5.0") still reads as an integer.
        if (!std::isfinite(d) || std::floor(d) != d || d < -9223372036854775808.0 || d >= 9223372036854775808.0)
            return false;
        // The upper bound is exclusive because 2^63 itself does not fit, while -2^63 does; outside
        // that range this cast would be undefined.
        out = static_cast<std::int64_t>(d);
        return true;
    }
    return false;
}

// Accepts integers too; those beyond 2^53 may be rounded.
bool asDouble(const nlohmann::json& v, double& out) {
    if (!v.is_number()) return false;
    out = v.get<double>();
    return true;
}

// A missing member, an explicit null and a parent that is not an object all look the same to
// callers.
const nlohmann::json* Fields::find(const char* key) const {
    if (!o_.is_object()) return nullptr;
    auto it = o_.find(key);
    if (it == o_.end() || it->is_null()) return nullptr;
    return &*it;
}

const nlohmann::json* Fields::optValue(const char* key) { return find(key); }
const nlohmann::json* Fields::reqValue(const char* key) {
    const auto* v = find(key);
    if (!v) ok_ = false;
    return v;
}

// The empty string returned on failure is only a filler; ok_ tells it from a real one. The other
// req readers work the same way.
std::string Fields::reqString(const char* key) {
    auto v = optString(key);
    if (!v) ok_ = false;
    return v.value_or(std::string());
}
bool Fields::reqBool(const char* key) {
    auto v = optBool(key);
    if (!v) ok_ = false;
    return v.value_or(false);
}
double Fields::reqDouble(const char* key) {
    auto v = optDouble(key);
    if (!v) ok_ = false;
    return v.value_or(0.0);
}
std::int64_t Fields::reqInt(const char* key) {
    auto v = optInt(key);
    if (!v) ok_ = false;
    return v.value_or(0);
}

// Absence is fine here, but a value of the wrong type clears ok_, so bad data is not taken for a
// missing field.
std::optional<std::string> Fields::optString(const char* key) {
    const auto* v = find(key);
    if (!v) return std::nullopt;
    if (!v->is_string()) {
        ok_ = false;
        return std::nullopt;
    }
    return v->get<std::string>();
}
std::optional<bool> Fields::optBool(const char* key) {
    const auto* v = find(key);
    if (!v) return std::nullopt;
    if (!v->is_boolean()) {
        ok_ = false;
        return std::nullopt;
    }
    return v->get<bool>();
}
std::optional<double> Fields::optDouble(const char* key) {
    const auto* v = find(key);
    if (!v) return std::nullopt;
    double d;
    if (!asDouble(*v, d)) {
        ok_ = false;
        return std::nullopt;
    }
    return d;
}
// 5.0 is read as 5; 5.5 or a number outside the 64-bit range counts as a wrong type.
std::optional<std::int64_t> Fields::optInt(const char* key) {
    const auto* v = find(key);
    if (!v) return std::nullopt;
    std::int64_t i;
    if (!asInt64(*v, i)) {
        ok_ = false;
        return std::nullopt;
    }
    return i;
}
std::optional<std::vector<double>> Fields::optDoubles(const char* key) {
    const auto* v = find(key);
    if (!v) return std::nullopt;
    if (!v->is_array()) {
        ok_ = false;
        return std::nullopt;
    }
    std::vector<double> out;
    out.reserve(v->size());
    for (const auto& e : *v) {
        double d;
        if (!asDouble(e, d)) {
            // One bad element, null included, rejects the whole list, so positions never shift. An
            // empty array gives an empty list, not none.
            ok_ = false;
            return std::nullopt;
        }
        out.push_back(d);
    }
    return out;
}

}  // namespace derodedo::storejson
