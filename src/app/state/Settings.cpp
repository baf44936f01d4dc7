/*
 * Reads stored numbers, treating NaN and the infinities as absent, so that realOr answers with its
 * fallback.
 */
#include "app/state/Settings.h"

#include <cmath>

namespace derodedo {

std::optional<double> Settings::real(const std::string& key) const {
    auto v = store_.storedReal(key);
    if (v && std::isfinite(*v)) return v;
    return std::nullopt;
}

double Settings::realOr(const std::string& key, double fallback) const { return real(key).value_or(fallback); }

}  // namespace derodedo
