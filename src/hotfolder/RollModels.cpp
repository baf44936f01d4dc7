// Roll lines: a line in the same place on every frame of a roll, measured
// over the roll's frames together and taken out of each frame before it is
// searched for dust. Which files form a roll, one model per roll for the
// life of the process, a frame held while its roll is too small to measure,
// and the single-frame line fix's helpers.
//
// Runs on the lanes. `lock` guards the tables and is never held across file
// access; builds of one roll are serialised by that roll's own mutex (taken
// before `lock`, never while holding it).

#include "hotfolder/HotFolderEngine.h"

#include "detection/extras/RollLines.h"
#include "imaging/ScanImage.h"
#include "platform/DebugLog.h"
#include "platform/MainLoop.h"
#include "platform/graphics/ImageFile.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <list>
#include <map>
#include <mutex>
#include <set>

namespace derodedo {

namespace fs = std::filesystem;

// Finds the lines that the frames of a roll have in common and takes them out of a frame's pixels.
// rollCorrected gathers the roll by name stem and pixel size from the folder and its archive, and
// asks needsBuild whether the stored model still fits. If not, it measures the frames in two
// passes, profiles first and then the model, and applyModel puts the result to use. Models, header
// sizes and waiting times live in one store shared by the whole process, reached under its `lock`.
// clearLineMarks works apart from the store, on a map of dust probabilities.
struct HotFolderEngine::RollModels {
    // `names` holds the whole roll as listed at the build, also the files beyond the 40 that were
    // measured. needsBuild compares against it, so a large roll is not measured again on each
    // call.
    struct Built {
        std::set<std::string> names;
        RollLines::Model model;
    };
    struct Size {
        // Modification time of the file when its header was read; another time makes the entry
        // stale.
        double modified = 0;
        int width = 0, height = 0;
    };
    std::mutex lock;
    std::map<std::string, Built> models;
    // One gate per roll key, shared so that a lane can keep its gate after touch() has dropped the
    // entry.
    std::map<std::string, std::shared_ptr<std::mutex>> building;
    std::map<std::string, Size> sizes;
    // Keyed by the file's full path, unlike the models: when a frame's wait began, on the clock of
    // mainloop::now().
    std::map<std::string, double> heldSince;
    // Roll keys, most recently used first: a watch of many days keeps the
    // latest rolls only.
    std::list<std::string> used;

    static constexpr std::size_t mostRolls = 64;
    static constexpr std::size_t mostFiles = 4000;

    // The caller holds `lock`. Moves the key to the front and drops the rolls beyond the limit
    // with their model and gate: a 65th roll pushes out the one used longest ago.
    void touch(const std::string& key) {
        used.remove(key);
        used.push_front(key);
        while (used.size() > mostRolls) {
            models.erase(used.back());
            building.erase(used.back());
            used.pop_back();
        }
    }
};

// Made on first use and kept until the process ends, so engines in one process share their models.
HotFolderEngine::RollModels& HotFolderEngine::rollModels() {
    static RollModels store;
    return store;
}

namespace {

// Seconds, so two hours: an archived frame older than this no longer counts as part of the roll.
constexpr double archiveWindow = 7200;
constexpr std::size_t mostMeasured = 40;
// Up to this many names a model counts as small, and needsBuild renews it whenever the roll grows.
constexpr std::size_t smallModel = 11;

struct Member {
    fs::path url;
    double modified = -1e300;  // unreadable dates sort as the distant past
};

bool isMemberExt(const fs::path& p) {
    std::string ext = p.extension().string();
    // tolower is undefined for negative values, which a plain char can hold for non-ASCII bytes;
    // hence the unsigned char.
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return ext == ".jpg" || ext == ".jpeg" || ext == ".tif" || ext == ".tiff";
}

// Same scale as the files' modification times, for the archive window. The hold in rollCorrected
// is timed with mainloop::now() instead.
double wallNow() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// The folder's own member files, by name; hidden names, folders and other
// non-regular entries (a FIFO would hang a header read) are left out.
std::vector<Member> frames(const fs::path& folder) {
    std::vector<Member> out;
    std::error_code ec;
    fs::directory_iterator it(folder, ec), end;
    // A folder that cannot be opened, such as an archive not made yet, simply gives no frames.
    if (ec) return out;
    for (; it != end; it.increment(ec)) {
        if (ec) break;
        const fs::path p = it->path();
        const std::string name = p.filename().string();
        if (name.empty() || name[0] == '.' || !isMemberExt(p)) continue;
        // stat follows symbolic links, so a link to a regular file is taken as a member.
        struct stat st {};
        if (::stat(p.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        out.push_back({p, static_cast<double>(st.st_mtim.tv_sec) + st.st_mtim.tv_nsec / 1e9});
    }
    // Directory order is unspecified; sorting by name makes the cut to the first 40 frames the
    // same each time.
    std::sort(out.begin(), out.end(), [](const Member& a, const Member& b) { return a.url.filename() < b.url.filename(); });
    return out;
}

// Answers from the cached size while the modification time is unchanged, and otherwise reads the
// header with `lock` released. Two lanes may then read the same header, which costs time but gives
// the same entry.
bool sameSize(HotFolderEngine::RollModels& store, const Member& m, int width, int height) {
    const std::string path = m.url.string();
    {
        std::lock_guard g(store.lock);
        auto it = store.sizes.find(path);
        if (it != store.sizes.end() && it->second.modified == m.modified)
            return it->second.width == width && it->second.height == height;
    }
    const auto props = gfx::readImageProperties(m.url);
    // A file with no readable size is not cached, so it is tried again on the next call, for
    // instance when it has been fully written by then.
    if (!props || props->pixelWidth == 0 || props->pixelHeight == 0) return false;
    const int w = static_cast<int>(props->pixelWidth), h = static_cast<int>(props->pixelHeight);
    std::lock_guard g(store.lock);
    // Emptying the whole table keeps it bounded; the price is that headers are read again.
    if (store.sizes.size() >= HotFolderEngine::RollModels::mostFiles) store.sizes.clear();
    store.sizes[path] = {m.modified, w, h};
    return w == width && h == height;
}

// Builds when there is no model, when the build knew fewer than half of the present names, or when
// a small model's roll has grown. With 15 of 30 names known the model stays (30 is not over 2 x
// 15), with 14 it is renewed. A model of 8 names is renewed at 9, one of 12 not before the first
// rule applies.
bool needsBuild(HotFolderEngine::RollModels& store, const std::string& key, const std::set<std::string>& names) {
    std::lock_guard g(store.lock);
    auto it = store.models.find(key);
    if (it == store.models.end()) return true;
    std::size_t measured = 0;
    for (const auto& n : names) measured += it->second.names.contains(n);
    if (names.size() > 2 * measured) return true;
    return it->second.names.size() <= smallModel && names.size() > it->second.names.size();
}

// Both paths in archiveFolder go through this, so that a symbolic link in one of them does not
// spoil the comparison. The end of the path need not exist.
fs::path resolved(const fs::path& p) {
    std::error_code ec;
    fs::path r = fs::weakly_canonical(p, ec);
    return ec ? p.lexically_normal() : r;
}

// Where the engine archives finished frames of `folder`: In/_completed
// followed by the folder's path below In.
fs::path archiveFolder(const fs::path& folder, const fs::path& input) {
    fs::path out = input / HotFolderEngine::completedDir;
    const fs::path in = resolved(input), f = resolved(folder);
    // Walks past the components the two paths share. With /In and /In/day1/rollA, b stops at day1,
    // and the loop below adds day1 and rollA to the archive path.
    auto a = in.begin(), b = f.begin();
    for (; a != in.end() && b != f.end() && *a == *b; ++a, ++b) {
    }
    if (a != in.end()) return out;  // not below In: its own folder only
    // A path ending in a separator has an empty last component, which is left out.
    for (; b != f.end(); ++b)
        if (!b->empty()) out /= *b;
    return out;
}

// Any failure to load gives nullopt, so one unreadable file is left out of the measurement without
// stopping it.
std::optional<ScanImage> loadSized(const fs::path& url, int width, int height) {
    try {
        ScanImage s = ScanImage::load(url);
        // A file replaced since its header was read can have another size;
        // measuring it against the roll's grid would read past its pixels.
        if (static_cast<int>(s.width) != width || static_cast<int>(s.height) != height || !s.rgba ||
            s.rgba->size() < static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4)
            return std::nullopt;
        return s;
    } catch (...) {
        return std::nullopt;
    }
}

// Works on copies, because the frame's buffers are shared and const. The frame comes back as it
// was when the model is empty or no new image can be made.
ScanImage applyModel(const ScanImage& frame, const RollLines::Model& model, const std::string& name) {
    if (model.isEmpty() || !frame.rgba) return frame;
    std::vector<std::uint8_t> rgba(*frame.rgba);
    std::optional<std::vector<std::uint16_t>> rgba16;
    if (frame.rgba16) rgba16 = *frame.rgba16;
    const auto applied =
        RollLines::apply(model, rgba, rgba16 ? std::span<std::uint16_t>(*rgba16) : std::span<std::uint16_t>(),
                         static_cast<int>(frame.width), static_cast<int>(frame.height));
    auto made = HotFolderEngine::withPixels(frame, std::move(rgba), std::move(rgba16));
    if (!made) return frame;
    dlog("rolllines: " + name + ": " + applied.line());
    return *made;
}

}  // namespace

// The name without extension, take number and trailing digits: "E004-2.jpg" becomes "E004" and
// then "E". In "scan-12.tif" no digit stands before the dash, so only the digits go and "scan-" is
// left. A name that does not end in a digit gives an empty stem, as does one made of digits alone.
std::string HotFolderEngine::rollStem(const std::string& fileName) {
    std::string s = fs::path(fileName).stem().string();
    auto digit = [](char c) { return c >= '0' && c <= '9'; };
    // "E004-2" is a second take of E004: the take number goes first.
    {
        // Counts one or two digits at the end. A longer number is no take number: in "E004-123"
        // the character before the last two is a digit, not a separator.
        std::size_t n = 0;
        while (n < 2 && n < s.size() && digit(s[s.size() - 1 - n])) ++n;
        if (n >= 1 && s.size() >= n + 2) {
            const char sep = s[s.size() - 1 - n];
            if ((sep == '-' || sep == '_' || sep == ' ') && digit(s[s.size() - 2 - n])) s.resize(s.size() - 1 - n);
        }
    }
    if (s.empty() || !digit(s.back())) return "";
    while (!s.empty() && digit(s.back())) s.pop_back();
    return s;
}

// Folder, size and stem together, such as "/In/day1|6000x4000|E", so frames of another size or
// stem get a model of their own.
std::string HotFolderEngine::rollKey(const Path& url, int width, int height) {
    return url.parent_path().lexically_normal().string() + "|" + std::to_string(width) + "x" +
           std::to_string(height) + "|" + rollStem(url.filename().string());
}

// Puts new pixels into a copy of the scan, and gives nullopt if a buffer does not match the scan's
// size. Only the fields set below are carried over, so a field added to ScanImage must be added
// here too.
std::optional<ScanImage> HotFolderEngine::withPixels(const ScanImage& scan, std::vector<std::uint8_t> rgba,
                                                     std::optional<std::vector<std::uint16_t>> rgba16) {
    const std::size_t n = scan.width * scan.height * 4;
    if (n == 0 || rgba.size() != n || (rgba16 && rgba16->size() != n)) return std::nullopt;
    gfx::ImageRef image;
    // The image is made from the 16-bit pixels if there are any, else from the 8-bit ones. This
    // comes before the buffers are moved into `out`, which would leave nothing to read.
    if (rgba16) image = ScanImage::makeCGImage16(*rgba16, scan.width, scan.height, scan.colorSpace);
    if (!image) image = ScanImage::makeCGImage(rgba, scan.width, scan.height, scan.colorSpace);
    if (!image) return std::nullopt;
    ScanImage out;
    out.width = scan.width;
    out.height = scan.height;
    out.rgba = std::make_shared<const std::vector<std::uint8_t>>(std::move(rgba));
    if (rgba16) out.rgba16 = std::make_shared<const std::vector<std::uint16_t>>(std::move(*rgba16));
    out.cgImage = image;
    out.colorSpace = scan.colorSpace;
    out.sourceSpace = scan.sourceSpace;
    out.exifOrientation = scan.exifOrientation;
    return out;
}

// nullopt means "hold this frame and ask again"; a returned frame is final, either corrected or
// just as it came in. It comes back unchanged when the work is cancelled, when the wait is over
// without a model, or when the model is empty. `since` must be a time of mainloop::now(), as it is
// compared with that clock.
std::optional<ScanImage> HotFolderEngine::rollCorrected(const ScanImage& frame, const Path& url, const Path& input,
                                                        std::optional<double> since,
                                                        const std::function<bool()>& shouldContinue) {
    auto& store = rollModels();
    const int width = static_cast<int>(frame.width), height = static_cast<int>(frame.height);
    const std::string name = url.filename().string();
    const std::string path = url.string();
    const fs::path folder = url.parent_path().lexically_normal();
    const std::string stem = rollStem(name);
    const std::string key = rollKey(url, width, height);
    auto goOn = [&] { return !shouldContinue || shouldContinue(); };

    // The roll: this folder's frames of the same stem and size, then the
    // recently archived ones, newest first, up to 40 in all.
    std::vector<Member> list;
    // The stem is compared first because it is cheap, while sameSize may have to open the file.
    for (const auto& m : frames(folder))
        if (rollStem(m.url.filename().string()) == stem && sameSize(store, m, width, height)) list.push_back(m);
    {
        std::vector<Member> archived;
        const double now = wallNow();
        for (const auto& m : frames(archiveFolder(folder, input)))
            if (now - m.modified < archiveWindow && rollStem(m.url.filename().string()) == stem &&
                sameSize(store, m, width, height))
                archived.push_back(m);
        // Newest first, so that the places left up to 40 go to the frames scanned most recently.
        std::stable_sort(archived.begin(), archived.end(),
                         [](const Member& a, const Member& b) { return a.modified > b.modified; });
        for (const auto& m : archived) {
            if (list.size() >= mostMeasured) break;
            // A name found in both folders is one frame, and the copy in the roll's own folder is
            // the one measured.
            const bool listed = std::any_of(list.begin(), list.end(), [&](const Member& l) {
                return l.url.filename() == m.url.filename();
            });
            if (!listed) list.push_back(m);
        }
    }
    std::set<std::string> names;
    for (const auto& m : list) names.insert(m.url.filename().string());

    // First look, without the gate: when the stored model still fits, lanes go straight to
    // applying it and never wait for each other.
    if (needsBuild(store, key, names)) {
        if (list.size() < static_cast<std::size_t>(RollLines::minFrames)) {
            double start = 0;
            {
                std::lock_guard g(store.lock);
                auto it = store.heldSince.find(path);
                // The first start noted for this path stands, so asking again does not lengthen
                // the wait.
                start = it != store.heldSince.end() ? it->second : since.value_or(mainloop::now());
                // A full table is emptied, and the other held frames then start again from the
                // `since` they pass, or from now.
                if (it == store.heldSince.end() && store.heldSince.size() >= RollModels::mostFiles)
                    store.heldSince.clear();
                store.heldSince[path] = start;
            }
            // The entry stays in heldSince, so the next call goes on counting from the same start.
            if (mainloop::now() - start < rollLinesHold) return std::nullopt;
            // The wait is over with too few frames. A model built earlier under this key still
            // serves, for instance when the roll's other frames have left the archive window.
            std::optional<RollLines::Model> earlier;
            {
                std::lock_guard g(store.lock);
                store.heldSince.erase(path);
                if (auto it = store.models.find(key); it != store.models.end()) {
                    earlier = it->second.model;
                    store.touch(key);
                }
            }
            if (earlier) return applyModel(frame, *earlier, name);
            dlog("rolllines: " + name + ": " + std::to_string(list.size()) +
                 " frame(s) of this size after a minute, too few to measure a roll; left as scanned");
            return frame;
        }
        // A copy of the shared pointer, so the mutex outlives its table entry if touch() drops the
        // roll meanwhile.
        std::shared_ptr<std::mutex> gate;
        {
            std::lock_guard g(store.lock);
            auto& m = store.building[key];
            if (!m) m = std::make_shared<std::mutex>();
            gate = m;
        }
        // Taken with `lock` released: a long build holds up only lanes that need to build the same
        // roll.
        std::unique_lock building(*gate);
        // Second look, behind the gate: a lane that waited here usually finds the model just
        // built, and measures again only if that does not fit its own list.
        if (needsBuild(store, key, names)) {
            const auto started = std::chrono::steady_clock::now();
            // The folder's own frames are listed without a limit, so a folder of 60 is cut here to
            // its first 40 by name.
            const std::vector<Member> measured(list.begin(),
                                               list.begin() + static_cast<std::ptrdiff_t>(std::min(list.size(), mostMeasured)));
            std::vector<RollLines::Profile> profiles;
            for (const auto& m : measured) {
                // Stopping here stores no model, so a later call measures the roll from the start.
                if (!goOn()) return frame;
                // One frame decoded at a time.
                if (auto s = loadSized(m.url, width, height)) profiles.push_back(RollLines::profile(*s->rgba, width, height));
            }
            const auto found = RollLines::find(profiles);
            bool cancelled = false;
            // Second pass: frames are decoded again when model() asks for them, by index into
            // `measured`. Keeping them from the first pass would hold up to 40 full scans in
            // memory.
            const auto model = RollLines::model(
                width, height, found.bands, found.thin, static_cast<int>(measured.size()),
                [&](int i) -> std::optional<RollLines::Frame> {
                    // An unreadable frame also gives nullopt, so the flag is what tells a
                    // cancelled build apart; its half-measured model must not be stored.
                    if (!goOn()) {
                        cancelled = true;
                        return std::nullopt;
                    }
                    if (i < 0 || static_cast<std::size_t>(i) >= measured.size()) return std::nullopt;
                    auto s = loadSized(measured[static_cast<std::size_t>(i)].url, width, height);
                    if (!s) return std::nullopt;
                    return RollLines::Frame(*s->rgba,
                                            s->rgba16 ? std::span<const std::uint16_t>(*s->rgba16)
                                                      : std::span<const std::uint16_t>(),
                                            width, height);
                });
            if (cancelled) return frame;
            const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
            // A summary too long for the buffer is cut off by snprintf, not written past its end.
            char line[1024];
            std::snprintf(line, sizeof line, "rolllines: %s, %d frames: %s%s (%.1f s)",
                          folder.filename().string().c_str(), static_cast<int>(measured.size()),
                          model.summary().c_str(), found.note.empty() ? "" : ("; " + found.note).c_str(), seconds);
            dlog(line);
            std::lock_guard g(store.lock);
            // An empty model is stored as well: it records that the roll has no lines, and spares
            // measuring it again until needsBuild asks for it.
            store.models[key] = {names, model};
            store.touch(key);
        }
    }
    // The model is copied out so that it is applied without `lock`. It can be missing if another
    // lane emptied the store or pushed the roll out in between, and then the frame stays as
    // scanned.
    std::optional<RollLines::Model> model;
    {
        std::lock_guard g(store.lock);
        store.heldSince.erase(path);
        if (auto it = store.models.find(key); it != store.models.end()) {
            model = it->second.model;
            store.touch(key);
        }
    }
    return model ? applyModel(frame, *model, name) : frame;
}

// Sets to zero the marks left along lines already taken out, and returns how many pixels that
// were. Marks wider or shorter than a line's trace are kept, as they may be dust lying on it.
std::int64_t HotFolderEngine::clearLineMarks(std::vector<float>& prob, const std::vector<RollLines::FixedLine>& fixed,
                                             int width, int height, float threshold) {
    // `prob` is read row by row as width x height values; a smaller map is left alone, since the
    // indexes below would run past it.
    if (width <= 0 || height <= 0 || prob.size() < static_cast<std::size_t>(width) * static_cast<std::size_t>(height))
        return 0;
    std::int64_t cleared = 0;
    for (const auto& line : fixed) {
        // For a column line, p counts rows and c columns; for a row line it is the other way
        // round. `pixel` hides the difference from the code below.
        const bool cols = line.axis == RollLines::Axis::cols;
        const int length = cols ? height : width, across = cols ? width : height;
        // The band is the line's half width plus 2 pixels on either side: with half = 1, reach is
        // 3 and widest is 7.
        const int reach = line.half + 2;
        const int widest = 2 * reach + 1;
        // The track can be shorter than the frame; positions beyond it have no known place for the
        // line.
        const int positions = std::min<int>(length, static_cast<int>(line.track.size()));
        auto pixel = [&](int p, int c) {
            return cols ? static_cast<std::size_t>(p) * width + c : static_cast<std::size_t>(c) * width + p;
        };
        // The marked across-range of a position's band, or none. A mark
        // that runs on past the band's edge is measured to its own end:
        // seen through the band alone, a cluster wider than the line would
        // look exactly as wide as the band and be cleared as the line.
        auto marked = [&](int p) -> std::optional<std::pair<int, int>> {
            const int lo = std::max(0, line.track[p] - reach), hi = std::min(across - 1, line.track[p] + reach);
            std::optional<std::pair<int, int>> r;
            for (int c = lo; c <= hi; ++c)
                if (prob[pixel(p, c)] > threshold) r = r ? std::pair{r->first, c} : std::pair{c, c};
            if (!r) return r;
            // Only a mark that touches the band's edge is followed outwards; one that ends inside
            // has been seen whole.
            if (r->first == lo)
                while (r->first > 0 && prob[pixel(p, r->first - 1)] > threshold) --r->first;
            if (r->second == hi)
                while (r->second < across - 1 && prob[pixel(p, r->second + 1)] > threshold) ++r->second;
            return r;
        };
        // Joins neighbouring marked positions into runs and judges each run as a whole. An
        // unmarked position ends a run.
        for (int p = 0; p < positions;) {
            auto first = marked(p);
            if (!first) {
                ++p;
                continue;
            }
            int lo = first->first, hi = first->second, end = p + 1;
            for (; end < positions; ++end) {
                auto m = marked(end);
                if (!m) break;
                // The extent covers the whole run, so a slanting scratch grows wide even if it is
                // thin at each position.
                lo = std::min(lo, m->first);
                hi = std::max(hi, m->second);
            }
            const int run = end - p, extent = hi - lo + 1;
            // A line's trace is at least three times as long as it is wide, and no wider than the
            // band. With widest = 7, a run of 30 with extent 4 is cleared (30 >= 12), while one of
            // 30 with extent 12 stays.
            if (run >= 3 * extent && extent <= widest)
                for (int q = p; q < end; ++q) {
                    // Positions not flagged in `done`, or beyond its end, keep their marks even
                    // inside a run that passed.
                    if (static_cast<std::size_t>(q) >= line.done.size() || !line.done[q]) continue;
                    // Clearing keeps to the band, even where a mark was followed past its edge.
                    const int a = std::max(0, line.track[q] - reach), b = std::min(across - 1, line.track[q] + reach);
                    for (int c = a; c <= b; ++c)
                        if (float& v = prob[pixel(q, c)]; v > threshold) {
                            v = 0;
                            ++cleared;
                        }
                }
            p = end;
        }
    }
    return cleared;
}

// Takes a key made by rollKey. Asking does not count as use, so it does not keep a roll from being
// dropped.
bool HotFolderEngine::hasRollModel(const std::string& key) {
    auto& store = rollModels();
    std::lock_guard g(store.lock);
    return store.models.contains(key);
}

// Empties the tables but stops no build: one already under way still stores its model when it
// finishes.
void HotFolderEngine::forgetRollModels() {
    auto& store = rollModels();
    std::lock_guard g(store.lock);
    store.models.clear();
    store.sizes.clear();
    store.heldSince.clear();
    store.used.clear();
}

}  // namespace derodedo
