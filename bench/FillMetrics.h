#pragma once
// What the repair benches share: luma planes, PSNR over a region, the spread
// of a picture around its noise-free form (for the grain ratio), and, when
// OpenCV's photo module is at hand, its Telea and Navier–Stokes inpainting of
// an 8-bit RGBA picture.

#include "repair/core/Inpainter.h"
#include "repair/core/PixelToolkit.h"

#ifdef DERODEDO_BENCH_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/photo.hpp>
#endif

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <vector>

namespace derodedo::benchmetrics {

using Inpainter::Bytes;
using Inpainter::Mask;

inline double msSince(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

// 0.299 R + 0.587 G + 0.114 B of every pixel of an 8-bit RGBA picture.
inline std::vector<float> lumaPlane(const Bytes& rgba) {
    std::vector<float> l(rgba.size() / 4);
    for (std::size_t p = 0; p < l.size(); ++p)
        l[p] = 0.299f * rgba[p * 4] + 0.587f * rgba[p * 4 + 1] + 0.114f * rgba[p * 4 + 2];
    return l;
}

inline double psnrOf(double meanSquare) { return 10 * std::log10(255.0 * 255.0 / std::max(meanSquare, 1e-12)); }

// PSNR over R, G and B of the pixels set in `where`.
inline double psnr(const Bytes& result, const Bytes& clean, const Mask& where) {
    double se = 0;
    long long count = 0;
    for (std::size_t p = 0; p < where.size(); ++p) {
        if (!where[p]) continue;
        for (std::size_t c = 0; c < 3; ++c) {
            const double d = static_cast<double>(result[p * 4 + c]) - clean[p * 4 + c];
            se += d * d;
        }
        count += 3;
    }
    return psnrOf(se / std::max<long long>(count, 1));
}

// The standard deviation of luma minus `base` over the pixels set in
// `where`: the grain ratio is that of the repaired pixels in the holes over
// that of the film around them.
template <typename Base>
double spreadAround(const Bytes& rgba, const std::vector<Base>& base, const Mask& where) {
    double sum = 0, sum2 = 0;
    long long m = 0;
    for (std::size_t p = 0; p < where.size(); ++p) {
        if (!where[p]) continue;
        const double r = Inpainter::luma(rgba, static_cast<int>(p)) - static_cast<double>(base[p]);
        sum += r;
        sum2 += r * r;
        ++m;
    }
    const double mean = sum / std::max<long long>(m, 1);
    return std::sqrt(std::max(sum2 / std::max<long long>(m, 1) - mean * mean, 0.0));
}

#ifdef DERODEDO_BENCH_OPENCV
// OpenCV's inpainting (cv::INPAINT_TELEA or cv::INPAINT_NS, radius 3) of an
// 8-bit RGBA picture over the set pixels of `mask`; alpha comes back 255.
inline Bytes openCVInpaint(const Bytes& rgba, int w, int h, const Mask& mask, int flags) {
    cv::Mat bgr(h, w, CV_8UC3), m(h, w, CV_8UC1);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const std::size_t p = static_cast<std::size_t>(y) * w + x;
            bgr.at<cv::Vec3b>(y, x) = cv::Vec3b(rgba[p * 4 + 2], rgba[p * 4 + 1], rgba[p * 4]);
            m.at<std::uint8_t>(y, x) = mask[p] ? 255 : 0;
        }
    cv::Mat out;
    cv::inpaint(bgr, m, out, 3, flags);
    Bytes o(static_cast<std::size_t>(w) * h * 4, 255);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const std::size_t p = static_cast<std::size_t>(y) * w + x;
            const cv::Vec3b v = out.at<cv::Vec3b>(y, x);
            o[p * 4] = v[2];
            o[p * 4 + 1] = v[1];
            o[p * 4 + 2] = v[0];
        }
    return o;
}
#endif

}  // namespace derodedo::benchmetrics
