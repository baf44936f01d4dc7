// The drop file, the sidecar and the tables of what hosts said.

#include "app/workflows/opening/Handoff.h"

#include "platform/DebugLog.h"
#include "platform/GuardedDelete.h"
#include "platform/Paths.h"
#include "rawdng/RenderMap.h"
#include "storage/SessionStore.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <sys/stat.h>

namespace derodedo::Handoff {

namespace fs = std::filesystem;

namespace {

// What hosts said, keyed by standardized path; a lookup with any other spelling finds nothing. One
// lock guards every table and the clock. It is not recursive, so code holding it must not call
// now(), lookup() or anything else here that locks.
struct Tables {
    std::mutex lock;
    Clock clock;
    std::map<std::string, std::string> hosts;
    std::map<std::string, DNGRepair::Crop> crops;
    std::set<std::string> autoClean;
    std::map<std::string, fs::path> copies;
    std::map<std::string, fs::path> looks;
    std::set<std::string> lookTaken;
    // Copy path -> the image it was written for and the file written.
    struct Written {
        std::string source;
        dev_t device = 0;
        ino_t inode = 0;
    };
    std::map<std::string, Written> returns;
};

// Created on first use, which the language makes safe across threads, so no caller depends on the
// order in which static objects are built.
Tables& tables() {
    static Tables t;
    return t;
}

// An empty file gives an empty string; only one that cannot be opened or read gives nothing.
std::optional<std::string> readAll(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    if (!in) return std::nullopt;
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return std::nullopt;
    return text;
}

// The time stamp line: the whole line one decimal number, nothing around it.
std::optional<double> stampOf(const std::string& line) {
    // The first character is checked because from_chars would also accept words such as "inf" and
    // "nan"; "-inf" passes this test and falls to the finite check below.
    if (line.empty() || !(std::isdigit(static_cast<unsigned char>(line[0])) || line[0] == '-' || line[0] == '.'))
        return std::nullopt;
    double v = 0;
    auto [end, ec] = std::from_chars(line.data(), line.data() + line.size(), v, std::chars_format::fixed);
    // The number must reach the end of the line. "1700000000.5" is accepted, while "1e5" stops at
    // the e and "12 " at the space, so both are refused.
    if (ec != std::errc() || end != line.data() + line.size() || !std::isfinite(v)) return std::nullopt;
    return v;
}

std::optional<double> modifiedAt(const fs::path& p) {
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0) return std::nullopt;
    return static_cast<double>(st.st_mtim.tv_sec) + st.st_mtim.tv_nsec / 1e9;
}

std::string lowered(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

// A render is honoured only inside the store's own "handoff-looks": a raw
// view later finds it there by name, and a path from a peer must not point
// the raw loader at any file it likes.
bool renderInLooks(const fs::path& render) {
    std::error_code ec;
    const fs::path looks = fs::weakly_canonical(DNGRepair::RenderView::looksDirectory(), ec);
    if (ec) return false;
    // Resolving links and ".." before comparing parents is what keeps a path from leading out:
    // "handoff-looks/../x.dng" has another parent and is refused, as is a file in a subfolder,
    // since only direct children count.
    const fs::path resolved = fs::weakly_canonical(render, ec);
    if (ec || !render.is_absolute()) return false;
    return resolved.parent_path() == looks && !resolved.filename().empty();
}

// The repaired copy of a raw goes where the host asked only when that is a
// DNG by an absolute path and not the handed-over file itself.
bool copyAllowed(const fs::path& copy, const std::string& file) {
    // The extension is compared in lower case, so ".DNG" passes. The file argument must already be
    // standardized, or the comparison with the handed-over file would miss a different spelling of
    // the same path.
    if (!copy.is_absolute() || lowered(copy.extension().string()) != ".dng") return false;
    return standardized(copy) != file;
}

// Whether a moment (a stamp or a file's time) belongs to a hand-off of
// now: within the window, and not later than the clocks' slack allows.
bool fresh(double at, double now) { return now - at < freshSeconds && at - now <= clockSlackSeconds; }

// Why a drop file does not count by its times, or empty when it does: its
// stamp and its file's own time must both be fresh, so a stamp far ahead
// of the clock, or a file left from long ago, claims nothing.
std::string staleness(double stamp, std::optional<double> written, double now) {
    if (stamp - now > clockSlackSeconds) return "stamped " + std::to_string(std::llround(stamp - now)) + " s ahead of the clock";
    if (now - stamp >= freshSeconds) return "stamped " + std::to_string(std::llround(now - stamp)) + " s ago";
    // When the file's own time could not be read, the stamp alone decides.
    if (written && !fresh(*written, now)) return "the file is not of this hand-off (written " +
                                                 std::to_string(std::llround(now - *written)) + " s ago)";
    return {};
}

// Reads and deletes the drop file; the files it claims.
std::set<std::string> readDropFile() {
    std::set<std::string> claimed;
    const fs::path url = dropURL();
    auto text = readAll(url);
    if (!text) return claimed;
    // The modification time has to be taken before the file is deleted. Deletion comes before any
    // parsing, so a malformed or stale drop file is used up too and cannot be met again by the
    // next open.
    const std::optional<double> written = modifiedAt(url);
    guarded::removeStoreFile(url);

    std::vector<std::string> lines;
    std::size_t start = 0;
    // Empty lines are dropped and do not count towards the positions below. A final newline leaves
    // start equal to the size, which adds nothing and ends the loop on the next test.
    while (start <= text->size()) {
        std::size_t nl = text->find('\n', start);
        if (nl == std::string::npos) nl = text->size();
        if (nl > start) lines.push_back(text->substr(start, nl - start));
        start = nl + 1;
    }
    // The layout is a header, a stamp and at least one file line; anything shorter claims nothing.
    if (lines.size() < 3) return claimed;
    auto stamp = stampOf(lines[1]);
    if (!stamp) return claimed;
    if (const std::string why = staleness(*stamp, written, now()); !why.empty()) {
        dlog("handoff: drop file ignored\u2014" + why);
        return claimed;
    }

    std::vector<std::string> words;
    {
        // The header is split at spaces and tabs after lowering. "Host AutoClean" gives the host
        // word "host" and turns auto-clean on for every file in this drop; the word "autoclean"
        // counts at any position.
        std::string header = lowered(lines[0]);
        std::size_t i = 0;
        while (i < header.size()) {
            while (i < header.size() && (header[i] == ' ' || header[i] == '\t')) ++i;
            std::size_t j = i;
            while (j < header.size() && header[j] != ' ' && header[j] != '\t') ++j;
            if (j > i) words.push_back(header.substr(i, j - i));
            i = j;
        }
    }
    const std::string hostWord = words.empty() ? std::string() : words.front();
    const bool autoClean = std::find(words.begin(), words.end(), "autoclean") != words.end();

    for (std::size_t n = 2; n < lines.size(); ++n) {
        std::vector<std::string> cols;
        std::size_t from = 0;
        const std::string& line = lines[n];
        // At most three tabs split a line, giving path, crop, copy and render. The last column
        // takes the rest of the line, and trailing columns may be missing, so each one is tested
        // for before use.
        while (cols.size() < 3) {
            std::size_t tab = line.find('\t', from);
            if (tab == std::string::npos) break;
            cols.push_back(line.substr(from, tab - from));
            from = tab + 1;
        }
        cols.push_back(line.substr(from));
        if (cols[0].empty()) continue;
        const std::string path = standardized(cols[0]);
        // The path is claimed before its optional columns are looked at. A bad crop, copy or
        // render is left out on its own and does not cost the file its round trip.
        claimed.insert(path);

        std::optional<DNGRepair::Crop> crop;
        if (cols.size() > 1)
            if (auto c = DNGRepair::Crop::parse(cols[1]); c && !c->isWholeFrame()) crop = c;
        std::optional<fs::path> copy;
        if (cols.size() > 2 && !cols[2].empty()) {
            if (copyAllowed(cols[2], path))
                copy = fs::path(cols[2]).lexically_normal();
            else
                dlog("handoff: copy path for " + fs::path(path).filename().string() + " ignored");
        }
        std::optional<fs::path> render;
        if (cols.size() > 3 && !cols[3].empty()) {
            if (renderInLooks(cols[3]))
                render = fs::path(cols[3]).lexically_normal();
            else
                dlog("handoff: render for " + fs::path(path).filename().string() + " ignored, not in handoff-looks");
        }

        {
            auto& t = tables();
            std::lock_guard g(t.lock);
            t.hosts[path] = hostWord;
            if (crop) t.crops[path] = *crop;
            if (copy) t.copies[path] = *copy;
            if (render) {
                t.looks[path] = *render;
                // A newly handed render may be taken once more, even if the earlier one for this
                // path already was.
                t.lookTaken.erase(path);
            }
            if (autoClean) t.autoClean.insert(path);
        }
        // Runs after the table lock is released: a call that came back through the hooks would
        // otherwise wait on a lock its own thread holds.
        if (render) RenderMap::forget(path);
    }
    return claimed;
}

// Connects DNGRepair to these tables. roundTripPaths calls this before it reads the drop file, so
// the hooks are in place by the time there is anything to look up. The look hook goes through
// takeLook and hands a render out once; the render hook can be asked repeatedly.
void installHooks() {
    DNGRepair::hostCropLookup.set([](const fs::path& u) { return crop(u); });
    DNGRepair::hostLookLookup.set([](const fs::path& u) { return takeLook(u); });
    DNGRepair::rearmHostLook.set([](const fs::path& u) { rearmLook(u); });
    DNGRepair::hostRenderLookup.set([](const fs::path& u) { return render(u); });
}

// Takes the table as a member pointer so that the four accessors share one locked search. The
// value is returned as a copy and stays usable after the lock is gone, whatever a later hand-off
// writes.
template <class Map>
std::optional<typename Map::mapped_type> lookup(Map Tables::*table, const fs::path& url) {
    const std::string key = standardized(url);
    auto& t = tables();
    std::lock_guard g(t.lock);
    const Map& m = t.*table;
    auto it = m.find(key);
    if (it == m.end()) return std::nullopt;
    return it->second;
}

}  // namespace

void setClock(Clock clock) {
    std::lock_guard g(tables().lock);
    tables().clock = std::move(clock);
}

// Seconds since the epoch, the same scale as the drop file's stamp and the file times it is
// compared with. The clock is copied out and called without the lock, so a replacement clock may
// itself use this namespace.
double now() {
    Clock c;
    {
        std::lock_guard g(tables().lock);
        c = tables().clock;
    }
    if (c) return c();
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

fs::path dropURL() { return SessionStore::directory() / "handoff"; }

// Makes the key for every table. The work is on the text alone: "/a/./b.dng" and "/a/c/../b.dng"
// both become "/a/b.dng", but links are not resolved, so a file reached through a link has a
// different key. The file need not exist.
std::string standardized(const fs::path& url) {
    std::error_code ec;
    fs::path abs = url.is_absolute() ? url : fs::absolute(url, ec);
    if (ec) abs = url;
    return abs.lexically_normal().string();
}

// Treats every given path as named, so each may qualify through its sidecar.
std::set<std::string> roundTripPaths(const std::vector<fs::path>& urls) {
    std::set<std::string> named;
    for (const auto& url : urls) named.insert(standardized(url));
    return roundTripPaths(urls, named);
}

// Returns those of the given files that belong to a round trip. A claim in the drop file is enough
// by itself; otherwise the path must be in named, in standardized form, and have a fresh sidecar.
// Reading uses up the drop file, so a second call for the same open would no longer see its
// claims.
std::set<std::string> roundTripPaths(const std::vector<fs::path>& urls, const std::set<std::string>& named) {
    installHooks();
    const std::set<std::string> claimed = readDropFile();
    std::set<std::string> result;
    const double at = now();
    for (const auto& url : urls) {
        const std::string path = standardized(url);
        if (claimed.contains(path)) {
            result.insert(path);
            continue;
        }
        // A record left beside an image by an earlier hand-off would make
        // every later open of that image a round trip; only a fresh one
        // counts, as for the drop file.
        if (!named.contains(path) || !hasPhotoshopSidecar(url)) continue;
        auto when = modifiedAt(sidecarURL(url));
        if (when && fresh(*when, at))
            result.insert(path);
        else
            dlog("handoff: the sidecar of " + url.filename().string() + " is old; opened as an ordinary file");
    }
    return result;
}

// Nothing for a file no drop file listed, which includes round trips recognised by their sidecar
// alone.
std::optional<std::string> host(const fs::path& url) { return lookup(&Tables::hosts, url); }
std::optional<DNGRepair::Crop> crop(const fs::path& url) { return lookup(&Tables::crops, url); }
std::optional<fs::path> copy(const fs::path& url) { return lookup(&Tables::copies, url); }
std::optional<fs::path> render(const fs::path& url) { return lookup(&Tables::looks, url); }

// Reads the render anew on each call and leaves the taken mark alone. A missing or unreadable
// render is logged and gives nothing, while an empty regular file gives an empty list of bytes.
std::optional<std::vector<std::uint8_t>> look(const fs::path& url) {
    auto r = render(url);
    if (!r) return std::nullopt;
    std::error_code ec;
    std::ifstream in(*r, std::ios::binary);
    std::vector<std::uint8_t> bytes;
    if (in && fs::is_regular_file(*r, ec)) bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (!in.is_open() || in.bad() || !fs::is_regular_file(*r, ec)) {
        dlog("handoff: the host's render for " + url.filename().string() + " could not be read (" +
             r->filename().string() + ")");
        return std::nullopt;
    }
    return bytes;
}

std::optional<std::vector<std::uint8_t>> takeLook(const fs::path& url) {
    const std::string key = standardized(url);
    {
        auto& t = tables();
        std::lock_guard g(t.lock);
        // The test and the mark share one lock, so of two threads asking at once only one gets the
        // render. The mark is set before reading, so a failed read also counts as taken until
        // rearmLook or a new hand-off clears it.
        if (!t.looks.contains(key) || t.lookTaken.contains(key)) return std::nullopt;
        t.lookTaken.insert(key);
    }
    // Has to stay outside the block above, because look() takes the same lock through render().
    return look(url);
}

// Undoes takeLook and drops what was derived from the render, so the next request starts from the
// host's file again.
void rearmLook(const fs::path& url) {
    const std::string key = standardized(url);
    {
        std::lock_guard g(tables().lock);
        tables().lookTaken.erase(key);
    }
    RenderMap::forget(key);
    DNGRepair::RenderView::remove(url);
}

// Call this once the copy stands under its final name, since it records that file's device and
// inode. lstat does not follow links, so a link at that path is not recorded.
void noteReturnWritten(const fs::path& copy, const fs::path& source) {
    struct stat st {};
    if (::lstat(copy.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return;
    std::lock_guard g(tables().lock);
    tables().returns[standardized(copy)] = {standardized(source), st.st_dev, st.st_ino};
}

// The path alone is not enough: the source and the file's identity must match too. If inode 42 was
// recorded and another program saves by renaming a new file into place, the inode differs and the
// answer is no.
bool isReturnOf(const fs::path& copy, const fs::path& source) {
    struct stat st {};
    if (::lstat(copy.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    std::lock_guard g(tables().lock);
    const auto it = tables().returns.find(standardized(copy));
    return it != tables().returns.end() && it->second.source == standardized(source) &&
           it->second.device == st.st_dev && it->second.inode == st.st_ino;
}

// Asking does not clear the mark, so the answer stays the same on later opens of the path.
bool wantsAutoClean(const fs::path& url) {
    const std::string key = standardized(url);
    std::lock_guard g(tables().lock);
    return tables().autoClean.contains(key);
}

void pruneRenders(double days) {
    // Only the store's own folder is pruned, and in it only regular files: a
    // "handoff-looks" that is a link leads to someone else's files, and a
    // link or a folder in it was never a render.
    const auto looks = guarded::Folder::open(paths::appSupport(), DNGRepair::RenderView::looksDirectory());
    if (!looks) return;
    const std::vector<guarded::Entry> entries = looks->entries();
    if (int n = DNGRepair::RenderView::removeIdle(days); n > 0)
        dlog("handoff: " + std::to_string(n) + " render view(s) with no work on them let go");
    // Read after the idle views are let go, so a render that only such a view was holding can be
    // removed in this same pass.
    const std::set<std::string> inUse = DNGRepair::RenderView::rendersInUse();
    const double at = now();
    int removed = 0;
    for (const auto& e : entries) {
        if (!e.isFile() || inUse.contains(e.name)) continue;
        const double when = static_cast<double>(e.status.st_mtim.tv_sec) + e.status.st_mtim.tv_nsec / 1e9;
        // Age comes from the modification time and must exceed the limit: with days at 2, a render
        // goes once it is more than 172,800 seconds old. Only removals that succeed are counted.
        if (at - when > days * 86400.0 && looks->removeFile(e.name)) ++removed;
    }
    if (removed > 0) dlog("handoff: " + std::to_string(removed) + " old render(s) removed from handoff-looks");
}

// Swaps the extension, so "/a/b.tif" and "/a/b.dng" share the sidecar "/a/b.json".
fs::path sidecarURL(const fs::path& url) {
    fs::path p = url;
    return p.replace_extension("json");
}

std::optional<PSRoundTrip> readSidecar(const fs::path& url) {
    auto text = readAll(sidecarURL(url));
    if (!text) return std::nullopt;
    // Parsing runs with exceptions off; broken text yields a discarded value, so a damaged sidecar
    // reads as none.
    auto j = nlohmann::json::parse(*text, nullptr, false);
    if (j.is_discarded() || !j.is_object()) return std::nullopt;
    auto app = j.find("app");
    auto doc = j.find("doc");
    if (app == j.end() || doc == j.end() || !app->is_string() || !doc->is_string()) return std::nullopt;
    return PSRoundTrip{app->get<std::string>(), doc->get<std::string>()};
}

bool hasPhotoshopSidecar(const fs::path& url) {
    auto r = readSidecar(url);
    // The comparison is exact, so "Photoshop" with a capital does not count.
    return r && r->app == "photoshop";
}

// Empties the tables but leaves the clock and the installed hooks; a test that set its own clock
// has to put it back through setClock.
void resetForTesting() {
    auto& t = tables();
    std::lock_guard g(t.lock);
    t.hosts.clear();
    t.crops.clear();
    t.autoClean.clear();
    t.copies.clear();
    t.looks.clear();
    t.lookTaken.clear();
    t.returns.clear();
}

}  // namespace derodedo::Handoff
