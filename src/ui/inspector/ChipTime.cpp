/*
 * Formats a moment with ICU in one of two forms, chosen by whether it falls on the same calendar
 * day as now in the given time zone. Times that aren't finite and ICU failures while building the
 * longer form give an empty string.
 */
#include "ui/inspector/ChipTime.h"

#include <unicode/calendar.h>
#include <unicode/datefmt.h>
#include <unicode/dtptngen.h>
#include <unicode/locid.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>

#include <cmath>
#include <memory>

namespace derodedo::ui {

namespace {

// Compares calendar days, not elapsed time: 23:59 and 00:01 are two minutes apart but differ. ICU
// calls do nothing once the status holds an error, so one check at the end covers them all, and a
// failure counts as another day.
bool sameDay(UDate a, UDate b, const icu::Locale& loc, const icu::TimeZone& tz) {
    UErrorCode st = U_ZERO_ERROR;
    std::unique_ptr<icu::Calendar> cal(icu::Calendar::createInstance(tz, loc, st));
    if (U_FAILURE(st)) return false;
    auto day = [&](UDate t) {
        cal->setTime(t, st);
        return std::tuple(cal->get(UCAL_ERA, st), cal->get(UCAL_EXTENDED_YEAR, st), cal->get(UCAL_DAY_OF_YEAR, st));
    };
    const auto da = day(a);
    const auto db = day(b);
    return U_SUCCESS(st) && da == db;
}

}  // namespace

std::string chipTime(double date, double now, const std::string& locale, const std::string& timeZone) {
    if (!std::isfinite(date) || !std::isfinite(now)) return {};
    const icu::Locale loc = locale.empty() ? icu::Locale::getDefault() : icu::Locale(locale.c_str());
    std::unique_ptr<icu::TimeZone> tz(timeZone.empty() ? icu::TimeZone::createDefault()
                                                       : icu::TimeZone::createTimeZone(timeZone.c_str()));
    // ICU counts in milliseconds.
    const UDate d = date * 1000.0, n = now * 1000.0;
    UErrorCode st = U_ZERO_ERROR;
    std::unique_ptr<icu::DateFormat> fmt;
    if (sameDay(d, n, loc, *tz)) {
        fmt.reset(icu::DateFormat::createTimeInstance(icu::DateFormat::kShort, loc));
    } else {
        std::unique_ptr<icu::DateTimePatternGenerator> gen(icu::DateTimePatternGenerator::createInstance(loc, st));
        if (U_FAILURE(st)) return {};
        // The "j" asks for the locale's preferred hour form, and the generator also orders the
        // fields.
        const icu::UnicodeString pattern = gen->getBestPattern(icu::UnicodeString("MMMdjmm"), st);
        if (U_FAILURE(st)) return {};
        fmt = std::make_unique<icu::SimpleDateFormat>(pattern, loc, st);
        if (U_FAILURE(st)) return {};
    }
    if (!fmt) return {};
    // Has to be the zone sameDay used, or the time shown could belong to another day.
    fmt->setTimeZone(*tz);
    icu::UnicodeString out;
    fmt->format(d, out);
    std::string s;
    out.toUTF8String(s);
    return s;
}

}  // namespace derodedo::ui
