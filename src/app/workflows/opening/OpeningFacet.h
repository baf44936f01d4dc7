#pragma once
// How images enter the application: files and folders from the Open panel,
// a drop, the command line or another process's open request, all through
// add(); the round trips that begin when a host editor hands files over;
// Overwrite Mode; the Settings opener and the Lightroom plug-in refresh.

#include "app/state/DocumentsFacet.h"
#include "app/state/Facet.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace derodedo {

class UserDefaults;

class OpeningFacet : public Facet<OpeningFacet> {
public:
    // Lower-case extensions that open: the scan formats and raw DNG.
    static const std::set<std::string>& supportedExts();
    // Images found inside folders from which the user is asked first.
    static constexpr std::size_t largeOpenWarnAt = 400;
    // The hot folder's own sub-folders: folder expansion never enters them.
    static const std::set<std::string>& skipDirNames();

    // Every supported image inside `folder`, subfolders included, in the
    // file manager's order (case ignored, digits by value, full paths).
    // Follows no directory link; skips dot-names and unreadable folders.
    static std::vector<std::filesystem::path> imagesUnder(const std::filesystem::path& folder);

    // What a request to open files and folders comes to: the images it
    // opens (those named, then those inside each folder), the files it
    // passes over and the folders with no image inside. The window and a
    // second start that hands files to it sort them alike.
    struct Sorted {
        std::vector<std::filesystem::path> images;
        std::set<std::string> named;  // the images named themselves, standardized
        std::size_t inFolders = 0;    // how many of the images came from folders
        std::vector<std::filesystem::path> notImages, emptyFolders;
        std::string skipped() const { return skippedNote(notImages, emptyFolders); }
    };
    static Sorted sortRequest(const std::vector<std::filesystem::path>& urls);

    // Opens files and folders. `viaOpenEvent`: they came with an open
    // request from outside (the command line or a forwarded request);
    // `trustedPaths`: those whose sender is a trusted host (none on Linux).
    void add(const std::vector<std::filesystem::path>& urls, bool viaOpenEvent = false,
             const std::set<std::string>& trustedPaths = {});
    // Opens and shows the first file (the hot folder's and inspector's road).
    void openAndShow(const std::vector<std::filesystem::path>& urls);
    // The open document of this file, compared by standardized path.
    DocRef docFor(const std::filesystem::path& url) const;
    // The Open command: the interface's panel, then add() with its choice.
    void openPanel();
    // Where the open panel starts.
    std::filesystem::path openPanelFolder() const;

    // ---- Save & Return.
    // The command: the current image, or a return run over the selection.
    void saveBackToOriginal();
    // Writes the image's repair, tone baked in, over its own file: a hand-off
    // or, in Overwrite Mode, any image. True when written.
    // A raw goes to its repaired copy; a raw whose JPEG XL question is still
    // open answers false here, so callers that can wait use writeBackThen.
    bool writeBack(const DocRef& doc);
    // writeBack that waits for the JPEG XL question of a raw; `done` gets
    // whether the file was written.
    void writeBackThen(const DocRef& doc, std::function<void(bool)> done);
    // The return run's and auto-clean's form: a raw goes to the raw save job
    // off the main thread. `done` runs on the main thread.
    void writeBackAsync(const DocRef& doc, std::function<void(bool)> done);

    // ---- Raw saves: a repaired DNG beside the raw, or for a JPEG XL raw
    // the user's choice of a larger DNG or a plain TIFF.
    enum class JXLSave { ask, tiff, dng };
    static std::optional<JXLSave> jxlSaveFrom(const std::string& text);
    static std::string rawValue(JXLSave choice);
    static constexpr const char* jxlSaveKey = "jxlSaveAs";
    // The answer given in this launch without "Don't ask again".
    static inline std::optional<JXLSave> jxlAnswerThisLaunch;
    // Never `ask`; none when the user cancelled. `answer` runs on the main
    // thread, at once when no question is needed.
    void jxlSaveChoice(const DocRef& doc, std::function<void(std::optional<JXLSave>)> answer);
    bool writeJXLAsTIFF(const DocRef& doc);
    // The repaired raw written on the main thread once the choice is known.
    void writeRawCopy(const DocRef& doc, std::function<void(bool)> done);
    // Save & Return of the current raw, with the return bar.
    void saveRawAndReturn(const DocRef& doc);
    void rememberRawWork(const DocRef& doc);
    static std::string rawStageName(const std::string& stage);

    // ---- Auto-clean of hand-offs.
    void autoCleanRoundTrip(bool requested = false);
    void cancelAutoClean();
    bool canSaveBack() const;
    bool canExport() const;

    // ---- The end of a round trip.
    // A hand-off not yet sent back: no export since, or a newer repair.
    bool isStillToReturn(const ImageDoc& doc) const;
    std::string stillOpenStatus(const std::string& saved) const;
    static std::string twoSentences(const std::string& first, const std::string& second);
    // Closes the handed-over images and brings the set-aside session back,
    // or quits when none was set aside.
    void finishRoundTrip(const std::string& returned, bool canceled);
    // The files opened without a hand-off during the round trip, their
    // repairs flushed: they join the session that comes back.
    std::vector<std::filesystem::path> openedDuringRoundTrip();
    void cancelRoundTrip();
    bool canCancelRoundTrip() const;
    // Returning the last hand-off may end the round trip: only hand-offs are
    // open, or the other open files join a session that was set aside (an
    // end with none set aside quits, which would close them).
    bool returnMayEndRoundTrip() const;
    // A return, raw save or auto-clean is writing.
    bool roundTripWriting() const;
    // Quits from the next turn of the main loop, through the one quit road.
    void terminateFromRunLoop();
    // "Don't ask again this session" of the Cancel Round Trip question.
    static inline bool cancelRoundTripQuiet = false;

    // ---- Overwrite Mode.
    void setOverwriteMode(bool on);
    void clearOverwriteModeAtLaunch();

    // ---- Host renders (the hand-off tables own them).
    void pruneHandoffRenders(int days);
    void rearmLook(const std::filesystem::path& url);

    // ---- Settings window.
    // Stores the tab in the state's settings, then asks the interface's
    // opener to show Settings.
    void openSettingsWindow(const std::optional<std::string>& tab);
    // The same with the tab stored in `store`.
    static void openSettingsWindow(UserDefaults& store, const std::optional<std::string>& tab);
    // Installed by the interface; unset: nothing opens (no window).
    static std::function<void(const std::optional<std::string>& tab)>& settingsOpener();

    // ---- Lightroom plug-in.
    struct PluginFolders {
        std::filesystem::path appCopy;  // empty: the resources' "Derodedo.lrplugin"
        std::filesystem::path modules;  // empty: Lightroom's modules folder under $HOME
    };
    // Replaces an installed plug-in whose top-level files differ from the
    // application's copy; never installs one. Any thread.
    static void refreshLightroomPlugin(const PluginFolders& folders = {});
    // The folder digest compared by the refresh ("?" when unlistable).
    static std::string pluginDigest(const std::filesystem::path& folder);

private:
    struct ReturnRun;
    void returnSelected();
    void startReturnRun(const std::vector<DocRef>& pending);
    void returnStep(std::shared_ptr<ReturnRun> run);
    void returnFinish(const ReturnRun& run);
    struct RawTarget;
    std::optional<RawTarget> rawTarget(const DocRef& doc);
    void runRawSave(const DocRef& doc, const RawTarget& target, bool withBar, std::function<void(bool)> done);
    // Any thread: the name taken; throws the failure with its reason.
    static std::filesystem::path writeRaw(const std::filesystem::path& raw, const RawTarget& target,
                                          const std::function<void(const std::string&, double)>& progress = {});
    struct AutoCleanRun;
    void autoCleanStep(std::shared_ptr<AutoCleanRun> run);
    void autoCleanJudge(std::shared_ptr<AutoCleanRun> run, const DocRef& doc);
    void autoCleanRepair(std::shared_ptr<AutoCleanRun> run, const DocRef& doc);
    void autoCleanNext(std::shared_ptr<AutoCleanRun> run, const DocRef& doc, bool returned);
    void autoCleanFinish(std::shared_ptr<AutoCleanRun> run);
    // What a host would be told after a write-back; no host runs here.
    void handBack(const std::filesystem::path& url);
    // `named`: the standardized paths of the files the request named itself,
    // not found inside a folder.
    void addCandidates(std::vector<std::filesystem::path> candidates, bool viaOpenEvent,
                       const std::set<std::string>& trustedPaths, const std::set<std::string>& named,
                       const std::string& skipped = {});
    // Brings the window to the front after the current event.
    void bringForward();

public:
    // What an open passed over and why, for the status line: files that are
    // not images it opens, folders with none inside. Empty when nothing was.
    static std::string skippedNote(const std::vector<std::filesystem::path>& files,
                                   const std::vector<std::filesystem::path>& emptyFolders);
};

}  // namespace derodedo
