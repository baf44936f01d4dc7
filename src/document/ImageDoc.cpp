// The document's fields, identity and naming, the undo-stack rewrite and
// touch-ups, and the small queries the interface and workflows ask: repair
// and detection freshness, export stamps, crop geometry and tone.

#include "document/ImageDoc.h"

#include "imaging/ModelResolution.h"
#include "document/DevStem.h"
#include "platform/AtomicFile.h"
#include "platform/UserDefaults.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <ctime>
#include <optional>
#include <thread>

namespace derodedo {

namespace {

double initialThreshold() {
    // A NaN threshold would make the comparison in repairIsStale false whatever the repair's own
    // value, so a stored setting that isn't finite gives way to 0.5.
    if (auto v = UserDefaults::standard().storedReal("defaultSensitivity"); v && std::isfinite(*v)) return *v;
    return 0.5;
}

}  // namespace

std::shared_ptr<ImageDoc> ImageDoc::make(const std::filesystem::path& url) { return std::make_shared<ImageDoc>(url); }

ImageDoc::ImageDoc(const std::filesystem::path& url)
    : id(atomicfile::newUUID()), url(url), threshold(initialThreshold()) {}

ImageDoc::~ImageDoc() = default;

void ImageDoc::setCleanedURL(std::optional<std::filesystem::path> url) {
    cleanedURL_ = std::move(url);
    if (cleanedURL_)
        cleanedStamp_ = SessionStore::fingerprint(*cleanedURL_);
    else
        cleanedStamp_.reset();
}

void ImageDoc::setExportedURL(std::optional<std::filesystem::path> url) {
    exportedURL_ = std::move(url);
    exportedRepairEpoch = repairEpoch;
    if (viaOpenEvent) returnedToHost = exportedURL_.has_value();
}

// ---------------------------------------------------------------- identity

std::string ImageDoc::name() const { return url.filename().string(); }

namespace {

struct FileLook {
    std::int64_t size = -1;
    struct timespec modified {};
    bool operator==(const FileLook& o) const {
        return size == o.size && modified.tv_sec == o.modified.tv_sec && modified.tv_nsec == o.modified.tv_nsec;
    }
};

std::optional<FileLook> look(const std::filesystem::path& file) {
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0) return std::nullopt;
    return FileLook{static_cast<std::int64_t>(st.st_size), st.st_mtim};
}

// A copy under way touches its file many times a second; a half-minute old
// file is not being written.
constexpr auto kArrivingLook = std::chrono::milliseconds(500);
constexpr std::time_t kRecentSeconds = 30;

}  // namespace

bool ImageDoc::stillArriving(const std::filesystem::path& file) {
    const auto first = look(file);
    // A modification time in the future gives a negative age and so still gets the second look; a
    // file that stat can't reach counts as still.
    if (!first || std::time(nullptr) - first->modified.tv_sec > kRecentSeconds) return false;
    std::this_thread::sleep_for(kArrivingLook);
    const auto second = look(file);
    return second && !(*second == *first);
}

ImageDoc::LoadTrouble ImageDoc::troubleWith(const std::filesystem::path& file) {
    std::error_code ec;
    // Damaged is what remains once the other causes are ruled out, so the order matters. A failed
    // lookup sets ec, which keeps an unreachable path apart from an absent one.
    if (!std::filesystem::exists(file, ec)) return ec ? LoadTrouble::unknown : LoadTrouble::missing;
    if (::access(file.c_str(), R_OK) != 0) return errno == EACCES ? LoadTrouble::denied : LoadTrouble::unknown;
    if (stillArriving(file)) return LoadTrouble::arriving;
    return LoadTrouble::damaged;
}

std::string ImageDoc::troubleText(LoadTrouble trouble) {
    switch (trouble) {
    case LoadTrouble::missing: return "The file is missing, or on a drive that isn't mounted.";
    case LoadTrouble::denied: return "You don't have permission to read the file.";
    case LoadTrouble::damaged: return "The file is damaged: its picture can't be read.";
    case LoadTrouble::arriving: return "The file is still being written: it opens once it holds still.";
    case LoadTrouble::unknown: break;
    }
    return "The file may be missing, unreadable, or on a drive that isn't mounted.";
}

const std::string& ImageDoc::devStem() {
    if (!devStem_) devStem_ = DevStem::forURL(url);
    return *devStem_;
}

void ImageDoc::setDevStem(std::string stem) { devStem_ = std::move(stem); }

// The turns add up and wrap: 270 and 180 make 450, shown as 90. The remainder keeps its sign, so a
// negative sum would stay negative.
int ImageDoc::displayRotation() const { return (rotation.get() + exifRotation.get()) % 360; }

// Clockwise degrees that turn the stored picture upright under the EXIF standard; codes other than
// these three give 0.
int ImageDoc::rotationForEXIF(int orientation) {
    switch (orientation) {
    case 3: return 180;
    case 6: return 90;
    case 8: return 270;
    default: return 0;
    }
}

std::optional<bool> ImageDoc::fineChoice() const {
    if (fineOverride.get() == 1) return true;
    if (fineOverride.get() == 2) return false;
    return std::nullopt;
}

// Without visibleReach the whole claim is returned. With it, claimed pixels outside are dropped
// and the margin joins unfiltered: claims {5, 9}, reach {5} and margin {6} give {5, 6}.
ImageDoc::PixelSet ImageDoc::drawnReach() const {
    PixelSet claimed = bridgedPixels;
    claimed.insert(absorbedPixels.begin(), absorbedPixels.end());
    if (!visibleReach) return claimed;
    PixelSet result = visibleMargin;
    for (std::int64_t p : claimed)
        if (visibleReach->contains(p)) result.insert(p);
    return result;
}

// ---------------------------------------------------------------- undo and touch-ups

void ImageDoc::detachRepairMarkUndo() {
    auto detach = [](std::vector<UndoEntry>& stack) {
        for (UndoEntry& entry : stack) {
            if (auto* mark = std::get_if<Undo::RepairMark>(&entry)) {
                // The step becomes a stroke of value 1 at the same place in its stack, without its
                // key and map values. It is built as a separate object because assigning to the
                // entry destroys the mark it draws from.
                Undo::Stroke stroke{1, std::move(mark->full), std::move(mark->display), std::move(mark->heal)};
                entry = std::move(stroke);
            }
        }
    };
    detach(undoStack);
    detach(redoStack);
}

RepairPixelPatch ImageDoc::touchUpPatch() const {
    RepairPixelPatch patch;
    patch.p8.reserve(liveTouch8.size());
    for (const auto& [index, rgb] : liveTouch8) patch.p8.push_back({index, rgb[0], rgb[1], rgb[2]});
    patch.p16.reserve(liveTouch16.size());
    for (const auto& [index, rgb] : liveTouch16) patch.p16.push_back({index, rgb[0], rgb[1], rgb[2]});
    return patch;
}

// The undo stacks hold their own patches and are left alone, as are hasRepair and repairEpoch.
void ImageDoc::clearTouchUps() {
    liveTouch8.clear();
    liveTouch16.clear();
    ledgerDisplaced.clear();
    leveledPx.clear();
    bridgedPixels.clear();
    absorbedPixels.clear();
}

// ---------------------------------------------------------------- freshness

bool ImageDoc::repairIsStale() const {
    if (!hasRepair.get()) return false;
    // A repair made from the ledger alone, with no detection or hand marks present, doesn't depend
    // on the masks, so a moved maskVersion is ignored.
    if (!hasDetection.get() && !hasEdits && repairFromLedgerOnly) return false;
    if (!repairVersion || *repairVersion != maskVersion) return true;
    if (!hasDetection.get()) return false;
    if (!repairThreshold) return true;
    // A repair made at 0.50 stays fresh at 0.503 but is stale at 0.52, since 0.02 exceeds the
    // 0.005 tolerance.
    return std::fabs(*repairThreshold - threshold) > thresholdEpsilon;
}

bool ImageDoc::detectionIsStale() const {
    if (!hasDetection.get() || !detectModel) return false;
    const std::string inUse = ModelResolution::resolvedModel();
    if (inUse == "none") return false;
    return *detectModel != inUse;
}

// ---------------------------------------------------------------- export stamps

void ImageDoc::noteExport(const std::filesystem::path& url, std::int64_t ofEpoch) {
    setExportedURL(url);
    // Must follow setExportedURL, which stamps the current epoch. A file written from epoch 4
    // while the repair has moved on to 5 then fails exportIsCurrent.
    exportedRepairEpoch = ofEpoch;
}

bool ImageDoc::exportIsCurrent() const {
    return exportedURL_.has_value() && exportedRepairEpoch.has_value() && *exportedRepairEpoch == repairEpoch;
}

void ImageDoc::restampExport() {
    if (exportedURL_) exportedRepairEpoch = repairEpoch;
}

bool ImageDoc::hasUnexportedRepair() const {
    return hasRepair.get() && !cleanedURL_ && !repairOnDisk && !exportIsCurrent();
}

// ---------------------------------------------------------------- crop and straighten

PictureGeometry::Size ImageDoc::straightenedSize() const {
    return PictureGeometry::straightenedSize(width, height, straighten.get());
}

std::vector<PictureGeometry::Point> ImageDoc::straightenedPhotoQuad() const {
    return PictureGeometry::straightenedPhotoQuad(width, height, straighten.get());
}

gfx::Rect ImageDoc::cropFittedToPhoto(const gfx::Rect& rect) const {
    // At zero the rectangle comes back untouched, without being clamped to the picture.
    if (straighten.get() == 0) return rect;
    return PictureGeometry::fit(rect, straightenedPhotoQuad(), std::nullopt);
}

std::optional<gfx::Rect> ImageDoc::cropPixels() const {
    return cropPixels(cropRect.get(), straighten.get(), width, height);
}

// The crop is in fractions of the straightened canvas. On a 1000 by 800 canvas, x 0.1, y 0.25,
// width 0.95 and height 0.5 give the origin 100, 200 and a size of 900 by 400: the width is cut
// from 950 at the right edge.
std::optional<gfx::Rect> ImageDoc::cropPixels(const std::optional<gfx::Rect>& crop, double straighten,
                                              std::int64_t width, std::int64_t height) {
    if (!crop || width <= 0 || height <= 0) return std::nullopt;
    const auto canvas = PictureGeometry::straightenedSize(width, height, straighten);
    const double W = canvas.width, H = canvas.height;
    double x = std::round(crop->x * W), y = std::round(crop->y * H);
    // The negated test also catches NaN, which x < 0 would let through.
    if (!(x >= 0)) x = 0;
    if (!(y >= 0)) y = 0;
    const double w = std::min(W - x, std::round(crop->width * W));
    const double h = std::min(H - y, std::round(crop->height * H));
    // An origin beyond the far edge leaves a negative size, which fails here along with crops
    // under 8 pixels a side.
    if (!(w >= 8) || !(h >= 8)) return std::nullopt;
    // A crop of the whole picture counts as none, but only unstraightened: a tilted canvas still
    // needs its rectangle.
    if (straighten == 0 && w >= static_cast<double>(width) && h >= static_cast<double>(height)) return std::nullopt;
    return gfx::Rect{x, y, w, h};
}

// ---------------------------------------------------------------- tone

bool ImageDoc::levelsOwnsChannel(int channel) const {
    if (channel < 0 || static_cast<std::size_t>(channel) >= adjust.curves.size()) return true;
    // A curve of three or more points takes the channel from the levels; up to two points leave it
    // with them.
    return adjust.curves[static_cast<std::size_t>(channel)].size() < 3;
}

bool ImageDoc::levelsResettable() const {
    if (adjust.levelsActive()) return true;
    for (std::size_t i = 1; i <= 3 && i < adjust.curves.size(); ++i) {
        // An empty curve has nothing to reset, and one of three or more points isn't the levels'
        // to reset.
        const std::size_t n = adjust.curves[i].size();
        if (n == 1 || n == 2) return true;
    }
    return false;
}

bool ImageDoc::sourceIsGray() {
    // Asked afresh while the scan is loaded, and kept so the answer outlasts the pixels; with
    // neither scan nor kept answer the result is false.
    if (scan) sourceIsGrayCache = scan->sourceIsGray();
    return sourceIsGrayCache.value_or(false);
}

}  // namespace derodedo
