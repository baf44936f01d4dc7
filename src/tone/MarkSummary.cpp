/*
 * Counts the connected marks in a grid of cells and puts the result into words. Each row is
 * reduced to runs of marked cells, runs that touch between neighbouring rows are joined in a
 * union-find forest, and the cells of each tree are then summed to sort marks by size. Only the
 * previous row's runs are compared with the current ones, so rows must be taken top to bottom.
 */
#include "tone/MarkSummary.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <numeric>
#include <vector>

namespace derodedo {
namespace {

// Follows parents to the entry that is its own parent, pointing each visited entry at its
// grandparent on the way; later lookups get shorter, which is why the list is not const.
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
    // The smaller index becomes the root, so a parent never has a higher index than its child and
    // no cycle can form.
    if (a != b) parent[std::max(a, b)] = std::min(a, b);
}

// One row's stretch of marked cells, x0 to x1 inclusive.
struct Run {
    std::uint32_t x0 = 0, x1 = 0;
    // True when at least one cell of the run has the user value 1.
    bool hand = false;
};

// An absent map and a short one differ: cells past the end of a present probability map are
// unmarked, while an absent map leaves the decision to the threshold's sign.
struct Grid {
    std::optional<std::span<const float>> prob;
    std::optional<std::span<const std::uint8_t>> user;
    float threshold = 0;
    std::uint8_t userAt(std::size_t i) const { return user && i < user->size() ? (*user)[i] : 0; }
    // The user map wins: 1 marks, 2 unmarks, any other value defers to the probability, which must
    // be strictly above the threshold.
    bool marked(std::size_t i) const {
        const std::uint8_t u = userAt(i);
        if (u == 1) return true;
        if (u == 2) return false;
        if (prob) return i < prob->size() && (*prob)[i] > threshold;
        // Without probabilities each cell acts as if its probability were 0.
        return threshold < 0;
    }
    // Row cells [base, base + width) into one byte each, 1 when marked. Where
    // both maps cover the row the test is branch-free, so it runs in vector
    // lanes: a map is mostly unmarked, and the cell-by-cell test above cost
    // the count most of its time.
    void markRow(std::size_t base, std::size_t width, std::uint8_t* m) const {
        const std::size_t end = base + width;
        const bool probCovers = prob && prob->size() >= end, userCovers = user && user->size() >= end;
        if (probCovers && (userCovers || !user)) {
            const float* p = prob->data() + base;
            const float t = threshold;
            if (userCovers) {
                // With t = 0.5 and p = 0.9, u = 2 gives 0 | (0 & 1) = 0, while u = 0 gives 0 | (1
                // & 1) = 1.
                const std::uint8_t* u = user->data() + base;
                for (std::size_t x = 0; x < width; ++x)
                    m[x] = static_cast<std::uint8_t>((u[x] == 1) | ((u[x] != 2) & (p[x] > t)));
            } else {
                for (std::size_t x = 0; x < width; ++x) m[x] = static_cast<std::uint8_t>(p[x] > t);
            }
            return;
        }
        // A negative threshold without probabilities marks every cell the user has not set to 2,
        // so that case must go to the cell-by-cell loop.
        if (!prob && userCovers && threshold >= 0) {
            const std::uint8_t* u = user->data() + base;
            for (std::size_t x = 0; x < width; ++x) m[x] = static_cast<std::uint8_t>(u[x] == 1);
            return;
        }
        for (std::size_t x = 0; x < width; ++x) m[x] = marked(base + x);
    }
};

// The runs of one row, appended to `runs`; `m` is a row's worth of scratch.
void rowRuns(const Grid& g, std::size_t y, std::size_t width, std::vector<std::uint8_t>& m, std::vector<Run>& runs) {
    const std::size_t base = y * width;
    // The searches below rely on the bytes being exactly 0 or 1.
    g.markRow(base, width, m.data());
    const std::uint8_t* row = m.data();
    const std::uint8_t* const rowEnd = row + width;
    const std::uint8_t* at = row;
    while (at < rowEnd) {
        const auto* first = static_cast<const std::uint8_t*>(std::memchr(at, 1, static_cast<std::size_t>(rowEnd - at)));
        if (!first) break;
        const auto* past = static_cast<const std::uint8_t*>(std::memchr(first, 0, static_cast<std::size_t>(rowEnd - first)));
        // No 0 found means the run reaches the end of the row.
        if (!past) past = rowEnd;
        Run r;
        r.x0 = static_cast<std::uint32_t>(first - row);
        // `past` is one beyond the run, hence the − 1: the row 0 1 1 0 1 gives runs 1 to 2 and 4
        // to 4.
        r.x1 = static_cast<std::uint32_t>(past - row - 1);
        for (std::size_t x = r.x0; x <= r.x1 && !r.hand; ++x) r.hand = g.userAt(base + x) == 1;
        runs.push_back(r);
        at = past;
    }
}

}  // namespace

std::optional<MarkCount> countMarks(std::optional<std::span<const float>> prob,
                                    std::optional<std::span<const std::uint8_t>> user, std::size_t width,
                                    std::size_t height, float threshold, double scale) {
    std::size_t n = 0;
    // The product is checked before use; an empty grid or two absent maps give no count, which is
    // not the same as a count of zero.
    if (__builtin_mul_overflow(width, height, &n) || n < 1 || (!prob && !user)) return std::nullopt;
    // Runs are labelled with 32-bit indices, and x fits one.
    if (n > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;

    // Each row's runs join those of the row above that they overlap or touch
    // at a corner; a row's end never joins the next row's start.
    const Grid grid{prob, user, threshold};
    std::vector<Run> runs;
    std::vector<std::uint8_t> row(width);
    std::vector<std::uint32_t> parent;
    // The index range of the previous row's runs; empty at first, so the top row joins nothing.
    std::size_t above = 0, aboveEnd = 0;
    for (std::size_t y = 0; y < height; ++y) {
        const std::size_t first = runs.size();
        rowRuns(grid, y, width, row, runs);
        // Each run starts as its own root, and must have its entry before it can be united.
        for (std::size_t i = first; i < runs.size(); ++i) parent.push_back(static_cast<std::uint32_t>(i));
        // Runs in a row are ordered by x, so `a` only moves forward: what ends too far left for
        // this run does so for later ones too. `b` restarts at `a` because one run above can touch
        // several below.
        std::size_t a = above;
        for (std::size_t i = first; i < runs.size(); ++i) {
            const Run& r = runs[i];
            while (a < aboveEnd && runs[a].x1 + 1 < r.x0) ++a;
            // The + 1 admits corners: a run from 3 to 5 joins one above starting at 6, but not one
            // starting at 7.
            for (std::size_t b = a; b < aboveEnd && runs[b].x0 <= r.x1 + 1; ++b)
                unite(parent, static_cast<std::uint32_t>(i), static_cast<std::uint32_t>(b));
        }
        above = first;
        aboveEnd = runs.size();
    }

    std::vector<std::uint64_t> cells(runs.size(), 0);
    std::vector<std::uint8_t> byHand(runs.size(), 0);
    for (std::size_t i = 0; i < runs.size(); ++i) {
        // Totals wait until all rows are joined, since a lower row can still unite two marks, as
        // the bottom of a U does.
        const std::uint32_t root = findRoot(parent, static_cast<std::uint32_t>(i));
        cells[root] += runs[i].x1 - runs[i].x0 + 1;
        if (runs[i].hand) byHand[root] = 1;
    }
    // Each cell counts as scale² px, but at least 1: at scale 2, three cells make 12 px and are no
    // longer tiny.
    const double cellArea = std::max(scale * scale, 1.0);
    MarkCount count;
    for (std::size_t i = 0; i < runs.size(); ++i) {
        // Only roots stand for a mark; the other runs have already been added to theirs.
        if (parent[i] != i) continue;
        ++count.total;
        const double area = static_cast<double>(cells[i]) * cellArea;
        if (area <= 9) ++count.tiny;
        else if (area > 400) ++count.big;
        // Independent of size, so a mark can be both tiny and by hand.
        if (byHand[i]) ++count.hand;
    }
    return count;
}

std::optional<MarkSummary> summarizeMarks(std::optional<std::span<const float>> prob,
                                          std::optional<std::span<const std::uint8_t>> user, std::size_t width,
                                          std::size_t height, float threshold, double scale) {
    const auto count = countMarks(prob, user, width, height, threshold, scale);
    // No count gives no summary, while a valid grid without marks still gets its "no marks" text.
    if (!count) return std::nullopt;
    return describeMarks(*count);
}

MarkSummary describeMarks(const MarkCount& count) {
    if (count.total == 0) return MarkSummary{"no marks", "Nothing is marked at this sensitivity."};
    std::string line = count.total == 1 ? "1 mark" : std::to_string(count.total) + " marks";
    // Zero counts are left out, giving lines such as "12 marks, 3 tiny".
    if (count.tiny > 0) line += ", " + std::to_string(count.tiny) + " tiny";
    if (count.big > 0) line += ", " + std::to_string(count.big) + " big";
    // The sizes named in this text repeat the limits in countMarks and must change with them.
    std::string detail = std::to_string(count.found()) + " found by Detect, " + std::to_string(count.hand) +
                         " marked by hand (a mark the brush touched counts as by hand). Tiny is under 10 px: many of "
                         "these means the detector is reading grain or residue. Big is over 400 px: real debris or a "
                         "hair. Marks that touch, corners included, count as one, as the overlay draws them.";
    return MarkSummary{std::move(line), std::move(detail)};
}

}  // namespace derodedo
