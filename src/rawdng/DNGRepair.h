#pragma once
// Raw DNG repair: the records the raw path passes around and stores (crop,
// polarity, view, result, failure), decoding a raw into its display view,
// carrying a repair back onto the sensor samples and writing a new DNG with
// its undo record, the services and hooks around opening a raw as a scan,
// and the render views of host renders. The one-shot repair is in
// OneShotRepair.h (it needs the engines).
//
// A raw original is never written over: every writer refuses a target that
// is the source, by name or by identity.

#include "imaging/ScanImage.h"
#include "imaging/dng/DNGFile.h"
#include "rawdng/Hook.h"
#include "rawdng/RawLook.h"
#include "rawdng/RawNegative.h"
#include "rawdng/RenderMap.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace derodedo::DNGRepair {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using Calibration = DNGFile::Calibration;

// ---- Records

// Whole-pixel sensor bounds, x1 and y1 exclusive.
struct IntBox {
    std::int64_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    bool operator==(const IntBox&) const = default;
};

// The host raw editor's crop: fractions of the frame (the calibration's
// default crop) and a turn in degrees about the frame's centre.
struct Crop {
    double left = 0;
    double top = 0;
    double right = 1;
    double bottom = 1;
    double angle = 0;

    using Region = DNGRepairCrop::Region;

    // The text form a host hands over: "left, top, right, bottom[, angle]".
    static std::optional<Crop> parse(std::string_view text);
    // The Camera Raw crop settings of an XMP packet.
    static std::optional<Crop> fromXMP(std::span<const std::uint8_t> xmp);

    bool isWholeFrame() const { return left <= 0 && top <= 0 && right >= 1 && bottom >= 1; }
    double straighten() const { return -angle; }

    struct Unturned {
        double cx = 0, cy = 0, x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    };
    Unturned unturned(const Calibration& cal) const;
    RenderPoint toSensor(RenderPoint p, const Calibration& cal) const;
    std::array<RenderPoint, 4> quad(const Calibration& cal) const;
    IntBox turnedBox(const Calibration& cal) const;
    IntBox box(const Calibration& cal, bool grow = true) const;
    Region region(const Calibration& cal) const;
    // The first guess of where a render with this crop lies on the sensor.
    RenderMap::Affine renderStart(const Calibration& cal, int orientation, int renderW, int renderH) const;

    bool operator==(const Crop&) const = default;
};

enum class Polarity { negative, positive };
std::optional<Polarity> polarityFrom(std::string_view text);  // "negative" or "positive", exactly
std::string rawValue(Polarity p);

// The stored display view of one raw (".rawview").
struct View {
    static constexpr int current = 3;

    std::vector<double> window;
    std::optional<RawLook> look;
    std::optional<bool> positive;
    std::optional<int> version;
    std::optional<std::string> stamp;

    std::string encode() const;
    static std::optional<View> decode(std::span<const std::uint8_t> json);
    static std::optional<View> read(const fs::path& file);
    // Written atomically: a torn record would change the display mapping
    // that later carry-backs depend on.
    bool write(const fs::path& file) const;
};

struct Result {
    std::int64_t maskedPixels = 0;
    std::int64_t sitesWritten = 0;
    std::int64_t tilesWritten = 0;
    std::int64_t bytesIn = 0;
    std::int64_t bytesOut = 0;
    double seconds = 0;
};

// The user-facing failure: its text is the whole message.
class Failure : public std::runtime_error {
public:
    static Failure save(const std::string& text) { return Failure("Couldn't save " + text); }
    static Failure load(const std::string& text) { return Failure("Couldn't open " + text); }
    // A whole message told again, as a writer that renamed its file tells it.
    static Failure retold(const std::string& message) { return Failure(message); }
    std::string description() const { return what(); }

private:
    explicit Failure(const std::string& message) : std::runtime_error(message) {}
};

const std::set<std::string>& rawExtensions();
inline const std::string copySuffix = "-Derodedo";

bool isRaw(const fs::path& path);
// A free location for a repaired copy beside `url`: "<stem>-Derodedo.dng",
// then "<stem>-Derodedo-<n>.dng". It looks only at the files there and
// reserves nothing: writeCopy takes the name with the finished file.
fs::path copyURL(const fs::path& url);

// Where a repaired raw goes: a name the caller chose (written over only when
// `replace`, or when `mayReplace` says so of the file standing there at the
// moment the finished copy takes the name) or, without one, the free copy
// name beside `source`.
struct CopyTarget {
    fs::path source;
    std::optional<fs::path> chosen;
    bool replace = false;
    std::function<bool(const fs::path&)> mayReplace = {};
};

// A chosen name that another file held when the finished copy came to take
// it: nothing was written there.
class NameTaken : public std::runtime_error {
public:
    explicit NameTaken(const fs::path& to) : std::runtime_error("taken: " + to.filename().string()), to(to) {}
    fs::path to;
};

struct WrittenCopy {
    fs::path to;
    Result result;
};

// The one writer of repaired raw copies (window, hot folder, command line):
// `fill` writes the whole file to the hidden temporary it is given, and the
// name is taken only by the finished file, so that a run killed at any
// moment leaves nothing under it (the temporary is swept by a later write
// into the folder). A free copy name another writer took meanwhile sends
// this one to the next. Throws fill's failures, told with the name instead
// of the temporary's; NameTaken; Failure::save(name) when the name cannot
// be taken for another reason, and for a name that is the raw itself.
WrittenCopy writeCopy(const CopyTarget& target, const std::function<Result(const fs::path&)>& fill);
// How a test stops a writer at a chosen moment of writeCopy: told "filling"
// with the temporary before fill starts, "filled" with it whole before it
// takes the name, and "named" with the name once it is taken. Empty: none.
using CopyStepWatch = std::function<void(const std::string& step, const fs::path& file)>;
void setCopyStepWatch(CopyStepWatch watch);

bool readsBack(const fs::path& written, const fs::path& source);
// Whether `candidate` is a repaired copy our writer made of `source`: a plain
// DNG file that carries the way-back record and, with the record put back,
// holds the very sensor samples `source` holds (with its own record put back,
// when it too is a repaired copy). Any other file, an identical raw without
// the record among them, is not: it may be an original.
bool isRepairOf(const fs::path& candidate, const fs::path& source);
bool undoSurvivesLightroom(const fs::path& url);

// ---- Decoding a raw into its display view

struct Decoded {
    DNGFile file;
    DNGFile::Layout layout;
    std::vector<std::uint16_t> samples;
    std::vector<std::optional<LJ92::Frame>> frames;
    RawNegative neg;
    int orientation = 1;
    std::optional<Crop> cameraRawCrop;
    bool firstView = false;
    bool freshView = false;
    std::optional<RawLook> look;
    std::optional<RenderMap> renderMap;
    bool previewChanged = false;

    // The display positive: the soft positive, with the look when there is one.
    RawNegative::Positive positive() const;
};

struct MapBox {
    std::optional<RenderMap> map;
    std::optional<int> orientation;
};

Decoded decode(const fs::path& url, const std::optional<fs::path>& viewFile, bool priorWork = false,
               bool saveView = true, const std::optional<Bytes>& hostPreview = std::nullopt,
               const std::optional<Crop>& hostCrop = std::nullopt,
               const std::optional<Polarity>& polarity = std::nullopt);
// The same on a file already read; `url` names it and keys its remembered map.
Decoded decode(DNGFile file, const fs::path& url, const std::optional<fs::path>& viewFile, bool priorWork = false,
               bool saveView = true, const std::optional<Bytes>& hostPreview = std::nullopt,
               const std::optional<Crop>& hostCrop = std::nullopt,
               const std::optional<Polarity>& polarity = std::nullopt);
std::optional<RawLook> learnLook(const DNGFile& file, const RawNegative& neg, const Calibration& cal,
                                 const std::optional<Crop>& crop, const std::optional<Bytes>& xmp, int orientation,
                                 const std::string& name, const std::optional<Bytes>& hostPreview, MapBox* mapOut);
std::optional<Polarity> scannerPolarity(const DNGFile& file, const DNGFile::Layout& layout,
                                        std::span<const std::uint16_t> samples, const Calibration* cal,
                                        const std::string& name);
std::optional<std::string> previewStamp(const DNGFile& file);

// ---- Carrying a repair back and writing

using Progress = std::function<void(const std::string&, double)>;

// True when `to` is `source`: the same path without regard to letter case,
// the same file (device and inode), or the same canonical path.
bool isSameFile(const fs::path& to, const fs::path& source);

Result render(const fs::path& original, std::span<const std::uint16_t> repaired16, int width, int height,
              const fs::path& to, const std::optional<Crop>& crop, const std::optional<fs::path>& viewFile,
              const Progress& progress = {});
Result renderFromView(const fs::path& original, std::span<const std::uint16_t> render16,
                      std::span<const std::uint16_t> repaired16, int renderW, int renderH, const RenderMap& map,
                      const fs::path& to, const std::optional<fs::path>& viewFile, const Progress& progress = {});
// The bytes written.
std::int64_t write(const Decoded& decoded, const std::vector<std::uint16_t>& samples,
                   const std::set<std::int64_t>& tiles, const fs::path& to);
// The number of samples put back.
std::int64_t revert(const fs::path& url, const fs::path& to);

// ---- Opening a raw as a scan: hooks and sidecars

// The host's look of a handed-over raw (preview bytes), given out once.
extern Hook<std::optional<Bytes>(const fs::path&)> hostLookLookup;
extern Hook<std::optional<Crop>(const fs::path&)> hostCropLookup;
extern Hook<std::optional<fs::path>(const fs::path&)> hostRenderLookup;
// The application redraws the raw's view.
extern Hook<void(const fs::path&, const ScanImage&)> rawViewMade;
// The round trip hands out the look once more and drops the remembered map.
extern Hook<void(const fs::path&)> rearmHostLook;

// Installs the preview and JPEG XL tile decoders, once.
void installPreviewDecoder();

bool hasPriorWork(const fs::path& url);
fs::path viewFile(const fs::path& url);
fs::path polarityFile(const fs::path& url);
std::optional<Polarity> polarityChoice(const fs::path& url);
bool showsPositive(const fs::path& url);

// ---- Render views

struct RenderView {
    std::string render;  // file name inside the "handoff-looks" folder
    RenderMap map;
    std::optional<int> version;

    std::string encode() const;
    static std::optional<RenderView> decode(std::span<const std::uint8_t> json);

    static fs::path file(const fs::path& url);
    static fs::path looksDirectory();
    static fs::path renderURL(const RenderView& view);
    static std::optional<RenderView> read(const fs::path& url);
    static void write(const RenderView& view, const fs::path& url);
    static void remove(const fs::path& url);
    static bool hasWork(const fs::path& url);
    static bool hasWorkForKey(const std::string& key);
    static std::optional<ScanImage> scan(const RenderView& view, const fs::path& url);
    static gfx::ImageRef thumbnail(const RenderView& view, int maxDim);
    static int removeIdle(double days);
    static std::set<std::string> rendersInUse();
};

// A repaired picture of an opened raw written as a repaired raw: through the
// host's render when the repair was made on it, else through the view.
Result render(const fs::path& original, const gfx::ImageRef& repaired, const fs::path& to,
              const std::optional<Crop>& crop, const Progress& progress = {});

bool slideJoin();
bool slideInvert();
bool detectsAsSlide(const fs::path& url);
Bytes invertedForDetection(std::span<const std::uint8_t> rgba);

}  // namespace derodedo::DNGRepair
