/*
 * Checks how marked cells are grouped, counted and put into words, on small row-major grids. A
 * cell's state comes from an optional probability map and an optional hand mask, in which 1 marks
 * and 2 erases; a threshold decides the cells the mask leaves open. Fixed cases pin the exact
 * wording, the size classes and the inputs that give no result. A flood fill written out in the
 * last test then serves as an independent count for random grids.
 */
#include "tone/MarkSummary.h"

#include <gtest/gtest.h>

using namespace derodedo;

namespace {

// This follows the hand count directly, hence the leading space. The whole detail text is compared
// for equality, so a change of wording in the summary has to be made here too.
const std::string kExplain =
    " marked by hand (a mark the brush touched counts as by hand). Tiny is under 10 px: many of these means the "
    "detector is reading grain or residue. Big is over 400 px: real debris or a hair. Marks that touch, corners "
    "included, count as one, as the overlay draws them.";

}  // namespace

TEST(MarkSummaryTest, Summaries) {
    struct Case {
        const char* name;
        std::size_t w, h;
        std::vector<float> prob;     // empty: no map
        std::vector<std::uint8_t> user;  // empty: no mask
        double scale;
        std::string line;
        // A negative count selects the sentence for an unmarked grid, which carries no numbers.
        int found, hand;
    };
    // Cells are listed row by row. In the 3 by 2 case about row ends, indices 2 and 3 are
    // neighbours in memory but lie at (2,0) and (0,1), two columns apart, so they stay two marks.
    const Case cases[] = {
        {"one painted pixel", 3, 3, {}, {0, 0, 0, 0, 1, 0, 0, 0, 0}, 1, "1 mark, 1 tiny", 0, 1},
        {"diagonal neighbours are one mark", 3, 3, {0.9f, 0, 0, 0, 0.9f, 0, 0, 0, 0.9f}, {}, 1, "1 mark, 1 tiny", 1, 0},
        {"anti-diagonal too", 3, 2, {0, 0.9f, 0, 0.9f, 0, 0}, {}, 1, "1 mark, 1 tiny", 1, 0},
        {"two apart are two", 4, 1, {0.9f, 0, 0.9f, 0}, {}, 1, "2 marks, 2 tiny", 2, 0},
        {"a row's end does not join the next row's start", 3, 2, {0, 0, 0.9f, 0.9f, 0, 0}, {}, 1, "2 marks, 2 tiny", 2, 0},
        {"a brushed pixel makes the mark by hand", 3, 1, {0.9f, 0.9f, 0.9f}, {0, 1, 0}, 1, "1 mark, 1 tiny", 0, 1},
        {"erased by hand is never marked", 2, 1, {0.99f, 0.2f}, {2, 0}, 1, "no marks", -1, -1},
    };
    for (const auto& c : cases) {
        // An absent input is passed as nullopt, not as an empty span. The spans only point into
        // the case's vectors, which outlive the call.
        std::optional<std::span<const float>> prob;
        std::optional<std::span<const std::uint8_t>> user;
        if (!c.prob.empty()) prob = std::span<const float>(c.prob);
        if (!c.user.empty()) user = std::span<const std::uint8_t>(c.user);
        const auto s = summarizeMarks(prob, user, c.w, c.h, 0.5f, c.scale);
        ASSERT_TRUE(s) << c.name;
        EXPECT_EQ(s->line, c.line) << c.name;
        if (c.found < 0) {
            EXPECT_EQ(s->detail, "Nothing is marked at this sensitivity.");
        } else {
            EXPECT_EQ(s->detail, std::to_string(c.found) + " found by Detect, " + std::to_string(c.hand) + kExplain)
                << c.name;
        }
    }
}

TEST(MarkSummaryTest, SizeClassesFollowTheScale) {
    // The first row of a 10 by 2 grid is marked, giving a single mark of ten cells. At scale 1
    // that is 10 px, just enough not to be tiny.
    std::vector<std::uint8_t> ten(20, 0);
    for (int i = 0; i < 10; ++i) ten[static_cast<std::size_t>(i)] = 1;
    const std::span<const std::uint8_t> user(ten);
    EXPECT_EQ(summarizeMarks(std::nullopt, user, 10, 2, 0.5f, 1)->line, "1 mark");
    // The scale applies to both sides of a cell: 10 cells times 7 times 7.
    EXPECT_EQ(summarizeMarks(std::nullopt, user, 10, 2, 0.5f, 7)->line, "1 mark, 1 big");  // 490 pixels
    // Plain scaling would give 10 times 0.25, or 2.5 px, and call the mark tiny; the lower limit
    // of one pixel a cell keeps it at 10.
    EXPECT_EQ(summarizeMarks(std::nullopt, user, 10, 2, 0.5f, 0.5)->line, "1 mark");       // at least one pixel a cell

    // Without a map only a threshold below 0 marks.
    const std::vector<std::uint8_t> none(4, 0);
    // All four unmarked cells pass a threshold of -1 and touch each other, so they form one mark
    // of 4 px.
    EXPECT_EQ(summarizeMarks(std::nullopt, std::span<const std::uint8_t>(none), 2, 2, -1, 1)->line, "1 mark, 1 tiny");
    EXPECT_EQ(summarizeMarks(std::nullopt, std::span<const std::uint8_t>(none), 2, 2, 0.5f, 1)->line, "no marks");

    // A grid without width, or neither map nor mask, gives no summary at all, which differs from a
    // summary that says "no marks".
    EXPECT_FALSE(summarizeMarks(std::nullopt, user, 0, 2, 0.5f, 1));
    EXPECT_FALSE(summarizeMarks(std::nullopt, std::nullopt, 2, 2, 0.5f, 1));
    // A map shorter than the grid: the missing cells are not marked.
    const std::vector<float> shortMap = {0.9f};
    EXPECT_EQ(summarizeMarks(std::span<const float>(shortMap), std::nullopt, 100, 100, 0.5f, 1)->line, "1 mark, 1 tiny");
}

// The count by runs against a plain flood fill of 8-connected cells, on
// random grids from sparse to nearly full, with hand marks and erasures.
TEST(MarkSummaryTest, CountByRunsMatchesAFloodFill) {
    // A fixed seed repeats the same grids on each run. The unsigned product wraps by definition,
    // and the shift drops the low bits, which vary least in such a generator.
    std::uint32_t seed = 12345;
    auto next = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return seed >> 8;
    };
    for (const int density : {5, 30, 55, 80}) {
        const std::size_t w = 61, h = 47;
        std::vector<float> prob(w * h);
        std::vector<std::uint8_t> user(w * h, 0);
        for (std::size_t i = 0; i < prob.size(); ++i) {
            prob[i] = static_cast<int>(next() % 100) < density ? 0.9f : 0.1f;
            const auto r = next() % 50;
            user[i] = r == 0 ? 1 : r == 1 ? 2 : 0;
        }
        // The label doubles as the visited flag: -1 means the cell has not been reached yet.
        std::vector<int> label(w * h, -1);
        // The hand mask goes first: 1 marks whatever the map says, 2 blocks it, and otherwise the
        // probability must be strictly above the threshold.
        auto marked = [&](std::size_t i) { return user[i] == 1 || (user[i] != 2 && prob[i] > 0.5f); };
        std::size_t total = 0, hand = 0, tiny = 0;
        for (std::size_t start = 0; start < w * h; ++start) {
            if (!marked(start) || label[start] >= 0) continue;
            std::vector<std::size_t> stack{start};
            label[start] = static_cast<int>(total);
            std::size_t cells = 0;
            bool byHand = false;
            while (!stack.empty()) {
                const std::size_t i = stack.back();
                stack.pop_back();
                ++cells;
                byHand = byHand || user[i] == 1;
                // Signed coordinates let a step left from column 0 become -1, which the bounds
                // check catches, instead of wrapping to a huge index.
                const long x = static_cast<long>(i % w), y = static_cast<long>(i / w);
                for (long dy = -1; dy <= 1; ++dy)
                    for (long dx = -1; dx <= 1; ++dx) {
                        const long nx = x + dx, ny = y + dy;
                        if (nx < 0 || ny < 0 || nx >= static_cast<long>(w) || ny >= static_cast<long>(h)) continue;
                        const std::size_t j = static_cast<std::size_t>(ny) * w + static_cast<std::size_t>(nx);
                        if (marked(j) && label[j] < 0) {
                            // Labelling on push rather than on pop keeps a cell from entering the
                            // stack twice, so the cell count stays exact.
                            label[j] = static_cast<int>(total);
                            stack.push_back(j);
                        }
                    }
            }
            ++total;
            hand += byHand;
            // With scale 1 a cell is one pixel, so at most 9 cells is the same as under 10 px.
            tiny += cells <= 9;
        }
        const auto count = countMarks(std::span<const float>(prob), std::span<const std::uint8_t>(user), w, h, 0.5f, 1);
        ASSERT_TRUE(count) << density;
        EXPECT_EQ(count->total, total) << density;
        EXPECT_EQ(count->hand, hand) << density;
        EXPECT_EQ(count->tiny, tiny) << density;
    }
}
