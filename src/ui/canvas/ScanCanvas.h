#pragma once
// The scan canvas: a scroll area whose raster viewport paints the scan from
// tiles at any zoom, turned by rotation + straighten, with the tone preview,
// the mark, detail, coverage and flash overlays, the crop frame, the
// straighten line, the neutral box, the clone mark and loupe, the live
// stroke, the lasso's marching ants, the skipped-mark rings and the brush
// ring drawn over it, and that turns pointer input into the callbacks.
//
// The owner feeds it with apply(inputs) on every change (cheap when nothing
// changed: images compare by identity, counters by value) and sets the
// callbacks once; every callback is queued and runs after the event that
// caused it, in event order.

#include "app/state/StateTypes.h"
#include "app/state/Tool.h"
#include "ui/canvas/BaseTiles.h"
#include "ui/canvas/CanvasGeometry.h"
#include "ui/canvas/CursorRules.h"

#include <QAbstractScrollArea>
#include <QColor>
#include <QCursor>
#include <QElapsedTimer>
#include <QImage>
#include <QPainterPath>
#include <QPointer>
#include <QTimer>
#include <QTransform>

#include <chrono>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QPainter;

namespace derodedo {
class AppState;
namespace Adjustments {
struct PreparedCube8;
}
}

namespace derodedo::canvas {

// What the owner passes on every update.
struct CanvasInputs {
    std::string docID;
    std::int64_t vadeResetTick = 0;
    gfx::ImageRef baseImage;
    Sz baseNative;
    std::string baseRole = "scan";
    gfx::ImageRef placeholder;
    std::optional<ToneCube> toneCube;
    std::optional<Rect> baseDirty;
    std::int64_t baseDirtyTick = 0;
    gfx::ImageRef overlayImage;
    std::optional<DetailOverlay> detailOverlay;
    bool showOverlay = true;
    double overlayOpacity = 1;
    Tool tool = Tool::hand;
    double brushRadius = 12;
    bool penPressure = false;
    bool brushSuspended = false;
    QColor overlayTint = QColor(255, 0, 0, 180);
    gfx::ImageRef coverageImage;
    gfx::ImageRef lineFlash;
    int rotation = 0;
    double topInset = 0;
    double barCover = 0;
    std::int64_t fitRequest = 0, actualSizeRequest = 0, zoomInRequest = 0, zoomOutRequest = 0, centerRequest = 0;
    Pt centerTarget;
    std::int64_t viewRequest = 0;
    ViewPlace viewTarget;
    std::int64_t lintDoneRequest = 0, repairDoneRequest = 0;
    std::optional<Pt> cloneSource;
    std::optional<Sz> cloneOffset;
    bool optionHeld = false;
    std::optional<Rect> cropRect;
    double cropRatio = 0;
    bool straightenActive = false;
    double straightenAngle = 0;
    bool pickingNeutral = false;
    std::vector<Rect> skippedRings;
    // The workspace colour (the state's shade); invalid: the canvas grey.
    QColor canvasColor;
};

// The canvas's answers; set once.
struct CanvasCallbacks {
    std::function<void(std::optional<Rect>)> onCropChange;
    std::function<void(Pt, Pt)> onStraightenChange;
    std::function<void(double)> onStraightenAngle;
    std::function<void(std::vector<Pt>, double)> onStroke;
    std::function<void()> onStrokeEnd;
    std::function<void(Rect, std::vector<Pt>)> onViewport;
    std::function<void(Pt, double)> onViewExamined;
    std::function<void(double)> onZoom;
    // Whether the picture is now fitted to the view; told on every change.
    std::function<void(bool)> onFitted;
    std::function<void(Rect)> onNeutralSample;
    std::function<void(int)> onRepairSkipped;
    std::function<void(int)> onConfirmSkipped;
};

// The inputs the main window takes from the state, and callbacks that reach it.
// heldToneTick: the tick of the cube the canvas holds already; that cube's
// bytes are not copied again (the inputs carry its tick and size alone), as
// every change of the state asks for the inputs anew.
CanvasInputs canvasInputsFrom(AppState& state, std::optional<std::int64_t> heldToneTick = std::nullopt);
CanvasCallbacks callbacksTo(const std::shared_ptr<AppState>& state);

// The rings of the current image's skipped marks still waiting for an
// answer, each with its position in the image's vetoed list: none while the
// marks are hidden or the image is straightened (the boxes are in the
// unturned picture's pixels).
struct SkipRing {
    Rect rect;
    std::size_t vetoedIndex = 0;
};
std::vector<SkipRing> openSkips(AppState& state);

// The key of the repaired picture the canvas keeps decoded: a change of
// image, of the repaired view or of the repair asks for a fresh decode.
std::string cleanedTaskKey(AppState& state);

class ScanCanvas : public QAbstractScrollArea {
    Q_OBJECT
public:
    // background: where tile, detail and tone work runs (the worker pool
    // unless a test gives its own).
    explicit ScanCanvas(QWidget* parent = nullptr, BaseTiles::Executor background = {});
    ~ScanCanvas() override;

    void setCallbacks(CanvasCallbacks callbacks);
    // Records the window as the state's canvas window and follows its
    // precise-cursor and cancel-lasso notifications.
    void attach(const std::shared_ptr<AppState>& state);
    void apply(const CanvasInputs& in);

    // Zoom operations (the update pass calls them on request counters).
    void fit();
    // Whether the picture (its crop), shown whole in height, reaches into a
    // band of this height along the top of the view.
    bool wholePictureUnder(double band) const;
    void actualSize();
    void zoomStep(bool up);
    void centerOn(Pt point);
    void setMagnification(double m, std::optional<QPointF> aboutView = {});

    // State for tests and the bench.
    const ViewTransform& transform() const { return t_; }
    BaseTiles& tiles() { return *tiles_; }
    const std::optional<Rect>& cropRect() const { return cropRect_; }
    CropDrag cropDrag() const { return cropDrag_; }
    bool fitPending() const { return pendingFit_; }
    CursorKind cursorKind() const { return cursorKind_; }
    std::string cursorKeyNow() const { return cachedCursorKey_; }
    bool brushRingShown() const { return ringShown_; }
    bool lassoShown() const { return lassoPath_.has_value(); }
    bool livePreviewShown() const { return liveShown_; }
    bool preciseCursor() const { return precise_; }
    int toneKind() const;  // 0 none, 1 cube, 2 identity (touches no pixel)
    std::int64_t toneTickHeld() const { return r_.lastToneTick; }
    // The picture at this zoom stays within the 16,384-device-pixel limit
    // that the tone workflow also uses to offer the cube.
    bool filterFits() const;
    std::size_t detailTileCount() const { return detailTiles_.size(); }
    bool detailHolePunched() const { return holePunched_; }
    QImage detailTilePixels(std::size_t i) const { return i < detailTiles_.size() ? detailTiles_[i].pixels : QImage(); }
    QPointF docToView(Pt p) const;
    Pt viewToDoc(QPointF p) const;
    // The skipped-mark ring under a point of the view, by its index.
    std::optional<std::size_t> skippedRingAt(QPointF viewPoint) const;
    // What hovering a ring says.
    static const char* skippedRingTip();
    // Paints synchronously into an image (screenshots and the bench).
    QImage render(double dpr = 1);
    // Whether the last frame was composited in bands on the worker pool, and
    // what painting it as one band cost (ms).
    bool lastFrameBanded() const { return bandedLast_; }
    double singleBandCost() const { return singleBandCost_; }
    // Heavy frames slower than this as one band are banded (ms).
    void setBandBudget(double ms) { bandBudgetMs_ = ms; }
    // The cursor drawn for a kind, at this widget's device ratio.
    QCursor cursorImage(CursorKind kind) const { return buildCursor(kind); }
    // The pointer as hovering at a document point (screenshots).
    void hoverAt(Pt doc) { updateBrushOverlay(doc); }
    // An 8-bit picture ready to draw (premultiplied ARGB with alpha, else RGB32).
    static QImage toQImage(const gfx::ImageRef& image, bool keepAlpha);
    // The picture's own bytes seen as a QImage, not copied, when Qt reads
    // their layout as it is (8-bit sRGB: RGBA or RGBX in component order,
    // ARGB or xRGB as little-endian words); null otherwise. Valid while
    // `image` lives. An xRGB or RGBX view's padding byte is not alpha.
    static QImage wrapping(const gfx::Image& image);

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    bool viewportEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void tabletEvent(QTabletEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;

private:
    struct Remembered {
        gfx::ImageRef lastBase;
        std::string lastRole;
        std::pair<std::int64_t, std::int64_t> lastSize{0, 0};
        gfx::ImageRef lastOverlay, lastDetail, lastCoverage, lastFlash;
        std::int64_t lastLintDone = 0, lastRepairDone = 0;
        bool lastShowOverlay = true;
        int lastRotation = 0;
        std::int64_t lastFit = 0, lastActualSize = 0, lastZoomIn = 0, lastZoomOut = 0, lastCenter = 0;
        std::int64_t lastView = 0;
        double topInset = 0;
        std::int64_t lastDirtyTick = std::numeric_limits<std::int64_t>::min();
        std::optional<std::string> lastDocID;
        std::int64_t lastResetTick = 0;
        std::int64_t lastToneTick = -1;
        double lastReportedZoom = -1;
        std::optional<bool> lastReportedFit;
    };

    // Pointer input, in document coordinates.
    struct Press {
        Qt::KeyboardModifiers mods;
        QPointF view;
        bool pen = false;
        double pressure = 0;
        int clicks = 1;
    };
    void press(const Press& e);
    void drag(const Press& e);
    void release(const Press& e);
    void cropPress(Pt doc, QPointF view);
    void cropDragTo(Pt doc, QPointF view, Qt::KeyboardModifiers mods);
    void cropRelease();
    void beginLiveStroke(Pt p, double r);
    void extendLiveStroke(Pt p, double r);
    void clearLiveStroke(const std::string& reason);
    void hideLivePreview();
    void clearLasso();
    void cancelLassoLoop();
    void updateBrushOverlay(std::optional<Pt> point, std::optional<double> radius = {});
    void refreshCursor();
    QCursor buildCursor(CursorKind kind) const;
    void hoverCursor(Pt doc);

    void setBaseNow(const CanvasInputs& in);
    // The update pass's steps, in the order apply() takes them.
    void applyToolState(const CanvasInputs& in);
    void applyCropState(const CanvasInputs& in);
    void applyDocumentChange(const CanvasInputs& in);
    void applyBase(const CanvasInputs& in);
    void setWholeBase(const CanvasInputs& in);
    void applyRotation(const CanvasInputs& in);
    void applyCoverageAndFlash(const CanvasInputs& in);
    void applyMarkOverlay(const CanvasInputs& in, bool shownChanged);
    void applyDetailOverlay(const CanvasInputs& in, bool shownChanged);
    void applyFinishedRequests(const CanvasInputs& in);
    void applyViewRequests(const CanvasInputs& in);
    void layoutChild(int rotation, double straighten);
    void scheduleFit(const std::string& why);
    // A fit that was waiting for the view's size, then the view asked back
    // for after it, if any.
    void runPendingFit();
    void takeView(const ViewPlace& view);
    void viewChanged();  // the clip view's bounds changed
    void syncScrollBars();
    void setOrigin(Pt origin);
    std::optional<Rect> fitRegionNow() const;
    Straight straight() const;
    double m() const { return t_.magnification; }
    void queue(std::function<void()> call);

    // Overlays.
    void setOverlay(const gfx::ImageRef& image);
    void setDetailOverlay(const std::optional<DetailOverlay>& overlay);
    void setToneCube(const std::optional<ToneCube>& cube);
    // smooth: whether the paint scales the level with smoothing (downward).
    QImage tonedTile(const TileSet& set, std::size_t index, const QImage& level, int levelIndex, bool smooth);
    void pruneToned();
    // The toning's bytes beyond its shown copies, for the residency rule.
    void countToningBytes();
    // The 8-bit pixels of a full-scan picture: at once when small, else
    // converted on the pool, the old pixels staying until the new land;
    // `landed` runs on the main thread when they are in place.
    enum class Picture { overlay, coverage, flash };
    void adoptPicture(Picture which, const gfx::ImageRef& image, std::function<void()> landed = {});
    QImage& pictureSlot(Picture which);
    // Runs `done` with the milliseconds from `t0` once the next frame is on
    // screen.
    using SteadyTime = std::chrono::steady_clock::time_point;
    void afterNextFrame(SteadyTime t0, std::function<void(long long ms)> done);
    void frameShown();

    void paintScene(QPainter& p, const QRect& area, double dpr);
    // What one paint of the scene works from: the document's and the
    // straightened frame's transforms, the scale, and the part of the
    // document under the painted area.
    struct SceneFrame {
        QColor bg;
        QTransform docTr, straightTr;
        Straight st;
        double mag = 1, deviceScale = 1;
        Rect visibleDoc;
        QRectF docRect;
        bool tone = false;
    };
    SceneFrame sceneFrame(const QRect& area, double dpr) const;
    // The scene's layers, bottom to top (bands paint them on the pool: each
    // reads the canvas, none changes it).
    void paintGround(QPainter& p, const QRect& area, const SceneFrame& f);
    void paintTileSet(QPainter& p, const TileSet& set, const SceneFrame& f);
    void paintTiles(QPainter& p, const SceneFrame& f);
    void paintOverlays(QPainter& p, const SceneFrame& f);
    void paintCloneLoupe(QPainter& p, const SceneFrame& f);
    void paintLiveErase(QPainter& p, const SceneFrame& f);
    void paintMarkGeometry(QPainter& p, const SceneFrame& f);
    void paintCrop(QPainter& p, const SceneFrame& f);
    void paintStraightenLine(QPainter& p, const SceneFrame& f);
    void paintNeutralBox(QPainter& p, const SceneFrame& f);
    void paintCloneMark(QPainter& p, const SceneFrame& f);
    void paintBrushRing(QPainter& p, const SceneFrame& f);
    // A frame into an image: one band, or bands on the pool when one would
    // miss the frame budget.
    void composite(QImage& target, const QRect& area, double dpr);
    bool heavyFrame() const;
    void paintBands(QImage& target, const QRect& area, double dpr);

    std::unique_ptr<BaseTiles> tiles_;
    BaseTiles::Executor background_;
    CanvasCallbacks callbacks_;
    std::weak_ptr<AppState> state_;
    std::vector<std::shared_ptr<void>> subscriptions_;
    Remembered r_;
    std::optional<CanvasInputs> lastInputs_;
    ViewTransform t_;
    bool pendingFit_ = false;
    // A view asked back while a fit still waited: taken right after it.
    std::optional<ViewPlace> pendingView_;
    bool syncingBars_ = false;
    QColor canvasColor_;
    double fitTopInset_ = 0, cursorTopInset_ = 0;

    // Document view state.
    Tool tool_ = Tool::hand;
    double brushRadius_ = 12;
    bool pressureEnabled_ = false, brushSuspended_ = false;
    QColor strokeTint_ = QColor(255, 0, 0, 180);
    bool showMarks_ = true;
    double overlayOpacity_ = 1;
    std::optional<Pt> lastPoint_, strokeOrigin_;
    std::optional<std::pair<Pt, Tool>> lastStrokeEnd_;
    struct SizingDrag {
        QPointF view;
        Pt at;
        double radius = 0;
        int feather = 0;
    };
    std::optional<SizingDrag> sizingDrag_;
    bool lassoCanceled_ = false;
    bool precise_ = false;
    double lastDragAt_ = 0;
    QElapsedTimer clock_;

    // Overlay pictures (8-bit, ready to draw).
    QImage overlayPixels_, coveragePixels_, flashPixels_;
    gfx::ImageRef overlayShown_;
    double flashStarted_ = -1;
    QTimer flashTimer_;
    struct DetailTile {
        Rect frame;  // document coordinates
        QImage pixels;
    };
    std::vector<DetailTile> detailTiles_;
    Rect detailRect_;
    std::string detailKey_;
    std::int64_t detailGen_ = 0;
    std::map<std::size_t, Rect> pendingDetail_;
    bool pendingHole_ = false, holePunched_ = false;

    // Tone preview.
    void zoomFilterCheck();
    static bool idleToneFilter();  // DERODEDO_TONE_IDLE_FILTER=1
    bool identityFilter_ = false;
    // Shared with the toning work in flight: a new cube replaces it, never
    // writes it.
    std::shared_ptr<const std::vector<float>> cube_;
    int cubeSize_ = 0;
    // The cube made ready for the 8-bit tiles, once per cube (tick).
    std::shared_ptr<const Adjustments::PreparedCube8> prepared_;
    // A prepared cube no longer shown nor read by any toning, whose storage
    // the next preparation refills; only the main thread touches it.
    std::shared_ptr<Adjustments::PreparedCube8> spareCube_;
    std::int64_t preparedTick_ = -1;
    std::int64_t cubeTick_ = 0;
    struct TonedKey {
        const void* set;
        std::size_t index;
        int level;
        bool operator<(const TonedKey& o) const {
            return std::tie(set, index, level) < std::tie(o.set, o.index, o.level);
        }
    };
    struct Toned {
        std::int64_t tick = -1;
        const void* source = nullptr;
        QImage pixels;
        bool pending = false;
        // The level last asked for (shared, not copied) and the cube it was
        // shown under: a new cube tones again at once what the last one showed.
        QImage level;
        std::int64_t shownTick = -1;
        // The pixels the last landing replaced: the next toning writes into
        // them when nothing else holds them, instead of a fresh image.
        QImage spare;
        // The toned pixels already scaled on the pool to the device pixels
        // they cover under `scaledFor` (transparent around them), at
        // `scaledAt`: a paint under that transform only copies them. With
        // their own spare, as above.
        QImage scaled, scaledSpare;
        QTransform scaledFor;
        QPoint scaledAt;
        Rect frame;
        bool smooth = false;
    };
    std::map<TonedKey, Toned> toned_;
    // Tiles asked for since the last batch went out; one batch tones them
    // all on the pool and lands them together, for one repaint.
    std::vector<TonedKey> toneWanted_;
    void wantToned(const TonedKey& key, Toned& entry);
    // Copies the tile's pre-scaled toned pixels when they were made for the
    // painter's transform and for `shown`; false leaves the draw to the caller.
    bool drawScaledToned(QPainter& p, const TonedKey& key, const QImage& shown) const;
    void startToning();
    // Banded frames: the toned tiles looked up on the main thread first, so
    // that the bands only read.
    const std::map<TonedKey, QImage>* tonedForBands_ = nullptr;
    // The document-to-device transform of the last unbanded paint of the
    // tiles, when it only scales and moves: the toning scales its tiles
    // under it.
    std::optional<QTransform> tonedDevice_;
    double singleBandCost_ = 0;
    // Half a 60 Hz frame, leaving the other half to the rest of the frame.
    double bandBudgetMs_ = 8;
    bool bandedLast_ = false;

    // Full-scan pictures in conversion, and frames awaited.
    std::int64_t pictureGen_[3] = {0, 0, 0};
    struct FrameProbe {
        SteadyTime t0;
        std::function<void(long long)> done;
    };
    std::vector<FrameProbe> frameProbes_;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);

    // Crop, straighten, neutral, clone, rings.
    std::optional<Rect> cropRect_;
    double cropRatio_ = 0;
    CropDrag cropDrag_;
    Pt cropAnchor_;
    Rect cropStart_;
    std::optional<double> rotateStartAngle_;
    double rotateStartBearing_ = 0;
    QPointF rotatePivotView_;
    double straightenAngle_ = 0;
    bool straightenActive_ = false;
    std::optional<Pt> straightenP1_, straightenP2_;
    std::optional<int> straightenDragEnd_;
    bool pickingNeutral_ = false;
    std::optional<Pt> neutralStart_, neutralNow_;
    std::optional<Pt> cloneSource_;
    std::optional<Sz> cloneOffset_;
    bool cloneLoupeSuppressed_ = false;
    std::vector<Rect> skippedRings_;

    // Live stroke, lasso, brush ring.
    std::optional<QPainterPath> livePath_;
    Pt liveLast_;
    bool liveIsErase_ = false, liveShown_ = false;
    double liveOpacity_ = 1;
    QTimer ghostTimer_;
    std::optional<QPainterPath> lassoPath_;
    Pt lassoStart_;
    bool antsMarching_ = false;
    QTimer antsTimer_;
    double antsPhase_ = 0;
    std::optional<Pt> lastHover_, lastOverlayPoint_;
    bool ringShown_ = false;
    double ringRadius_ = 12;
    QPointF zoomAnchorView_;
    double zoomDragDistance_ = 0;
    QPointF lastMouseView_;
    bool panning_ = false;

    // Cursors.
    CursorKind cursorKind_ = CursorKind::arrow;
    std::string cachedCursorKey_;
    QCursor cachedCursor_;
    double hoverCost_ = 0;
    int hoverCount_ = 0;
};

}  // namespace derodedo::canvas
