#pragma once
// The small value types the state's fields are made of.

#include "contribute/CorrectionStore.h"
#include "imaging/PictureGeometry.h"
#include "platform/graphics/BitmapContext.h"
#include "platform/graphics/Image.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace derodedo {

using Point = PictureGeometry::Point;
using Size2D = PictureGeometry::Size;

// A window or sheet of the interface, opaque to the state: the interface
// makes it and compares it by identity.
using UIToken = std::shared_ptr<void>;

// A point under the pointer with the brush radius there.
struct Stamp {
    Point p;
    double r = 0;
    bool operator==(const Stamp&) const = default;
};
using Stamps = std::vector<Stamp>;

// A stroke's pixel count and first pixel index.
struct StrokeFingerprint {
    std::int64_t count = 0;
    std::int64_t first = 0;
    bool operator==(const StrokeFingerprint&) const = default;
};

// The workspace shade behind the scan.
enum class CanvasShade { standard, midGray, lightGray, white };
std::string rawValue(CanvasShade shade);  // "standard", "midGray", "lightGray", "white"
std::optional<CanvasShade> canvasShadeFromRaw(const std::string& raw);

// The steps of the guided tour.
enum class TourStep { welcome, filmstrip, detect, sensitivity, brush, apply, export_, hotFolder, tone, contribute };
constexpr int tourStepCount = 10;

// The legal documents.
enum class LegalDoc { terms, privacy };
std::string legalDocID(LegalDoc doc);     // "legal-terms", "legal-privacy"
std::string legalDocTitle(LegalDoc doc);  // "Terms of Use", "Privacy Notice"

// A model on offer from the model-update share.
struct ModelOffer {
    std::string version;
    std::string file;
    std::string sha256;
    std::int64_t size = 0;
    bool operator==(const ModelOffer&) const = default;
};

// What the model-update sheet shows.
struct UpdatePhase {
    enum class Kind { available, downloading, upToDate, installed, failed, checking, installing, noModelYet };
    Kind kind = Kind::checking;
    ModelOffer offer;      // available
    double fraction = 0;   // downloading
    std::string text;      // upToDate, installed, failed
    bool operator==(const UpdatePhase&) const = default;
};

// A running model download, cancelled with the update.
class ProgressDownloader;

// The settings Sync Settings copies, over an integer raw value.
struct SyncOptions {
    static constexpr std::int64_t sensitivity = 1, levels = 2, curves = 4, color = 8, crop = 16, rotation = 32,
                                  detector = 64;
    std::int64_t rawValue = 0;
    bool contains(std::int64_t member) const { return (rawValue & member) == member; }
    bool operator==(const SyncOptions&) const = default;
};

// The colour cube of the GPU tone preview: size³ entries of (r, g, b, 1),
// red fastest. Never written once published, so every copy shares it.
struct ToneCube {
    std::shared_ptr<const std::vector<float>> data;
    int size = 48;
    gfx::ColorSpaceRef space;
    int tick = 0;
};

// The four 256-bin histograms of the adjusted current image.
struct Histogram {
    std::vector<int> r, g, b, luma;
    bool operator==(const Histogram&) const = default;
};

struct ClipCounts {
    double shadow = 0;
    double highlight = 0;
    bool operator==(const ClipCounts&) const = default;
};

// A source image and the reduced copy made from it.
struct ImagePair {
    gfx::ImageRef source;
    gfx::ImageRef image;
};

// The overlay summary the inspector shows.
struct DetectionSummary {
    std::string line;
    std::string detail;
    bool operator==(const DetectionSummary&) const = default;
};

// The mark overlay of the visible part of a large image.
struct DetailOverlay {
    gfx::ImageRef image;
    gfx::Rect rect;
    std::optional<std::vector<gfx::Rect>> changed;
};

// One smart-heal stroke in progress.
struct SmartSession {
    std::string docID;
    int x0 = 0, y0 = 0, cw = 0, ch = 0;
    std::vector<float> prob;
    std::vector<bool> inStroke;
    float cut = 0;
    std::optional<int> undoDepth;
};

// The changed rectangle of a document's repaired image, for one value of
// the repaired-image counter.
struct BaseDirtyRecord {
    gfx::Rect rect;
    std::int64_t tick = 0;
    std::string doc;
    bool cleaned = false;
};

// A Dedu Rariv loop waiting for the running sweep.
struct QueuedLoop {
    std::string doc;
    Stamps stamps;
};

// One Dedu Rariv sweep recorded for training.
using CorrectionSweep = CorrectionStore::Sweep;

// A view of one image for the canvas to take: its zoom (1 = 100 %) and the
// picture's point, in its pixels, to put in the middle of the view.
struct ViewPlace {
    std::string docID;
    double magnification = 1;
    Point center;

    bool operator==(const ViewPlace&) const = default;
};

// What a restored session's image will add to the status line after its
// repair.
struct RestoreNotice {
    std::string id;
    std::string text;
};

}  // namespace derodedo
