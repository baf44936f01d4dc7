// When an opened session leaves no image current: which of its files sit on
// a volume that is not mounted and which are simply gone, told in an alert
// that can copy the paths, and in one line on the status line.

#include "app/state/AppState.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace derodedo {

namespace fs = std::filesystem;

namespace {

std::string joinQuoted(const std::set<std::string>& names, bool quoted) {
    std::string out;
    for (const auto& n : names) {
        if (!out.empty()) out += ", ";
        out += quoted ? "\u201C" + n + "\u201D" : n;
    }
    return out;
}

// Mount points as /proc/self/mountinfo lists them (field 5, octal escapes
// for blanks undone).
std::set<std::string> mountPoints(const fs::path& file) {
    // A file that can't be opened gives an empty set, the same as a system with no mounts.
    std::set<std::string> out;
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string f;
        // The empty body is deliberate: each pass overwrites f, so after "36 35 98:0 / /mnt/disk
        // rw" it holds the fifth field, "/mnt/disk".
        for (int i = 0; i < 5 && fields >> f; ++i) {
        }
        // A blank line yields no field at all.
        if (f.empty()) continue;
        std::string point;
        for (std::size_t i = 0; i < f.size(); ++i) {
            // "/media/My\040Disk" becomes "/media/My Disk": octal 040 is 32, a blank. The length
            // test makes sure three characters follow the backslash; one without three octal
            // digits after it is copied as it stands.
            if (f[i] == '\\' && i + 3 < f.size() && f.substr(i + 1, 3).find_first_not_of("01234567") == std::string::npos) {
                point += static_cast<char>(std::stoi(f.substr(i + 1, 3), nullptr, 8));
                i += 3;
                continue;
            }
            point += f[i];
        }
        out.insert(point);
    }
    return out;
}

}  // namespace

// Returned by reference to a static, so an assignment through it changes which file later calls of
// unmountedVolumes read.
fs::path& SessionFacet::mountInfoPath() {
    static fs::path path = "/proc/self/mountinfo";
    return path;
}

std::set<std::string> SessionFacet::unmountedVolumes(const std::vector<std::string>& paths) {
    std::vector<std::string> roots;
    // The per-user roots must come before "/media/", because the first match decides. For user
    // ann, "/media/ann/Disk/a.raw" has to give "Disk"; matched against "/media/" first, it would
    // give "ann".
    if (const char* user = std::getenv("USER"); user && *user) {
        roots.push_back("/media/" + std::string(user) + "/");
        roots.push_back("/run/media/" + std::string(user) + "/");
    }
    roots.push_back("/media/");
    roots.push_back("/mnt/");
    std::set<std::string> out;
    // Filled at the first path that names a volume, then reused, so the mount list is read at most
    // once per call and not at all for paths elsewhere.
    std::optional<std::set<std::string>> mounts;
    for (const auto& path : paths)
        for (const auto& root : roots) {
            if (path.compare(0, root.size(), root) != 0) continue;
            const std::string rest = path.substr(root.size());
            const std::string name = rest.substr(0, rest.find('/'));
            // "/mnt/a.raw" leaves "a.raw" with no slash, so name equals rest. Leaving the loop
            // also keeps "/media/ann/a.raw" from being tried again under "/media/", where "ann"
            // would pass for a volume.
            if (name.empty() || name == rest) break;  // no folder below the root: not a volume
            if (!mounts) mounts = mountPoints(mountInfoPath());
            // The root ends in a slash and the name has none, which gives the form of a mount
            // point, "/mnt/Disk". Several files on one volume add its name once.
            if (!mounts->contains(root + name)) out.insert(name);
            break;
        }
    return out;
}

void SessionFacet::reportUnopenable(const SessionStore::HistoryEntry& entry, const Probes& probes) {
    auto& s = self();
    std::vector<std::string> unfound;
    // Relies on the flags set when the session was probed; the disk is not asked again here.
    for (const auto& p : probes)
        if (!p.exists) unfound.push_back(p.rec.path);
    if (unfound.empty()) {
        s.statusMessage = "\u201C" + entry.title + "\u201D has no images left in it.";
        return;
    }
    const std::set<std::string> volumes = unmountedVolumes(unfound);
    Alert alert;
    alert.message = "Can't open \u201C" + entry.title + "\u201D";
    const std::size_t n = unfound.size();
    if (!volumes.empty()) {
        alert.informativeText =
            (volumes.size() == 1 ? "The volume " + joinQuoted(volumes, true) + " isn't mounted, so none of this "
                                 : "The volumes " + joinQuoted(volumes, true) + " aren't mounted, so none of this ") +
            (n == 1 ? std::string("session's 1 image can be reached.")
                    : "session's " + std::to_string(n) + " images can be reached.") +
            " Connect it and open the session again\u2014nothing has been lost, and your brush edits are still here.";
        alert.style = Alert::Style::informational;
    } else {
        alert.informativeText = std::to_string(n) + " image" + (n == 1 ? " is" : "s are") +
                                " no longer where this session remembers " + (n == 1 ? "it" : "them") +
                                ". They may have been moved, renamed or deleted.";
        alert.style = Alert::Style::warning;
    }
    alert.buttons = {"OK", "Copy Paths"};
    std::weak_ptr<AppState> weak = s.weak_from_this();
    const std::string title = entry.title;
    // The answer may come after this call has returned, so the lists and the title are captured by
    // value and the state only weakly.
    s.alerts().present(alert, [weak, unfound, volumes, title](const AlertAnswer& a) {
        auto st = weak.lock();
        if (!st) return;
        if (a.button == 1 && st->ui().setClipboardText) {
            std::string text;
            for (const auto& p : unfound) text += (text.empty() ? "" : "\n") + p;
            st->ui().setClipboardText(text);
        }
        // Set after either button, so the reason stays readable once the alert is gone.
        st->statusMessage = volumes.empty() ? "\u201C" + title + "\u201D\u2014files not found."
                                            : "\u201C" + title + "\u201D: " + joinQuoted(volumes, false) + " not mounted.";
    });
}

}  // namespace derodedo
