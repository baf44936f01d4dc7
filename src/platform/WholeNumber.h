#pragma once
// Knobs and stored counts arrive as text; only a plain whole number counts.

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <optional>

namespace derodedo {

// A whole decimal number, sign allowed, nothing else (no blanks, no
// fraction, no overflow).
inline std::optional<std::int64_t> wholeNumber(const char* text) {
    if (!text || !*text) return std::nullopt;
    const char* p = text;
    if (*p == '+' || *p == '-') ++p;
    if (!*p) return std::nullopt;
    for (const char* q = p; *q; ++q)
        if (*q < '0' || *q > '9') return std::nullopt;
    errno = 0;
    char* end = nullptr;
    const long long v = std::strtoll(text, &end, 10);
    if (errno == ERANGE || *end) return std::nullopt;
    return static_cast<std::int64_t>(v);
}

}  // namespace derodedo
