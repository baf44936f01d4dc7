#pragma once
// The per-image document of a session: everything the application knows
// about one open scan — identity, the view state the filmstrip, grid,
// inspector and canvas draw, the decoded pixels while loaded, the detection
// probability map, the hand-mark and examined-area masks, the undo history,
// the repair in its three forms, the touch-ups, export stamps and tone.
//
// A main-thread object: its fields are read and written, and its operations
// called, on the main thread. The one exception is the probability map, which
// worker threads may read and replace under its own lock. Documents are
// shared: make them with ImageDoc::make (the background parts of thumbnails
// and repaired-picture loads keep the document alive while they run).

#include "imaging/EditsPayload.h"
#include "imaging/PictureGeometry.h"
#include "imaging/ScanImage.h"
#include "platform/Published.h"
#include "platform/graphics/BitmapContext.h"
#include "platform/graphics/Image.h"
#include "storage/SessionStore.h"
#include "storage/VetoedMark.h"
#include "tone/AdjustmentState.h"

#include <array>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <variant>
#include <vector>

namespace derodedo {

class ImageDoc final : public ObservableObject, public std::enable_shared_from_this<ImageDoc> {
public:
    using PixelSet = std::unordered_set<std::int64_t>;
    using ProbMap = std::shared_ptr<const std::vector<float>>;
    using Fingerprint = SessionStore::Fingerprint;
    using MaskBytes = std::vector<std::pair<std::int64_t, std::uint8_t>>;  // (pixel index, mask byte)

    // ---- Undo steps.
    struct Heal {
        RepairPixelPatch before;
        RepairPixelPatch after;
        bool operator==(const Heal&) const = default;
    };
    struct Undo {
        // A brush stroke: each touched mask byte with its value before the
        // stroke, at full and display resolution; the value painted; the heal
        // it started.
        struct Stroke {
            std::uint8_t value = 0;
            MaskBytes full;
            MaskBytes display;
            std::optional<Heal> heal;
            bool operator==(const Stroke&) const = default;
        };
        // The hand-mark masks before they were cleared.
        struct Clear {
            std::optional<std::vector<std::uint8_t>> userMask;
            std::optional<std::vector<std::uint8_t>> displayUser;
            bool operator==(const Clear&) const = default;
        };
        struct Reroll {
            RepairPixelPatch before;
            RepairPixelPatch after;
            std::vector<std::int64_t> leveled;
            bool operator==(const Reroll&) const = default;
        };
        struct Tone {
            AdjustmentState before;
            bool operator==(const Tone&) const = default;
        };
        struct Rotation {
            int before = 0;
            bool operator==(const Rotation&) const = default;
        };
        // A Repair This Mark step: the mark's key and the map values before it.
        struct RepairMark {
            std::int64_t k = 0;
            std::vector<std::pair<std::int64_t, float>> prob;
            MaskBytes full;
            MaskBytes display;
            std::optional<Heal> heal;
            bool operator==(const RepairMark&) const = default;
        };
    };
    using UndoEntry = std::variant<Undo::Stroke, Undo::Clear, Undo::Reroll, Undo::Tone, Undo::Rotation,
                                   Undo::RepairMark>;

    // The stroke being painted.
    struct OpenStroke {
        std::uint8_t value = 0;
        MaskBytes full;
        MaskBytes display;
    };

    // Touch-up values that a later fill displaced, with the fill's shape.
    struct LedgerDisplaced {
        std::vector<std::int64_t> shape;
        std::vector<RepairPixelPatch::Entry8> d8;
        std::vector<RepairPixelPatch::Entry16> d16;
        bool operator==(const LedgerDisplaced&) const = default;
    };

    using RGB8 = std::array<std::uint8_t, 3>;
    using RGB16 = std::array<std::uint16_t, 3>;

    // Two thresholds closer than this count as equal.
    static constexpr double thresholdEpsilon = 0.005;
    // One examined-area byte covers a square of this many pixels per side.
    static constexpr std::int64_t examinedScale = 8;

    static std::shared_ptr<ImageDoc> make(const std::filesystem::path& url);
    // Prefer make(): the asynchronous operations need a shared owner.
    explicit ImageDoc(const std::filesystem::path& url);
    ~ImageDoc() override;

    // ================================================================ fields

    const std::string id;  // a random UUID
    const std::filesystem::path url;
    bool viaOpenEvent = false;

    Published<gfx::ImageRef> thumbnail{*this};
    Published<std::optional<double>> headerAspect{*this};
    Published<int> rotation{*this, 0};
    Published<int> exifRotation{*this, 0};

    std::optional<ScanImage> scan;
    std::optional<Fingerprint> loadedFingerprint;
    std::optional<std::string> pixelMatch;
    std::optional<std::string> pixelHash;
    bool staleRecord = false;
    std::int64_t width = 0;
    std::int64_t height = 0;

    Published<int> sourceKind{*this, 0};
    Published<int> fineOverride{*this, 0};

    std::optional<PixelSet> visibleReach;
    PixelSet visibleMargin;
    std::optional<bool> autoIsDigital;

    Published<std::vector<VetoedMark>> vetoed{*this};
    bool verdictsUnsent = false;

    Published<bool> hasDetection{*this, false};
    double threshold = 0.5;
    std::optional<std::vector<std::uint8_t>> userMask;
    // Hand marks exist (brush, erase, answers, spot marks); tone is kept in
    // `adjust` and sets nothing here.
    bool hasEdits = false;
    bool isSample = false;
    std::optional<std::vector<std::uint8_t>> examined;
    bool lastCommitSaved = false;
    bool isCensus = false;
    std::vector<std::int64_t> reopenedForDetect;
    bool redClash = false;
    std::int64_t maskVersion = 0;
    std::optional<std::int64_t> repairVersion;
    std::optional<double> repairThreshold;
    bool editsCommitted = true;
    std::vector<UndoEntry> undoStack;  // oldest first
    std::vector<UndoEntry> redoStack;  // oldest first
    std::optional<OpenStroke> openStroke;
    std::optional<std::string> repairLostReason;
    std::optional<std::filesystem::path> lostRepairURL;
    PixelSet bridgedPixels;
    PixelSet absorbedPixels;
    std::map<std::int64_t, std::int64_t> rerollAttempts;
    std::map<std::int64_t, std::int64_t> healAttempts;
    AdjustmentState adjust;
    std::unordered_map<std::int64_t, RGB8> liveTouch8;
    std::unordered_map<std::int64_t, RGB16> liveTouch16;
    std::vector<LedgerDisplaced> ledgerDisplaced;
    PixelSet leveledPx;
    PixelSet quietPx;
    std::vector<std::int64_t> orphanPx;
    std::int64_t ledgerW = 0;
    std::int64_t ledgerH = 0;
    bool repairFromLedgerOnly = true;
    bool pendingLedgerRebuild = false;
    bool reconstructing = false;
    bool pendingReheal = false;
    std::optional<std::vector<float>> displayProb;
    std::optional<std::vector<std::uint8_t>> displayUser;
    std::int64_t displayScale = 1;
    std::int64_t displayW = 0;
    std::int64_t displayH = 0;
    gfx::ImageRef cleanedImage;
    bool repairOnDisk = false;
    Published<bool> hasRepair{*this, false};
    Published<bool> returnedToHost{*this, false};
    // Work the store could not take (a full disk): what (its name in the
    // user's words) to why. It stays in memory and is written again with the
    // next change and at quit; the filmstrip shows it.
    Published<std::map<std::string, std::string>> unsaved{*this};
    std::optional<std::int64_t> exportedRepairEpoch;
    std::optional<bool> repairUsedDetection;
    bool repairLacksDetection = false;
    PixelSet clonePinned;
    Published<std::optional<gfx::Rect>> cropRect{*this};
    Published<double> straighten{*this, 0.0};
    Published<bool> cropFromStraighten{*this, false};
    Published<bool> cropTouched{*this, false};
    bool rawCropPlaced = false;
    Published<std::optional<bool>> rawPositive{*this};
    bool grayColorPending = false;
    std::optional<bool> sourceIsGrayCache;
    std::int64_t repairEpoch = 0;
    std::optional<std::int64_t> liveFreshThrough;
    std::optional<std::string> detectModel;
    double detectSeconds = 0;
    double repairSeconds = 0;
    bool cleanedEncodingChecked = false;
    Published<bool> loadFailed{*this, false};
    // Why the file could not be read, set before `loadFailed` turns true.
    enum class LoadTrouble { unknown, missing, denied, damaged, arriving };
    LoadTrouble loadTrouble = LoadTrouble::unknown;
    // Looks at the file after a failed decode (any thread; it may wait a
    // moment): gone, closed to this user, still being written (a copy under
    // way: its size or time changes), or there, whole and readable, so its
    // content is at fault.
    static LoadTrouble troubleWith(const std::filesystem::path& file);
    // Whether the file's size or modification time changes within a short
    // look (half a second); a file not written in the last half minute is
    // taken as still without a look.
    static bool stillArriving(const std::filesystem::path& file);
    // One sentence for the user: what is wrong with the file.
    static std::string troubleText(LoadTrouble trouble);
    std::int64_t thumbDecodes = 0;
    bool thumbInFlight = false;
    std::int64_t rawThumbEpoch = 0;

    // A file holding the whole repaired picture. Every assignment (the same
    // value included) stamps it: cleanedStamp becomes the file's size and
    // modification date, or none without a URL.
    const std::optional<std::filesystem::path>& cleanedURL() const { return cleanedURL_; }
    void setCleanedURL(std::optional<std::filesystem::path> url);
    const std::optional<Fingerprint>& cleanedStamp() const { return cleanedStamp_; }

    // The last export. Every assignment stamps it with the current
    // repairEpoch and, for documents opened by a host, says whether the
    // picture went back to the host.
    const std::optional<std::filesystem::path>& exportedURL() const { return exportedURL_; }
    void setExportedURL(std::optional<std::filesystem::path> url);

    // ================================================================ identity

    std::string name() const;
    // The corpus stem, computed on first read and kept; a write replaces it.
    const std::string& devStem();
    void setDevStem(std::string stem);
    int displayRotation() const;
    static int rotationForEXIF(int orientation);
    std::optional<bool> fineChoice() const;

    // ================================================================ probability map

    // Reading may reload an evicted map from the store; any thread.
    ProbMap probMap();
    void setProbMap(ProbMap map);
    void setProbMap(std::vector<float> map) { setProbMap(std::make_shared<const std::vector<float>>(std::move(map))); }
    // The generation of the held map when it is this very array.
    std::optional<std::int64_t> probGeneration(const ProbMap& holding);
    void markProbSaved(std::optional<std::int64_t> generation);
    bool hasProbMap();
    bool probInMemory();
    // Bytes released (4 per value); 0 when nothing could be dropped.
    std::int64_t evictProbIfSaved();
    // The map out of memory when it is safe in the store, and its display
    // grid with it (made again from the map read back); the bytes of both
    // released. Main thread.
    std::int64_t evictMapsIfSaved();
    std::int64_t examinedW() const { return (width + examinedScale - 1) / examinedScale; }
    std::int64_t examinedH() const { return (height + examinedScale - 1) / examinedScale; }
    PixelSet drawnReach() const;

    // ================================================================ undo and touch-ups

    void detachRepairMarkUndo();
    RepairPixelPatch touchUpPatch() const;
    void clearTouchUps();

    // ================================================================ pixels and repaired picture

    // Throws what the loader throws, leaving the document as it was.
    const ScanImage& ensureScan();
    gfx::ImageRef ensureCleaned();
    // The same with the decode or composition on a worker; `completion` runs
    // on the main thread with the picture (null for none).
    void ensureCleanedAsync(std::function<void(gfx::ImageRef)> completion);
    void evictPixels();
    std::int64_t pixelBytes() const;
    std::int64_t thumbnailBytes() const;
    void markRepairChanged();
    bool holdsRepair() const { return hasRepair.get() || pendingLedgerRebuild; }
    static gfx::ImageRef decodeCleaned(const std::filesystem::path& url);
    static gfx::ImageRef materialize(const gfx::Image& image);

    // ================================================================ freshness, export, crop, tone

    bool repairIsStale() const;
    bool detectionIsStale() const;
    void noteExport(const std::filesystem::path& url, std::int64_t ofEpoch);
    bool exportIsCurrent() const;
    void restampExport();
    bool hasUnexportedRepair() const;

    PictureGeometry::Size straightenedSize() const;
    std::vector<PictureGeometry::Point> straightenedPhotoQuad() const;
    gfx::Rect cropFittedToPhoto(const gfx::Rect& rect) const;
    std::optional<gfx::Rect> cropPixels() const;
    static std::optional<gfx::Rect> cropPixels(const std::optional<gfx::Rect>& crop, double straighten,
                                               std::int64_t width, std::int64_t height);

    bool levelsOwnsChannel(int channel) const;
    bool levelsResettable() const;
    bool hasChannelCurve() const { return adjust.hasChannelCurve(); }
    bool sourceIsGray();
    bool isNeutral() { return sourceIsGray() && !adjust.addsColor(); }

    // ================================================================ thumbnails

    void makeThumbnail(int maxDim = 320);
    // The file could not be read (by its thumbnail or a batch run): marked
    // failed for that trouble; one still arriving is asked for again a
    // little later, until the file holds still.
    void thumbnailFailed(LoadTrouble trouble, int maxDim = 320);
    void dropRawThumbnail();
    void refreshRawThumbnail(const ScanImage& scan, int maxDim = 320);

private:
    bool acceptsAsRepair(const gfx::Image& image);
    // The stored patch could not be read or laid: the image stops claiming
    // it, so no one asks for it again, and says why once.
    // `damaged`: the file itself is unreadable, and is set aside.
    void dropUnreadableStoredRepair(bool damaged);
    void applyOrientation(int orientation);
    RepairPixelPatch ledgerPatch() const { return touchUpPatch(); }
    // Whether the repaired picture can be made again from a saved form that
    // is still there as it was saved.
    bool cleanedIsRecoverable() const;

    std::optional<std::string> devStem_;
    std::optional<std::filesystem::path> cleanedURL_;
    std::optional<Fingerprint> cleanedStamp_;
    std::optional<std::filesystem::path> exportedURL_;

    // The probability map and its residency, under probLock_.
    std::mutex probLock_;
    std::condition_variable probReloaded_;
    ProbMap probMap_;
    std::int64_t probGen_ = 0;
    std::int64_t probSavedGen_ = -1;
    bool probEvicted_ = false;
    bool probReloading_ = false;
    // The scan file's size and date when its map was evicted: a map read
    // back must belong to the same file.
    std::optional<Fingerprint> probEvictedFingerprint_;
    std::int64_t probEvictedWidth_ = 0;
    std::int64_t probEvictedHeight_ = 0;
};

}  // namespace derodedo
