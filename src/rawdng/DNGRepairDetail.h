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

}  // namespace derodedo::DNGRepair::detail
