/*
 * Works out what the Folders to Watch sheet shows and changes, as functions that keep no state of
 * their own. The watched list is an optional: unset means everything, while an empty list leaves
 * just the files directly in the input folder. An entry is a relative folder path, or such a path
 * plus the engine's marker for a folder's own files alone. Toggling returns a new list, which the
 * hint, summary and log functions turn into text; listFolders reads the disk.
 */
#include "ui/hotfolder/window/WatchFolders.h"

#include "app/workflows/view/FinderOrder.h"
#include "hotfolder/HotFolderEngine.h"

#include <QString>

#include <algorithm>
#include <fstream>
#include <set>

namespace derodedo::ui::hotwindow {

namespace {

const std::string& marker() { return HotFolderEngine::filesOnly; }

bool endsWithMarker(const std::string& e) {
    // The size test comes first because the subtraction would wrap for an entry shorter than the
    // marker, and compare would then throw.
    return e.size() >= marker().size() && e.compare(e.size() - marker().size(), marker().size(), marker()) == 0;
}

bool startsWith(const std::string& s, const std::string& prefix) { return s.compare(0, prefix.size(), prefix) == 0; }

std::string nfc(const std::string& s) {
    return QString::fromStdString(s).normalized(QString::NormalizationForm_C).toStdString();
}

}  // namespace

std::vector<std::string> toggleChecked(const Watched& checked, const std::string& path, const ListOf& list) {
    // Unset has no entries to remove from, so it is first spelled out as the top-level folders.
    // With A and B there, unchecking A leaves B.
    std::vector<std::string> l = checked ? *checked : list("");
    const auto reach = HotFolderEngine::reach(path, l);
    if (reach != HotFolderEngine::Reach::watched) {
        // The new entry covers what lies below it, so narrower entries go. The added slash keeps
        // checking A from dropping AB.
        std::erase_if(l, [&](const std::string& e) { return startsWith(e, path + "/"); });
        l.push_back(path);
    } else if (auto it = std::find(l.begin(), l.end(), path); it != l.end()) {
        l.erase(it);
    } else {
        // The folder is watched through a folder above it. A marker entry can't be that ancestor,
        // since it stands for files and not sub-folders.
        auto anc = std::find_if(l.begin(), l.end(), [&](const std::string& e) {
            return !endsWithMarker(e) && startsWith(path, e + "/");
        });
        if (anc != l.end()) {
            const std::string e = *anc;
            std::erase(l, e);
            std::vector<std::string> parts;
            std::string rest = path.substr(e.size() + 1);
            for (std::size_t at = 0; at <= rest.size();) {
                const auto slash = rest.find('/', at);
                const std::string k = rest.substr(at, slash == std::string::npos ? std::string::npos : slash - at);
                if (!k.empty()) parts.push_back(k);
                if (slash == std::string::npos) break;
                at = slash + 1;
            }
            std::string f = e;
            // Replaces the ancestor by all it covered except path. With A holding B and D, and A/B
            // holding C and E, unchecking A/B/C turns A into A plus marker, A/D, A/B plus marker
            // and A/B/E.
            for (const auto& k : parts) {
                l.push_back(f + marker());
                for (const auto& n : list(f))
                    if (n != k) l.push_back(f + "/" + n);
                f += "/" + k;
            }
        }
    }
    // Normalized forms serve as sort keys only; the entries keep their own spelling, which has to
    // match the names on disk.
    std::stable_sort(l.begin(), l.end(), [](const std::string& a, const std::string& b) { return nfc(a) < nfc(b); });
    return l;
}

std::string folderHint(const Watched& checked, const std::string& path) {
    if (HotFolderEngine::reach(path, checked) != HotFolderEngine::Reach::ancestor || !checked) return {};
    const bool own = std::find(checked->begin(), checked->end(), path + marker()) != checked->end();
    const bool inside = std::any_of(checked->begin(), checked->end(), [&](const std::string& e) {
        return startsWith(e, path + "/") && !endsWithMarker(e);
    });
    if (own && inside) return "its own files, some inside";
    if (own) return "its own files";
    // Also reached when the only entries below are marker entries deeper down, which the inside
    // test leaves out.
    return "some inside";
}

std::string sheetSummary(const Watched& checked) {
    if (!checked) return "Watching everything";
    std::set<std::string> folders;
    // The set counts a folder once even if it is listed both plain and with the marker.
    for (const auto& e : *checked) folders.insert(endsWithMarker(e) ? e.substr(0, e.size() - marker().size()) : e);
    if (folders.empty()) return "Only files directly in In";
    if (folders.size() == 1) return "1 folder checked";
    return std::to_string(folders.size()) + " folders checked";
}

std::string doneLogLine(const Watched& checked) {
    std::string line = "hotfolder: watching ";
    if (!checked) return line + "everything";
    // Counts raw entries, so the number can be higher than the one in sheetSummary.
    line += std::to_string(checked->size()) + " folder(s): ";
    for (std::size_t i = 0; i < checked->size(); ++i) line += (i ? ", " : "") + (*checked)[i];
    return line;
}

std::vector<std::string> listFolders(const std::filesystem::path& folder) {
    namespace fs = std::filesystem;
    std::set<std::string> hidden;
    {
        // A missing file simply gives no lines, so nothing is hidden by name.
        std::ifstream in(folder / ".hidden");
        for (std::string line; std::getline(in, line);) hidden.insert(line);
    }
    std::vector<fs::path> names;
    std::error_code ec;
    fs::directory_iterator it(folder, fs::directory_options::none, ec);
    if (ec) return {};
    // An error partway ends the loop, and the names read so far are still returned.
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) break;
        const auto& entry = *it;
        const std::string name = entry.path().filename().string();
        if (name.empty() || name[0] == '.' || hidden.count(name)) continue;
        std::error_code typeError;
        // The entry itself: a link to a folder is not a folder here.
        const auto status = entry.symlink_status(typeError);
        if (typeError || !fs::is_directory(status)) continue;
        if (name == HotFolderEngine::completedDir || name == HotFolderEngine::reviewDir ||
            name == HotFolderEngine::qcDirName)
            continue;
        names.emplace_back(name);
    }
    sortFinderLike(names);
    std::vector<std::string> out;
    out.reserve(names.size());
    for (const auto& n : names) out.push_back(n.string());
    return out;
}

}  // namespace derodedo::ui::hotwindow
