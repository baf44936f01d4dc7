// The derodedo-cli command: without a window, it runs one
// scan through the automatic road — open, Detect (when a detector model is
// installed), the second look, Repair — and writes the result through the
// image writer beside the scan. A raw DNG goes through the one-shot raw
// repair and becomes a new, still adjustable DNG beside it.

#include "detection/DetectionEngine.h"
#include "detection/Verifier.h"
#include "detection/extras/CatchlightGuard.h"
#include "heal/LintRoller.h"
#include "hotfolder/FileTrouble.h"
#include "platform/BuildInfo.h"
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
#include "repair/core/RepairMask.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

namespace fs = std::filesystem;
using namespace derodedo;

namespace {

void usage() {
    std::puts("usage: derodedo-cli SCAN [OUTPUT]\n"
              "       derodedo-cli --version\n"
              "  Opens SCAN (TIFF, JPEG or PNG, 8 or 16 bits), marks its dust, hairs and\n"
              "  scratches with the detector model, repairs them and writes the result to\n"
              "  OUTPUT in the scan's own encoding, metadata carried over and stamped.\n"
              "  Without OUTPUT the file goes beside SCAN as <name>_cleaned.<ext>, the\n"
              "  name Export proposes (or _cleaned-1 and so on when that name is taken).\n"
              "  An existing file is never overwritten: an OUTPUT that exists is refused.\n"
              "  Without a detector model the scan is written back unrepaired.\n"
              "  A raw DNG scan is repaired on its sensor samples and written as a new\n"
              "  DNG whose raw data stays adjustable, with an undo record of every changed\n"
              "  sample: <name>-Derodedo.dng beside it unless OUTPUT is given.");
}

bool taken(const fs::path& p) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(p, ec));
}

// The name the window's export proposes, "<name>_cleaned", and its next
// free form "<name>_cleaned-1" as the window numbers one that is taken.
fs::path besideSource(const fs::path& source) {
    std::string ext = OutputFormat(OutputFormat::automatic).ext(source);
    fs::path out = source.parent_path() / (source.stem().string() + "_cleaned." + ext);
    for (int n = 1; taken(out) && n < 1000; ++n)
        out = source.parent_path() / (source.stem().string() + "_cleaned-" + std::to_string(n) + "." + ext);
    return out;
}

double sensitivity() {
    auto stored = UserDefaults::standard().storedReal("defaultSensitivity");
    return stored ? *stored : 0.5;
}

// The progress of one stage: redrawn on one line of a terminal; into a
// file or a pipe, a whole line every tenth, so a captured log reads line
// by line.
DetectionEngine::Progress progressLine(const char* stage) {
    const bool terminal = ::isatty(STDOUT_FILENO) == 1;
    return [stage, terminal, last = -1](double f) mutable {
        const int pct = static_cast<int>(f * 100);
        const int shown = terminal ? pct : pct / 10 * 10;
        if (shown == last) return;
        last = shown;
        std::printf(terminal ? "\r%s %3d%%" : "%s %3d%%\n", stage, shown);
        std::fflush(stdout);
    };
}

// Ends the terminal's progress line; a whole-line log has ended it.
void endProgress() {
    if (::isatty(STDOUT_FILENO) == 1) std::printf("\n");
}

// Detect, the second look and Repair; none when no detector is installed, it
// does not read a picture of this shape, or nothing was marked.
std::optional<gfx::ImageRef> repairScan(const ScanImage& scan, const std::string& name,
                                        std::optional<std::string>& model) {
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
    endProgress();
    // Not "0 marks": the detector never looked.
    if (auto why = DetectionEngine::tooThin(name, w, h)) {
        std::printf("detect: %s\n", why->c_str());
        return std::nullopt;
    }
    // The window's road: eyes' catchlights kept, then the second look.
    CatchlightGuard::protect(prob, *scan.rgba, w, h);
    if (auto stats = Verifier::gate(prob, *scan.rgba, w, h)) std::printf("second look: %s\n", stats->line().c_str());

    const float threshold = static_cast<float>(sensitivity());
    const Inpainter::Mask seed = Inpainter::repairSeed(w, h, {.map = &prob, .threshold = threshold});
    std::size_t marks = LintRoller::components(std::span<const std::uint8_t>(seed), w, h).size();
    std::printf("detect: %zu marks at sensitivity %.2f\n", marks, threshold);
    if (marks == 0) return std::nullopt;
    // Prepared as Repair prepares it, so a blot marked in part is repaired whole.
    const Inpainter::Mask mask = Inpainter::prepareRepairMask(seed, w, h, {.rgba = scan.rgba.get(), .map = &prob}).mask;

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
    endProgress();
    if (!repaired) return std::nullopt;
    // The picture takes the repaired samples over instead of copying them.
    if (repaired->rgba16)
        return ScanImage::sharedCGImage16(std::make_shared<const ScanImage::Words>(std::move(*repaired->rgba16)),
                                          scan.width, scan.height, scan.colorSpace);
    return ScanImage::sharedCGImage(std::make_shared<const ScanImage::Bytes>(std::move(repaired->rgba)), scan.width,
                                    scan.height, scan.colorSpace);
}

// One line on the error stream; the exit status of a failed run.
int fail(const std::string& text) {
    std::fprintf(stderr, "derodedo-cli: %s\n", text.c_str());
    return 1;
}

// A file is named by its name, but a device by the path given: "zero"
// alone would not tell the user that /dev/zero was meant.
std::string shown(const fs::path& file) {
    struct stat st {};
    if (::stat(file.c_str(), &st) == 0 && (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode))) return file.string();
    return FileTrouble::shownName(file);
}

std::string couldNot(const char* verb, const fs::path& file, const std::string& why) {
    return std::string("Couldn't ") + verb + " " + shown(file) + "\u2014" + why;
}

const std::string alreadyThere = "it already exists, and derodedo-cli never writes over a file";

// The one-shot raw repair: detect on the display positive, repair, carry the
// repair back onto the sensor samples and write a new DNG.
int repairRaw(const fs::path& source, const std::optional<fs::path>& chosen, fs::path& out) {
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
    // The name is taken only by the whole file, never over a file (the one
    // writer of raw copies sees to it): a run killed at any moment leaves no
    // empty or partial DNG under it.
    out = chosen ? *chosen : DNGRepair::copyURL(source);
    DNGRepair::WrittenCopy written;
    try {
        written = DNGRepair::writeCopy({.source = source, .chosen = chosen}, [&](const fs::path& whole) {
            return DNGRepair::repair(source, whole, *engine, lama.get(), static_cast<float>(sensitivity()), true);
        });
    } catch (const DNGRepair::NameTaken& taken) {
        out = taken.to;
        return fail(couldNot("save", out, alreadyThere));
    }
    out = written.to;
    const DNGRepair::Result& r = written.result;
    std::printf("wrote %s: %lld px repaired, %lld sensor samples in %lld tiles, %.1f s\n", out.c_str(),
                static_cast<long long>(r.maskedPixels), static_cast<long long>(r.sitesWritten),
                static_cast<long long>(r.tilesWritten), r.seconds);
    dlog("cli: wrote " + out.filename().string());
    return 0;
}

// A reader's or writer's bare "Couldn't open NAME" / "Couldn't save NAME"
// gets the reason found by looking at the file. A failure in the raw
// reader's own words ("not a TIFF/DNG file") is said as the scan that could
// not be opened, in the plainer words of a look at the file when it has them.
std::string explained(const std::exception& e, const fs::path& source, const fs::path& out, std::uint64_t bytes) {
    const std::string text = e.what();
    if (text == "Couldn't open " + source.filename().string() || text == "Couldn't open ")
        return couldNot("open", source, FileTrouble::whyUnopenable(source));
    if (text == "Couldn't save " + out.filename().string() || text == "Couldn't save ")
        return couldNot("save", out, taken(out) ? alreadyThere : FileTrouble::whyUnwritable(out, bytes));
    if (text.rfind("Couldn't ", 0) == 0 || !ScanImage::isRaw(source)) return text;
    const std::string looked = FileTrouble::whyUnopenable(source);
    return couldNot("open", source,
                    looked == FileTrouble::unreadablePicture ? "its raw data could not be read (" + text + ")" : looked);
}

}  // namespace

int main(int argc, char** argv) {
    ml::settleOpenMPWaits(argv);
    std::string first = argc > 1 ? argv[1] : "";
    if (argc == 2 && first == "--version") {
        std::printf("derodedo-cli %s (build %s)\n", std::string(buildinfo::projectVersion()).c_str(),
                    std::string(buildinfo::buildID()).c_str());
        return 0;
    }
    if (argc < 2 || argc > 3 || first == "-h" || first == "--help") {
        usage();
        return (argc < 2 || first == "-h" || first == "--help") ? 0 : 2;
    }
    // Said before anything is written: where the log and the store go
    // instead of the folders the environment named.
    for (const std::string& line : paths::ignoredFolders()) {
        std::fprintf(stderr, "derodedo-cli: %s\n", line.c_str());
        dlog("cli: " + line);
    }
    rawdng::install();
    const fs::path source = argv[1];
    const std::optional<fs::path> chosen = argc == 3 ? std::optional<fs::path>(argv[2]) : std::nullopt;
    // Only a regular file is opened: a FIFO named like a scan would hang the
    // reader for good.
    if (auto why = FileTrouble::beforeOpening(source)) return fail(couldNot("open", source, *why));
    if (chosen && taken(*chosen))
        return fail(couldNot("save", *chosen, fs::is_directory(*chosen) ? FileTrouble::whyUnwritable(*chosen, 0) : alreadyThere));
    fs::path out = chosen ? *chosen : fs::path();
    std::uint64_t bytes = 0;
    try {
        dlog("cli: open " + source.filename().string());
        if (ScanImage::isRaw(source)) return repairRaw(source, chosen, out);
        std::optional<ScanImage> scan;
        try {
            scan = ScanImage::load(source);
        } catch (const std::exception&) {
            return fail(couldNot("open", source, FileTrouble::whyUnopenable(source)));
        }
        std::printf("opened %s: %zu x %zu, %d-bit%s\n", source.filename().c_str(), scan->width, scan->height,
                    scan->bitDepth(), scan->sourceIsGray() ? ", gray" : "");
        // At most what the file holds uncompressed, with room for metadata.
        bytes = static_cast<std::uint64_t>(scan->width) * scan->height * 4 * (scan->bitDepth() / 8) + (1u << 16);
        std::optional<std::string> model;
        std::optional<gfx::ImageRef> repaired = repairScan(*scan, source.filename().string(), model);
        gfx::ImageRef picture = repaired && *repaired ? *repaired : scan->exportImage();
        // The name is claimed when the finished file takes it, never over a
        // file: one that appeared meanwhile (another run on the same scan)
        // sends the result to the next free name, or fails a chosen OUTPUT.
        for (int attempt = 0;; ++attempt) {
            if (!chosen) out = besideSource(source);
            try {
                ScanImage::write(picture, out, source, scan->grayProfile(), scan->exifOrientation, model,
                                 std::nullopt, false);
                break;
            } catch (const std::exception&) {
                if (!taken(out)) return fail(couldNot("save", out, FileTrouble::whyUnwritable(out, bytes)));
                if (chosen || attempt >= 999) return fail(couldNot("save", out, alreadyThere));
            }
        }
        std::printf("wrote %s%s\n", out.c_str(), repaired ? " (repaired)" : "");
        dlog("cli: wrote " + out.filename().string());
    } catch (const std::exception& e) {
        return fail(explained(e, source, out, bytes));
    }
    return 0;
}
