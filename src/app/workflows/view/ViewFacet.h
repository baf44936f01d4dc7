#pragma once
// The view commands over the open roll: taking images off the list, zoom
// requests and quarter turns, the examined-film record and its coverage
// shade, the threshold view and the commit of its spots, the scan for
// changed pixels no mark explains, the navigator's picture, and the census
// export of ground-truth frames.

#include "app/state/DocumentsFacet.h"
#include "app/state/Facet.h"
#include "app/state/StateTypes.h"
#include "app/state/Tool.h"
#include "platform/Tasks.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace derodedo {

class ViewFacet : public Facet<ViewFacet> {
public:
    // ---- Removing images from the list.
    void removeFromList(const std::set<std::string>& ids);
    void removeSelectionFromList();
    // Takes the images off the list at once, asking nothing, and selects the
    // neighbour of a current image that went.
    void dropFromList(const std::set<std::string>& ids);

    // ---- Zoom requests and quarter turns (display only).
    void fit();
    void actualSize();
    void zoomIn();
    void zoomOut();
    bool canRotate() const;
    void rotateRight();
    void rotateLeft();
    void rotate(int by);
    void rotateBatch(int by, bool allImages = false);
    void rotateDoc(const DocRef& doc, int by);
    static int turned(int rotation, int by);

    // ---- The examined film and its coverage shade.
    struct Stamp {
        Point center;
        double radius = 0;
    };
    // Added to every brush stamp's radius: the film just around a stamp has
    // been looked at too.
    static constexpr double examinedMargin = 16;
    void noteExamined(const std::vector<Stamp>& stamps);
    void markViewExamined(Point center, double radius);
    void markWholeFrameExamined();
    void refreshCoverage();
    void attestExaminationIfSparse(const DocRef& doc);
    // Sets to 255 the cells of the grid whose centres lie within `radius` of
    // `center`; false when the disc's column or row range is empty.
    static bool markDisc(std::vector<std::uint8_t>& grid, std::int64_t gridW, std::int64_t gridH, Point center,
                         double radius);
    // The coverage picture's premultiplied RGBA bytes, one pixel per cell.
    static std::vector<std::uint8_t> coverageBytes(std::span<const std::uint8_t> grid);

    // ---- The threshold view.
    void scheduleSpots();
    void refreshSpots();
    void markSpotsShown();
    void commitVadeMarks(const std::vector<std::vector<int>>& spots, const std::string& docID, float sigma);

    // ---- Changed pixels that no mark explains.
    void scheduleOrphanScan(const DocRef& doc);
    static std::optional<std::vector<std::uint8_t>> rgbaBytes(const gfx::Image& picture);
    // What one scan of a repaired picture against its scan finds.
    struct OrphanInput {
        int width = 0, height = 0;
        std::span<const std::uint8_t> scan;      // RGBA
        std::span<const std::uint8_t> repaired;  // RGBA
        std::span<const std::uint8_t> userMask;  // empty: none
        std::span<const float> prob;             // empty: none
        float threshold = 0.5f;
        const ImageDoc::PixelSet* leveled = nullptr;
        const ImageDoc::PixelSet* bridgedOrAbsorbed = nullptr;  // A
        const ImageDoc::PixelSet* liveTouched = nullptr;        // T
        const ImageDoc::PixelSet* settled = nullptr;            // S
        int visible = 3;                                        // V
        int hug = 3;                                            // R
    };
    struct OrphanReach {
        ImageDoc::PixelSet reach, margin;
    };
    static std::optional<OrphanReach> orphanReach(const OrphanInput& in, const std::function<bool()>& cancelled);
    // The unclaimed pixels, component after component; none when cancelled.
    static std::optional<std::vector<std::int64_t>> orphanClusters(const OrphanInput& in,
                                                                   const std::function<bool()>& cancelled);

    // ---- The navigator.
    std::string navigatorKey() const;
    void scheduleNavigatorRefresh();
    static gfx::ImageRef downscale(const gfx::ImageRef& picture, int maxDim);
    static gfx::ColorSpaceRef pixelSpace(const gfx::Image& picture);
    bool showHotFolder() const;

    // ---- Census frames.
    // Developer mode only: the current image becomes a census frame for good.
    void markCurrentAsCensus();
    void exportCensus(const DocRef& doc);
    void exportCensusNow(const DocRef& doc);
    // The export itself, on any thread.
    static void writeCensus(const std::vector<std::uint8_t>& mask, const std::filesystem::path& source,
                            const std::filesystem::path& folder, const std::string& stem, std::int64_t width,
                            std::int64_t height);

    // ---- Reload from disk and the check when the application comes back.
    void reloadFromDisk();
    // Arms the check; the interface calls applicationDidBecomeActive() each
    // time the application comes back to the front. A check, never a live
    // reload: file watchers are unreliable on network mounts.
    void startFileChangeWatch();
    void applicationDidBecomeActive();
    void checkCurrentFileChanged();
    // While an image is shown its file is looked for every few seconds, so a
    // file moved away or deleted is told while it is on screen; the
    // selection starts the looks, which end when no image is shown.
    void watchShownFile();

    // ---- Resets.
    bool canRevertRepair() const;
    void revertRepair();
    void clearDetection();
    void clearEdits();
    void resetSelection();
    void resetVadeSelection();
    void resetDocs(const std::set<std::string>& ids);
    void resetVadeDocs(const std::set<std::string>& ids);
    void startVadeOver(const std::vector<DocRef>& docs);
    void resetVadeWork(const DocRef& doc);
    void freshRawViews(const std::vector<DocRef>& docs);
    static void purgeRepairPatches(ImageDoc& doc);
    // The raw view goes and the host's look is taken again on the next decode.
    void dropRawView(const std::filesystem::path& url);
    // ---- Auto-rotate from the faces in the frames.
    bool autoRotateOffered() const;
    void autoRotate();
    // The picture shown to the face finder: at most 1400 pixels, turned by
    // exact quarter turns to the way the user sees it.
    static gfx::ImageRef orientationThumbnail(const std::filesystem::path& url, int turn);
    // An image's guess as shown with its turn (off the main thread); tests
    // replace it.
    using OrientationGuesser = std::function<std::optional<std::pair<int, double>>(const std::filesystem::path& url, int turn)>;
    static OrientationGuesser& orientationGuesser();

    // ---- Raw polarity and the freshen of a raw coming back from a host.
    enum class Polarity { negative, positive };
    enum class HostRenderFreshen { none, startedOver, keptHandWork };
    bool currentShowsPositive() const;
    void setRawPolarity(Polarity p);
    static HostRenderFreshen freshenForHostRender(const std::filesystem::path& url);
    // A count with the digit grouping of the user's locale (LC_ALL, else
    // LC_NUMERIC, else LANG); "C" and POSIX group nothing.
    static std::string grouped(std::int64_t n);
    // Grouped as the C library describes it: group sizes from the right, the
    // last repeating (CHAR_MAX ends it), `separator` between groups.
    static std::string grouped(std::int64_t n, std::string_view separator, std::string_view grouping);

private:
    struct RotateRun;
    void autoRotateStep(std::shared_ptr<RotateRun> run, TaskHandle::Ticket ticket);
    void autoRotateFinish(const RotateRun& run);
    void dropStoredWork(const DocRef& doc);
    static void dropStoredRepair(const DocRef& doc);
    std::vector<DocRef> targetsOf(const std::set<std::string>& ids) const;
    std::set<std::string> selectionOrCurrent() const;
    void cancelRepairOf(const std::set<std::string>& ids);
    void followDefaultSensitivity();
    bool fileWatchArmed_ = false;
    bool shownFileLooks_ = false;
    void lookForShownFile();
    std::vector<std::uint8_t>& examinedGrid(ImageDoc& doc);
    std::optional<std::vector<std::uint8_t>> spotsSource(const ImageDoc& doc) const;
};

}  // namespace derodedo
