// The raw records: the crop with its two parsers and its sensor geometry,
// polarity, the stored view, the name of a repaired copy and the checks of a
// written file.

#include "rawdng/DNGRepair.h"
#include "rawdng/DNGRepairDetail.h"

#include "platform/AtomicFile.h"
#include "platform/DebugLog.h"
#include "rawdng/RawFiles.h"
#include "rawdng/RawUndo.h"
#include "rawdng/RecordsJSON.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <numbers>

namespace derodedo {

namespace rawfiles {

// A file that cannot be opened gives none, while an empty one gives an empty vector, so callers
// can tell the two apart.
std::optional<std::vector<std::uint8_t>> readWhole(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return std::nullopt;
    return bytes;
}

bool writeAtomically(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
    return atomicfile::write(path, std::span<const std::uint8_t>(bytes.data(), bytes.size()));
}

}  // namespace rawfiles

namespace DNGRepair {
namespace {

// The casts to unsigned char are needed because isspace is undefined for negative values, which
// bytes above 127 become where char is signed.
std::string trimmed(std::string_view s) {
    std::size_t a = 0, b = s.size();
    while (a < b && std::isspace(static_cast<unsigned char>(s[a]))) ++a;
    while (b > a && std::isspace(static_cast<unsigned char>(s[b - 1]))) --b;
    return std::string(s.substr(a, b - a));
}

// A finite decimal number and nothing else.
std::optional<double> number(const std::string& text) {
    if (text.empty()) return std::nullopt;
    const char* start = text.c_str();
    char* end = nullptr;
    errno = 0;
    const double v = std::strtod(start, &end);
    // strtod stops at the first character it cannot use, so its end must be the end of the text:
    // "0.5" passes, while "0.5px" and "inf" do not.
    if (end != start + text.size() || !std::isfinite(v)) return std::nullopt;
    return v;
}

std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

// A sensor bound kept inside the range an integer holds before it is made one.
std::int64_t whole(double v) {
    // The negated comparison also catches a NaN, whose conversion to an integer would be
    // undefined. The final cast cuts toward zero, which is why the callers round, floor or ceil
    // first.
    if (!(v > -1e15)) return static_cast<std::int64_t>(-1e15);
    if (v > 1e15) return static_cast<std::int64_t>(1e15);
    return static_cast<std::int64_t>(v);
}

// The default crop in sensor pixels: the rectangle that the fractions of a Crop refer to.
struct Frame {
    double fx, fy, fw, fh;
};
Frame frameOf(const Calibration& cal) {
    return {cal.defaultCrop.x, cal.defaultCrop.y, cal.defaultCrop.w, cal.defaultCrop.h};
}

}  // namespace

// ---- Crop

std::optional<Crop> Crop::parse(std::string_view text) {
    std::vector<double> values;
    std::size_t start = 0;
    // A field that is no number is skipped and the later ones move up: "0.1,x,0.2,0.9,0.8" gives
    // left 0.1, top 0.2, right 0.9 and bottom 0.8. A fifth number is the angle, and any beyond it
    // are ignored.
    while (start <= text.size()) {
        const std::size_t comma = text.find(',', start);
        const std::size_t end = comma == std::string_view::npos ? text.size() : comma;
        if (auto v = number(trimmed(text.substr(start, end - start)))) values.push_back(*v);
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
    if (values.size() < 4) return std::nullopt;
    Crop c{values[0], values[1], values[2], values[3], values.size() > 4 ? values[4] : 0};
    // Empty and mirrored rectangles are refused here as in fromXMP, so a parsed crop has a
    // positive width and height as fractions.
    if (!(c.left < c.right) || !(c.top < c.bottom)) return std::nullopt;
    return c;
}

// Finds the crop by searching the text, without an XML parser. There is no crop unless HasCrop is
// true, all four sides are numbers in the right order and the result is less than the whole frame.
// A missing or unreadable angle merely counts as 0.
std::optional<Crop> Crop::fromXMP(std::span<const std::uint8_t> xmp) {
    const std::string text(xmp.begin(), xmp.end());
    auto setting = [&](const std::string& name) -> std::optional<std::string> {
        std::size_t at = std::string::npos;
        std::size_t from = 0;
        // A setting may be written as an attribute or as an element, and the attribute is tried
        // first. The opening sign is part of the search text, so a longer name that starts alike
        // does not match. The value runs to the next quote or bracket.
        const std::string attribute = "crs:" + name + "=\"";
        const std::string element = "<crs:" + name + ">";
        if ((at = text.find(attribute)) != std::string::npos) {
            from = at + attribute.size();
        } else if ((at = text.find(element)) != std::string::npos) {
            from = at + element.size();
        } else {
            return std::nullopt;
        }
        std::size_t end = text.find_first_of("\"<", from);
        if (end == std::string::npos) end = text.size();
        return trimmed(std::string_view(text).substr(from, end - from));
    };
    const auto has = setting("HasCrop");
    if (!has || lower(*has) != "true") return std::nullopt;
    std::optional<double> v[4];
    const char* names[4] = {"CropLeft", "CropTop", "CropRight", "CropBottom"};
    for (int i = 0; i < 4; ++i) {
        const auto s = setting(names[i]);
        if (!s || !(v[i] = number(*s))) return std::nullopt;
    }
    Crop c{*v[0], *v[1], *v[2], *v[3], 0};
    if (!(c.left < c.right) || !(c.top < c.bottom)) return std::nullopt;
    if (const auto a = setting("CropAngle")) c.angle = number(*a).value_or(0);
    if (c.isWholeFrame()) return std::nullopt;
    return c;
}

// Turns the fractions into sensor pixels: fx = 10, fw = 4000 and left = 0.25 put the left side at
// 10 + 1000 = 1010. The center is that of the frame, not of the crop, because toSensor turns
// around it.
Crop::Unturned Crop::unturned(const Calibration& cal) const {
    const Frame f = frameOf(cal);
    return {f.fx + f.fw * 0.5, f.fy + f.fh * 0.5, f.fx + f.fw * left, f.fy + f.fh * top, f.fx + f.fw * right,
            f.fy + f.fh * bottom};
}

// Rotates a point around the frame's center. With y growing downward a positive angle turns
// clockwise: at 90 degrees a point 100 to the right of the center lands 100 below it.
RenderPoint Crop::toSensor(RenderPoint p, const Calibration& cal) const {
    // Without an angle the point comes back exactly, free of rounding.
    if (angle == 0) return p;
    const Unturned u = unturned(cal);
    const double t = angle * std::numbers::pi / 180;
    const double dx = p.x - u.cx, dy = p.y - u.cy;
    return {u.cx + std::cos(t) * dx - std::sin(t) * dy, u.cy + std::sin(t) * dx + std::cos(t) * dy};
}

// The corners go around the crop from its top left, so neighbors in the array share a side.
std::array<RenderPoint, 4> Crop::quad(const Calibration& cal) const {
    const Unturned u = unturned(cal);
    return {toSensor({u.x0, u.y0}, cal), toSensor({u.x1, u.y0}, cal), toSensor({u.x1, u.y1}, cal),
            toSensor({u.x0, u.y1}, cal)};
}

// Only the center is turned, while width and height stay those of the unturned crop; this is not
// the box that encloses the turned corners. Unlike box, it is not clipped, so its sides may lie
// outside the active area.
IntBox Crop::turnedBox(const Calibration& cal) const {
    const Unturned u = unturned(cal);
    const RenderPoint M = toSensor({(u.x0 + u.x1) / 2, (u.y0 + u.y1) / 2}, cal);
    const double h = (u.x1 - u.x0) / 2, v = (u.y1 - u.y0) / 2;
    return {whole(std::round(M.x - h)), whole(std::round(M.y - v)), whole(std::round(M.x + h)),
            whole(std::round(M.y + v))};
}

// Gives the upright box of the unturned crop, widened to whole pixels and clipped to the active
// area. With grow it gains a margin that also rises with the angle: a frame 6000 long and an angle
// of 0 add 60 pixels on each side.
IntBox Crop::box(const Calibration& cal, bool grow) const {
    const Frame f = frameOf(cal);
    const Unturned u = unturned(cal);
    const double t = angle * std::numbers::pi / 180;
    const double m = grow ? std::max(f.fw, f.fh) * 0.01 + std::fabs(std::sin(t)) * std::max(u.x1 - u.x0, u.y1 - u.y0) * 0.5
                          : 0.0;
    return {std::max<std::int64_t>(0, whole(std::floor(u.x0 - m))), std::max<std::int64_t>(0, whole(std::floor(u.y0 - m))),
            std::min<std::int64_t>(cal.activeW, whole(std::ceil(u.x1 + m))),
            std::min<std::int64_t>(cal.activeH, whole(std::ceil(u.y1 + m)))};
}

// Keeps the unturned sides beside the sine and cosine of the angle, so that a user of the region
// need not work them out for each point.
Crop::Region Crop::region(const Calibration& cal) const {
    const Unturned u = unturned(cal);
    const double t = angle * std::numbers::pi / 180;
    Region r;
    r.x0 = u.x0;
    r.y0 = u.y0;
    r.x1 = u.x1;
    r.y1 = u.y1;
    r.cx = u.cx;
    r.cy = u.cy;
    r.ca = std::cos(t);
    r.sa = std::sin(t);
    r.turned = angle != 0;
    return r;
}

// Builds the starting guess for RenderMap::fit: an affine from render pixels to the sensor, taken
// from where three corners of the render fall.
RenderMap::Affine Crop::renderStart(const Calibration& cal, int orientation, int W, int H) const {
    const Unturned u = unturned(cal);
    double x0 = u.x0, y0 = u.y0, bw = u.x1 - u.x0, bh = u.y1 - u.y0;
    const double boxShape = bw / std::max(bh, 1.0);
    const bool swapped = orientation >= 5 && orientation <= 8;
    // For a quarter turn the render's sides are swapped, so both shapes are compared as they lie
    // on the sensor.
    const double renderShape = swapped ? static_cast<double>(H) / std::max(1, W) : static_cast<double>(W) / std::max(1, H);
    if (std::fabs(boxShape / renderShape - 1) > 0.03) {
        char buf[128];
        std::snprintf(buf, sizeof buf, "rendermap: start box %.2f:1 against the render's %.2f:1; taken at the render's shape",
                      boxShape, renderShape);
        dlog(buf);
        // The box keeps its center and its area and takes only the render's shape. A box of 3000
        // by 3000 against a shape of 1.5 becomes about 3674 by 2449.
        const double cx = x0 + bw / 2, cy = y0 + bh / 2;
        const double halfH = std::sqrt(bw * bh / renderShape) / 2, halfW = std::sqrt(bw * bh * renderShape) / 2;
        x0 = cx - halfW;
        y0 = cy - halfH;
        bw = 2 * halfW;
        bh = 2 * halfH;
    }
    struct F {
        double x, y;
    };
    // These say where the render's top left, top right and bottom left corners lie in the box, as
    // fractions of it. For orientation 6 the render's top left is the box's bottom left, 0 and 1,
    // and its top right is the box's top left, 0 and 0.
    F p0{0, 0}, p1{1, 0}, p2{0, 1};
    switch (orientation) {
        case 3: p0 = {1, 1}; p1 = {0, 1}; p2 = {1, 0}; break;
        case 6: p0 = {0, 1}; p1 = {0, 0}; p2 = {1, 1}; break;
        case 8: p0 = {1, 0}; p1 = {1, 1}; p2 = {0, 0}; break;
        default: break;
    }
    auto corner = [&](F f) { return toSensor({x0 + f.x * bw, y0 + f.y * bh}, cal); };
    const RenderPoint P0 = corner(p0), P1 = corner(p1), P2 = corner(p2);
    // Each difference is divided by the render's size to give the sensor step per render pixel,
    // with P0 as the offset: render point 0, 0 lands on P0, and W, 0 on P1.
    return RenderMap::Affine{(P1.x - P0.x) / W, (P2.x - P0.x) / H, P0.x, (P1.y - P0.y) / W, (P2.y - P0.y) / H, P0.y};
}

// ---- Polarity

std::optional<Polarity> polarityFrom(std::string_view text) {
    // Only these exact lowercase words count. rawValue writes the same two, so both functions must
    // change together.
    if (text == "negative") return Polarity::negative;
    if (text == "positive") return Polarity::positive;
    return std::nullopt;
}

std::string rawValue(Polarity p) { return p == Polarity::positive ? "positive" : "negative"; }

// ---- View

std::string View::encode() const {
    nlohmann::json j;
    j["window"] = window;
    if (look) j["look"] = records::toJSON(*look);
    // A false value is left out just like an unset one; the readers of the record take its absence
    // as a negative.
    if (positive.value_or(false)) j["positive"] = true;
    if (version) j["version"] = *version;
    if (stamp) j["stamp"] = *stamp;
    return j.dump();
}

// The parser is told not to throw: broken JSON comes back as a value that is no object and ends in
// none. A known key of the wrong type refuses the whole record, while unknown keys are ignored.
std::optional<View> View::decode(std::span<const std::uint8_t> bytes) {
    const nlohmann::json j = nlohmann::json::parse(bytes.begin(), bytes.end(), nullptr, false);
    if (!j.is_object() || !j.contains("window") || !j["window"].is_array()) return std::nullopt;
    View v;
    // Any count of numbers passes here; it is the raw's decode that insists on nine or six.
    for (const auto& x : j["window"]) {
        if (!x.is_number()) return std::nullopt;
        v.window.push_back(x.get<double>());
    }
    if (j.contains("look")) {
        if (!j["look"].is_object()) return std::nullopt;
        v.look = records::lookFrom(j["look"]);
    }
    if (j.contains("positive")) {
        if (!j["positive"].is_boolean()) return std::nullopt;
        v.positive = j["positive"].get<bool>();
    }
    if (j.contains("version")) {
        const auto n = records::integer(j["version"]);
        // The bounds ensure that the cast to int loses nothing.
        if (!n || *n < -1000000 || *n > 1000000) return std::nullopt;
        v.version = static_cast<int>(*n);
    }
    if (j.contains("stamp")) {
        if (!j["stamp"].is_string()) return std::nullopt;
        v.stamp = j["stamp"].get<std::string>();
    }
    return v;
}

std::optional<View> View::read(const fs::path& file) {
    const auto bytes = rawfiles::readWhole(file);
    if (!bytes) return std::nullopt;
    return decode(*bytes);
}

bool View::write(const fs::path& file) const {
    const std::string text = encode();
    return atomicfile::write(file, text);
}

// ---- Render view record

std::string RenderView::encode() const {
    nlohmann::json j{{"render", render}, {"map", records::toJSON(map)}};
    if (version) j["version"] = *version;
    return j.dump();
}

std::optional<RenderView> RenderView::decode(std::span<const std::uint8_t> bytes) {
    const nlohmann::json j = nlohmann::json::parse(bytes.begin(), bytes.end(), nullptr, false);
    // The render's name and the map only make sense together, so a record with just one of them is
    // refused.
    if (!j.is_object() || !j.contains("render") || !j["render"].is_string() || !j.contains("map")) return std::nullopt;
    RenderView v;
    v.render = j["render"].get<std::string>();
    // The render is a file of the looks folder: a name that leaves it is damage.
    if (v.render.empty() || v.render == "." || v.render == ".." || v.render.find('/') != std::string::npos ||
        v.render.find('\0') != std::string::npos)
        return std::nullopt;
    const auto map = records::mapFrom(j["map"]);
    if (!map) return std::nullopt;
    v.map = *map;
    if (j.contains("version")) {
        const auto n = records::integer(j["version"]);
        if (!n || *n < -1000000 || *n > 1000000) return std::nullopt;
        v.version = static_cast<int>(*n);
    }
    return v;
}

// ---- Files

const std::set<std::string>& rawExtensions() {
    static const std::set<std::string> extensions{"dng"};
    return extensions;
}

// The extension is stripped of its dot and lowered to match the set, so "scan.DNG" counts as a
// raw.
bool isRaw(const fs::path& path) {
    std::string ext = path.extension().string();
    if (!ext.empty() && ext.front() == '.') ext.erase(0, 1);
    return rawExtensions().contains(lower(ext));
}

namespace {

// The copy lies beside the source. With n = 0 its name is stem and suffix, with n = 2 the same
// followed by "-2", and the extension is .dng in either case.
fs::path copyCandidate(const fs::path& url, long n) {
    return url.parent_path() /
           (url.stem().string() + copySuffix + (n == 0 ? std::string() : "-" + std::to_string(n)) + ".dng");
}

}  // namespace

fs::path copyURL(const fs::path& url) {
    for (long n = 0;; ++n) {
        const fs::path candidate = copyCandidate(url, n);
        std::error_code ec;
        // symlink_status does not follow links, so a link that leads nowhere still counts as a
        // taken name. The result is only a proposal: another writer may take the name first, and
        // writeCopy then asks again.
        if (!fs::exists(fs::symlink_status(candidate, ec)) || n >= 1'000'000) return candidate;
    }
}

bool isSameFile(const fs::path& to, const fs::path& source) {
    // Case is ignored, so names that differ only in case count as one file, even where the file
    // system keeps them apart.
    if (lower(rawfiles::standardPath(to)) == lower(rawfiles::standardPath(source))) return true;
    struct stat a {}, b {};
    // If both files exist, device and inode settle the question, links included. Otherwise, as
    // with a target not yet written, the resolved paths are compared.
    if (::stat(to.c_str(), &a) == 0 && ::stat(source.c_str(), &b) == 0)
        return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
    std::error_code e1, e2;
    const fs::path ct = fs::weakly_canonical(to, e1), cs = fs::weakly_canonical(source, e2);
    return !e1 && !e2 && ct == cs;
}

// Decodes the written file's samples in full, but needs only the layout of the source. It checks
// dimensions and sample count, not the values themselves; a failure to open or decode either file
// gives false.
bool readsBack(const fs::path& written, const fs::path& source) {
    try {
        const DNGFile w = DNGFile::open(written);
        const DNGFile::Samples ws = w.samples();
        const DNGFile s = DNGFile::open(source);
        const DNGFile::Layout sl = s.layout();
        const auto& wl = ws.layout;
        if (wl.width != sl.width || wl.height != sl.height || wl.samples != sl.samples) return false;
        return static_cast<std::int64_t>(ws.values.size()) >= wl.width * wl.height * wl.samples;
    } catch (const std::exception& e) {
        dlog("dng: " + written.filename().string() + " did not read back: " + e.what());
        return false;
    }
}

namespace {

// A raw's sensor samples as they were before any repair of ours: its way-back
// record put back, when it carries one. None when the record does not fit.
std::optional<DNGFile::Samples> unrepaired(const DNGFile& file) {
    DNGFile::Samples samples = file.samples();
    // apply restores the old values in place. A result that differs in size from the record's
    // indices means that the record does not fit this file.
    if (const auto record = RawUndo::find(file))
        if (RawUndo::apply(*record, samples.values).size() != record->indices.size()) return std::nullopt;
    return samples;
}

}  // namespace

// Brings both files back to their samples before repair and compares them value by value, so a
// copy is recognized even if the source carries repairs of its own.
bool isRepairOf(const fs::path& candidate, const fs::path& source) {
    struct stat st {};
    // lstat looks at the name itself, so a symbolic link is refused even when it leads to a
    // repaired copy.
    if (::lstat(candidate.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    try {
        const DNGFile copy = DNGFile::open(candidate);
        // Only a file our writer made carries the record: a raw without one
        // is somebody's original, however like this one it is.
        if (!RawUndo::find(copy)) return false;
        const auto mine = unrepaired(copy);
        const auto theirs = unrepaired(DNGFile::open(source));
        if (!mine || !theirs) return false;
        const auto& a = mine->layout;
        const auto& b = theirs->layout;
        return a.width == b.width && a.height == b.height && a.samples == b.samples && mine->values == theirs->values;
    } catch (const std::exception& e) {
        dlog("dng: " + candidate.filename().string() + " is not read as a repaired copy: " + e.what());
        return false;
    }
}

// A file that cannot be opened answers false, the same as one whose record would not last.
bool undoSurvivesLightroom(const fs::path& url) {
    std::optional<DNGFile> file;
    try {
        file.emplace(DNGFile::open(url));
    } catch (const std::exception&) {
        return false;
    }
    if (RawUndo::survivesLightroom(*file)) return true;
    dlog("dng: " + url.filename().string() +
         " keeps its undo record only in tag 65117 (another maker owns DNGPrivateData); original kept");
    return false;
}

}  // namespace DNGRepair
}  // namespace derodedo
