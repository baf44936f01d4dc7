#pragma once
// Scanner stripe detection: whole rows or columns whose level is offset from
// their neighbours over most or part of their length. Used by the stripe
// repair of the repair engine and of the line tool.

#include "repair/core/Inpainter.h"

#include <set>
#include <vector>

namespace derodedo::Inpainter {

// One detected stripe on a row (axis 0) or column (any other axis).
struct Stripe {
    int line = 0;            // row or column index
    std::vector<bool> bad;   // per position along the line: to be repaired
    int up = 0;              // clean reference line before the stripe
    int dn = 0;              // clean reference line after it
    int field = 0;           // look-alike lines within 60 (picture texture)
};

// Finds stripes on one axis of a plane of w × h values in 8-bit units.
// `only` absent: every line is a candidate, with the picture-structure tests
// and the companion pass; present: only those lines, with the multi-scale
// strength and without those tests.
std::vector<Stripe> findStripes(const std::vector<double>& luma, int w, int h, int axis,
                                const std::set<int>* only, double minLevels, double minSigma);

// Rewrites the stretches of the stripes (found on `axis`) from the clean
// lines beside them, held within a few levels of the line's own offset-
// corrected value; every rewritten pixel joins `claimed`.
void fillStripes(Bytes& into, Words* out16, const Bytes& rgba, int width, int height,
                 const std::vector<Stripe>& stripes, int axis, PixelSet& claimed);

}  // namespace derodedo::Inpainter
