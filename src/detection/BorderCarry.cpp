/*
 * Zeroes a band along the map's four edges, then puts back marks that seem to run off the picture.
 * A mark counts as such when it crosses both the inner and the reference line; the straight line
 * through the two crossings is continued over the band. The order matters: all sides are read into
 * a list, then the band is cleared, then the list is written. Clearing first would wipe the ends
 * of the inner lines, which lie in the neighbouring sides' bands.
 */
#include "detection/DetectionEngine.h"

#include "platform/DebugLog.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string_view>
#include <utility>

namespace derodedo {
namespace {

constexpr int kInner = DetectionEngine::borderSuppress;  // the inner line: distance 6
constexpr int kReference = kInner + 10;                 // the reference line: distance 16
constexpr float kRun = 0.3f;

enum class Side { top, bottom, left, right };

// One side of the map seen as lines parallel to its edge: line d is at
// distance d from the edge, positions run along it.
struct SideView {
    Side side;
    int W, H;
    int length() const { return side == Side::top || side == Side::bottom ? W : H; }
    // In a map 100 wide, the right side's d = 0, p = 3 is 3 × 100 + 99 = 399.
    std::size_t index(int d, int p) const {
        const auto w = static_cast<std::size_t>(W);
        switch (side) {
        case Side::top: return static_cast<std::size_t>(d) * w + static_cast<std::size_t>(p);
        case Side::bottom: return static_cast<std::size_t>(H - 1 - d) * w + static_cast<std::size_t>(p);
        case Side::left: return static_cast<std::size_t>(p) * w + static_cast<std::size_t>(d);
        case Side::right: return static_cast<std::size_t>(p) * w + static_cast<std::size_t>(W - 1 - d);
        }
        return 0;
    }
};

// Follows every run over 0.3 on the inner line to the reference line and
// lists the pixels that continue it through the cleared band.
void collectCarry(const std::span<float> M, const SideView& s, std::vector<std::pair<std::size_t, float>>& list) {
    const int N = s.length();
    auto at = [&](int d, int p) { return M[s.index(d, p)]; };
    int p = 0;
    while (p < N) {
        if (!(at(kInner, p) > kRun)) {
            ++p;
            continue;
        }
        const int a = p;
        int b = p;
        while (b + 1 < N && at(kInner, b + 1) > kRun) ++b;
        const double c1 = (a + b) / 2.0;
        // A mark may slant, so the search reaches past the run on both sides: a run from 20 to 24
        // gives h = 8 and a search from 12 to 32.
        const int h = (b - a) / 2 + 6;

        const int lo = std::max(0, a - h);
        const int hi = std::min(b + h, N - 1);
        bool found = false;
        double c2 = 0, best = 0;
        for (int q = lo; q <= hi;) {
            if (!(at(kReference, q) > kRun)) {
                ++q;
                continue;
            }
            int e = q;
            while (e + 1 < N && at(kReference, e + 1) > kRun) ++e;
            const double c = (q + e) / 2.0;
            const double dist = std::abs(c - c1);
            // The run with the nearest centre wins; on a tie the one at the lower position stays.
            if (!found || dist < best) {
                found = true;
                best = dist;
                c2 = c;
            }
            q = e + 1;
        }

        // A mark that does not reach the reference line is not carried, and its part in the band
        // is cleared.
        if (found) {
            float peak = at(kInner, a);
            for (int i = a + 1; i <= b; ++i) peak = std::max(peak, at(kInner, i));
            // Sideways movement per line, over the 10 lines between the two. Centres 22 and 27
            // give -0.5, so at d = 0 the run 20 to 24 moves by -3 to 17 to 21 and, with a pixel of
            // margin, covers 16 to 22.
            const double drift = (c1 - c2) / 10.0;
            for (int d = 0; d < kInner; ++d) {
                const double shift = drift * (kInner - d);
                int from = static_cast<int>(std::floor(shift + a)) - 1;
                int to = static_cast<int>(std::ceil(shift + b)) + 1;
                // A slanted mark can leave past the end of the side before it reaches the edge.
                if (to < 0) continue;
                from = std::max(from, 0);
                to = std::min(to, N - 1);
                if (to < from) continue;
                for (int i = from; i <= to; ++i) list.emplace_back(s.index(d, i), peak);
            }
        }
        p = b + 1;
    }
}

}  // namespace

void DetectionEngine::suppressBorder(std::span<float> M, int W, int H) {
    // Two bands of 6 would leave nothing of 12 pixels. Such a map, or a short buffer, is left as
    // it is, not cleared.
    if (W < 13 || H < 13 || M.size() < static_cast<std::size_t>(W) * static_cast<std::size_t>(H)) return;
    const char* knob = std::getenv("DERODEDO_BORDER_CARRY");
    // Only the exact value 0 turns carrying off; unset or anything else leaves it on.
    const bool carry = !(knob && std::string_view(knob) == "0");

    std::vector<std::pair<std::size_t, float>> list;
    if (carry) {
        // The reference line, 16 in, must lie on the map; a smaller map is still cleared.
        if (H >= 18) {
            collectCarry(M, {Side::top, W, H}, list);
            collectCarry(M, {Side::bottom, W, H}, list);
        }
        if (W >= 18) {
            collectCarry(M, {Side::left, W, H}, list);
            collectCarry(M, {Side::right, W, H}, list);
        }
    }

    const std::size_t w = static_cast<std::size_t>(W);
    const int b = borderSuppress;
    for (int y = 0; y < H; ++y) {
        float* row = M.data() + static_cast<std::size_t>(y) * w;
        if (y < b || y >= H - b) {
            std::fill(row, row + w, 0.0f);
        } else {
            std::fill(row, row + b, 0.0f);
            std::fill(row + (W - b), row + w, 0.0f);
        }
    }

    if (!carry) return;
    int count = 0;
    for (const auto& [index, value] : list) {
        // Listed pixels were all just zeroed, so this settles overlaps: the highest value wins in
        // whatever order. count is of raises, so one pixel can count twice.
        if (value > M[index]) {
            M[index] = value;
            ++count;
        }
    }
    if (count > 0)
        dlog("borderCarry: " + std::to_string(count) + " px of marks that run off the frame carried to its edge");
}

}  // namespace derodedo
