#pragma once
// The neighbourhood brightness that local tone (highlights, shadows) reads: the
// picture's Rec. 709 luma averaged into at most 512 cells along its longer
// side and blurred there, read back bilinearly per pixel.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

namespace derodedo {

struct ToneGuide {
    std::size_t gw = 1, gh = 1;  // grid columns and rows
    std::size_t w = 0, h = 0;    // picture size in pixels
    std::vector<float> grid = std::vector<float>(1, 0.0f);  // gw·gh blurred mean lumas (0…1), row-major

    ToneGuide() = default;
    // luma(i) gives the luma (0…1) of pixel i = y·width + x; it may be called
    // from several threads at once.
    ToneGuide(std::size_t width, std::size_t height, const std::function<float(std::size_t)>& luma);
    // Over packed RGBA pixels; pixels past the end of a short buffer read as black.
    ToneGuide(std::size_t width, std::size_t height, std::span<const std::uint8_t> rgba8);
    ToneGuide(std::size_t width, std::size_t height, std::span<const std::uint16_t> rgba16);

    // The guide luma at pixel (x, y), bilinear between cell centres.
    float at(std::size_t x, std::size_t y) const;

    // The local-tone gain of a pixel of luma y in a neighbourhood of luma g;
    // shadows and highlights are the state's values divided by 100.
    static float factor(float y, float g, float shadows, float highlights);
};

}  // namespace derodedo
