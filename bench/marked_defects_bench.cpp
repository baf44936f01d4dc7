// What Repair makes of the defects the detector marks, on film composites
// (a clean picture, damage laid in with a known cover): the window's road
// (the shipped detector with the catchlights kept and the second look, then
// Repair's stages with the inpainting model when one is installed) on the
// damaged picture, and per defect of 50 px or more the share of it the
// detector marked, the worst mean luma over 5 × 5 px of it off the clean
// twin before and after, and the pixels of the regions its repair changed
// that lie more than 6 px from every defect and differ from the clean twin
// by more than 6 levels in the mean over 5 × 5 px (a fill spread over
// picture, not its grain).
//
//     build/bench/marked_defects_bench CLEAN DAMAGED TRUTH [--keep DIR] [--sensitivity S]
//
// TRUTH is a mask of every pixel the damage covers (nonzero). A defect is
// one 8-connected part of it; a defect counts as marked when the detector
// marks half of it or more. --keep writes the detector's seed and the
// repaired picture as PNG files into DIR, and its map as "map.f32" (raw
// floats), which --map reads instead of detecting again; --repaired FILE
// (with --map) measures a repair made before.

#include "app/workflows/repair/RepairFacet.h"
#include "detection/DetectionEngine.h"
#include "detection/Verifier.h"
#include "detection/extras/CatchlightGuard.h"
#include "heal/LintRoller.h"
#include "imaging/ScanImage.h"
#include "models/lama/LamaEngine.h"
#include "platform/DustError.h"
#include "platform/Resources.h"
#include "repair/core/Inpainter.h"
#include "repair/core/MaskOps.h"
#include "repair/core/PixelToolkit.h"
#include "repair/core/RepairMask.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace {

using namespace derodedo;
using Inpainter::Bytes;
using Inpainter::Mask;
namespace fs = std::filesystem;

double luma(const Bytes& px, std::size_t i) {
    return 0.299 * px[i * 4] + 0.587 * px[i * 4 + 1] + 0.114 * px[i * 4 + 2];
}

// The worst mean of `a` − `b` in luma over 5 × 5 px round a pixel of the
// defect.
double worstPatch(const Bytes& a, const Bytes& b, const std::vector<int>& defect, int w, int h) {
    double worst = 0;
    for (int p : defect) {
        const int x = p % w, y = p / w;
        double sum = 0;
        int n = 0;
        for (int v = std::max(y - 2, 0); v <= std::min(y + 2, h - 1); ++v)
            for (int u = std::max(x - 2, 0); u <= std::min(x + 2, w - 1); ++u) {
                const std::size_t q = static_cast<std::size_t>(v) * w + u;
                sum += luma(a, q) - luma(b, q);
                ++n;
            }
        const double off = sum / n;
        if (std::fabs(off) > std::fabs(worst)) worst = off;
    }
    return worst;
}

void keep(const fs::path& dir, const char* name, const Bytes& rgba, int w, int h) {
    ScanImage::write(ScanImage::makeCGImage(rgba, w, h), dir / (std::string(name) + ".png"), std::nullopt, nullptr,
                     std::nullopt, std::nullopt, std::nullopt);
}
Bytes maskPicture(const Mask& m) {
    Bytes out(m.size() * 4, 255);
    for (std::size_t i = 0; i < m.size(); ++i)
        for (int k = 0; k < 3; ++k) out[i * 4 + k] = m[i] ? 255 : 0;
    return out;
}

// Repair's stages on the damaged picture with the detector's map, and the
// inpainting model when one is installed; empty when the repair gave
// nothing.
Bytes repair(const ScanImage& damaged, const std::vector<float>& map, float sensitivity) {
    std::shared_ptr<LamaEngine> lama;
    try {
        lama = std::make_shared<LamaEngine>();
    } catch (const DustError&) {
        std::printf("no inpainting model: the classical fills alone\n");
    }
    RepairFacet::RepairInput in;
    in.width = static_cast<int>(damaged.width);
    in.height = static_cast<int>(damaged.height);
    in.rgba = damaged.rgba;
    in.rgba16 = damaged.rgba16;
    in.space = damaged.colorSpace;
    in.map = std::make_shared<const std::vector<float>>(map);
    in.threshold = sensitivity;
    in.lama = lama;
    const auto out = RepairFacet::runStages(in, {});
    if (!out || !out->repaired) return {};
    return *ScanImage::from(out->repaired).rgba;
}

// The mean of `a` − `b` in luma over 5 × 5 px round every pixel.
std::vector<float> meanDifference(const Bytes& a, const Bytes& b, int w, int h) {
    const std::size_t n = static_cast<std::size_t>(w) * h;
    std::vector<float> d(n), rows(n), out(n);
    for (std::size_t p = 0; p < n; ++p) d[p] = static_cast<float>(luma(a, p) - luma(b, p));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            float s = 0;
            int c = 0;
            for (int u = std::max(x - 2, 0); u <= std::min(x + 2, w - 1); ++u, ++c) s += d[static_cast<std::size_t>(y) * w + u];
            rows[static_cast<std::size_t>(y) * w + x] = s / c;
        }
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            float s = 0;
            int c = 0;
            for (int v = std::max(y - 2, 0); v <= std::min(y + 2, h - 1); ++v, ++c) s += rows[static_cast<std::size_t>(v) * w + x];
            out[static_cast<std::size_t>(y) * w + x] = s / c;
        }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<fs::path> files;
    std::optional<fs::path> keepDir, mapFile, repairedFile;
    float sensitivity = 0.5f;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--keep" && i + 1 < argc) keepDir = argv[++i];
        else if (a == "--sensitivity" && i + 1 < argc) sensitivity = std::strtof(argv[++i], nullptr);
        else if (a == "--map" && i + 1 < argc) mapFile = argv[++i];
        else if (a == "--repaired" && i + 1 < argc) repairedFile = argv[++i];
        else files.push_back(a);
    }
    if (files.size() != 3) {
        std::fprintf(stderr, "usage: marked_defects_bench CLEAN DAMAGED TRUTH [--keep DIR] [--map FILE] [--repaired FILE] [--sensitivity S]\n");
        return 2;
    }
    ScanImage clean, damaged, truth;
    try {
        clean = ScanImage::load(files[0]);
        damaged = ScanImage::load(files[1]);
        truth = ScanImage::load(files[2]);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 2;
    }
    if (clean.width != damaged.width || clean.height != damaged.height || truth.width != clean.width ||
        truth.height != clean.height) {
        std::fprintf(stderr, "the three pictures differ in size\n");
        return 2;
    }
    const int w = static_cast<int>(clean.width), h = static_cast<int>(clean.height);
    const std::size_t n = static_cast<std::size_t>(w) * h;
    Mask defect(n, 0);
    for (std::size_t p = 0; p < n; ++p) defect[p] = (*truth.rgba)[p * 4] != 0 ? 1 : 0;

    std::vector<float> map;
    if (mapFile) {
        map.resize(n);
        std::FILE* f = std::fopen(mapFile->c_str(), "rb");
        const bool read = f && std::fread(map.data(), sizeof(float), n, f) == n;
        if (f) std::fclose(f);
        if (!read) {
            std::fprintf(stderr, "%s: not a map of this picture\n", mapFile->c_str());
            return 2;
        }
    } else {
        std::unique_ptr<DetectionEngine> engine;
        try {
            engine = DetectionEngine::makeCLIDefault(resources::directory() / "models");
        } catch (const DustError& e) {
            std::fprintf(stderr, "no detector: %s\n", e.what());
            return 1;
        }
        map = engine->probabilityMap(*damaged.rgba, w, h, std::nullopt, false, damaged.colorSpace, {}, {});
        CatchlightGuard::protect(map, *damaged.rgba, w, h);
        Verifier::gate(map, *damaged.rgba, w, h);
    }
    const Mask seed = Inpainter::repairSeed(w, h, {.map = &map, .threshold = sensitivity});
    const Bytes repaired = repairedFile ? *ScanImage::load(*repairedFile).rgba : repair(damaged, map, sensitivity);
    if (repaired.size() != n * 4) {
        std::fprintf(stderr, "the repair gave nothing of this picture's size\n");
        return 1;
    }
    if (keepDir) {
        fs::create_directories(*keepDir);
        keep(*keepDir, "seed", maskPicture(seed), w, h);
        keep(*keepDir, "repaired", repaired, w, h);
        if (std::FILE* f = std::fopen((*keepDir / "map.f32").c_str(), "wb")) {
            std::fwrite(map.data(), sizeof(float), map.size(), f);
            std::fclose(f);
        }
    }

    // What the repair changed, and which of it more than 6 px from every
    // defect moved the picture itself (the clean twin) by more than 6
    // levels in its mean: a fill that spread over picture, not its grain.
    const Mask near = Inpainter::dilate(defect, w, h, 6);
    Mask changed(n, 0), strayed(n, 0);
    const std::vector<float> off = meanDifference(repaired, *clean.rgba, w, h);
    for (std::size_t p = 0; p < n; ++p) {
        changed[p] = std::memcmp(&repaired[p * 4], &(*damaged.rgba)[p * 4], 3) != 0 ? 1 : 0;
        strayed[p] = changed[p] && !near[p] && std::fabs(off[p]) > 6 ? 1 : 0;
    }
    // Each changed region, numbered, so that a defect answers for the
    // regions it lies in.
    std::vector<int> region(n, -1);
    const auto regions = LintRoller::components(std::span<const std::uint8_t>(changed), w, h);
    std::vector<int> strayedIn(regions.size(), 0);
    for (std::size_t r = 0; r < regions.size(); ++r)
        for (int p : regions[r]) {
            region[static_cast<std::size_t>(p)] = static_cast<int>(r);
            strayedIn[r] += strayed[static_cast<std::size_t>(p)];
        }
    const int farTotal = static_cast<int>(std::count(strayed.begin(), strayed.end(), 1));
    const auto defects = LintRoller::components(std::span<const std::uint8_t>(defect), w, h);
    int marked = 0, filled = 0, unmarked = 0;
    for (std::size_t k = 0; k < defects.size(); ++k) {
        const std::vector<int>& d = defects[k];
        if (d.size() < 50) continue;
        const auto markedPx = std::count_if(d.begin(), d.end(), [&](int p) { return seed[static_cast<std::size_t>(p)]; });
        const double share = static_cast<double>(markedPx) / d.size();
        const double before = worstPatch(*damaged.rgba, *clean.rgba, d, w, h);
        const double after = worstPatch(repaired, *clean.rgba, d, w, h);
        const Inpainter::Box b = Inpainter::pixelBox(d, w, h);
        std::vector<int> its;
        for (int p : d)
            if (region[static_cast<std::size_t>(p)] >= 0) its.push_back(region[static_cast<std::size_t>(p)]);
        std::sort(its.begin(), its.end());
        its.erase(std::unique(its.begin(), its.end()), its.end());
        int far = 0;
        for (int r : its) far += strayedIn[static_cast<std::size_t>(r)];
        const bool isMarked = 2 * markedPx >= static_cast<long>(d.size());
        const bool ok = std::fabs(after) < 25 && far == 0;
        if (isMarked) {
            ++marked;
            filled += ok ? 1 : 0;
        } else {
            ++unmarked;
        }
        std::printf("defect at %d,%d: %zu px, %3.0f%% marked; worst 5x5 %+6.1f -> %+6.1f levels; %d px changed far%s\n",
                    (b.x0 + b.x1) / 2, (b.y0 + b.y1) / 2, d.size(), 100 * share, before, after, far,
                    !isMarked ? "  (unmarked)" : ok ? "" : "  <-- left or smeared");
    }
    std::printf("%s: %d marked defects of 50 px or more, %d filled to within 25 levels with nothing changed far; "
                "%d left unmarked; %d px changed far from every defect\n",
                files[1].stem().c_str(), marked, filled, unmarked, farTotal);
    return 0;
}
