#pragma once
// The dust detector: turns an 8-bit RGBA scan into a per-pixel probability,
// 0 to 1, that the pixel belongs to a defect (dust, a hair, a scratch, a
// scanner line). The engine owns one loaded network, remembers the model file
// it came from, and runs the tiled passes over a scan (input to sRGB, passes
// by image size, merge, frame border, optional edge veto).

#include "detection/BlotJudge.h"
#include "detection/DetectorNet.h"
#include "platform/graphics/ColorSpace.h"
#include "platform/ml/ModelRuntime.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace derodedo {

// Thrown by the detector when its caller's shouldContinue answers false
// before a tile; distinct from the network's failures.
class DetectionCancelled : public std::runtime_error {
public:
    DetectionCancelled() : std::runtime_error("Detection cancelled") {}
};

class DetectionEngine final {
public:
    using ShouldContinue = std::function<bool()>;
    using Progress = std::function<void(double)>;

    // What the fine pass of the latest probabilityMap call added on its own.
    struct FineOnly {
        int px = 0;       // pixels only the fine pass lifted above 0.5
        int largest = 0;  // pixel count of the largest 4-connected group of them
        bool operator==(const FineOnly&) const = default;
    };

    static constexpr int tile = 1024;
    static constexpr int overlap = 128;
    static constexpr float thresholdFloor = 0.05f;
    static constexpr double sensitivityCeiling = 0.9499999992549419;
    static constexpr int borderSuppress = 6;
    static constexpr int detectMaxDim = 3600;
    static constexpr int detectEngageAbove = 4400;
    static constexpr int midPassDim = 4400;
    static constexpr int fineAutoEdge = 8000;
    // The coarse pass: the net also answers on a copy whose long side is the
    // main pass's over coarseDivisor, when that is at least coarseMinDim.
    static constexpr int coarseDivisor = 3;
    static constexpr int coarseMinDim = 480;
    // A small picture (long side at most smallPictureEdge) is read again
    // enlarged twice: its fine detail (lettering, a poster on a wall, hair
    // against the light) is then of a scan's scale and no longer passes for
    // specks, while damage still shows. Each mark is held under what the
    // enlarged copy answers anywhere on it, moved up by smallPictureLift
    // logit; the marks are the map's components above each level in turn,
    // so that a mark at the default threshold is judged on its own and not
    // with the faint answers round it. The shipped detector answers real
    // damage on the enlarged copy nearly as surely as at the picture's own
    // size: one logit holds most of the false marks this check can take
    // back, where two let nearly half of them through.
    static constexpr int smallPictureEdge = 1024;
    static constexpr std::array<float, 2> smallPictureLevels = {0.25f, 0.5f};
    static constexpr float smallPictureLift = 1.0f;
    // Above every threshold the sensitivity can set.
    static constexpr float plainBlotAnswer = 0.99f;
    // The net reads pictures at least thinnestRead pixels on each side. It
    // was taught on crops hundreds of pixels across and no scan is shaped
    // like a thinner strip: what it answered there would mean nothing, and
    // a strip of a few rows costs it many times a scan's work per pixel.
    // Such a picture gets an empty map.
    static constexpr int thinnestRead = 16;
    // Why the net does not read a width × height picture called `name`
    // ("NAME is N px thin; the detector reads pictures at least 16 px on each
    // side"); none when it reads it, or the picture has no pixels.
    static std::optional<std::string> tooThin(const std::string& name, int width, int height);

    DetectionEngine(std::shared_ptr<DetectorNet> net, std::filesystem::path modelURL);
    // Loads the model file with the compute units of computeUnits(). Throws
    // DustError::model() when it does not load.
    explicit DetectionEngine(const std::filesystem::path& modelURL);
    // The bundled detector "DustDetector.pt" (resources folder, models/).
    // Throws DustError::model() when it is missing or does not load.
    DetectionEngine();
    // The bundled detector for digital sources, "DustDetectorDigital.pt".
    static std::unique_ptr<DetectionEngine> makeBundledDigital();

    // ---- Which model detects (the installed models, else the bundled one).
    // The engine from the first of ModelStore::candidateModelURLs() that
    // loads; an installed version that fails is dropped from the history on
    // the way. Sets resolvedModel(). Throws DustError::model() when there is
    // no candidate, else the last load error when none loads (resolvedModel()
    // then keeps its value). Any thread.
    static std::unique_ptr<DetectionEngine> makeDefault();
    // The same for the command line, whose resources lie in a folder of their
    // own: the candidates, then resourcesDir/"DustDetector.pt" when it exists
    // and is not already one of them.
    static std::unique_ptr<DetectionEngine> makeCLIDefault(const std::filesystem::path& resourcesDir);
    // The name of the folder holding the model when it reads as a version
    // ("^[0-9]{8}-[0-9]{4}$"), else "bundled".
    static std::string describeModel(const std::filesystem::path& modelURL);
    // The model of the engine built last by makeDefault or makeCLIDefault:
    // a version, "bundled", or "none" before the first.
    static std::string resolvedModel();

    DetectionEngine(const DetectionEngine&) = delete;
    DetectionEngine& operator=(const DetectionEngine&) = delete;

    DetectorNet& net() const { return *net_; }
    const std::filesystem::path& modelURL() const { return modelURL_; }

    // Written during probabilityMap on the calling thread; read it on the
    // same engine after the call returns.
    FineOnly lastFineOnly;

    // What the passes do beyond the application's plan, for the tools that
    // measure one way against another; the defaults are the application's.
    struct Options {
        // The coarse pass (coarsePassDim) as well. Off in the application:
        // on ordinary photographs at their own scan size the reduced copy's
        // answers mark about five times as much clean picture, more than
        // what it finds on finer scans and large blots is worth.
        bool coarsePass = false;
        // Keep what the blot judge answered of every spot in lastJudge and
        // leave the map as the net made it: the tools that measure the judge
        // lay its marks themselves, at thresholds of their own. Off in the
        // application.
        bool keepJudgeAnswers = false;
        // The plain blots (PlainBlots.h), the lone specks (LoneSpecks.h) and
        // the bright blots (BrightBlots.h) marked whatever the net answered
        // there, the strokes it marked in part grown whole (StrokeGrowth.h)
        // and the straight scratches (StraightScratches.h) marked. On in the
        // application; off, the map is the net's alone.
        bool plainBlots = true;
    };
    void setOptions(const Options& options) { options_ = options; }
    const Options& options() const { return options_; }

    // The blot judge (BlotJudge.h) that marks the blots the net leaves, after
    // the passes and the frame border; none: the net's map alone. The
    // application's engines take the bundled one (useBundledJudge); an
    // engine built on a net of its own has none until given one.
    void setJudge(std::shared_ptr<const ml::Model> judge) { judge_ = std::move(judge); }
    const std::shared_ptr<const ml::Model>& judge() const { return judge_; }
    void useBundledJudge();
    // What the judge did in the latest probabilityMap call on this engine,
    // read on the calling thread after it returns; none when it did not run.
    // Spots are in the coordinates of the picture the judge read (the main
    // pass's copy for a picture above detectEngageAbove).
    std::optional<BlotJudge::Stats> lastJudge;

    // ---- Settings (read at every call unless said otherwise).
    // DERODEDO_CPU_ONLY / DERODEDO_UNITS, at every construction.
    static ml::ComputeUnits computeUnits();
    // DERODEDO_FINE ("1" on, anything else off), else the user default
    // "fineDetect", else fineAutoEnabled() and a long edge above fineAutoEdge.
    static bool finePass(int longEdge);
    // DERODEDO_FINE_AUTO (on unless "0"), else the stored Boolean
    // "fineAutoDetect", else on.
    static bool fineAutoEnabled();
    // DERODEDO_MIDPASS (on unless "0"), else the stored Boolean
    // "midPassDetect", else on.
    static bool midPassEnabled();
    // The coarse pass's long side for a main pass of mainSide px, 0 when the
    // copy would be too small to read.
    static int coarsePassDim(int mainSide);
    // DERODEDO_FINE_DIM as a decimal integer; 0 when absent or not one.
    static int fineDim();
    // DERODEDO_FINE_GAIN as a decimal number; 1 when absent or not one.
    static float fineGain();
    // DERODEDO_EDGEVETO exactly "1".
    static bool edgeVetoEnabled();
    // DERODEDO_DOWNSCALE exactly "lanczos"; read once per process.
    static bool lanczosOnMac();

    // ---- Detection passes.
    // Converts the pixels to sRGB (srgbForDetection) and runs
    // probabilityMapSRGB. `fine`: none decides by finePass; `cameraScan`
    // forces the edge veto. Throws DetectionCancelled, or the network's error.
    std::vector<float> probabilityMap(std::span<const std::uint8_t> rgba, int width, int height,
                                      std::optional<bool> fine = std::nullopt, bool cameraScan = false,
                                      const gfx::ColorSpaceRef& sourceSpace = nullptr,
                                      const ShouldContinue& shouldContinue = {}, const Progress& progress = {});
    std::vector<float> probabilityMapSRGB(std::span<const std::uint8_t> rgba, int width, int height,
                                          std::optional<bool> fine = std::nullopt, bool cameraScan = false,
                                          const ShouldContinue& shouldContinue = {},
                                          const Progress& progress = {});
    // The same reading with its choices named, for pixels that may be a
    // window cut from a larger picture (a heal's crop).
    struct MapOptions {
        std::optional<bool> fine;  // none decides by finePass
        bool cameraScan = false;   // forces the edge veto
        gfx::ColorSpaceRef sourceSpace;
        ShouldContinue shouldContinue;
        Progress progress;
        // The long side of the whole picture the pixels were cut from; 0 when
        // they are the whole picture. Only a picture small as a whole is read
        // again enlarged: a crop of a scan holds detail at the scan's scale.
        int pictureSide = 0;
    };
    std::vector<float> probabilityMap(std::span<const std::uint8_t> rgba, int width, int height,
                                      const MapOptions& options);

    // ---- Detection input.
    // The pixels converted from `space` to sRGB, alpha 255; none when they are
    // to be used as they are (no RGB space, already sRGB or behaving like it,
    // DERODEDO_DETECT_SRGB "0", or a conversion step failed).
    static std::optional<std::vector<std::uint8_t>> srgbForDetection(std::span<const std::uint8_t> rgba, int width,
                                                                     int height, const gfx::ColorSpaceRef& space);
    // The image scaled to dw × dh (high-quality redraw, or the Lanczos path
    // when lanczosOnMac()); the input unscaled when scaling is not possible.
    static std::vector<std::uint8_t> downscaleRGBA(std::span<const std::uint8_t> rgba, int width, int height, int dw,
                                                   int dh);
    static std::vector<std::uint8_t> lanczosDownscaleRGBA(std::span<const std::uint8_t> rgba, int width, int height,
                                                          int dw, int dh);

    // ---- Map clean-up.
    // Clears the frame border of `borderSuppress` pixels and carries marks
    // that run off the frame on to its edge (DERODEDO_BORDER_CARRY "0": clear
    // only).
    static void suppressBorder(std::span<float> map, int width, int height);
    // Clears the map wherever the picture is fully transparent (alpha 0):
    // the file holds nothing there to repair. The net read those pixels as
    // it reads the padding beyond the frame, black.
    static void clearTransparent(std::span<float> map, std::span<const std::uint8_t> rgba);
    // Vetoes thin marks lying mostly on the frame's strongest edges. `rgba` is
    // the full-size sRGB image the map was detected from.
    static void edgeVeto(std::span<float> map, std::span<const std::uint8_t> rgba, int width, int height,
                         bool onlyForCameraScan = false);
    // "camera EXIF", "Tarvo dock XMP", or none: why a file counts as a camera
    // capture of film.
    static std::optional<std::string> cameraScanReason(const std::filesystem::path& url);

private:
    std::vector<float> mapSRGB(std::span<const std::uint8_t> rgba, int width, int height, const MapOptions& options);
    std::vector<float> probabilityMapNative(std::span<const std::uint8_t> rgba, int width, int height,
                                            const ShouldContinue& shouldContinue,
                                            const std::function<void(int, int)>& tileDone);
    static std::optional<std::vector<std::uint8_t>> tryDownscale(std::span<const std::uint8_t> rgba, int width,
                                                                  int height, int dw, int dh);
    // The high-quality redraw at dw × dh, either way; none when refused.
    static std::optional<std::vector<std::uint8_t>> tryRedraw(std::span<const std::uint8_t> rgba, int width,
                                                               int height, int dw, int dh);
    // The small picture's second reading (smallPictureEdge) applied to its
    // map; false when cancelled or the copy could not be made.
    bool confirmSmallPicture(std::vector<float>& map, std::span<const std::uint8_t> rgba, int width, int height,
                             const ShouldContinue& shouldContinue, const Progress& progress);

    // The judge's step: on the picture itself up to detectEngageAbove, else
    // on a copy of the main pass's size, its marks carried back.
    void judgeBlots(std::vector<float>& map, std::span<const std::uint8_t> rgba, int width, int height,
                    const ShouldContinue& shouldContinue);

    // The opaque blots that stand out plainly, the lone specks on plain
    // ground and the bright blots, marked at plainBlotAnswer on the map
    // whatever the net made of them.
    void markPlainBlots(std::vector<float>& map, std::span<const std::uint8_t> rgba, int width, int height,
                        const ShouldContinue& shouldContinue);
    // The strokes the map marks in part, marked whole (StrokeGrowth.h); the
    // net read a copy brought down `scale` times.
    void growStrokes(std::vector<float>& map, std::span<const std::uint8_t> rgba, int width, int height,
                     double scale, const ShouldContinue& shouldContinue);
    // The straight scratches (StraightScratches.h), marked at plainBlotAnswer.
    void markStraightScratches(std::vector<float>& map, std::span<const std::uint8_t> rgba, int width, int height,
                               double scale, const ShouldContinue& shouldContinue);

    std::shared_ptr<DetectorNet> net_;
    std::filesystem::path modelURL_;
    Options options_;
    std::shared_ptr<const ml::Model> judge_;
};

}  // namespace derodedo
