#pragma once
// The two inner loops of the toolkit's seven-tap blur, two values at a time.
// Each value is still 0 plus its seven products added tap by tap in order,
// so it is the one the plain loop gives; the plain loop's sums chain through
// one register and keep a core waiting on every add.

#include "repair/core/PixelToolkit.h"
#include "repair/core/ValuePair.h"

#include <cstddef>

namespace derodedo::Inpainter::sevenTaps {

// One value from its seven samples v[0], v[stride], … v[6·stride].
inline double tapped(const double* v, std::size_t stride) {
    const auto& t = blurSeparableTaps;
    return 0.0 + t[0] * v[0] + t[1] * v[stride] + t[2] * v[2 * stride] + t[3] * v[3 * stride] +
           t[4] * v[4 * stride] + t[5] * v[5 * stride] + t[6] * v[6 * stride];
}

inline ValuePair tappedPair(const double* v, std::size_t stride) {
    const auto& t = blurSeparableTaps;
    return ValuePair{} + t[0] * pairAt(v) + t[1] * pairAt(v + stride) + t[2] * pairAt(v + 2 * stride) +
           t[3] * pairAt(v + 3 * stride) + t[4] * pairAt(v + 4 * stride) + t[5] * pairAt(v + 5 * stride) +
           t[6] * pairAt(v + 6 * stride);
}

// Along a row of interleaved RGB: out[i] for i in [from, to) from row[i - 9],
// row[i - 6], … row[i + 9] (the caller keeps those within the row).
inline void acrossRun(const double* row, std::size_t from, std::size_t to, double* out) {
    std::size_t i = from;
    for (; i + 2 <= to; i += 2) storePair(out + i, tappedPair(row + i - 9, 3));
    for (; i < to; ++i) out[i] = tapped(row + i - 9, 3);
}

// Down: out[i] for i in [0, n) from rows[0][i] … rows[6][i], top to bottom.
inline void down(const double* const (&rows)[7], std::size_t n, double* out) {
    const auto& t = blurSeparableTaps;
    std::size_t i = 0;
    for (; i + 2 <= n; i += 2)
        storePair(out + i, ValuePair{} + t[0] * pairAt(rows[0] + i) + t[1] * pairAt(rows[1] + i) +
                               t[2] * pairAt(rows[2] + i) + t[3] * pairAt(rows[3] + i) + t[4] * pairAt(rows[4] + i) +
                               t[5] * pairAt(rows[5] + i) + t[6] * pairAt(rows[6] + i));
    for (; i < n; ++i)
        out[i] = 0.0 + t[0] * rows[0][i] + t[1] * rows[1][i] + t[2] * rows[2][i] + t[3] * rows[3][i] +
                 t[4] * rows[4][i] + t[5] * rows[5][i] + t[6] * rows[6][i];
}

}  // namespace derodedo::Inpainter::sevenTaps
