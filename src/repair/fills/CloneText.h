#pragma once
// A number as the log lines of the fills write it: the shortest decimal text
// that reads back as the same double, with ".0" on whole numbers ("4.0").

#include <charconv>
#include <string>

namespace derodedo::Inpainter {

inline std::string decimalText(double v) {
    char buf[64];
    auto [ptr, ec] = std::to_chars(buf, buf + sizeof buf, v);
    std::string s(buf, ec == std::errc() ? ptr : buf);
    if (s.find_first_of(".eEn") == std::string::npos) s += ".0";
    return s;
}

}  // namespace derodedo::Inpainter
