// The corrections folder: saving, counting, finding and removing training
// samples, and their records.

#include "contribute/CorrectionStore.h"

#include "contribute/SystemFacts.h"
#include "detection/DetectionEngine.h"
#include "hotfolder/HotFolderEngine.h"
#include "imaging/ModelResolution.h"
#include "imaging/ScanImage.h"
#include "platform/AtomicFile.h"
#include "platform/BuildInfo.h"
#include "platform/DebugLog.h"
#include "platform/GuardedDelete.h"
#include "platform/Paths.h"
#include "platform/UserDefaults.h"
#include "storage/SessionStore.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <cmath>

namespace fs = std::filesystem;

namespace derodedo::CorrectionStore {
namespace {

using ojson = nlohmann::ordered_json;

// A single-precision number as the shortest decimal that reads back to it,
// so 0.45f is written "0.45".
double shortest(float v) {
    // Widening 0.45f directly would put 0.44999998807907104 in the record. The digits are made
    // from the float and then read as a double; the widened value is only the fallback if reading
    // them fails.
    char buf[32];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    double d = v;
    std::from_chars(buf, r.ptr, d);
    return d;
}

// Halves go away from zero: 2.5 becomes 3 and -2.5 becomes -3.
std::int64_t roundHalfAway(double v) { return static_cast<std::int64_t>(std::llround(v)); }

// An empty value leaves the key out instead of writing null.
template <class T>
void putOptional(ojson& j, const char* key, const std::optional<T>& v) {
    if (v) j[key] = *v;
}

// Reads a required field. A missing key or a value that cannot be converted gives false and leaves
// `out` as it was; the library's exception goes no further.
template <class T>
bool take(const nlohmann::json& j, const char* key, T& out) {
    auto it = j.find(key);
    if (it == j.end()) return false;
    try {
        out = it->template get<T>();
        return true;
    } catch (...) {
        return false;
    }
}

// Here false means a value of the wrong type. A missing key or a null is fine and leaves `out`
// untouched.
template <class T>
bool takeOptional(const nlohmann::json& j, const char* key, std::optional<T>& out) {
    auto it = j.find(key);
    if (it == j.end() || it->is_null()) return true;
    T v{};
    if (!take(j, key, v)) return false;
    out = v;
    return true;
}

// The ordered JSON type keeps the keys in the order they are set here.
ojson sweepJSON(const Sweep& s) {
    ojson j;
    j["stamps"] = s.stamps;
    j["x0"] = s.x0, j["y0"] = s.y0, j["w"] = s.w, j["h"] = s.h;
    j["askModel"] = s.askModel;
    j["sigma"] = s.sigma;
    j["proposedPixels"] = s.proposedPixels;
    j["keptPixels"] = s.keptPixels, j["erasedPixels"] = s.erasedPixels, j["droppedPixels"] = s.droppedPixels;
    j["pixels"] = s.pixels;
    return j;
}

bool moveAway(const fs::path& p) {
    std::error_code ec;
    // Looks at the entry itself and not at what a link points to, so a dangling link is moved as
    // well.
    if (!fs::exists(fs::symlink_status(p, ec))) return false;
    HotFolderEngine::moveToTrash(p);
    return true;
}

}  // namespace

std::string sweepsJSON(const std::vector<Sweep>& sweeps) {
    ojson list = ojson::array();
    for (const auto& s : sweeps) list.push_back(sweepJSON(s));
    return list.dump();
}

// Parsing runs without exceptions, and one bad entry rejects the whole list, so a caller never
// gets part of it.
std::optional<std::vector<Sweep>> sweepsFromJSON(const std::string& text) {
    auto j = nlohmann::json::parse(text, nullptr, false);
    if (j.is_discarded() || !j.is_array()) return std::nullopt;
    std::vector<Sweep> out;
    for (const auto& e : j) {
        if (!e.is_object()) return std::nullopt;
        Sweep s;
        if (!take(e, "stamps", s.stamps) || !take(e, "x0", s.x0) || !take(e, "y0", s.y0) || !take(e, "w", s.w) ||
            !take(e, "h", s.h) || !take(e, "askModel", s.askModel) || !take(e, "sigma", s.sigma) ||
            !take(e, "proposedPixels", s.proposedPixels))
            return std::nullopt;
        // The counts and pixels may be missing, in which case the sweep keeps its defaults, but
        // when present they must have the right type.
        if ((e.contains("keptPixels") && !take(e, "keptPixels", s.keptPixels)) ||
            (e.contains("erasedPixels") && !take(e, "erasedPixels", s.erasedPixels)) ||
            (e.contains("droppedPixels") && !take(e, "droppedPixels", s.droppedPixels)) ||
            (e.contains("pixels") && !take(e, "pixels", s.pixels)))
            return std::nullopt;
        out.push_back(std::move(s));
    }
    return out;
}

// Counts what became of each sweep's pixels in the user's mask: 1 is kept, 2 erased and any other
// value dropped. With mask 0, 1, 2, 1 and pixels 1, 2, 0, 9 each count is 1, and index 9 is
// skipped as out of range. Earlier counts are overwritten, and a pixel in two sweeps adds to the
// sum twice.
SweepTally tallySweeps(std::vector<Sweep>& sweeps, std::span<const std::uint8_t> userMask) {
    SweepTally sum;
    for (auto& s : sweeps) {
        int kept = 0, erased = 0, dropped = 0;
        for (auto i : s.pixels) {
            if (i < 0 || static_cast<std::size_t>(i) >= userMask.size()) continue;
            const auto u = userMask[static_cast<std::size_t>(i)];
            (u == 1 ? kept : u == 2 ? erased : dropped)++;
        }
        s.keptPixels = kept, s.erasedPixels = erased, s.droppedPixels = dropped;
        sum.kept += kept, sum.erased += erased, sum.dropped += dropped;
    }
    return sum;
}

// The keys written here are those metaFromJSON reads back, so a renamed field has to change in
// both.
std::string metaJSON(const Meta& m) {
    ojson j;
    j["sourcePath"] = m.sourcePath;
    j["threshold"] = shortest(m.threshold);
    j["addedPixels"] = m.addedPixels;
    j["erasedPixels"] = m.erasedPixels;
    putOptional(j, "leveledPixels", m.leveledPixels);
    j["width"] = m.width;
    j["height"] = m.height;
    j["savedAt"] = m.savedAt;
    putOptional(j, "writer", m.writer);
    putOptional(j, "app", m.app);
    putOptional(j, "model", m.model);
    j["kind"] = m.kind;
    j["seenFraction"] = m.seenFraction;
    putOptional(j, "scanner", m.scanner);
    putOptional(j, "machine", m.machine);
    putOptional(j, "software", m.software);
    putOptional(j, "dpi", m.dpi);
    putOptional(j, "sourceWidth", m.sourceWidth);
    putOptional(j, "sourceHeight", m.sourceHeight);
    putOptional(j, "bitDepth", m.bitDepth);
    putOptional(j, "colorSpace", m.colorSpace);
    if (m.secondLook) {
        ojson list = ojson::array();
        for (const auto& v : *m.secondLook) {
            ojson e;
            e["box"] = v.box;
            e["verdict"] = v.verdict;
            e["pixels"] = v.pixels;
            list.push_back(std::move(e));
        }
        j["secondLook"] = std::move(list);
    }
    return j.dump();
}

std::optional<Meta> metaFromJSON(const std::string& text) {
    auto j = nlohmann::json::parse(text, nullptr, false);
    if (j.is_discarded() || !j.is_object()) return std::nullopt;
    Meta m;
    // Without any one of these fields the record is refused.
    if (!take(j, "sourcePath", m.sourcePath) || !take(j, "threshold", m.threshold) ||
        !take(j, "addedPixels", m.addedPixels) || !take(j, "erasedPixels", m.erasedPixels) ||
        !take(j, "width", m.width) || !take(j, "height", m.height) || !take(j, "savedAt", m.savedAt) ||
        !take(j, "kind", m.kind) || !take(j, "seenFraction", m.seenFraction))
        return std::nullopt;
    // These may be absent or null, but a value of the wrong type still refuses the record.
    if (!takeOptional(j, "leveledPixels", m.leveledPixels) || !takeOptional(j, "writer", m.writer) ||
        !takeOptional(j, "app", m.app) || !takeOptional(j, "model", m.model) ||
        !takeOptional(j, "scanner", m.scanner) || !takeOptional(j, "machine", m.machine) ||
        !takeOptional(j, "software", m.software) || !takeOptional(j, "dpi", m.dpi) ||
        !takeOptional(j, "sourceWidth", m.sourceWidth) || !takeOptional(j, "sourceHeight", m.sourceHeight) ||
        !takeOptional(j, "bitDepth", m.bitDepth) || !takeOptional(j, "colorSpace", m.colorSpace))
        return std::nullopt;
    // Stricter than the other optional fields: if the key is there it must hold an array, and a
    // null or one malformed entry refuses the record. An absent key leaves the field empty, which
    // differs from an empty list.
    if (auto it = j.find("secondLook"); it != j.end()) {
        if (!it->is_array()) return std::nullopt;
        std::vector<SecondLookVerdict> list;
        for (const auto& e : *it) {
            SecondLookVerdict v;
            if (!e.is_object() || !take(e, "box", v.box) || !take(e, "verdict", v.verdict) ||
                !take(e, "pixels", v.pixels))
                return std::nullopt;
            list.push_back(std::move(v));
        }
        m.secondLook = std::move(list);
    }
    return m;
}

// Creates the folder on each call if need be. An error in that is not reported here; it shows when
// a caller tries to use the path.
fs::path directory() {
    const fs::path dir = paths::appSupport() / "corrections";
    std::error_code ec;
    fs::create_directories(dir, ec);
    return dir;
}

// One mutex for the process, created on first use. It is not recursive: code that holds it must
// not call save, discard or clearAll, which take it themselves.
std::mutex& folderLock() {
    static std::mutex m;
    return m;
}

// Depends on the source path alone, so a second save of the same source lands on the same names,
// and isPending and discard can find the sample without an index.
std::string sampleName(const fs::path& sourceURL) {
    return SessionStore::key(sourceURL) + "_" + sourceURL.stem().string();
}

// Counts the .tif files, as each sample has one; its masks and record would make it count several
// times. An unreadable folder counts as 0.
std::int64_t count() {
    std::error_code ec;
    fs::directory_iterator it(directory(), ec);
    if (ec) return 0;
    std::int64_t n = 0;
    for (const auto& e : it)
        if (e.path().extension() == ".tif") ++n;
    return n;
}

bool isPending(const fs::path& sourceURL) {
    std::error_code ec;
    return fs::exists(directory() / (sampleName(sourceURL) + ".tif"), ec);
}

// The suffixes must match the names save writes. Parts that do not exist are passed over, and the
// result is true if at least one file was moved.
bool discard(const fs::path& sourceURL) {
    const fs::path dir = directory();
    const std::string name = sampleName(sourceURL);
    std::lock_guard lock(folderLock());
    bool any = false;
    for (const char* suffix : {".tif", "_mask.png", "_seen.png", ".json"})
        if (moveAway(dir / (name + suffix))) any = true;
    return any;
}

void clearAll() {
    std::error_code ec;
    fs::directory_iterator it(directory(), ec);
    if (ec) return;
    // The paths are gathered first, because moving files out of a folder while iterating over it
    // may make the iterator skip or repeat entries.
    std::vector<fs::path> doomed;
    for (const auto& e : it) {
        const auto ext = e.path().extension();
        if (ext == ".tif" || ext == ".png" || ext == ".json") doomed.push_back(e.path());
    }
    std::lock_guard lock(folderLock());
    for (const auto& p : doomed) moveAway(p);
}

// Returns the stored id, or makes one and stores it so that later calls give the same. An empty
// stored text counts as none.
std::string installID(UserDefaults& defaults) {
    if (auto id = defaults.text("machineID"); id && !id->empty()) return *id;
    std::string id = atomicfile::newUUID().substr(0, 8);
    // The cast to unsigned char is needed because tolower is undefined for negative values.
    std::transform(id.begin(), id.end(), id.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    defaults.set("machineID", id);
    return id;
}

std::string installID() { return installID(UserDefaults::standard()); }

// Works in stages: check the input, label the marks, refuse samples with too little or too much in
// them, scale, build the record, and only then write. Nothing belonging to the sample is written
// before the lock is taken, so the early returns have nothing to clean up.
SaveResult save(const Sample& in) {
    const int W = in.width, H = in.height;
    // Widened before multiplying: 50000 by 50000 is 2.5 billion, more than a 32-bit int holds.
    const std::int64_t n = static_cast<std::int64_t>(W) * H;
    if (W < 1 || H < 1 || !in.rgba || !in.userMask || static_cast<std::int64_t>(in.rgba->size()) < n * 4 ||
        static_cast<std::int64_t>(in.userMask->size()) < n || (in.prob && static_cast<std::int64_t>(in.prob->size()) < n))
        return {Saved::failed};
    const fs::path dir = directory();
    // If the free space cannot be determined, saving goes ahead.
    if (auto free = SystemFacts::freeBytes(dir); free && *free < minFreeBytes) return {Saved::skippedLowDisk};

    const auto rim = repairThisMarkRim(in.verdicts, W, H);
    Labels labels = labelMask(*in.userMask, in.prob ? in.prob->data() : nullptr, W, H, in.threshold, in.leveled, rim);
    // Only a "correction" needs a signal; other kinds are saved even when no pixel was added,
    // strongly erased or leveled.
    if (in.kind == "correction" && labels.added + labels.stronglyErased + labels.leveled == 0) return {Saved::noSignal};
    // Shares are of the full-size image: 10,000 labelled pixels in a million give 0.01. The share
    // goes back with the refusal so the caller can tell how far over it was.
    const double a = double(labels.added + labels.leveled) / double(n);
    if (a > maxAddedCoverage) return {Saved::skippedTooLarge, a};
    const double e = double(labels.stronglyErased) / double(n);
    if (e > maxErasedCoverage) return {Saved::skippedTooLarge, e};

    const SampleSize size = sampleSize(W, H);
    std::vector<std::uint8_t> scaledRGBA, scaledMask;
    // Point at the full-size data until scaling proves necessary, which spares a copy of the
    // image.
    const std::vector<std::uint8_t>* rgba = in.rgba;
    const std::vector<std::uint8_t>* mask = &labels.mask;
    if (size.scale < 1) {
        scaledRGBA = DetectionEngine::downscaleRGBA(*in.rgba, W, H, size.width, size.height);
        // Max pooling keeps a mark one pixel wide, which averaging would wash out of the smaller
        // mask.
        scaledMask = maxPoolMask(labels.mask, W, H, size.width, size.height);
        rgba = &scaledRGBA, mask = &scaledMask;
    }
    const std::string name = sampleName(in.sourceURL);
    auto image = ScanImage::makeCGImage(*rgba, static_cast<std::size_t>(size.width),
                                        static_cast<std::size_t>(size.height));
    auto maskImage = grayCGImage(*mask, size.width, size.height);
    if (!image || !maskImage) return {Saved::failed};

    gfx::ImageRef seenImage;
    double seenFraction = 0;
    // The examined map has its own size and is optional. If it is missing or shorter than its
    // stated size, the sample is saved without a seen file and with a fraction of 0.
    if (in.examined && in.examinedW >= 1 && in.examinedH >= 1 &&
        in.examined->size() >= static_cast<std::size_t>(in.examinedW) * in.examinedH) {
        // Brought to the size of the saved image, so that both line up pixel for pixel.
        const auto seen = resampleNearest(*in.examined, in.examinedW, in.examinedH, size.width, size.height);
        const auto nonZero = std::count_if(seen.begin(), seen.end(), [](std::uint8_t v) { return v != 0; });
        seenFraction = double(nonZero) / (double(size.width) * size.height);
        seenImage = grayCGImage(seen, size.width, size.height);
    }

    Meta meta;
    // The file name only; the folders above it stay out of the record.
    meta.sourcePath = in.sourceURL.filename().string();
    meta.threshold = in.threshold;
    // These counts are full-size pixels, while the width and height below are those of the scaled
    // image, so dividing one by the other does not give the coverage.
    meta.addedPixels = labels.added;
    meta.erasedPixels = labels.erased;
    meta.leveledPixels = labels.leveled;
    meta.width = size.width, meta.height = size.height;
    meta.savedAt = SystemFacts::isoNow();
    meta.writer = installID();
    meta.app = std::string(buildinfo::projectVersion());
    meta.model = ModelResolution::resolvedModel();
    meta.kind = in.kind;
    meta.seenFraction = seenFraction;
    const ScanInfo info = scanInfo(in.sourceURL);
    meta.scanner = info.scanner;
    meta.machine = SystemFacts::hostName();
    meta.software = info.software;
    meta.dpi = info.dpi;
    meta.sourceWidth = info.width, meta.sourceHeight = info.height;
    meta.bitDepth = info.bitDepth;
    meta.colorSpace = info.colorSpace;
    std::vector<SecondLookVerdict> verdicts;
    for (const auto& v : in.verdicts) {
        // A verdict the user has not settled is left out, as is a box without its four numbers.
        if (!v.confirmed || v.box.size() != 4) continue;
        SecondLookVerdict s;
        // Boxes are scaled to the saved image: an edge at 1001 with scale 0.5 becomes 500.5 and is
        // stored as 501.
        for (auto b : v.box) s.box.push_back(roundHalfAway(double(b) * size.scale));
        // A confirmed mark is one that is not dust, so true maps to "not_dust".
        s.verdict = *v.confirmed ? "not_dust" : "dust";
        s.pixels = static_cast<std::int64_t>(v.px.size());
        verdicts.push_back(std::move(s));
    }
    if (!verdicts.empty()) meta.secondLook = std::move(verdicts);

    // A copy, because the tally writes its counts into the sweeps and the sample passed in is
    // const.
    std::vector<Sweep> sweeps = in.sweeps;
    // Tallied against the user's own full-size mask, since sweep pixels index that and not the
    // scaled labels.
    const SweepTally tally = tallySweeps(sweeps, std::span(in.userMask->data(), static_cast<std::size_t>(n)));

    // Each file lands whole, the record last: a sample with a record is
    // complete. Any failure takes the whole sample away again.
    const fs::path tif = dir / (name + ".tif"), maskFile = dir / (name + "_mask.png"),
                   seenFile = dir / (name + "_seen.png"), record = dir / (name + ".json");
    // Held over both the writing and the clean-up, so discard and clearAll cannot move files of a
    // half-written sample.
    std::lock_guard lock(folderLock());
    try {
        ScanImage::write(image, tif, std::nullopt, nullptr, std::nullopt, std::nullopt, std::nullopt);
        ScanImage::write(maskImage, maskFile, std::nullopt, nullptr, std::nullopt, std::nullopt, std::nullopt);
        if (seenImage)
            ScanImage::write(seenImage, seenFile, std::nullopt, nullptr, std::nullopt, std::nullopt, std::nullopt);
        // The record is readable by its owner alone (0600). Its failure is thrown so that it takes
        // the same clean-up path as a failed image.
        if (!atomicfile::write(record, metaJSON(meta), 0600)) throw std::runtime_error("record");
    } catch (...) {
        // Runs over all four names, whichever of them was reached; files left by an earlier save
        // of this source go too.
        for (const auto& p : {record, tif, maskFile, seenFile}) guarded::removeStoreFile(p);
        dlog("training: " + name + " could not be saved");
        return {Saved::failed};
    }
    // The sweeps are an extra beside the sample, which is already complete here, so the result
    // stays saved whatever happens to them.
    if (!sweeps.empty()) {
        std::error_code ec;
        fs::create_directories(dir / "sweeps", ec);
        const std::string file = name + "sweeps.json";
        atomicfile::write(dir / "sweeps" / file, sweepsJSON(sweeps), 0600);
        dlog("sweep: wrote " + std::to_string(sweeps.size()) + " to sweeps/" + file + "\u2014kept " +
             std::to_string(tally.kept) + "px, erased " + std::to_string(tally.erased) + "px, dropped " +
             std::to_string(tally.dropped) + "px");
    }
    return {Saved::saved};
}

}  // namespace derodedo::CorrectionStore
