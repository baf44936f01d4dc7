// Every hot-folder choice is a setting of its own under a "hot…" key, apart
// from the main window's export settings: the engine runs for days with
// nobody at the controls and reads each setting where it uses it.

#include "hotfolder/HotFolderEngine.h"

#include "detection/DetectionEngine.h"
#include "platform/AtomicFile.h"
#include "platform/DebugLog.h"
#include "platform/GuardedDelete.h"
#include "platform/UserDefaults.h"

#include <nlohmann/json.hpp>
#include <unicode/ubrk.h>
#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

#include <sys/stat.h>

#include <algorithm>
#include <ctime>
#include <fstream>
#include <iterator>

namespace derodedo {

namespace fs = std::filesystem;

namespace {

UserDefaults& defaults() { return UserDefaults::standard(); }

// A stored Boolean, else the fallback (a number or text is not a Boolean).
bool objectBool(const std::string& key, bool fallback) { return defaults().storedBool(key).value_or(fallback); }

// Works on the text alone: "/a/./b/../c" gives "/a/c", while symbolic links stay unresolved. Both
// sides of a comparison must go through it, as the confirmed folder and In do below.
std::string standardizedPath(const fs::path& p) { return p.lexically_normal().string(); }

}  // namespace

// The limit is a fraction, not a percentage: a reviewPercent of 1.5 gives 0.015. With the heavy
// review off it is infinite, so no finite coverage goes beyond it. An override wins over both
// settings and is taken as a fraction already.
double HotFolderEngine::flagThreshold() const {
    if (flagThresholdOverride) return *flagThresholdOverride;
    if (reviewHeavy.get()) return reviewPercent.get() / 100.0;
    return std::numeric_limits<double>::infinity();
}

// Both flags can be true at once when the store holds them so, because loading runs before the
// handlers that keep them apart. Replace wins then, and removeNeedsConfirming follows the same
// precedence.
HotFolderEngine::AfterRepair HotFolderEngine::afterRepair() const {
    if (overwriteOriginals.get()) return AfterRepair::replace;
    if (removeOriginals.get()) return AfterRepair::remove;
    return AfterRepair::keep;
}

void HotFolderEngine::setAfterRepair(AfterRepair a) {
    overwriteOriginals = a == AfterRepair::replace;
    removeOriginals = a == AfterRepair::remove;
}

// A stored value of another kind than text counts as no confirmation, so removal is asked for
// again.
std::optional<std::string> HotFolderEngine::removeConfirmedFor() const {
    if (defaults().kind("hotRemoveConfirmedFor") != UserDefaults::Kind::text) return std::nullopt;
    return defaults().text("hotRemoveConfirmedFor");
}

namespace {

constexpr const char* confirmedFile = "hotfolder-confirmed.json";

}  // namespace

void HotFolderEngine::setRemoveConfirmedFor(const std::optional<std::string>& path) {
    // An earlier build's moment of the answer: a file's time is no sign of
    // when it arrived, so it is no longer kept.
    defaults().remove("hotRemoveConfirmedAt");
    const fs::path record = storeFolder() / confirmedFile;
    // Marks the record as known, so that inAtConfirmation() does not later read the file on disk
    // over what is set here. This holds for a withdrawn confirmation too.
    inAtConfirmationRead_ = true;
    if (!path) {
        defaults().remove("hotRemoveConfirmedFor");
        inAtConfirmation_.reset();
        guarded::removeFile(storeFolder(), record);
        return;
    }
    defaults().set("hotRemoveConfirmedFor", *path);
    // What lies in In now is the user's: taken before the answer counts, and
    // kept on disk at once, since watching starts next.
    inAtConfirmation_ = InAtConfirmation::take(fs::path(*path));
    // The record in memory holds for this run even when the write fails.
    if (!atomicfile::write(record, inAtConfirmation_->encode()))
        dlog("hotfolder: the files in In at the confirmation could not be kept; the next launch asks again");
}

// Reads the record at first use and keeps it. The pointer leads into the member, so it must not be
// kept across a call of setRemoveConfirmedFor, which replaces or clears it.
const InAtConfirmation* HotFolderEngine::inAtConfirmation() const {
    if (!inAtConfirmationRead_) {
        // Set before the read, so a missing or undecodable file is not tried again at each call.
        inAtConfirmationRead_ = true;
        std::ifstream in(storeFolder() / confirmedFile, std::ios::binary);
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (in.is_open()) inAtConfirmation_ = InAtConfirmation::decode(text);
    }
    return inAtConfirmation_ ? &*inAtConfirmation_ : nullptr;
}

bool HotFolderEngine::removeNeedsConfirming() const {
    if (!removeOriginals.get() || overwriteOriginals.get()) return false;
    const auto confirmed = removeConfirmedFor();
    const std::optional<std::string> current =
        inputFolder.get() ? std::optional(standardizedPath(*inputFolder.get())) : std::nullopt;
    // With neither a confirmation nor an In folder there is nothing to ask about. A confirmation
    // whose In has since been cleared goes on and differs from the empty current folder, so it
    // asks.
    if (!confirmed && !current) return false;
    // A confirmation that does not know what lay in In then cannot tell the
    // folder's own files from the ones dropped since: it is asked again.
    const InAtConfirmation* record = inAtConfirmation();
    // The order matters: once the first test has passed, the two are equal and, after the check
    // above, not both empty, so confirmed holds a value when it is dereferenced last.
    return confirmed != current || !record || record->in() != *confirmed;
}

// Every doubt answers false, meaning the file counts as the user's own: no record, a confirmation
// for another folder, or a record taken of another folder. The setting and the record must both
// name this In.
bool HotFolderEngine::droppedSinceRemovalConfirmed(const Path& url, const Path& input) const {
    const InAtConfirmation* record = inAtConfirmation();
    const std::string in = standardizedPath(input);
    if (!record || removeConfirmedFor() != in || record->in() != in) return false;
    return !record->held(url);
}

// None means no choice is stored, which reach() takes as the whole folder being watched. The map
// goes from In's path to a list of sub-folders.
std::optional<std::vector<std::string>> HotFolderEngine::savedWatched(const std::optional<Path>& input) {
    if (!input) return std::nullopt;
    auto all = defaults().jsonValue("hotWatched");
    if (!all || !all->is_object()) return std::nullopt;
    for (auto it = all->begin(); it != all->end(); ++it) {
        // One malformed entry, even one of another In folder, voids the whole map. This check also
        // keeps the conversion at the end from throwing.
        if (!it.value().is_array()) return std::nullopt;
        for (const auto& e : it.value())
            if (!e.is_string()) return std::nullopt;
    }
    auto it = all->find(input->string());
    if (it == all->end()) return std::nullopt;
    return it->get<std::vector<std::string>>();
}

// rel is a path below In. An entry "May" covers that folder and everything below it; "Rolls/."
// covers the files directly in Rolls and nothing deeper. With those two entries "May/x" is
// watched, "Rolls" is an ancestor to be walked through, and "Rolls/a" is outside.
HotFolderEngine::Reach HotFolderEngine::reach(const std::string& rel,
                                              const std::optional<std::vector<std::string>>& watched) {
    if (!watched) return Reach::watched;
    if (rel.empty()) return Reach::ancestor;
    auto endsInDot = [](const std::string& e) { return e.size() >= 2 && e.compare(e.size() - 2, 2, "/.") == 0; };
    // The slash added to the entry keeps "May" from also matching "Mayor".
    for (const auto& e : *watched)
        if (!endsInDot(e) && (rel == e || rel.rfind(e + "/", 0) == 0)) return Reach::watched;
    for (const auto& e : *watched)
        if (e.rfind(rel + "/", 0) == 0) return Reach::ancestor;
    return Reach::outside;
}

// Tells whether files lying directly in rel count, which reach() alone cannot: for the entry
// "Rolls/." it calls Rolls an ancestor, yet its files are wanted. Files directly in In count
// whatever the list says, even an empty one.
bool HotFolderEngine::filesWatched(const std::string& rel, const std::optional<std::vector<std::string>>& watched) {
    if (!watched || rel.empty() || reach(rel, watched) == Reach::watched) return true;
    return std::find(watched->begin(), watched->end(), rel + "/.") != watched->end();
}

OutputFormat HotFolderEngine::initialFormat() {
    if (defaults().kind("hotExportFormat") == UserDefaults::Kind::text)
        return OutputFormat::fromRaw(*defaults().text("hotExportFormat")).value_or(OutputFormat::automatic);
    // Folders are stored but no format: the setup is older than the format setting and keeps
    // getting TIFF. The answer is written down, so later launches take the branch above.
    if (defaults().kind("hotIn") == UserDefaults::Kind::text || defaults().kind("hotOut") == UserDefaults::Kind::text) {
        defaults().set("hotExportFormat", OutputFormat(OutputFormat::tiff).rawValue());
        return OutputFormat::tiff;
    }
    // Kept, so that the folders this setup goes on to choose do not make the
    // next launch take it for one older than the setting, and write TIFF.
    defaults().set("hotExportFormat", OutputFormat(OutputFormat::automatic).rawValue());
    return OutputFormat::automatic;
}

std::string HotFolderEngine::initialNameSuffix() {
    if (defaults().kind("hotNameSuffix") == UserDefaults::Kind::text) return *defaults().text("hotNameSuffix");
    const bool earlier =
        defaults().kind("hotIn") == UserDefaults::Kind::text || defaults().kind("hotOut") == UserDefaults::Kind::text;
    const std::string suffix = earlier ? "_cleaned" : "";
    // Stored even when empty: otherwise the folders chosen later would make the next launch look
    // like an earlier setup and add "_cleaned".
    defaults().set("hotNameSuffix", suffix);
    return suffix;
}

// Goes from UTF-8 to filtered UTF-16, which the break iterator needs, and back: "_ok/v:2" becomes
// "_okv2". Cleaning a cleaned text changes nothing, and the nameSuffix handler relies on that to
// come to rest.
std::string HotFolderEngine::cleanedSuffix(const std::string& text) {
    // Characters that cannot stand in a file name on some volume, line
    // breaks and control characters go; then the first 40 user-perceived
    // characters stay.
    std::u16string kept;
    const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto n = static_cast<std::int32_t>(text.size());
    for (std::int32_t i = 0; i < n;) {
        UChar32 c;
        U8_NEXT(s, i, n, c);
        // U8_NEXT gives a negative value for ill-formed bytes; they are dropped.
        if (c < 0) continue;
        // The cast keeps the low 16 bits, so U+1002F would look like "/" (U+002F). The test
        // against 0x80 keeps such characters from being dropped by mistake.
        if (std::u16string_view(u"/\\:*?\"<>|").find(static_cast<char16_t>(c)) != std::u16string_view::npos &&
            c < 0x80)
            continue;
        // U+2028 and U+2029 are separators by category, not control characters, so they have to be
        // named here.
        if (c == '\n' || c == '\r' || c == 0x2028 || c == 0x2029 || c == 0x85 || u_charType(c) == U_CONTROL_CHAR)
            continue;
        if (c > 0xFFFF) {
            kept.push_back(static_cast<char16_t>(U16_LEAD(c)));
            kept.push_back(static_cast<char16_t>(U16_TRAIL(c)));
        } else {
            kept.push_back(static_cast<char16_t>(c));
        }
    }
    // Everything stays unless a 40th character is found, which also covers an iterator that could
    // not be opened.
    std::int32_t cut = static_cast<std::int32_t>(kept.size());
    UErrorCode err = U_ZERO_ERROR;
    UBreakIterator* it = ubrk_open(UBRK_CHARACTER, nullptr, reinterpret_cast<const UChar*>(kept.data()),
                                   static_cast<std::int32_t>(kept.size()), &err);
    if (U_SUCCESS(err) && it) {
        int count = 0;
        std::int32_t pos = ubrk_first(it);
        while (pos != UBRK_DONE) {
            std::int32_t next = ubrk_next(it);
            if (next == UBRK_DONE) break;
            // next is the boundary after the 40th character, so a letter and its combining accent
            // count as one and are not torn apart.
            if (++count == 40) {
                cut = next;
                break;
            }
            pos = next;
        }
        ubrk_close(it);
    }
    kept.resize(static_cast<std::size_t>(std::min<std::int32_t>(cut, static_cast<std::int32_t>(kept.size()))));
    std::string out;
    for (std::size_t i = 0; i < kept.size();) {
        UChar32 c;
        U16_NEXT(kept.data(), i, kept.size(), c);
        char buf[4];
        std::int32_t len = 0;
        UBool error = false;
        U8_APPEND(reinterpret_cast<std::uint8_t*>(buf), len, 4, c, error);
        if (!error) out.append(buf, static_cast<std::size_t>(len));
    }
    return out;
}

void HotFolderEngine::setQCVisible(bool visible, const Path& input) {
    // Hidden here means a ".hidden" entry in In, which file managers honour.
    const Path listFile = input / ".hidden";
    std::error_code ec;
    // Without a "_qc" folder the user's list is left untouched and none is created.
    if (!fs::exists(input / qcDirName, ec)) return;
    std::vector<std::string> lines;
    {
        // The block closes the stream before the list is replaced or removed. A missing list
        // simply reads as no lines.
        std::ifstream in(listFile);
        // Existing "_qc" lines are dropped first and at most one is added back, so repeated calls
        // do not pile them up.
        for (std::string line; std::getline(in, line);)
            if (line != qcDirName) lines.push_back(line);
    }
    if (!visible) lines.push_back(qcDirName);
    if (lines.empty()) {
        guarded::removeFileByName(listFile);
        return;
    }
    // Whole or not at all: the file manager's list of the user's own hidden
    // names is never left cut short.
    std::string text;
    for (const auto& l : lines) text += l + "\n";
    atomicfile::write(listFile, text);
}

// Loading must stay ahead of the didSet calls. Even so it can write to the store: initialFormat
// and initialNameSuffix put down their answer when none is stored.
void HotFolderEngine::installHandlers() {
    // Construction reads every key without running a change handler.
    resumeOnLaunch = defaults().boolean("hotResumeOnLaunch");
    secondLook = objectBool("hotSecondLook", true);
    reviewHeavy = objectBool("hotReviewHeavy", true);
    // A stored 40 loads as 25, and a missing value as 1.5.
    reviewPercent = std::clamp(defaults().storedReal("hotReviewPercent").value_or(1.5), reviewPercentLow,
                               reviewPercentHigh);
    detectThreshold = std::max(static_cast<float>(defaults().storedReal("hotDetectThreshold").value_or(0.6)),
                               DetectionEngine::thresholdFloor);
    printSize = PrintSize::load("hotPrintSize");
    rawPolarity = defaults().text("hotRawPolarity") == std::optional<std::string>("positive") ? "positive" : "auto";
    exportFormat = initialFormat();
    autoRotate = defaults().boolean("hotAutoRotate");
    desaturateFully = defaults().boolean("hotDesaturate");
    nameSuffix = initialNameSuffix();
    removeRollLines = defaults().boolean("hotRollLines");
    applyAutoLevels = defaults().boolean("hotAutoLevels");
    autoLevelsClip = defaults().storedReal("hotAutoLevelsClip").value_or(0);
    overwriteOriginals = defaults().boolean("hotOverwrite");
    removeOriginals = defaults().boolean("hotRemoveOriginals");
    removeEmptiedFolders = defaults().boolean("hotRemoveEmptiedFolders");
    saveQCOverlays = defaults().boolean("hotSaveQCOverlays");
    // Without a stored choice of its own, the folder's visibility follows whether overlays are
    // saved.
    showQCFolder = objectBool("hotShowQC", defaults().boolean("hotSaveQCOverlays"));

    isRunning.didSet([this](const bool& old) { onRunningChanged(old); });
    // The handler is given the old value, so it reads the new one through the reference it
    // captures; p must therefore be a member, not a local.
    auto storeBool = [](Published<bool>& p, const char* key) {
        p.didSet([&p, key](const bool&) { defaults().set(key, p.get()); });
    };
    storeBool(secondLook, "hotSecondLook");
    storeBool(reviewHeavy, "hotReviewHeavy");
    storeBool(autoRotate, "hotAutoRotate");
    storeBool(desaturateFully, "hotDesaturate");
    storeBool(removeRollLines, "hotRollLines");
    storeBool(applyAutoLevels, "hotAutoLevels");
    storeBool(removeEmptiedFolders, "hotRemoveEmptiedFolders");
    storeBool(saveQCOverlays, "hotSaveQCOverlays");
    resumeOnLaunch.didSet([this](const bool& old) {
        defaults().set("hotResumeOnLaunch", resumeOnLaunch.get());
        // Turning the choice on notes whether the watch runs at this moment, since it may have
        // started before the choice was made.
        if (!old && resumeOnLaunch.get()) defaults().set("hotWasWatching", isRunning.get());
    });
    inputFolder.didSet([this](const std::optional<Path>&) {
        if (inputFolder.get())
            defaults().set("hotIn", inputFolder.get()->string());
        else
            defaults().remove("hotIn");
        // Comes after In has changed, because the watchedFolders handler files its list under the
        // current inputFolder.
        watchedFolders = savedWatched(inputFolder.get());
    });
    watchedFolders.didSet([this](const std::optional<std::vector<std::string>>&) {
        if (!inputFolder.get()) return;
        auto all = defaults().jsonValue("hotWatched").value_or(nlohmann::json::object());
        bool valid = all.is_object();
        if (valid)
            for (auto it = all.begin(); it != all.end() && valid; ++it) {
                valid = it.value().is_array();
                if (valid)
                    for (const auto& e : it.value()) valid = valid && e.is_string();
            }
        // A damaged map is started afresh; a valid one keeps the lists of other In folders.
        if (!valid) all = nlohmann::json::object();
        // No list erases the entry, so the whole folder is watched. An empty list is stored and
        // means something else: just the files directly in In.
        if (watchedFolders.get())
            all[inputFolder.get()->string()] = *watchedFolders.get();
        else
            all.erase(inputFolder.get()->string());
        defaults().setJSON("hotWatched", all);
    });
    outputFolder.didSet([this](const std::optional<Path>&) {
        if (outputFolder.get())
            defaults().set("hotOut", outputFolder.get()->string());
        else
            defaults().remove("hotOut");
    });
    reviewPercent.didSet([this](const double&) {
        const double clamped = std::clamp(reviewPercent.get(), reviewPercentLow, reviewPercentHigh);
        if (clamped != reviewPercent.get()) {
            // The assignment is relied on to run this handler again with the value in range, and
            // that inner run stores it: 40 becomes 25, and 40 never reaches the store.
            reviewPercent = clamped;
            return;
        }
        defaults().set("hotReviewPercent", clamped);
    });
    detectThreshold.didSet([this](const float&) {
        if (detectThreshold.get() < DetectionEngine::thresholdFloor) {
            // The same pattern as for reviewPercent, with a lower bound alone.
            detectThreshold = DetectionEngine::thresholdFloor;
            return;
        }
        defaults().set("hotDetectThreshold", static_cast<double>(detectThreshold.get()));
    });
    printSize.didSet([this](const PrintSize&) { printSize.get().save("hotPrintSize"); });
    rawPolarity.didSet([this](const std::string&) { defaults().set("hotRawPolarity", rawPolarity.get()); });
    exportFormat.didSet([this](const OutputFormat&) { defaults().set("hotExportFormat", exportFormat.get().rawValue()); });
    nameSuffix.didSet([this](const std::string&) {
        const std::string cleaned = cleanedSuffix(nameSuffix.get());
        if (cleaned != nameSuffix.get()) {
            nameSuffix = cleaned;
            return;
        }
        defaults().set("hotNameSuffix", cleaned);
    });
    autoLevelsClip.didSet([this](const double&) { defaults().set("hotAutoLevelsClip", autoLevelsClip.get()); });
    overwriteOriginals.didSet([this](const bool&) {
        defaults().set("hotOverwrite", overwriteOriginals.get());
        // Replace and remove exclude each other, and the one turned on last wins. The handler of
        // the flag cleared here stores its false and stops, since its own test needs it to be
        // true, so the two do not call each other endlessly.
        if (overwriteOriginals.get() && removeOriginals.get()) removeOriginals = false;
    });
    removeOriginals.didSet([this](const bool&) {
        defaults().set("hotRemoveOriginals", removeOriginals.get());
        if (removeOriginals.get() && overwriteOriginals.get()) overwriteOriginals = false;
    });
    showQCFolder.didSet([this](const bool&) {
        defaults().set("hotShowQC", showQCFolder.get());
        // Takes effect in In at once; with no In chosen the setting is just stored.
        if (inputFolder.get()) setQCVisible(showQCFolder.get(), *inputFolder.get());
    });
}

}  // namespace derodedo
