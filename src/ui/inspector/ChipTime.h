#pragma once
// The time of a per-file note in a status chip's list: the locale's short
// time for a moment today, else abbreviated month, day, and hour and minute
// in the locale's 12- or 24-hour form.

#include <string>

namespace derodedo::ui {

// `date` and `now` in seconds since 1970; an empty locale or time zone is
// the process's own.
std::string chipTime(double date, double now, const std::string& locale = {}, const std::string& timeZone = {});

}  // namespace derodedo::ui
