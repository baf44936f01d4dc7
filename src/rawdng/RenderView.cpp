// Render views: the record that keeps a raw opened as its host's render
// across sessions, its file operations, the write path of a repair made on
// such a render, and the switches that make detection treat positive raws on
// an inverted copy.

#include "rawdng/DNGRepair.h"

#include "platform/AtomicFile.h"
#include "platform/DebugLog.h"
#include "platform/DustError.h"
#include "platform/UserDefaults.h"
#include "platform/graphics/ImageFile.h"
#include "platform/graphics/ImageThumbnail.h"
#include "rawdng/DNGRepairDetail.h"
#include "rawdng/PreviewDecoders.h"
#include "rawdng/RawFiles.h"
#include "storage/RepairPatch.h"
#include "storage/SessionStore.h"

#include <sys/stat.h>

#include <cstdlib>
#include <ctime>
#include <mutex>

namespace derodedo::DNGRepair {

using detail::nameOf;

namespace {

// Payload suffixes that count as work on a render. hasWorkForKey looks for these alone, and
// removeIdle keeps a record whose key has one, so a new kind of work payload has to be listed here
// or its record can be swept as idle.
const char* const kWorkSuffixes[] = {"repair", "ledger", "leveled", "mask", "seen"};

}  // namespace

// The suffix is what removeIdle and rendersInUse later match as the extension .renderview, so the
// three places must change together.
fs::path RenderView::file(const fs::path& url) {
    return SessionStore::payloadURL(SessionStore::key(url), "renderview");
}

fs::path RenderView::looksDirectory() { return SessionStore::directory() / "handoff-looks"; }

fs::path RenderView::renderURL(const RenderView& view) { return looksDirectory() / view.render; }

// A missing record and one that does not decode both come back as none, so a caller treats either
// as having no view.
std::optional<RenderView> RenderView::read(const fs::path& url) {
    const auto bytes = rawfiles::readWhole(file(url));
    if (!bytes) return std::nullopt;
    return decode(*bytes);
}

void RenderView::write(const RenderView& view, const fs::path& url) {
    atomicfile::write(file(url), view.encode());
}

void RenderView::remove(const fs::path& url) { rawfiles::removeQuietly(file(url)); }

// One existing payload is enough. Only existence is tested, so the content of a payload plays no
// part.
bool RenderView::hasWorkForKey(const std::string& key) {
    for (const char* suffix : kWorkSuffixes)
        if (rawfiles::exists(SessionStore::payloadURL(key, suffix))) return true;
    return false;
}

bool RenderView::hasWork(const fs::path& url) { return hasWorkForKey(SessionStore::key(url)); }

// Loads the recorded render as a scan, or gives none when it cannot be loaded or no longer fits
// the record.
std::optional<ScanImage> RenderView::scan(const RenderView& view, const fs::path&) {
    ScanImage scan;
    try {
        scan = ScanImage::load(renderURL(view));
    } catch (const std::exception&) {
        return std::nullopt;
    }
    // The map holds for a picture of exactly renderW by renderH pixels, so a render of another
    // size is refused. An EXIF orientation of 2 or more means a turned or mirrored picture, whose
    // pixels would not line up either; 0 and 1 pass and are both set to 1 below.
    if (static_cast<int>(scan.width) != view.map.renderW || static_cast<int>(scan.height) != view.map.renderH ||
        scan.exifOrientation >= 2)
        return std::nullopt;
    scan.exifOrientation = 1;
    scan.rawRenderView = true;
    scan.rawCropIsFromHost = true;
    scan.rawCropFromRender = true;
    return scan;
}

// Null when no thumbnail can be made. The orientation is read from the render separately and
// applied to the small picture; without one, 1 (upright) is used.
gfx::ImageRef RenderView::thumbnail(const RenderView& view, int maxDim) {
    const fs::path render = renderURL(view);
    const gfx::ThumbnailOutcome t = gfx::makeThumbnail(render, maxDim);
    if (!t.image) return nullptr;
    const auto properties = gfx::readImageProperties(render);
    return rawpreview::oriented(t.image, properties && properties->orientation ? *properties->orientation : 1);
}

// Deletes records not modified for more than the given number of days and without work, and
// returns how many records went. Side payloads are not counted, and a store directory that cannot
// be opened gives 0.
int RenderView::removeIdle(double days) {
    std::error_code ec;
    fs::directory_iterator it(SessionStore::directory(), ec);
    if (ec) return 0;
    const double now = static_cast<double>(std::time(nullptr));
    int removed = 0;
    for (const auto& entry : it) {
        const fs::path p = entry.path();
        if (p.extension() != ".renderview") continue;
        struct stat st {};
        if (::stat(p.c_str(), &st) != 0) continue;
        const double modified = static_cast<double>(st.st_mtim.tv_sec) + st.st_mtim.tv_nsec / 1e9;
        // With days at 30 the limit is 2,592,000 seconds, and a file exactly that old stays.
        // Because the test is negated, an age limit that is not a number also keeps the file.
        if (!(now - modified > days * 86400)) continue;
        const std::string key = p.stem().string();
        if (hasWorkForKey(key)) continue;
        // The record goes first: if its removal is refused, the prob and quiet payloads stay with
        // it and nothing is counted.
        if (!guarded::removeStoreFile(p)) continue;
        rawfiles::removeQuietly(SessionStore::payloadURL(key, "prob"));
        rawfiles::removeQuietly(SessionStore::payloadURL(key, "quiet"));
        ++removed;
    }
    return removed;
}

// Names of the renders that decodable records point to. Two records sharing a render give one
// entry, and a record that cannot be read or decoded adds no name.
std::set<std::string> RenderView::rendersInUse() {
    std::set<std::string> names;
    std::error_code ec;
    fs::directory_iterator it(SessionStore::directory(), ec);
    if (ec) return names;
    for (const auto& entry : it) {
        if (entry.path().extension() != ".renderview") continue;
        const auto bytes = rawfiles::readWhole(entry.path());
        if (!bytes) continue;
        if (const auto v = RenderView::decode(*bytes)) names.insert(v->render);
    }
    return names;
}

// Writes a repair by one of two routes. A repair with exactly the size of the recorded host render
// goes through that view's map; otherwise it goes to the overload that takes the crop.
Result render(const fs::path& original, const gfx::ImageRef& repaired, const fs::path& to,
              const std::optional<Crop>& crop, const Progress& progress) {
    std::optional<std::vector<std::uint16_t>> pixels;
    // A null image leaves pixels empty, so it ends in the same save error as a failed read.
    if (repaired) pixels = RepairPatch::readPixels16(*repaired, repaired->width(), repaired->height());
    if (!pixels) throw DustError::save(nameOf(to) + "\u2014the repair could not be read back");
    const int w = static_cast<int>(repaired->width()), h = static_cast<int>(repaired->height());
    // The record alone does not choose this route, the sizes must agree too. A 6000 by 4000 repair
    // beside a record for a 3000 by 2000 render takes the route at the bottom.
    if (const auto view = RenderView::read(original); view && view->map.renderW == w && view->map.renderH == h) {
        ScanImage scan;
        try {
            scan = ScanImage::load(RenderView::renderURL(*view));
        } catch (const std::exception&) {
            throw DustError::save(nameOf(to) + "\u2014the host's render this repair was made on could not be read");
        }
        // The file on disk may differ from what the record describes, so its real size is checked
        // before its samples are paired with the repair's.
        if (static_cast<int>(scan.width) != w || static_cast<int>(scan.height) != h || !scan.rgba)
            throw DustError::save(nameOf(to) + "\u2014the host's render this repair was made on could not be read");
        std::vector<std::uint16_t> render16;
        if (scan.rgba16) {
            render16 = *scan.rgba16;
        } else {
            render16.resize(scan.rgba->size());
            // Multiplying by 257 spreads 8 bits over the full 16-bit range: 0 stays 0, 128 becomes
            // 32896 and 255 becomes 65535. Render and repair then reach renderFromView on the same
            // scale.
            for (std::size_t i = 0; i < render16.size(); ++i) render16[i] = static_cast<std::uint16_t>((*scan.rgba)[i] * 257);
        }
        Result r = renderFromView(original, render16, *pixels, w, h, view->map, to, viewFile(original), progress);
        return r;
    }
    Result r = render(original, *pixels, w, h, to, crop, viewFile(original), progress);
    return r;
}

// ---- Slide switches

detail::SlideFlags detail::slideFlags(const char* env, std::optional<bool> joinSetting, std::optional<bool> invertSetting) {
    // Settles both switches from the environment value and the stored settings. With none of them
    // given, join is off and invert is on.
    SlideFlags f;
    // Only the value 2 forces joining; any other value leaves join to its setting. Joining always
    // brings inversion with it, so the environment is asked about invert only when join is off: 0
    // then turns it off and 1 turns it on, whatever the invert setting says.
    f.join = env && std::string(env) == "2" ? true : joinSetting.value_or(false);
    if (f.join)
        f.invert = true;
    else if (env)
        f.invert = std::string(env) != "0";
    else
        f.invert = invertSetting.value_or(true);
    return f;
}

namespace {

// Read once per process: a changed setting takes effect at the next launch.
const detail::SlideFlags& slideFlags() {
    static const detail::SlideFlags flags = [] {
        const UserDefaults& defaults = UserDefaults::standard();
        return detail::slideFlags(std::getenv("DERODEDO_SLIDE_INVERT"), defaults.storedBool("slideJoinDetection"),
                                  defaults.storedBool("slideInvertDetection"));
    }();
    return flags;
}

}  // namespace

bool slideJoin() { return slideFlags().join; }
bool slideInvert() { return slideFlags().invert; }

bool detectsAsSlide(const fs::path& url) {
    // The switch and the raw test come first, so showsPositive is asked only about raw files while
    // inversion is on.
    if (!slideInvert() || !ScanImage::isRaw(url)) return false;
    return showsPositive(url);
}

// Returns a copy with the three colour bytes of each pixel inverted and the fourth kept. Inverting
// twice gives the input back.
Bytes invertedForDetection(std::span<const std::uint8_t> rgba) {
    Bytes out(rgba.begin(), rgba.end());
    // The bound i + 2 keeps all three writes inside the buffer; one or two leftover bytes at the
    // end are copied unchanged.
    for (std::size_t i = 0; i + 2 < out.size(); i += 4) {
        // The complement is computed as an int, so the cast brings it back to a byte: 30 becomes
        // -31 and then 225, which is 255 - 30.
        out[i] = static_cast<std::uint8_t>(~out[i]);
        out[i + 1] = static_cast<std::uint8_t>(~out[i + 1]);
        out[i + 2] = static_cast<std::uint8_t>(~out[i + 2]);
    }
    return out;
}

}  // namespace derodedo::DNGRepair
