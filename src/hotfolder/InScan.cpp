// The walk of In that every pass starts with, and the small folder helpers
// around it: copies in the engine's own folders, the sweep of roll folders
// the engine emptied, the quality-control folder, stamps and output names.

#include "hotfolder/HandExports.h"
#include "hotfolder/HotFolderEngine.h"

#include "imaging/ScanImage.h"
#include "platform/AtomicFile.h"
#include "platform/DebugLog.h"
#include "platform/GuardedDelete.h"
#include "platform/UserDefaults.h"

#include <dirent.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <ctime>
#include <regex>

namespace derodedo {

namespace fs = std::filesystem;

// Walks In depth first and returns the image files a pass should work on, leaving out the engine's
// own folders, Out, known outputs and unchanged hand exports. Paths are mostly compared after
// resolving links, so two spellings of one place count as the same. ownOutputPaths gathers from
// outputOwners a set of the kind scan takes as ownOutputs. The other helpers mirror a scan's
// subfolders of In under Out or a copy folder, build stamps, and remove emptied folders, and they
// too rely on the path helpers below.
std::function<std::map<std::string, std::string>()> HotFolderEngine::handExportsLedger;

namespace {

// Follows links for the part of the path that exists and tidies the rest as text, so an output not
// yet written can be compared too. On an error only the textual form is left.
std::string resolved(const fs::path& p) {
    std::error_code ec;
    auto r = fs::weakly_canonical(p, ec);
    return (ec ? p.lexically_normal() : r).string();
}

std::string trimSlashes(std::string s) {
    while (!s.empty() && s.front() == '/') s.erase(s.begin());
    while (!s.empty() && s.back() == '/') s.pop_back();
    return s;
}

// The slash added to the root keeps /in2/a from counting as inside /in. /in/roll1 under /in gives
// "roll1", the root itself gives "", and a path outside the root comes back whole without its
// outer slashes.
std::string relativeTo(const std::string& path, const std::string& root) {
    if (path == root) return "";
    if (path.rfind(root + "/", 0) == 0) return trimSlashes(path.substr(root.size()));
    return trimSlashes(path);
}

std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

bool statOf(const fs::path& p, struct stat& st) { return ::stat(p.c_str(), &st) == 0; }

// A double holds present-day seconds to about a quarter of a microsecond, so finer differences
// between two files are lost.
double mtimeOf(const struct stat& st) {
    return static_cast<double>(st.st_mtim.tv_sec) + static_cast<double>(st.st_mtim.tv_nsec) / 1e9;
}

// Drops the root and the empty piece a trailing slash leaves, so /in and /in/ have the same count.
// expectedOutput and copyExists use that count as an index and would be off by one otherwise.
std::vector<std::string> components(const std::string& path) {
    std::vector<std::string> out;
    for (const auto& c : fs::path(path))
        if (c != "/" && !c.empty()) out.push_back(c.string());
    return out;
}

}  // namespace

// Matches an own name followed by underscores, " copy", a number, or these in that order:
// completedDir + "_ copy 2" is own, completedDir + "s" is not. A user's folder that merely starts
// alike is therefore still walked.
bool HotFolderEngine::isOwnFolderName(const std::string& name) {
    static const std::regex rest("^( copy)?( \\d+)?$");
    for (const std::string& own : {completedDir, reviewDir, qcDirName}) {
        if (name.rfind(own, 0) != 0) continue;
        std::string tail = name.substr(own.size());
        tail.erase(0, tail.find_first_not_of('_') == std::string::npos ? tail.size() : tail.find_first_not_of('_'));
        if (tail.empty() || std::regex_match(tail, rest)) return true;
    }
    return false;
}

std::optional<std::string> HotFolderEngine::fileStamp(const Path& url) {
    // The hand-export ledger's own stamp, so both compare alike.
    return HandExports::stamp(url);
}

// Without a precision, to_chars gives the fewest digits that read back as the same double. Whole
// numbers get ".0": 12 becomes "12.0" and 12.5 stays "12.5".
std::string HotFolderEngine::shortestDecimal(double v) {
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
    std::string s(buf, r.ptr);
    if (s.find('.') == std::string::npos) s += ".0";
    return s;
}

// A size of 2048 and a time of 12.5 give "2048-12.5". Any change of format here makes stamps
// already stored compare as different.
std::string HotFolderEngine::ledgerStamp(std::int64_t size, double mtime) {
    return std::to_string(size) + "-" + shortestDecimal(mtime);
}

// A raw source is written as DNG whatever export format is chosen.
std::string HotFolderEngine::outputExtension(const Path& source, OutputFormat format) {
    return ScanImage::isRaw(source) ? "dng" : format.ext(source);
}

// Keeps the subfolders by skipping as many leading components as In has: with In /in and Out /out,
// /in/roll1/001.tif with suffix "_x" becomes /out/roll1/001_x.tif. The source has to lie under In
// for the count to mean anything.
HotFolderEngine::Path HotFolderEngine::expectedOutput(const Path& source, const Path& input, const Path& output,
                                                      const std::string& ext, const std::string& suffix) {
    const auto inParts = components(resolved(input));
    const auto srcParts = components(resolved(source.parent_path()));
    Path folder = output;
    for (std::size_t i = inParts.size(); i < srcParts.size(); ++i) folder /= srcParts[i];
    const std::string stem = source.stem().string();
    Path candidate = folder / (stem + suffix + "." + ext);
    // With Out equal to In, an empty suffix and the same extension, the output would land on the
    // scan itself. The comparison ignores case because on some volumes A.TIF and a.tif are one
    // file.
    if (lower(resolved(candidate)) == lower(resolved(source))) candidate = folder / (stem + "_cleaned." + ext);
    return candidate;
}

// Decides by the file system's type number. A path that can't be queried, such as one that doesn't
// exist, counts as local, as does every type not listed.
bool HotFolderEngine::volumeIsLocal(const Path& path) {
    struct statfs s;
    if (::statfs(path.c_str(), &s) != 0) return true;
    switch (static_cast<unsigned long>(s.f_type)) {
        case 0x6969:      // NFS
        case 0xFF534D42:  // CIFS
        case 0xFE534D42:  // SMB2
        case 0x517B:      // SMB
        case 0x65735546:  // FUSE
        case 0x01021997:  // 9p
        case 0x00C36400:  // Ceph
        case 0x5346414F:  // AFS
        case 0x6B414653:  // kAFS
            return false;
        default:
            return true;
    }
}

std::vector<HotFolderEngine::ScanEntry> HotFolderEngine::scan(const Path& input, const Path& output,
                                                              const std::optional<std::vector<std::string>>& watched,
                                                              const std::set<std::string>& ownOutputs) {
    std::vector<ScanEntry> out;
    const auto ledger = handExportsLedger ? handExportsLedger() : HandExports::all();
    const std::string inPlain = input.lexically_normal().string(), inReal = resolved(input);
    // Normalizing keeps a trailing slash, which would make the comparison with a subfolder's plain
    // path fail.
    std::string outPlain = output.lexically_normal().string();
    while (outPlain.size() > 1 && outPlain.back() == '/') outPlain.pop_back();
    const std::string outReal = resolved(output);
    // Only an Out inside In is left out whole: with Out = In, or In inside
    // Out, every scan would lie "in Out". The outputs the engine wrote are
    // known by name instead, wherever Out is now: one written into In while
    // Out was In is still an output after Out moved elsewhere.
    const bool outInsideIn = outReal != inReal && outReal.rfind(inReal + "/", 0) == 0;
    const auto& images = ScanImage::supportedExtensions();
    const auto& raws = ScanImage::rawExtensions();

    auto relativeOf = [&](const fs::path& p) { return relativeTo(resolved(p), inReal); };

    // An explicit stack rather than recursion: deep trees cost no stack.
    std::vector<fs::path> folders{input};
    bool first = true;
    while (!folders.empty()) {
        const fs::path dir = folders.back();
        folders.pop_back();
        DIR* d = ::opendir(dir.c_str());
        if (!d) {
            // If In itself can't be opened the pass sees no scans at all. A subfolder that can't
            // be opened is merely passed over.
            if (first) return {};
            continue;
        }
        first = false;
        std::vector<fs::path> subfolders;
        bool temporaries = false;
        while (dirent* e = ::readdir(d)) {
            const std::string name = e->d_name;
            if (!name.empty() && name[0] == '.' && atomicfile::isTemporaryName(name)) temporaries = true;
            if (name.empty() || name[0] == '.') continue;
            const fs::path p = dir / name;
            struct stat lst;
            // lstat doesn't follow links, so a linked folder isn't a directory here and then fails
            // the regular-file test below. That keeps link loops out of the walk, while a link to
            // a regular file is still accepted.
            if (::lstat(p.c_str(), &lst) != 0) continue;
            if (S_ISDIR(lst.st_mode)) {
                // The engine's own folders and Out are never entered.
                if (isOwnFolderName(name)) continue;
                const std::string plain = p.lexically_normal().string();
                if (plain == outPlain || resolved(p) == outReal) continue;
                // Only a folder wholly outside the watched ones is pruned. Others are entered even
                // if their own files aren't wanted, since filesWatched settles that per folder.
                if (watched && reach(relativeOf(p), watched) == Reach::outside) continue;
                subfolders.push_back(p);
                continue;
            }
            // Regular files only: opening a FIFO would hang the pass.
            struct stat st;
            if (!statOf(p, st) || !S_ISREG(st.st_mode)) continue;
            if (watched && !filesWatched(relativeOf(dir), watched)) continue;
            const std::string ext = lower(p.extension().string().empty() ? "" : p.extension().string().substr(1));
            if (!images.count(ext) && !raws.count(ext)) continue;
            const std::string path = p.lexically_normal().string();
            // Out was already skipped as a folder, so the resolved form matters for a link
            // elsewhere in In that leads to a file in Out.
            if (outInsideIn && (path.rfind(outPlain + "/", 0) == 0 || resolved(p).rfind(outReal + "/", 0) == 0))
                continue;
            if (ownOutputs.count(path) || ownOutputs.count(resolved(p))) continue;
            if (!ledger.empty()) {
                auto it = ledger.find(resolved(p));
                // A hand export is left out only while its stamp still matches. Once the file
                // changes, it counts as a scan again.
                if (it != ledger.end() && fileStamp(p) == it->second) continue;
            }
            out.push_back({p, static_cast<std::int64_t>(st.st_size), mtimeOf(st)});
        }
        ::closedir(d);
        // What a killed write left here (an Overwrite's whole repaired copy
        // among them) goes once its writer is gone, at the first pass that
        // sees it, not only when this folder is next written.
        if (temporaries) atomicfile::removeStaleTemporaries(dir);
        // The stack pops from the back, so reverse order makes the smallest name come next: roll1
        // and everything below it before roll2. Files within one folder keep the order readdir
        // gives.
        std::sort(subfolders.rbegin(), subfolders.rend());
        for (auto& s : subfolders) folders.push_back(std::move(s));
    }
    (void)inPlain;
    return out;
}

// Each owner record starts with the source's path and a tab, so a record that starts with its own
// key marks an original overwritten in place.
std::set<std::string> HotFolderEngine::ownOutputPaths() const {
    std::set<std::string> paths;
    for (const auto& [output, line] : outputOwners)
        // A replaced original is recorded as its own output; it stays a scan.
        if (line.rfind(output + "\t", 0) != 0) paths.insert(output);
    return paths;
}

// Looks in the mirrored folder for the same name or a numbered one: for 001.tif both 001-2.tif and
// 001-2.TIF count. The stem must match in case, the extension need not, and a mirror folder that
// doesn't exist gives false.
bool HotFolderEngine::copyExists(const Path& url, const Path& input, const std::string& subdir) {
    const auto inParts = components(resolved(input));
    const auto parts = components(resolved(url.parent_path()));
    Path mirror = input / subdir;
    for (std::size_t i = inParts.size(); i < parts.size(); ++i) mirror /= parts[i];
    std::error_code ec;
    if (fs::exists(mirror / url.filename(), ec)) return true;
    const std::string stem = url.stem().string() + "-", ext = lower(url.extension().string());
    for (fs::directory_iterator it(mirror, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        const std::string low = lower(name);
        if (name.rfind(stem, 0) == 0 && low.size() >= ext.size() &&
            low.compare(low.size() - ext.size(), ext.size(), ext) == 0)
            return true;
    }
    return false;
}

std::vector<std::string> HotFolderEngine::sweepEmptyFolders(const std::vector<std::string>& folders, const Path& input,
                                                            const std::vector<std::string>& keep, double olderThan) {
    std::string prefix = input.lexically_normal().string();
    if (prefix.empty() || prefix.back() != '/') prefix += "/";
    std::vector<std::string> order = folders;
    // A subfolder's path is longer than its parent's, so children are handled first. Removing a
    // child renews the parent's modification time, so the parent then has to pass the age test
    // anew.
    std::stable_sort(order.begin(), order.end(),
                     [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
    std::vector<std::string> removed;
    for (const auto& candidate : order) {
        std::string p = fs::path(candidate).lexically_normal().string();
        if (p.empty() || p.back() != '/') p += "/";
        if (p.rfind(prefix, 0) != 0 || p == prefix) continue;
        const std::string rel = trimSlashes(p.substr(prefix.size()));
        bool skip = false;
        // Any piece that is hidden or starts with an own name rules the folder out, which is
        // broader than isOwnFolderName: here completedDir + "s" is spared too.
        for (const auto& piece : components(rel))
            if (piece[0] == '.' || piece.rfind(completedDir, 0) == 0 || piece.rfind(reviewDir, 0) == 0 ||
                piece.rfind(qcDirName, 0) == 0)
                skip = true;
        if (skip || std::find(keep.begin(), keep.end(), rel) != keep.end()) continue;
        DIR* d = ::opendir(candidate.c_str());
        if (!d) continue;
        bool empty = true;
        while (dirent* e = ::readdir(d)) {
            const std::string n = e->d_name;
            // A .DS_Store alone doesn't make a folder count as used. It has to be deleted below
            // before the folder can go.
            if (n != "." && n != ".." && n != ".DS_Store") empty = false;
        }
        ::closedir(d);
        if (!empty) continue;
        struct stat st;
        if (!statOf(candidate, st)) continue;
        // A folder touched within the last olderThan seconds stays, as files may still be on their
        // way into it.
        if (static_cast<double>(std::time(nullptr)) - mtimeOf(st) <= olderThan) continue;
        // Only a real folder of In, reached through no link: a linked roll
        // folder is someone else's. Removing refuses a folder that gained
        // anything since it was listed.
        guarded::removeFile(input, fs::path(candidate) / ".DS_Store");
        if (guarded::removeEmptyFolder(input, candidate)) {
            removed.push_back(candidate);
            const auto parts = components(candidate);
            dlog("hotfolder: empty roll folder " + (parts.empty() ? candidate : parts.back()) + " removed from In");
        }
    }
    return removed;
}

// Visibility is set only when the folder is created, so later calls leave it alone. Without a
// stored hotShowQC, the hotSaveQCOverlays setting decides.
HotFolderEngine::Path HotFolderEngine::qcDir(const Path& input) {
    const Path dir = input / qcDirName;
    std::error_code ec;
    if (!fs::exists(dir, ec)) {
        fs::create_directories(dir, ec);
        auto& d = UserDefaults::standard();
        setQCVisible(d.storedBool("hotShowQC").value_or(d.boolean("hotSaveQCOverlays")), input);
    }
    return dir;
}

}  // namespace derodedo
