// The derodedo-cli command: without a window, it runs one
// scan through the automatic road — open, Detect (when a detector model is
// installed), the second look, Repair — and writes the result through the
// image writer beside the scan. A raw DNG goes through the one-shot raw
// repair and becomes a new, still adjustable DNG beside it.

#include "detection/DetectionEngine.h"
#include "detection/Verifier.h"
#include "heal/LintRoller.h"
#include "platform/DebugLog.h"
#include "imaging/OutputFormat.h"
#include "imaging/ScanImage.h"
#include "models/lama/LamaEngine.h"
#include "platform/Paths.h"
#include "platform/Resources.h"
#include "platform/UserDefaults.h"
#include "platform/ml/OpenMPWaits.h"
#include "rawdng/OneShotRepair.h"
#include "rawdng/RawInstall.h"
#include "repair/core/Inpainter.h"

#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace fs = std::filesystem;
using namespace derodedo;

namespace {

void usage() {
    std::puts("usage: derodedo-cli SCAN [OUTPUT]\n"
              "  Opens SCAN (TIFF, JPEG or PNG, 8 or 16 bits), marks its dust, hairs and\n"
              "  scratches with the detector model, repairs them and writes the result to\n"
              "  OUTPUT in the scan's own encoding, metadata carried over and stamped.\n"
              "  Without OUTPUT the file goes beside SCAN as <name>-derodedo.<ext>; an\n"
              "  existing file is never overwritten. Without a detector model the scan\n"
              "  is written back unrepaired.\n"
              "  A raw DNG scan is repaired on its sensor samples and written as a new\n"
              "  DNG whose raw data stays adjustable, with an undo record of every changed\n"
              "  sample: <name>-Derodedo.dng beside it unless OUTPUT is given.");
}

fs::path besideSource(const fs::path& source) {
    std::string ext = OutputFormat(OutputFormat::automatic).ext(source);
    fs::path out = source.parent_path() / (source.stem().string() + "-derodedo." + ext);
    for (int n = 1; fs::exists(out) && n < 1000; ++n)
        out = source.parent_path() / (source.stem().string() + "-derodedo-" + std::to_string(n) + "." + ext);
    return out;
}

double sensitivity() {
    auto stored = UserDefaults::standard().storedReal("defaultSensitivity");
    return stored ? *stored : 0.5;
}

// The progress of one stage on one line of the terminal.
DetectionEngine::Progress progressLine(const char* stage) {
    return [stage, last = -1](double f) mutable {
        int pct = static_cast<int>(f * 100);
        if (pct == last) return;
        last = pct;
        std::printf("\r%s %3d%%", stage, pct);
        std::fflush(stdout);
    };
}

// Detect, the second look and Repair; none when no detector is installed or
// nothing was marked.
std::optional<gfx::ImageRef> repairScan(const ScanImage& scan, std::optional<std::string>& model) {
    std::unique_ptr<DetectionEngine> engine;
    try {
        engine = DetectionEngine::makeCLIDefault(resources::directory() / "models");
    } catch (const DustError& e) {
        std::printf("detect: %s; writing the scan back unrepaired\n", e.what());
        return std::nullopt;
    }
    model = DetectionEngine::resolvedModel();
    std::printf("detect: model %s\n", model->c_str());
    const int w = static_cast<int>(scan.width), h = static_cast<int>(scan.height);
    std::vector<float> prob = engine->probabilityMap(*scan.rgba, w, h, std::nullopt, false, scan.colorSpace, {},
                                                     progressLine("detect"));
    std::printf("\n");
    if (auto stats = Verifier::gate(prob, *scan.rgba, w, h)) std::printf("second look: %s\n", stats->line().c_str());

    const float threshold = static_cast<float>(sensitivity());
    std::vector<std::uint8_t> mask(prob.size());
    for (std::size_t i = 0; i < prob.size(); ++i) mask[i] = prob[i] > threshold ? 1 : 0;
    std::size_t marks = LintRoller::components(std::span<const std::uint8_t>(mask), w, h).size();
    std::printf("detect: %zu marks at sensitivity %.2f\n", marks, threshold);
    if (marks == 0) return std::nullopt;

    // Large defects go to the inpainting model when one is installed; without
    // it the classical fills take everything.
    std::unique_ptr<LamaEngine> lama;
    try {
        lama = std::make_unique<LamaEngine>();
    } catch (const DustError&) {
        std::printf("repair: no inpainting model; classical fills only\n");
    }
    auto repaired = Inpainter::inpaint(*scan.rgba, scan.rgba16.get(), w, h, mask,
                                       {.lama = lama.get(), .progress = progressLine("repair")});
    std::printf("\n");
    if (!repaired) return std::nullopt;
    // The picture takes the repaired samples over instead of copying them.
    if (repaired->rgba16)
        return ScanImage::sharedCGImage16(std::make_shared<const ScanImage::Words>(std::move(*repaired->rgba16)),
                                          scan.width, scan.height, scan.colorSpace);
    return ScanImage::sharedCGImage(std::make_shared<const ScanImage::Bytes>(std::move(repaired->rgba)), scan.width,
                                    scan.height, scan.colorSpace);
}

// The one-shot raw repair: detect on the display positive, repair, carry the
// repair back onto the sensor samples and write a new DNG.
int repairRaw(const fs::path& source, const std::optional<fs::path>& chosen) {
    std::unique_ptr<DetectionEngine> engine;
    try {
        engine = std::make_unique<DetectionEngine>();
    } catch (const DustError& e) {
        std::printf("detect: %s; the raw is left as it is\n", e.what());
        return 1;
    }
    std::unique_ptr<LamaEngine> lama;
    try {
        lama = std::make_unique<LamaEngine>();
    } catch (const DustError&) {
        std::printf("repair: no inpainting model; classical fills only\n");
    }
    const fs::path out = chosen ? *chosen : DNGRepair::copyURL(source);
    const DNGRepair::Result r =
        DNGRepair::repair(source, out, *engine, lama.get(), static_cast<float>(sensitivity()), true);
    std::printf("wrote %s: %lld px repaired, %lld sensor samples in %lld tiles, %.1f s\n", out.c_str(),
                static_cast<long long>(r.maskedPixels), static_cast<long long>(r.sitesWritten),
                static_cast<long long>(r.tilesWritten), r.seconds);
    dlog("cli: wrote " + out.filename().string());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    ml::settleOpenMPWaits(argv);
    std::string first = argc > 1 ? argv[1] : "";
    if (argc < 2 || argc > 3 || first == "-h" || first == "--help") {
        usage();
        return (argc < 2 || first == "-h" || first == "--help") ? 0 : 2;
    }
    rawdng::install();
    fs::path source = argv[1];
    try {
        dlog("cli: open " + source.filename().string());
        if (ScanImage::isRaw(source))
            return repairRaw(source, argc == 3 ? std::optional<fs::path>(argv[2]) : std::nullopt);
        fs::path out = argc == 3 ? fs::path(argv[2]) : besideSource(source);
        ScanImage scan = ScanImage::load(source);
        std::printf("opened %s: %zu x %zu, %d-bit%s\n", source.filename().c_str(), scan.width, scan.height,
                    scan.bitDepth(), scan.sourceIsGray() ? ", gray" : "");
        std::optional<std::string> model;
        std::optional<gfx::ImageRef> repaired = repairScan(scan, model);
        gfx::ImageRef picture = repaired && *repaired ? *repaired : scan.exportImage();
        ScanImage::write(picture, out, source, scan.grayProfile(), scan.exifOrientation, model, std::nullopt);
        std::printf("wrote %s%s\n", out.c_str(), repaired ? " (repaired)" : "");
        dlog("cli: wrote " + out.filename().string());
    } catch (const DustError& e) {
        std::fprintf(stderr, "derodedo-cli: %s\n", e.what());
        return 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "derodedo-cli: %s\n", e.what());
        return 1;
    }
    return 0;
}
