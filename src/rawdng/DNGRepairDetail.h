#pragma once
// Helpers shared by the raw repair's source files.

#include "rawdng/DNGRepair.h"

#include <cstdio>
#include <optional>
#include <string>

namespace derodedo::DNGRepair::detail {

template <typename... A>
std::string format(const char* f, A... a) {
    char buf[512];
    std::snprintf(buf, sizeof buf, f, a...);
    return buf;
}

inline std::string nameOf(const fs::path& p) { return p.filename().string(); }

// The slide switches from the environment knob and the two settings.
struct SlideFlags {
    bool join = false;
    bool invert = true;
};
SlideFlags slideFlags(const char* env, std::optional<bool> joinSetting, std::optional<bool> invertSetting);

// A reservation of copyURL now holds a written file.
void reservationFilled(const fs::path& url);

// Removes the reservation of `to` unless dismissed: every writer holds one so
// that a failure before the file exists leaves no empty name behind.
class ReservationGuard {
public:
    explicit ReservationGuard(fs::path to) : to_(std::move(to)) {}
    ~ReservationGuard() {
        if (!done_) releaseReservation(to_);
    }
    void dismiss() { done_ = true; }
    ReservationGuard(const ReservationGuard&) = delete;
    ReservationGuard& operator=(const ReservationGuard&) = delete;

private:
    fs::path to_;
    bool done_ = false;
};

}  // namespace derodedo::DNGRepair::detail
