#include "tone/MarkSummary.h"

#include <cstdint>
#include <limits>
#include <numeric>
#include <vector>

namespace derodedo {
namespace {

std::uint32_t findRoot(std::vector<std::uint32_t>& parent, std::uint32_t i) {
    while (parent[i] != i) {
        parent[i] = parent[parent[i]];
        i = parent[i];
    }
    return i;
}

void unite(std::vector<std::uint32_t>& parent, std::uint32_t a, std::uint32_t b) {
    a = findRoot(parent, a);
    b = findRoot(parent, b);
    if (a != b) parent[std::max(a, b)] = std::min(a, b);
}

}  // namespace

std::optional<MarkSummary> summarizeMarks(std::optional<std::span<const float>> prob,
                                          std::optional<std::span<const std::uint8_t>> user, std::size_t width,
                                          std::size_t height, float threshold, double scale) {
    std::size_t n = 0;
    if (__builtin_mul_overflow(width, height, &n) || n < 1 || (!prob && !user)) return std::nullopt;
    // Marks are labelled with 32-bit indices; the map is display-sized.
    if (n > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;

    std::vector<std::uint8_t> marked(n, 0);
    bool any = false;
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint8_t u = user && i < user->size() ? (*user)[i] : 0;
        bool m;
        if (u == 1) m = true;
        else if (u == 2) m = false;
        else if (prob) m = i < prob->size() && (*prob)[i] > threshold;
        else m = threshold < 0;
        marked[i] = m;
        any = any || m;
    }
    if (!any) return MarkSummary{"no marks", "Nothing is marked at this sensitivity."};

    // 8-connected marks, joined to the left, upper-left, upper and upper-right
    // neighbours; a row's end never joins the next row's start.
    std::vector<std::uint32_t> parent(n);
    std::iota(parent.begin(), parent.end(), std::uint32_t{0});
    for (std::size_t y = 0; y < height; ++y)
        for (std::size_t x = 0; x < width; ++x) {
            const std::size_t i = y * width + x;
            if (!marked[i]) continue;
            const auto self = static_cast<std::uint32_t>(i);
            if (x > 0 && marked[i - 1]) unite(parent, self, static_cast<std::uint32_t>(i - 1));
            if (y > 0) {
                const std::size_t up = i - width;
                if (x > 0 && marked[up - 1]) unite(parent, self, static_cast<std::uint32_t>(up - 1));
                if (marked[up]) unite(parent, self, static_cast<std::uint32_t>(up));
                if (x + 1 < width && marked[up + 1]) unite(parent, self, static_cast<std::uint32_t>(up + 1));
            }
        }

    std::vector<std::uint32_t> cells(n, 0);
    std::vector<std::uint8_t> byHand(n, 0);
    std::vector<std::uint32_t> roots;
    for (std::size_t i = 0; i < n; ++i) {
        if (!marked[i]) continue;
        const std::uint32_t r = findRoot(parent, static_cast<std::uint32_t>(i));
        if (cells[r]++ == 0) roots.push_back(r);
        if (user && i < user->size() && (*user)[i] == 1) byHand[r] = 1;
    }

    const double cellArea = std::max(scale * scale, 1.0);
    std::size_t tiny = 0, big = 0, hand = 0;
    for (std::uint32_t r : roots) {
        const double area = static_cast<double>(cells[r]) * cellArea;
        if (area <= 9) ++tiny;
        else if (area > 400) ++big;
        if (byHand[r]) ++hand;
    }
    const std::size_t total = roots.size(), found = total - hand;

    std::string line = total == 1 ? "1 mark" : std::to_string(total) + " marks";
    if (tiny > 0) line += ", " + std::to_string(tiny) + " tiny";
    if (big > 0) line += ", " + std::to_string(big) + " big";
    std::string detail = std::to_string(found) + " found by Detect, " + std::to_string(hand) +
                         " marked by hand (a mark the brush touched counts as by hand). Tiny is under 10 px: many of "
                         "these means the detector is reading grain or residue. Big is over 400 px: real debris or a "
                         "hair. Marks that touch, corners included, count as one here, as the overlay draws them: "
                         "this can be fewer than the marks Detect reported finding.";
    return MarkSummary{std::move(line), std::move(detail)};
}

}  // namespace derodedo
