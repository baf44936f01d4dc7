// Crack networks across a small portrait, repaired as the application
// repairs them (with the inpainting model it ships): at the eyes, the
// mouth, the hairline, the face's outline against the backdrop and the
// collar the fill must leave no line where the crack was, no blotch and no
// seam, and where a crack crosses an edge of the picture the edge must run
// on through it. With DERODEDO_CRACK_FIXTURE_DIR set, the pictures (clean,
// damaged, mask, repaired) are written there to be looked at.

#include "ShippedModel.h"

#include "imaging/ScanImage.h"
#include "repair/core/CrackNetwork.h"
#include "repair/core/Inpainter.h"
#include "repair/core/MaskOps.h"
#include "repair/core/PixelToolkit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace derodedo {
namespace {

using Inpainter::Bytes;
using Inpainter::Mask;

using Draws = testing::SeededDraws;

// A place of the portrait (in the enlarged picture's pixels) that a crack
// crosses, and the square round it where the fills are judged; on plain
// ground (skin, backdrop) no trace of the crack may stay at all.
struct Feature {
    const char* name;
    int x, y;
    bool plainGround;
};
constexpr int kReach = 18;
const Feature kFeatures[] = {
    {"left eye", 128, 142, false}, {"mouth", 165, 228, false},  {"hairline", 120, 102, false},
    {"face outline", 266, 196, false}, {"collar", 92, 250, false}, {"cheek", 238, 176, true},
    {"backdrop", 305, 232, true},
};

// The face fixture enlarged twice (a small print scanned at a finer pitch
// than its detail), with film grain, and four crack networks laid through
// its features: light where the paper shows, dark with dirt.
struct CrackedPortrait {
    int w = 0, h = 0;
    Bytes clean, damaged;
    Mask mask;

    CrackedPortrait() {
        const ScanImage face = ScanImage::load(DERODEDO_FACE_FIXTURE);
        const int fw = static_cast<int>(face.width), fh = static_cast<int>(face.height);
        w = 2 * fw;
        h = 2 * fh;
        const std::size_t n = static_cast<std::size_t>(w) * h;
        clean.assign(n * 4, 255);
        Draws grain(71);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const double sx = std::clamp((x + 0.5) / 2 - 0.5, 0.0, fw - 1.0);
                const double sy = std::clamp((y + 0.5) / 2 - 0.5, 0.0, fh - 1.0);
                const int ax = static_cast<int>(sx), ay = static_cast<int>(sy);
                const int bx = std::min(ax + 1, fw - 1), by = std::min(ay + 1, fh - 1);
                const double tx = sx - ax, ty = sy - ay;
                const double g = 2.5 * grain.normal();
                const std::size_t p = static_cast<std::size_t>(y) * w + x;
                for (int c = 0; c < 3; ++c) {
                    auto v = [&](int px, int py) {
                        return static_cast<double>((*face.rgba)[(static_cast<std::size_t>(py) * fw + px) * 4 + c]);
                    };
                    const double s = (v(ax, ay) * (1 - tx) + v(bx, ay) * tx) * (1 - ty) +
                                     (v(ax, by) * (1 - tx) + v(bx, by) * tx) * ty;
                    clean[p * 4 + c] = static_cast<std::uint8_t>(std::clamp(std::round(s + g), 0.0, 255.0));
                }
            }
        testing::CrackLayer cracks(w, h);
        Draws r(5);
        testing::layCrackNetwork(cracks, r, 128, 142, -1.75, 300, 232, 0.95);  // forehead, eye, cheek
        testing::layCrackNetwork(cracks, r, 165, 228, 0.15, 260, 28, 0.9);     // across the mouth
        testing::layCrackNetwork(cracks, r, 268, 200, 1.05, 240, 228, 0.9);    // outline, backdrop, suit
        testing::layCrackNetwork(cracks, r, 60, 268, -0.35, 220, 30, 0.95);    // collar, suit, neck
        damaged = clean;
        mask.assign(n, 0);
        for (std::size_t p = 0; p < n; ++p) {
            const double c = cracks.cover[p];
            if (c < 0.03) continue;
            for (int k = 0; k < 3; ++k)
                damaged[p * 4 + k] = static_cast<std::uint8_t>(
                    std::clamp(std::round(clean[p * 4 + k] * (1 - c) + cracks.tone[p] * c), 0.0, 255.0));
            mask[p] = 1;
        }
        // As Repair grows a detection's mask.
        mask = Inpainter::dilate(mask, w, h, 1);
    }
};

std::vector<float> lowPass(const Bytes& rgba, int w, int h) {
    std::vector<float> l(rgba.size() / 4);
    for (std::size_t p = 0; p < l.size(); ++p)
        l[p] = 0.299f * rgba[p * 4] + 0.587f * rgba[p * 4 + 1] + 0.114f * rgba[p * 4 + 2];
    Inpainter::blurGaussianF(l, w, h, 2.0f);
    return l;
}

// What a fill leaves at one feature, on the crack's pixels within its
// square: the mean luma off the clean picture's (a light or dark line
// where the crack was); where the clean picture is plain there, the
// largest error of the fill's low-pass over 5 x 5 px (a blotch); and how
// much of the clean picture's edge through the square the fill carries
// (the correlation of the two low-passes there).
struct AtFeature {
    int pixels = 0;
    double offset = 0, blotch = 0, edge = 0, edgeSpread = 0;
};

AtFeature judge(const CrackedPortrait& s, const Bytes& out, const std::vector<float>& got,
                const std::vector<float>& want, const Feature& f) {
    AtFeature a;
    double sg = 0, sw = 0, sgg = 0, sww = 0, sgw = 0;
    for (int y = std::max(f.y - kReach, 0); y <= std::min(f.y + kReach, s.h - 1); ++y)
        for (int x = std::max(f.x - kReach, 0); x <= std::min(f.x + kReach, s.w - 1); ++x) {
            const std::size_t p = static_cast<std::size_t>(y) * s.w + x;
            if (!s.mask[p]) continue;
            ++a.pixels;
            const int xl = std::max(x - 1, 0), xr = std::min(x + 1, s.w - 1);
            const int yu = std::max(y - 1, 0), yd = std::min(y + 1, s.h - 1);
            const double gx = (want[static_cast<std::size_t>(y) * s.w + xr] - want[static_cast<std::size_t>(y) * s.w + xl]) / 2;
            const double gy = (want[static_cast<std::size_t>(yd) * s.w + x] - want[static_cast<std::size_t>(yu) * s.w + x]) / 2;
            const bool plain = std::hypot(gx, gy) < 3;
            const double lo = 0.299 * out[p * 4] + 0.587 * out[p * 4 + 1] + 0.114 * out[p * 4 + 2];
            const double lc = 0.299 * s.clean[p * 4] + 0.587 * s.clean[p * 4 + 1] + 0.114 * s.clean[p * 4 + 2];
            a.offset += lo - lc;
            double local = 0;
            int m = 0;
            for (int dy = -2; dy <= 2; ++dy)
                for (int dx = -2; dx <= 2; ++dx) {
                    const int qx = std::clamp(x + dx, 0, s.w - 1), qy = std::clamp(y + dy, 0, s.h - 1);
                    const std::size_t q = static_cast<std::size_t>(qy) * s.w + qx;
                    local += got[q] - want[q];
                    ++m;
                }
            if (plain) a.blotch = std::max(a.blotch, std::fabs(local / m));
            sg += got[p], sw += want[p], sgg += got[p] * got[p], sww += want[p] * want[p], sgw += got[p] * want[p];
        }
    if (a.pixels == 0) return a;
    const double n = a.pixels;
    a.offset /= n;
    const double vg = sgg / n - (sg / n) * (sg / n), vw = sww / n - (sw / n) * (sw / n);
    a.edgeSpread = std::sqrt(std::max(vw, 0.0));
    a.edge = vg > 0 && vw > 0 ? (sgw / n - (sg / n) * (sw / n)) / std::sqrt(vg * vw) : 0;
    return a;
}

// The luma energy across the fill's rim over the clean picture's across the
// same pairs: 1 when the rim shows no more than the picture does there.
double seam(const CrackedPortrait& s, const Bytes& out) {
    auto luma = [](const Bytes& b, std::size_t p) { return 0.299 * b[p * 4] + 0.587 * b[p * 4 + 1] + 0.114 * b[p * 4 + 2]; };
    double across = 0, picture = 0;
    for (int y = 0; y < s.h; ++y)
        for (int x = 0; x + 1 < s.w; ++x) {
            const std::size_t p = static_cast<std::size_t>(y) * s.w + x;
            if (s.mask[p] == s.mask[p + 1]) continue;
            const double e = luma(out, p) - luma(out, p + 1), c = luma(s.clean, p) - luma(s.clean, p + 1);
            across += e * e;
            picture += c * c;
        }
    return across / std::max(picture, 1e-9);
}

// For a look at the fills: the pictures written where the variable says.
void keep(const CrackedPortrait& s, const Bytes& repaired) {
    const char* dir = std::getenv("DERODEDO_CRACK_FIXTURE_DIR");
    if (!dir) return;
    const std::filesystem::path d(dir);
    std::filesystem::create_directories(d);
    Bytes maskPicture(s.mask.size() * 4, 255);
    for (std::size_t p = 0; p < s.mask.size(); ++p)
        for (int c = 0; c < 3; ++c) maskPicture[p * 4 + c] = s.mask[p] ? 255 : 0;
    const std::pair<const char*, const Bytes*> pictures[] = {
        {"clean", &s.clean}, {"damaged", &s.damaged}, {"mask", &maskPicture}, {"repaired", &repaired}};
    for (const auto& [name, pixels] : pictures)
        ScanImage::write(ScanImage::makeCGImage(*pixels, s.w, s.h), d / (std::string("cracked-portrait-") + name + ".png"),
                         std::nullopt, nullptr, std::nullopt, std::nullopt, std::nullopt);
}

TEST(CrackRepair, APortraitsCracksLeaveNoLineBlotchOrSeamAndItsEdgesRunOn) {
    const auto engine = testing::shippedLama();
    if (!engine) GTEST_SKIP() << "no LamaInpainter.pt ships";
    const CrackedPortrait s;
    const auto r = Inpainter::inpaint(s.damaged, nullptr, s.w, s.h, s.mask, {.lama = engine.get()});
    ASSERT_TRUE(r);
    keep(s, r->rgba);
    const std::vector<float> got = lowPass(r->rgba, s.w, s.h), want = lowPass(s.clean, s.w, s.h);
    for (const Feature& f : kFeatures) {
        const AtFeature a = judge(s, r->rgba, got, want, f);
        ASSERT_GT(a.pixels, 40) << f.name << ": the fixture's cracks cross it";
        const std::string got = std::string(f.name) + ": " + std::to_string(a.pixels) + " px, off " +
                                std::to_string(a.offset) + ", blotch " + std::to_string(a.blotch) + ", edge " +
                                std::to_string(a.edge) + " (its spread " + std::to_string(a.edgeSpread) + ")";
        // The model may soften a feature it cannot see under the crack (a
        // lip's edge above the teeth comes back some 5 levels light), never
        // leave the crack's own tone or a patch of another.
        EXPECT_LT(std::fabs(a.offset), f.plainGround ? 2.0 : 7.0) << got << ": a line where the crack was";
        EXPECT_LT(a.blotch, f.plainGround ? 5.0 : 25.0) << got << ": a blotch";
        if (a.edgeSpread > 10) {
            EXPECT_GT(a.edge, 0.85) << got << ": the edge through it runs on";
        }
    }
    EXPECT_LT(seam(s, r->rgba), 1.3);
}

}  // namespace
}  // namespace derodedo
