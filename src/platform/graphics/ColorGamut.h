#pragma once
// How large a colour space's gamut is: the area of the xy triangle of its red,
// green and blue primaries, compared with sRGB's.

#include "platform/graphics/ColorSpace.h"

#include <optional>

namespace derodedo::gfx {

// The area of the CIE 1931 xy triangle spanned by the space's primaries (as
// LittleCMS maps full red, green and blue to XYZ); none for a space that is
// not RGB or cannot be transformed.
std::optional<double> primariesArea(const ColorSpace& space);

// An RGB space whose primaries span a triangle more than 10 % larger than
// sRGB's (Display P3, Adobe RGB, ProPhoto …).
bool isWideGamut(const ColorSpace& space);

}  // namespace derodedo::gfx
