#pragma once
// The finder's statistics writing into buffers the caller keeps, so a sweep
// reuses its working memory, and its blots found at their own level.
// Private to the speck finder.

#include "heal/LintRoller.h"

namespace derodedo::LintRoller::detail {

void blurInto(std::span<const float> plane, int width, int height, double sigma, std::vector<float>& out,
              std::vector<float>& tmp);
float madWith(std::span<const float> plane, std::span<const std::uint8_t> selection, std::vector<float>& scratch);
void meshMADInto(std::span<const float> plane, std::span<const std::uint8_t> selection, int width, int height,
                 int cell, float floor, const ShouldContinue& shouldContinue, std::vector<float>& out,
                 std::vector<float>& scratch);

// A blot found at its own level: its pixels (crop indices, ascending), how
// far it stands from the ground round it in levels, and that in the grain
// of the ground.
struct Blot {
    std::vector<int> px;
    double contrast = 0, sigma = 0;
};
// The blots of one polarity (-1 dark, +1 bright) that the loop encloses,
// of at most `maxSize` pixels each: patches at one level, edged steeply all
// round, larger than a speck, however busy the ground round them. `planes`
// are the crop's red, green and blue.
std::vector<Blot> plateauBlots(const std::vector<std::vector<float>>& planes, std::span<const std::uint8_t> loop,
                               int cw, int ch, int sign, std::size_t maxSize);

}  // namespace derodedo::LintRoller::detail
