#pragma once
// Whether a face the cascade found could be a person's by its colour. The
// cascade reads grey only, and on grass, leaves, a sky or a flower a pair of
// dust blots is often all it needs to see a face; the features' clearing
// then leaves that dust. A face in a picture of colours is skin at its
// middle (red over green over blue, not as strongly as a yellow taxi); in a
// grey or toned picture (black and white, sepia, a cyanotype) every face is
// of the picture's tone and colour tells nothing, so every face there could
// be one. A face the eye cascade finds both eyes in is one whatever its
// colour (a portrait lit or graded in colour).

#include "detection/extras/CatchlightGuard.h"

#include <cstdint>
#include <span>

namespace derodedo::CatchlightGuard {

// Skin: red at least kRedOverGreen over green and kRedOverBlue over blue,
// green not more than kBlueOverGreen under blue, and blue at least
// kLeastBlueShare of red (skin is never as saturated as a taxi or a
// marigold).
inline constexpr int kRedOverGreen = 5;
inline constexpr int kRedOverBlue = 10;
inline constexpr int kBlueOverGreen = 5;
inline constexpr double kLeastBlueShare = 0.3;
// A picture whose pixels' colour (the differences red - green and green -
// blue) lies, at the median, within kToneSpread levels of the direction of
// its median colour (of the median colour itself, for a grey picture) is of
// one tone, unless that colour is green over red and blue (a field of
// grass is all of one hue).
inline constexpr int kToneSpread = 6;

// Whether the picture (8-bit RGBA, alpha ignored) is of one tone.
bool oneTone(std::span<const std::uint8_t> rgba, int width, int height);

// Whether the middle of the face's box is skin-coloured.
bool skinAtMiddle(const FaceBox& face, std::span<const std::uint8_t> rgba, int width, int height);

}  // namespace derodedo::CatchlightGuard
