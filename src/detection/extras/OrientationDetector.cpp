/*
 * Maps the roll of each detected face to one of four quarter-turn bins and lets the weight in
 * those bins decide. The image overload only shrinks the picture, runs the face search and hands
 * the faces to the other overload. A roll-wide turn then comes from the frames' guesses, which the
 * caller groups, and both decisions return none rather than settle a close vote.
 */
#include "detection/extras/OrientationDetector.h"

#include "platform/faces/FaceFinder.h"
#include "platform/graphics/BitmapContext.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <regex>

namespace derodedo::OrientationDetector {
namespace {

// Faces are looked for on a copy no longer than this on its longer side.
constexpr double kSearchSide = 2048;

// Index of the largest weight; the first of equal weights wins.
int bestBin(const std::array<double, 4>& w) {
    int best = 0;
    for (int b = 1; b < 4; ++b)
        if (w[std::size_t(b)] > w[std::size_t(best)]) best = b;
    return best;
}

}  // namespace

std::optional<Guess> guess(const std::vector<Face>& faces) {
    std::array<double, 4> bins{0, 0, 0, 0};
    for (const Face& face : faces) {
        if (!face.roll) continue;
        // A roll of 1.7 rad is 97.4 degrees: k is 1, off is 7.4, and the face counts at about 0.84
        // of its size times confidence.
        const double r = *face.roll * 180.0 / std::numbers::pi;
        const long k = std::lround(r / 90.0);
        const double off = std::fabs(r - 90.0 * double(k));
        if (off > 20) continue;
        const double w = std::sqrt(face.width * face.height) * face.confidence * std::max(1.0 - off / 45.0, 0.15);
        // The mask also wraps negative turns: k = -1 lands in bin 3, which is 270 degrees.
        bins[std::size_t(k & 3)] += w;
    }
    const int best = bestBin(bins);
    if (!(bins[std::size_t(best)] > 0)) return std::nullopt;
    double second = 0;
    for (int b = 0; b < 4; ++b)
        if (b != best) second = std::max(second, bins[std::size_t(b)]);
    // A lone filled bin passes, since second is then 0; weights of 1.0 against 0.5 give none.
    if (bins[std::size_t(best)] > 2.5 * second) return Guess{90 * best, bins[std::size_t(best)]};
    return std::nullopt;
}

std::optional<Guess> guess(const gfx::ImageRef& image) {
    std::vector<Face> faces;
    if (image && image->width() > 0 && image->height() > 0) {
        const double longSide = double(std::max(image->width(), image->height()));
        // Capped at 1 so that small pictures are never enlarged; 4096 x 3000 becomes 2048 x 1500.
        const double s = std::min(kSearchSide / longSide, 1.0);
        const std::size_t w = std::max<std::size_t>(1, std::size_t(s * double(image->width())));
        const std::size_t h = std::max<std::size_t>(1, std::size_t(s * double(image->height())));
        const gfx::PixelFormat rgba8{8, 32, gfx::AlphaInfo::premultipliedLast, gfx::ByteOrder::defaultOrder};
        if (auto ctx = gfx::BitmapContext::create(w, h, rgba8, gfx::ColorSpace::sRGB())) {
            ctx->setInterpolation(gfx::Interpolation::low);
            ctx->drawWhole(*image, gfx::Rect{0, 0, double(w), double(h)});
            // A search that cannot run counts as no faces.
            if (auto found = faces::FaceFinder::rectangles(ctx->data(), w, h, ctx->bytesPerRow()))
                for (const faces::FaceRect& f : *found) faces.push_back({f.roll, f.box.width, f.box.height, f.confidence});
        }
    }
    return guess(faces);
}

std::string rollKey(const std::filesystem::path& url) {
    // The separator is required, so "IMG0012" stays whole, while "roll-12-34A" loses "-34A", then
    // "-12".
    static const std::regex trailingFrame("[-_. ]E?[0-9]{1,5}[A-Za-z]?$");
    std::string stem = url.stem().string();
    std::smatch m;
    while (std::regex_search(stem, m, trailingFrame)) stem.erase(std::size_t(m.position(0)));
    return url.parent_path().string() + "|" + stem;
}

std::optional<int> consensus(const std::vector<Guess>& guesses) {
    if (guesses.size() < 3) return std::nullopt;
    std::array<double, 4> weight{0, 0, 0, 0};
    std::array<int, 4> count{0, 0, 0, 0};
    for (const Guess& g : guesses) {
        const int bin = (g.degrees / 90) & 3;
        weight[std::size_t(bin)] += g.weight;
        count[std::size_t(bin)] += 1;
    }
    const int best = bestBin(weight);
    const int n = count[std::size_t(best)];
    // The heaviest bin must also win by head count, so one strong guess cannot turn a roll: all of
    // 6 guesses must agree, but 6 of 7 suffice.
    if (n >= 3 && double(n) > 0.85 * double(guesses.size())) return 90 * best;
    return std::nullopt;
}

}  // namespace derodedo::OrientationDetector
