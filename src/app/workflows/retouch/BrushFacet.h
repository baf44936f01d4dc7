#pragma once
// The retouch tools on the current image: strokes and their dispatch by
// tool, the hand-mark flags after undo and redo, the Dedu Rariv sweep of a
// circled patch and its result, the smart heal with its movable cutoff, the
// undo and redo of every retouch step with the heal it started, the repair
// rebuilt from its touch-up ledger, the re-heal a restore asked for, and
// automatic detection on selection.

#include "app/state/DocumentsFacet.h"
#include "app/state/Facet.h"
#include "app/state/StateTypes.h"
#include "heal/LintRoller.h"
#include "platform/Tasks.h"
#include "repair/live/LiveHeal.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace derodedo {

class BrushFacet : public Facet<BrushFacet> {
public:
    // ---- Stroke intake.
    // One drag event of a brush tool: its points in image pixels and the
    // brush radius (brushRadiusInUse when none is given).
    void stroke(const std::vector<Point>& points, std::optional<double> radius = std::nullopt);
    void strokeEnded();
    // A Dedu Rariv loop a Space pan left pending is swept (or queued).
    void resolvePendingLoopAfterSpace();
    bool canUndo() const;
    bool canRedo() const;
    bool lintScoringHere() const;
    bool lintWaitingHere() const;
    // The disc of radius round(radius) (halves away from zero) at each
    // point; both masks are made when absent. Public for the threshold view
    // and the tests.
    void paintMask(ImageDoc& doc, const std::vector<Point>& points, double radius, std::uint8_t value);

    // ---- Edit flags after undo, redo and a cutoff step.
    void refreshEditState(const DocRef& doc);

    // ---- The Dedu Rariv sweep.
    struct LintTile {
        int x = 0, y = 0, w = 0, h = 0;
        bool operator==(const LintTile&) const = default;
    };
    void lintResolve(const Stamps& stamps, bool askModel);
    void drainQueuedLoop();
    // Boxes up to 1536 × 1536 are one tile; larger ones 1536-pixel tiles
    // stepping 1488, kept only where the region has a pixel.
    static std::vector<LintTile> lintTiles(int cw, int ch, std::span<const std::uint8_t> region);
    // One tile of a tiled sweep, always wide; (tile index, find).
    static std::pair<std::size_t, std::optional<LintRoller::Found>> lintTileSearch(
        std::size_t index, const LintTile& tile, std::span<const std::uint8_t> rgba, int srcW, int baseX, int baseY,
        int cw, std::span<const std::uint8_t> sealed, const std::vector<float>* modelVote,
        const LintRoller::ShouldContinue& shouldContinue, LintRoller::Sweep* sweep);
    // The loop's region over its box: the stamp discs, the closed outline
    // and everything they enclose.
    static std::vector<std::uint8_t> lintRegion(const Stamps& stamps, int x0, int y0, int cw, int ch);
    // The single-sweep limit: the defaults key DERODEDO_LINTSINGLEMAX, else
    // the environment, else 4000.
    std::int64_t lintSingleMax() const;

    // ---- The Dedu Rariv result.
    // `singleTarget` and `regionArea` belong to the sweep being applied.
    void applyLint(const std::optional<LintRoller::Found>& find, const std::optional<LiveHeal::LoopClip>& clip,
                   bool hitSizeCeiling = false, std::optional<bool> singleTarget = std::nullopt,
                   std::optional<std::int64_t> regionArea = std::nullopt);
    void cancelLint();

    // ---- Smart heal.
    void smartResolve(const Stamps& stamps);
    void adjustSmartCut(bool looser);
    // What a look found under a stroke.
    struct SmartLook {
        std::vector<int> marks;  // crop indices, ascending
        float maxProb = 0;
        std::vector<float> prob;
        std::vector<bool> inStroke;
        bool byContrast = false;
        int strokePixels = 0;
        int modelCount = 0;
    };
    // The stroke's pixels over the crop and what the map and the contrast
    // rule mark of them (any thread).
    static SmartLook smartLook(std::span<const std::uint8_t> crop, int x0, int y0, int cw, int ch,
                               std::vector<float> map, const Stamps& stamps, float cut);
    // The crop range of one axis widened to a detector tile.
    static std::pair<int, int> smartWiden(int lo, int hi, int limit);
    static float smartFirstCut(double threshold);

    // ---- Undo and redo.
    void undoStroke(bool skipLint = false);
    void redoStroke();
    void setRepairMarkAnswer(const DocRef& doc, std::int64_t k, bool dust,
                             const std::vector<std::pair<std::int64_t, float>>& probBefore);

    // ---- Stored repairs for export.
    // One line on why the saved repair of an image could not be used.
    std::string repairReadFailure(const DocRef& doc) const;
    // The repaired picture for export: a second decode after memory was
    // freed, or the rebuild of a ledger-only repair; `done` gets null when
    // none could be made (main thread).
    void ensureCleanedForExport(const DocRef& doc, std::function<void(gfx::ImageRef)> done);

    // ---- Restore and automatic detection.
    void rebuildFromLedger(const DocRef& doc);
    void rehealOnRestore(const DocRef& doc);
    void scheduleAutoDetect(const DocRef& doc);

    // ---- Undo-stack bookkeeping shared by the recorders.
    static constexpr std::size_t undoLimit = 50;
    // Pushes, drops the oldest above the limit, empties the redo stack.
    static void pushTrimmed(ImageDoc& doc, ImageDoc::UndoEntry entry);
    // (count, first) of a stroke's change list; first is -1 for none.
    static StrokeFingerprint fingerprint(const ImageDoc::MaskBytes& full);

private:
    void commitStroke(const DocRef& doc);
    void checkMaskVisible(const ImageDoc& doc, const ImageDoc::MaskBytes& full);
    void autoDetectTick(std::string id, TaskHandle::Ticket ticket, int tries);
    struct Sweep;
    void startSweep(const DocRef& doc, const std::shared_ptr<Sweep>& sweep);
    void runSearch(const std::shared_ptr<Sweep>& sweep);
    void lintFinished(const std::shared_ptr<Sweep>& sweep, std::optional<LintRoller::Found> find);
};

}  // namespace derodedo
