#pragma once
// The short summary of what is marked on an image, shown with the mark
// overlay: how many marks, how many tiny and big, and how many were found by
// Detect or made by hand. The status line's counts after Detect and after
// the second look are counted by the same rule, so the figures a person
// reads side by side add up.

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace derodedo {

struct MarkSummary {
    std::string line;
    std::string detail;
};

// Marks are 8-connected, as the overlay draws them: marks that touch,
// corners included, are one.
struct MarkCount {
    std::size_t total = 0, tiny = 0, big = 0, hand = 0;
    std::size_t found() const { return total - hand; }
};

// prob and user cover a width × height grid (either may be absent; values past
// the end of a short one count as absent). A cell is marked when the user
// painted it (1), never when the user erased it (2), otherwise when its
// probability exceeds threshold. scale is the image pixels one cell stands
// for along each side. None when the grid is empty, too large to label, or
// neither map is given. Memory grows with the runs of marked cells, not with
// the grid, so a full-resolution map can be counted.
std::optional<MarkCount> countMarks(std::optional<std::span<const float>> prob,
                                    std::optional<std::span<const std::uint8_t>> user, std::size_t width,
                                    std::size_t height, float threshold, double scale);

// A count put in words.
MarkSummary describeMarks(const MarkCount& count);

// The same count put in words.
std::optional<MarkSummary> summarizeMarks(std::optional<std::span<const float>> prob,
                                          std::optional<std::span<const std::uint8_t>> user, std::size_t width,
                                          std::size_t height, float threshold, double scale);

}  // namespace derodedo
