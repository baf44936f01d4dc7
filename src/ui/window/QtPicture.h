#pragma once
// A picture of the platform layer as a QImage for the window's small views
// (thumbnails, the navigator), drawn into 8-bit sRGB.

#include "platform/graphics/Image.h"

#include <QImage>

namespace derodedo::ui {

// Null for no picture or one that cannot be drawn. Any thread.
QImage qtImage(const gfx::ImageRef& picture, bool keepAlpha = false);

}  // namespace derodedo::ui
