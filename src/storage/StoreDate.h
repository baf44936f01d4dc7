#pragma once
// A point in time as the store writes it: seconds since 2001-01-01 00:00:00 UTC
// with fraction. Kept as that one double so a date read from a file and written
// again comes out as the same number.

#include <compare>
#include <ctime>
#include <string>

namespace derodedo {

struct StoreDate {
    // Seconds from 1970-01-01 to 2001-01-01, both UTC.
    static constexpr double kReferenceOffset = 978307200.0;

    double secondsSinceReference = 0;

    static StoreDate now();
    // Year 1 of the common era: what an unknown date stands for.
    static StoreDate distantPast() { return {-63114076800.0}; }
    static StoreDate fromUnixSeconds(double s) { return {s - kReferenceOffset}; }
    static StoreDate fromTimespec(const timespec& ts);

    double unixSeconds() const { return secondsSinceReference + kReferenceOffset; }
    StoreDate addingSeconds(double s) const { return {secondsSinceReference + s}; }
    bool isDistantPast() const { return secondsSinceReference == distantPast().secondsSinceReference; }

    // "2024-05-01 10:00:00 +0000", the form log lines show a date in.
    std::string description() const;

    auto operator<=>(const StoreDate&) const = default;
};

}  // namespace derodedo
