#pragma once
// Two neighbouring values of a plane, worked out side by side: every lane
// takes the very operations of one value alone, and a square root or a
// division rounds the same in a lane as on its own. The build targets no
// wider vectors than SSE2's, nor fused multiply-adds, so a lane's products
// and sums round as the scalar code's do.

#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace derodedo::Inpainter {

using ValuePair = double __attribute__((vector_size(16)));

inline double rootOf(double v) { return std::sqrt(v); }
inline ValuePair rootOf(ValuePair v) {
#if defined(__SSE2__)
    return _mm_sqrt_pd(v);
#else
    return ValuePair{std::sqrt(v[0]), std::sqrt(v[1])};
#endif
}

inline ValuePair pairAt(const double* p) {
    ValuePair v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

inline void storePair(double* p, ValuePair v) { std::memcpy(p, &v, sizeof v); }

}  // namespace derodedo::Inpainter
