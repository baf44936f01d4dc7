// The whole automatic road as the command line runs it, stage by stage, on a
// 6000 × 4000 16-bit RGB LZW scan with a few hundred synthetic marks (dust,
// hairs and a scratch over grainy film): open, detect, the second look,
// repair (with the inpainting model when one is installed), write. For each
// stage it prints the wall time, the process CPU time and their ratio (how
// many cores the stage kept busy on average), and the peak resident memory
// so far.
//
//     build/bench/whole_road_bench [--repeat N] [--keep DIR] [--blots N] [--repair-lanes N]
//
// The scan's marks lie on plain film, which the routing keeps from the
// model; --blots N adds N large bright blots across the frame's edge, which
// it sends to the model, so that the model's share of the road is measured.
//
// Like derodedo-cli it first settles OpenMP's waits (GOMP_SPINCOUNT=300000
// in the environment gives the runtime's own long spin instead), and
// --repair-lanes 1 runs the repair's components one at a time.
// Wall times need a quiet machine; CPU times and the memory peak do not.

#include "FilmScene.h"
#include "detection/DetectionEngine.h"
#include "detection/Verifier.h"
#include "heal/LintRoller.h"
#include "imaging/ScanImage.h"
#include "models/lama/LamaEngine.h"
#include "platform/DustError.h"
#include "platform/Resources.h"
#include "platform/ml/OpenMPWaits.h"
#include "repair/core/ComponentGraph.h"
#include "repair/core/Inpainter.h"
#include "Scratch.h"

#include <sys/resource.h>
#include <tiffio.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

using namespace derodedo;
namespace fs = std::filesystem;

namespace {

constexpr int kWidth = 6000, kHeight = 4000;

double processCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

double peakMegabytes() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_maxrss) / 1024.0;
}

struct Stage {
    const char* name;
    std::chrono::steady_clock::time_point wall0 = std::chrono::steady_clock::now();
    double cpu0 = processCpuSeconds();
    ~Stage() {
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
        const double cpu = processCpuSeconds() - cpu0;
        std::printf("%-12s wall %7.2f s   cpu %7.2f s   cores %5.2f   peak %7.0f MB\n", name, wall, cpu,
                    wall > 0 ? cpu / wall : 0.0, peakMegabytes());
        std::fflush(stdout);
    }
};

// The scene as a 16-bit RGB LZW TIFF, written by plain libtiff.
bool writeScene(const testing::FilmScene& s, const fs::path& path) {
    TIFF* t = TIFFOpen(path.c_str(), "w");
    if (!t) return false;
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, std::uint32_t(s.w));
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, std::uint32_t(s.h));
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 16);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
    TIFFSetField(t, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(t, 0));
    std::vector<std::uint16_t> row(std::size_t(s.w) * 3);
    bool ok = true;
    for (int y = 0; y < s.h && ok; ++y) {
        for (int x = 0; x < s.w; ++x)
            for (int c = 0; c < 3; ++c)
                row[std::size_t(x) * 3 + c] = s.scan16[(std::size_t(y) * s.w + x) * 4 + c];
        ok = TIFFWriteScanline(t, row.data(), std::uint32_t(y), 0) == 1;
    }
    TIFFClose(t);
    return ok;
}

// Bright blots of 40 px across the frame's edge, soft at their rims, evenly
// down the scan.
void addBlots(testing::FilmScene& s, int count) {
    const int edge = std::max(s.w / 20, 4);
    for (int k = 0; k < count; ++k) {
        const int cy = s.h * (2 * k + 1) / (2 * count), cx = edge;
        for (int y = std::max(cy - 24, 0); y <= std::min(cy + 24, s.h - 1); ++y)
            for (int x = std::max(cx - 24, 0); x <= std::min(cx + 24, s.w - 1); ++x) {
                const double d = std::hypot(x - cx, y - cy);
                const double a = std::clamp(21.0 - d, 0.0, 1.0);
                if (a <= 0) continue;
                s.mask[std::size_t(y) * s.w + x] = 1;
                for (int c = 0; c < 3; ++c) {
                    std::uint16_t& v = s.scan16[(std::size_t(y) * s.w + x) * 4 + c];
                    v = static_cast<std::uint16_t>(std::lround(v + a * (230 * 257.0 - v)));
                }
            }
    }
}

// The marks lying wholly off the scene's defects (none within 3 px): picture
// a Repair would replace.
std::size_t marksOffDefects(const std::vector<LintRoller::Component>& marks, const Inpainter::Mask& defects, int w,
                            int h) {
    constexpr int kReach = 3;
    std::vector<std::uint8_t> near(defects.size(), 0);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            if (!defects[std::size_t(y) * w + x]) continue;
            for (int yy = std::max(y - kReach, 0); yy <= std::min(y + kReach, h - 1); ++yy)
                std::fill_n(near.begin() + std::ptrdiff_t(yy) * w + std::max(x - kReach, 0),
                            std::min(x + kReach, w - 1) - std::max(x - kReach, 0) + 1, std::uint8_t(1));
        }
    return std::size_t(std::count_if(marks.begin(), marks.end(), [&](const LintRoller::Component& c) {
        return std::none_of(c.begin(), c.end(), [&](int i) { return near[std::size_t(i)] != 0; });
    }));
}

int runOnce(const fs::path& source, const fs::path& out, const Inpainter::Mask& defects) {
    Stage total{"total"};
    std::optional<ScanImage> scan;
    {
        Stage st{"open"};
        scan.emplace(ScanImage::load(source));
    }
    const int w = int(scan->width), h = int(scan->height);
    std::unique_ptr<DetectionEngine> engine = DetectionEngine::makeCLIDefault(resources::directory() / "models");
    std::vector<float> prob;
    {
        Stage st{"detect"};
        prob = engine->probabilityMap(*scan->rgba, w, h, std::nullopt, false, scan->colorSpace, {}, {});
    }
    {
        Stage st{"second look"};
        if (auto stats = Verifier::gate(prob, *scan->rgba, w, h)) std::printf("second look: %s\n", stats->line().c_str());
    }
    std::vector<std::uint8_t> mask(prob.size());
    for (std::size_t i = 0; i < prob.size(); ++i) mask[i] = prob[i] > 0.5f ? 1 : 0;
    const auto marks = LintRoller::components(std::span<const std::uint8_t>(mask), w, h);
    std::printf("marks: %zu (%zu off the defects)\n", marks.size(), marksOffDefects(marks, defects, w, h));
    // As the command line does: large defects go to the inpainting model
    // when one is installed.
    std::unique_ptr<LamaEngine> lama;
    {
        Stage st{"model load"};
        try {
            lama = std::make_unique<LamaEngine>();
        } catch (const DustError&) {
            std::printf("repair: no inpainting model; classical fills only\n");
        }
    }
    std::optional<Inpainter::Result> repaired;
    {
        Stage st{"repair"};
        repaired = Inpainter::inpaint(*scan->rgba, scan->rgba16.get(), w, h, mask, {.lama = lama.get()});
    }
    if (lama) std::printf("repair: %d components to the inpainting model\n", Inpainter::lastRun().toLama);
    {
        Stage st{"write"};
        gfx::ImageRef picture =
            repaired && repaired->rgba16
                ? ScanImage::sharedCGImage16(std::make_shared<const ScanImage::Words>(std::move(*repaired->rgba16)),
                                             scan->width, scan->height, scan->colorSpace)
                : scan->exportImage();
        ScanImage::write(picture, out, source, scan->grayProfile(), scan->exifOrientation, std::string("bench"),
                         std::nullopt);
    }
    return repaired ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    ml::settleOpenMPWaits(argv);
    int repeat = 1, blots = 0, repairLanes = 0;
    std::optional<fs::path> keep;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--repeat") && i + 1 < argc)
            repeat = std::max(1, std::atoi(argv[++i]));
        else if (!std::strcmp(argv[i], "--keep") && i + 1 < argc)
            keep = argv[++i];
        else if (!std::strcmp(argv[i], "--blots") && i + 1 < argc)
            blots = std::max(0, std::atoi(argv[++i]));
        else if (!std::strcmp(argv[i], "--repair-lanes") && i + 1 < argc)
            repairLanes = std::max(0, std::atoi(argv[++i]));
    }
    const fs::path dir = keep ? *keep : derodedo::testing::makeScratchFolder("derodedo-road-");
    fs::create_directories(dir);
    const fs::path source = dir / "scan.tif";
    Inpainter::Mask defects;
    {
        auto scene = testing::makeFilmScene(kWidth, kHeight, 5, 20240611, 400, 30);
        addBlots(scene, blots);
        defects = std::move(scene.mask);
        if (!writeScene(scene, source)) {
            std::fprintf(stderr, "whole_road_bench: cannot write %s\n", source.c_str());
            return 1;
        }
    }
    Inpainter::setRepairLanes(static_cast<std::size_t>(repairLanes));
    std::printf("scan: %d x %d 16-bit RGB LZW, %d blots, GOMP_SPINCOUNT=%s, repair lanes %zu\n", kWidth, kHeight, blots,
                std::getenv("GOMP_SPINCOUNT") ? std::getenv("GOMP_SPINCOUNT") : "-", Inpainter::repairLanes());
    int status = 0;
    for (int r = 0; r < repeat; ++r) {
        // A kept folder is the caller's: its result is written over, never
        // deleted.
        if (!keep) derodedo::testing::scratchRemove(dir / "out.tif");
        status |= runOnce(source, dir / "out.tif", defects);
    }
    if (!keep) {
        derodedo::testing::scratchRemoveAll(dir);
    }
    return status;
}
