#pragma once
// Ranks of a long mark's values without selecting among all of them for
// every rank: the film around a mark that crosses the frame holds millions.

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <vector>

namespace derodedo::Inpainter {

// A rank's value, and how many of the values are at most that value.
struct Ranked {
    double value;
    std::size_t atMost;
};

// Values on the scale of 0 to 256 (luma, its distances), counted in bins of
// a sixteenth of a level: the bin that holds a rank is read off the counts,
// and only that bin's values are selected among. A rank's value is a value,
// the very one a selection over all of them finds; values off the scale
// fall in the end bins and are still ranked right, only slower.
class ValueRanks {
public:
    // From this many values the counts cost less than a selection over all.
    static constexpr std::size_t worthFrom = 65536;

    explicit ValueRanks(const std::vector<double>& values) : values_(values), counts_(bins, 0) {
        for (double x : values) ++counts_[binOf(x)];
    }

    // The value of rank k (0 for the smallest); k must be below the count.
    Ranked at(std::size_t k) const {
        std::size_t below = 0, bin = 0;
        while (below + counts_[bin] <= k) below += counts_[bin++];
        std::vector<double> inBin;
        inBin.reserve(counts_[bin]);
        for (double x : values_)
            if (binOf(x) == bin) inBin.push_back(x);
        const auto it = inBin.begin() + static_cast<std::ptrdiff_t>(k - below);
        std::nth_element(inBin.begin(), it, inBin.end());
        const double value = *it;
        const auto within = std::count_if(inBin.begin(), inBin.end(), [value](double x) { return x <= value; });
        return {value, below + static_cast<std::size_t>(within)};
    }

private:
    static constexpr std::size_t perLevel = 16;
    static constexpr std::size_t bins = 256 * perLevel;
    // Scaling by a power of two is exact, so the bins keep the values' order.
    static std::size_t binOf(double x) {
        return x <= 0 ? 0 : std::min(static_cast<std::size_t>(std::min(x, 256.0) * perLevel), bins - 1);
    }

    const std::vector<double>& values_;
    std::vector<std::size_t> counts_;
};

}  // namespace derodedo::Inpainter
