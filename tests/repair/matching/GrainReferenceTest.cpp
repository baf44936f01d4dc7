#include "repair/matching/GrainReference.h"

#include "MatchingFixtures.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace derodedo::Inpainter {
namespace {

// The scan's grain is read from its plain film however much of the scan is
// picture detail; a band with no film of its own is bounded by the plainest
// band's; a scan too small to tile reads nothing.
TEST(GrainReference, ReadsThePlainFilmsGrain) {
    struct Case {
        const char* name;
        int side;
        double detailShare;  // of the rows, from the top, under ±6 detail
        bool read;
    } cases[] = {{"plain film", 384, 0, true}, {"mostly detail", 384, 0.8, true}, {"too small", 100, 0, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing::Film scan = testing::flatFilm(c.side, c.side, 120, 3, 7);
        std::uint64_t state = 99;
        for (int y = 0; y < static_cast<int>(c.side * c.detailShare); ++y)
            for (int x = 0; x < c.side; ++x) {
                state = state * 6364136223846793005ULL + 1442695040888963407ULL;
                const int detail = (state >> 40) & 1 ? 6 : -6;
                for (int ch = 0; ch < 3; ++ch)
                    scan.ch(x, y, ch) = static_cast<std::uint8_t>(std::clamp(scan.ch(x, y, ch) + detail, 0, 255));
            }
        const Mask none = scan.emptyMask();
        const GrainReference ref = measureGrainReference(scan.rgba, c.side, c.side, none, none);
        EXPECT_EQ(ref.any(), c.read);
        if (!c.read) continue;
        // Level 120 lies in the second band; the others hold no film and
        // are bounded by twice it.
        EXPECT_NEAR(ref.sigma[1], 3.0, 0.45);
        for (int b : {0, 2, 3}) EXPECT_NEAR(ref.sigma[static_cast<std::size_t>(b)], 2 * ref.sigma[1], 1e-9);
    }
}

}  // namespace
}  // namespace derodedo::Inpainter
