#pragma once
// What the Hot Folder window says and allows, as plain functions of the
// engine's values: the status bar's lines, the setup column's summaries and
// notes, which controls are locked, the one-time growth of the window and
// the window's key filter. The widgets only place these.

#include "app/state/KeyEvent.h"
#include "hotfolder/HotFolderEngine.h"

#include <QLocale>
#include <QRect>
#include <QString>

#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

namespace derodedo::ui::hotwindow {

using Folder = std::optional<std::filesystem::path>;

// A translated text whose key holds "%lld" where the number goes.
QString withNumber(const char* key, long long n);
// The same with one number per "%lld", in order.
QString withNumbers(const char* key, std::initializer_list<long long> numbers);

// ---- Status bar.
// The time left, from a finite number of seconds.
QString timeLeft(double seconds);
// "In  →  Out", or the prompt to pick a folder.
QString folderLine(const Folder& input, const Folder& output, bool overwrite);
// "3 waiting · about 2 min left"; none while nothing waits. An estimate
// that is not finite shows the count alone.
std::optional<QString> waitingLine(int waiting, std::optional<double> secondsLeft);
enum class WatchState { notWatching, watching, paused };
WatchState watchState(bool running, bool paused);
QString statusWord(WatchState s);

// ---- Setup column.
QString watchSummary(const std::optional<std::vector<std::string>>& watched);
enum class NoteTone { secondary, yellow, accent };
struct Note {
    QString text;
    NoteTone tone = NoteTone::secondary;
};
Note afterNote(HotFolderEngine::AfterRepair mode);
// The sensitivity readout's whole percentage for a threshold.
int sensitivityPercent(float threshold);
// The help text of the name suffix, with its example built from `suffix`.
QString suffixTip(const std::string& suffix);
// The clip choices of auto levels: stored percent and title.
struct ClipOption {
    double value;
    std::string title;
};
const std::vector<ClipOption>& clipOptions();

// What each control of the column may do now.
struct SetupInputs {
    bool running = false;
    bool hasInput = false;
    HotFolderEngine::AfterRepair after = HotFolderEngine::AfterRepair::keep;
    bool reviewHeavy = true;
    bool verifierAvailable = true;
    bool offAfterCrashes = false;
    bool resumeOnLaunch = false;
};
struct SetupEnables {
    bool chooseFolders = false;  // both "Choose…" and "Folders…"
    bool afterChoice = false;
    bool removeEmptied = false;
    bool saveQC = false;
    bool showQC = true;
    bool openQCLog = false;
    bool resume = false;
    bool resumeShowsOn = false;
    bool sensitivity = false;
    bool secondLook = false;
    bool reviewHeavy = false;
    bool reviewLimit = false;
    bool picture = false;  // auto-rotate, roll lines, auto levels and clip, desaturate
    bool output = false;   // format, raw reading, print size and its fields
    bool enlarge = false;
    bool suffix = false;
    bool operator==(const SetupEnables&) const = default;
};
SetupEnables setupEnables(const SetupInputs& in);
SetupInputs setupInputs(const HotFolderEngine& hot);

// ---- The numeric field: 0 to 2 decimals in a locale, and reading back.
QString formatNumber(double v, const QLocale& locale);
std::optional<double> readNumber(const QString& text, const QLocale& locale);

// ---- Fitting the window once.
// The growth for a setup column `shortfall` points short, on a screen whose
// visible height is `visible`, of a window `frameHeight` tall.
double growth(double shortfall, double visible, double frameHeight);
// The grown frame: the top edge kept unless the bottom would leave the
// visible area; never above its top.
QRect grownFrame(const QRect& frame, const QRect& available, int grow);

// ---- Keys of the window.
enum class KeyVerdict { pass, consume, removeSelected };
KeyVerdict keyVerdict(const KeyEvent& e);

}  // namespace derodedo::ui::hotwindow
