/*
 * Turns engine values into the window's texts, control locks, window geometry and key decisions,
 * without touching a widget. Number texts are translated first and get their digits afterwards, so
 * a translation can place the number where its grammar wants it. For the setup column, setupInputs
 * copies what matters out of the engine and the verifier, and setupEnables decides from that copy
 * alone, so its rules can be exercised without an engine. The window's growth works in the same
 * two steps: growth gives an amount and grownFrame applies it.
 */
#include "ui/hotfolder/window/WindowTexts.h"

#include "detection/Verifier.h"
#include "ui/kit/Translate.h"

#include <algorithm>
#include <cmath>
#include <set>

namespace derodedo::ui::hotwindow {

namespace {

// A path ending in a slash has an empty filename, so the parent is taken: "/scans/In/" gives "In".
// The root has no name even then and is shown whole, as "/".
QString lastComponent(const std::filesystem::path& p) {
    auto n = p.lexically_normal();
    if (!n.has_filename() && n.has_parent_path()) n = n.parent_path();
    const auto name = n.filename().string();
    return QString::fromStdString(name.empty() ? n.string() : name);
}

}  // namespace

// Every "%lld" in the text gets the same number; a text with different numbers needs withNumbers.
QString withNumber(const char* key, long long n) {
    return localized(key).replace(QStringLiteral("%lld"), QString::number(n));
}

// Numbers fill the placeholders in the order they stand in the translated text, so a translation
// has to keep that order. Numbers beyond the last placeholder are dropped.
QString withNumbers(const char* key, std::initializer_list<long long> numbers) {
    QString s = localized(key);
    qsizetype at = 0;
    for (long long n : numbers) {
        at = s.indexOf(QStringLiteral("%lld"), at);
        if (at < 0) break;
        const QString digits = QString::number(n);
        s.replace(at, 4, digits);
        // Moves past the digits just written, so the next search starts in text not yet filled.
        at += digits.size();
    }
    return s;
}

QString timeLeft(double seconds) {
    if (seconds < 60) return localized("under a minute left");
    // Rounds half up to whole minutes before splitting into hours, so "60 min" can't appear: 3569
    // seconds gives 59 minutes, 3570 gives 60 and reads as 1 hr, and 5400 gives 1 hr 30 min. The
    // cast needs a finite value, which waitingLine checks before calling.
    const long long m = static_cast<long long>(std::floor(seconds / 60 + 0.5));
    if (m <= 59) return withNumber("about %lld min left", m);
    const long long h = m / 60, r = m % 60;
    if (r == 0) return withNumber("about %lld hr left", h);
    return withNumbers("about %lld hr %lld min left", {h, r});
}

QString folderLine(const Folder& input, const Folder& output, bool overwrite) {
    if (!input) return localized("Pick a folder and every scan dropped into it is repaired and exported on its own.");
    // When overwriting, the input folder is its own target and any output folder is ignored;
    // otherwise a missing output shows as a dash.
    const QString target = overwrite ? lastComponent(*input)
                                     : (output ? lastComponent(*output) : QStringLiteral("\u2014"));
    return lastComponent(*input) + QStringLiteral("  \u2192  ") + target;
}

std::optional<QString> waitingLine(int waiting, std::optional<double> secondsLeft) {
    if (waiting < 1) return std::nullopt;
    QString s = withNumber("%lld waiting", waiting);
    if (secondsLeft && std::isfinite(*secondsLeft)) s += QStringLiteral(" \u00b7 ") + timeLeft(*secondsLeft);
    return s;
}

// Not running wins over paused, so a pause flag left set on a stopped engine still reads as not
// watching.
WatchState watchState(bool running, bool paused) {
    if (!running) return WatchState::notWatching;
    return paused ? WatchState::paused : WatchState::watching;
}

QString statusWord(WatchState s) {
    switch (s) {
        case WatchState::notWatching: return localized("Not watching");
        case WatchState::paused: return localized("Paused");
        case WatchState::watching: return localized("Watching");
    }
    return {};
}

// No list and an empty list are opposites here: no list means every folder is watched, an empty
// one means only the files lying directly in In.
QString watchSummary(const std::optional<std::vector<std::string>>& watched) {
    if (!watched) return localized("Watching every folder in In");
    // A set, so that a folder listed both plainly and with the files-only marker counts once after
    // the marker is cut off its end. Names follow the order of the full paths, not of the last
    // components: "2023/Zoo" and "2024/Ant" read "Zoo, Ant".
    std::set<std::string> folders;  // plain string order of the relative paths
    const auto& marker = HotFolderEngine::filesOnly;
    for (const auto& e : *watched) {
        if (e.size() >= marker.size() && e.compare(e.size() - marker.size(), marker.size(), marker) == 0)
            folders.insert(e.substr(0, e.size() - marker.size()));
        else
            folders.insert(e);
    }
    if (folders.empty()) return localized("Only files directly in In");
    if (folders.size() >= 3) return withNumber("%lld folders", static_cast<long long>(folders.size()));
    QStringList names;
    for (const auto& f : folders) {
        const auto slash = f.rfind('/');
        names << QString::fromStdString(slash == std::string::npos ? f : f.substr(slash + 1));
    }
    return names.join(QStringLiteral(", "));
}

Note afterNote(HotFolderEngine::AfterRepair mode) {
    switch (mode) {
        case HotFolderEngine::AfterRepair::keep:
            return {localized("Each original moves to _completed inside In. Nothing is deleted."), NoteTone::secondary};
        case HotFolderEngine::AfterRepair::remove:
            return {localized("Originals go to the Trash (one no Trash takes, as on a network drive, stays in In, "
                              "and the list says why). Images that fail or need review remain in the In folder."),
                    NoteTone::yellow};
        case HotFolderEngine::AfterRepair::replace:
            return {localized("Originals are replaced by the repaired image, with no copy kept. Images that need "
                              "review move to _needs_review. A compressed (JPEG XL) DNG comes back as a larger "
                              "lossless DNG."),
                    NoteTone::accent};
    }
    return {};
}

int sensitivityPercent(float threshold) {
    const double t = static_cast<double>(threshold);
    // Sensitivity runs opposite to the threshold. Rounding matters because a float is rarely
    // exact: 0.3 is held as slightly more, giving 69.9999988, which a plain cast would cut to 69
    // instead of 70.
    return static_cast<int>(std::lround((1.0 - t) * 100.0));
}

QString suffixTip(const std::string& suffix) {
    return localized("Added to the end of each original's name in the Out folder: E012.tif becomes E012") +
           QString::fromStdString(suffix) +
           localized(".tif. Leave it empty to keep the scan's own name; if Out already holds a file of that name that "
                     "the Hot Folder didn't write, the new one is saved beside it with -1, -2, and so on. Not used "
                     "with Overwrite originals, which writes over the scan itself.");
}

// Built on the first call and kept for the life of the program, so callers may hold on to the
// reference.
const std::vector<ClipOption>& clipOptions() {
    static const std::vector<ClipOption> options = {
        {0, "0%\u2014nothing clipped"}, {0.05, "0.05%"}, {0.1, "0.10%\u2014common default"},
        {0.25, "0.25%"},                {0.5, "0.50%"},  {1.0, "1.00%"},
    };
    return options;
}

// Nearly everything locks while the engine runs. With originals kept, a running engine leaves only
// the QC display, the log (given an input folder) and the resume switch usable.
SetupEnables setupEnables(const SetupInputs& in) {
    using A = HotFolderEngine::AfterRepair;
    const bool idle = !in.running;
    SetupEnables e;
    e.chooseFolders = idle;
    e.afterChoice = idle;
    e.removeEmptied = idle;
    e.saveQC = idle;
    e.showQC = true;
    e.openQCLog = in.hasInput;
    e.resume = in.after == A::keep;
    // Outside keep mode the switch shows off even when the stored setting is on; the setting
    // itself is left alone.
    e.resumeShowsOn = in.after == A::keep && in.resumeOnLaunch;
    e.sensitivity = idle;
    e.secondLook = idle && in.verifierAvailable && !in.offAfterCrashes;
    e.reviewHeavy = idle;
    e.reviewLimit = idle && in.reviewHeavy;
    e.picture = idle;
    e.output = idle;
    // Enlarging needs the originals kept, while the suffix is ruled out only by replace, where no
    // new name is made. In remove mode the suffix is therefore open and enlarging is not.
    e.enlarge = idle && in.after == A::keep;
    e.suffix = idle && in.after != A::replace;
    return e;
}

// A snapshot: it has to be taken again after the engine changes for setupEnables to see the
// difference.
SetupInputs setupInputs(const HotFolderEngine& hot) {
    SetupInputs in;
    in.running = hot.isRunning.get();
    in.hasInput = hot.inputFolder->has_value();
    in.after = hot.afterRepair();
    in.reviewHeavy = hot.reviewHeavy.get();
    in.verifierAvailable = Verifier::isAvailable();
    in.offAfterCrashes = Verifier::offAfterCrashes();
    in.resumeOnLaunch = hot.resumeOnLaunch.get();
    return in;
}

QString formatNumber(double v, const QLocale& locale) {
    if (!std::isfinite(v)) return locale.toString(v);
    QString s = locale.toString(v, 'f', 2);
    // 0 to 2 decimals: drop trailing zeros and a bare separator.
    const QString point = locale.decimalPoint();
    // Zeros are stripped only when a decimal point is there to stop them: "2.50" becomes "2.5",
    // "100.00" becomes "100" and not "1".
    if (s.contains(point)) {
        while (s.endsWith(locale.zeroDigit())) s.chop(locale.zeroDigit().size());
        if (s.endsWith(point)) s.chop(point.size());
    }
    // A tiny negative value can round to zero and keep its sign.
    if (s == QStringLiteral("-0")) s = locale.toString(0);
    return s;
}

std::optional<double> readNumber(const QString& text, const QLocale& locale) {
    bool ok = false;
    const double v = locale.toDouble(text.trimmed(), &ok);
    // Empty or unreadable text gives no value, and so do infinity and NaN, which the parser itself
    // may accept.
    if (!ok || !std::isfinite(v)) return std::nullopt;
    return v;
}

double growth(double shortfall, double visible, double frameHeight) {
    // Adds two points to spare but no more than the screen has left: 40 short with 800 visible
    // gives 42 for a 700 tall window and 20 for a 780 one. Zero or less means no room, and
    // grownFrame then returns the frame unchanged.
    return std::min(visible - frameHeight, shortfall + 2);
}

QRect grownFrame(const QRect& frame, const QRect& available, int grow) {
    if (grow <= 0) return frame;
    const int h = frame.height() + grow;
    int top = frame.top();
    // Moves up just enough to fit: a frame at 300, 500 tall, growing by 100 in an area from 0 to
    // 800 would end at 900, so its top goes to 200. Heights are added because QRect::bottom() is
    // one less than top plus height. The clamp to the area's top comes last, so it wins when the
    // frame is too tall.
    if (top + h > available.top() + available.height()) top = available.top() + available.height() - h;
    top = std::max(top, available.top());
    return QRect(frame.left(), top, frame.width(), h);
}

KeyVerdict keyVerdict(const KeyEvent& e) {
    // Tested first, so that in a text field the codes that otherwise mean removeSelected reach the
    // field. Elsewhere the code is tested before the modifiers, which therefore don't alter the
    // verdict of a listed code.
    if (e.focus == KeyFocus::text || e.focus == KeyFocus::multiLineText) return KeyVerdict::pass;
    switch (e.code) {
        case 36: case 48: case 49: case 53: case 76: case 115: case 116: case 119: case 121:
        case 123: case 124: case 125: case 126:
            return KeyVerdict::pass;
        case 51: case 117:
            return KeyVerdict::removeSelected;
        default: break;
    }
    // What is left passes only as a command shortcut from the short list, compared in lower case;
    // a key without command or characters stops here.
    if (!e.modifiers.command || !e.characters) return KeyVerdict::consume;
    QString c = QString::fromStdString(*e.characters).toLower();
    static const QStringList allowed = {"w", "q", "m", "h", "`", ",", ".", "a"};
    return allowed.contains(c) ? KeyVerdict::pass : KeyVerdict::consume;
}

}  // namespace derodedo::ui::hotwindow
