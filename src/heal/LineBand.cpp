#include "heal/LineBand.h"

#include <algorithm>
#include <cmath>

namespace derodedo::Inpainter {

bool isLineBand(const std::vector<int>& component, int width, double minThick) {
    if (component.empty() || width <= 0) return false;
    const double n = static_cast<double>(component.size());
    double mx = 0, my = 0;
    for (int p : component) {
        mx += p % width;
        my += p / width;
    }
    mx /= n;
    my /= n;
    double sxx = 0, syy = 0, sxy = 0;
    for (int p : component) {
        const double dx = (p % width) - mx;
        const double dy = (p / width) - my;
        sxx += dx * dx;
        syy += dy * dy;
        sxy += dx * dy;
    }
    sxx /= n;
    syy /= n;
    sxy /= n;

    // The major-axis variance, and the length of a uniform bar with it.
    const double half = (sxx - syy) / 2;
    const double lambda = (sxx + syy) / 2 + std::sqrt(sxy * sxy + half * half);
    const double length = std::sqrt(12 * lambda);
    const double thickness = n / std::max(length, 1.0);
    if (!(5 * thickness <= length && thickness <= 60 && length >= 150 && thickness >= minThick)) return false;

    // Within about 3.4 degrees of a row or a column.
    const double theta = std::atan2(2 * sxy, sxx - syy) / 2;
    if (std::min(std::abs(std::sin(theta)), std::abs(std::cos(theta))) > 0.06) return false;

    // And straight: a bar's spread across its axis is its thickness. The
    // moments alone took a long hair for a band whenever its bends, or two
    // hairs joined, happened to put its major axis along a column, and such a
    // mark was levelled in place and left on the picture. A band whose edges
    // wander by half its thickness still passes.
    const double minor = std::max((sxx + syy) / 2 - std::sqrt(sxy * sxy + half * half), 0.0);
    return std::sqrt(12 * minor) <= 2 * thickness + 2;
}

}  // namespace derodedo::Inpainter
