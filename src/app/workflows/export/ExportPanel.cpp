// The single-image export: the current image through a save panel, written
// on a worker by the one writer, one at a time.

#include "app/state/AppState.h"

#include "app/workflows/export/NameSlots.h"
#include "imaging/OutputFormat.h"
#include "platform/DebugLog.h"
#include "platform/Dispatch.h"
#include "platform/DustError.h"
#include "platform/MainLoop.h"
#include "platform/MainPhase.h"

#include <chrono>

namespace derodedo {

namespace fs = std::filesystem;

namespace {

// Exports the current image through a save panel. The panel's answer sets a running flag on the
// main thread, fetches the repaired picture if the image holds one, and hands picture and settings
// to a worker that writes the file. The outcome is posted back to the main thread, which updates
// the status and clears the flag. Each way out after the flag is set has to clear it while the app
// state lives, or no further single export can start.
std::string panelType(const std::string& ext) {
    if (ext == "dng") return "dng";
    if (ext == "jpg" || ext == "jpeg") return "jpeg";
    if (ext == "png") return "png";
    return "tiff";
}

struct PanelWrite {
    DocRef doc;
    fs::path chosen;
    bool repaired = false;
    std::chrono::steady_clock::time_point started;
};

}  // namespace

std::optional<fs::path> ExportFacet::exportStartFolder(const std::vector<DocRef>& docs) const {
    // Without the source-folder setting the panel gets no start folder from here. With several
    // images the first one decides.
    if (!self().exportToSourceFolder.get() || docs.empty()) return std::nullopt;
    return docs.front()->url.parent_path();
}

void ExportFacet::exportPanel() {
    auto& s = self();
    DocRef doc = s.current();
    // An image with neither a repair nor a loaded scan has nothing to export yet, so the command
    // does nothing.
    if (!doc || (!doc->hasRepair.get() && !doc->scan)) return;
    const std::string ext = s.exportFormat->ext(doc->url);
    UIHooks::SaveRequest request;
    // The extension is wrapped in a dummy file name so it goes through the same lowercasing as
    // real paths; "JPG" then maps to "jpeg".
    request.fileType = panelType(lowercaseExtension(fs::path("x." + ext)));
    request.proposedName =
        NameSlots::exportStem(s.exportNameTemplate.get(), doc->url, 0, 1, s.orderFields()) + "." + ext;
    if (auto folder = exportStartFolder({doc})) request.folder = folder->string();
    // Checked here so the user is not asked for a name in vain, and again in the answer, because a
    // write can have begun while the panel was open.
    if (s.singleExportRunning) {
        s.statusMessage = "Still writing the last export\u2014try again in a moment.";
        return;
    }
    if (!s.ui().saveFile) return;
    std::weak_ptr<AppState> weak = s.weak_from_this();
    s.ui().saveFile(request, [weak, doc](std::optional<std::string> chosen) {
        auto st = weak.lock();
        if (!st || !chosen) return;
        // A second answer while the first write runs is the panel's own
        // concern; the guard here is the flag.
        if (st->singleExportRunning) return;
        st->hydrateDimensionsIfNeeded(doc);
        // Set before the work is posted, so an answer arriving in between is turned away.
        st->singleExportRunning = true;
        const fs::path url = *chosen;
        st->statusMessage = "Exporting " + url.filename().string() + "\u2026";
        // The rest waits for a later turn of the main loop, since reading a scan there can hold up
        // the main thread after the status line is set.
        mainloop::post([weak, doc, url] {
            auto st = weak.lock();
            if (!st) return;
            MainPhase::enter("export");
            auto go = [weak, doc, url](gfx::ImageRef picture) {
                auto st = weak.lock();
                if (!st) return;
                st->writePanelExport(doc, url, std::move(picture));
            };
            if (doc->holdsRepair())
                st->ensureCleanedForExport(doc, go);
            else
                go(nullptr);
        });
    });
}

void ExportFacet::writePanelExport(const DocRef& doc, const fs::path& url, gfx::ImageRef repaired) {
    auto& s = self();
    // No picture means either that the image has no repair or that its repair could not be had.
    // Both fall back to the original, and holdsRepair below tells the two apart for the log.
    if (!repaired) {
        try {
            doc->ensureScan();
        } catch (...) {
            s.statusMessage = "Nothing was exported\u2014" + doc->name() + " could not be read";
            s.singleExportRunning = false;
            return;
        }
        if (doc->holdsRepair())
            dlog("exportlost: " + doc->name() + "\u2014" +
                 doc->repairLostReason.value_or("its saved repair could not be reused") +
                 "; exporting the original instead");
    }
    UserFileArgs args;
    // The settings are copied on the main thread, so edits made during the write do not reach this
    // file. The replace flag keeps its default of true, because the save panel has named the exact
    // file.
    args.sourceURL = doc->url;
    if (doc->scan) args.grayProfile = doc->scan->grayProfile();
    args.adjust = doc->adjust;
    args.turn = exportTurn(*doc);
    args.straighten = doc->straighten.get();
    args.crop = doc->cropPixels();
    if (doc->hasDetection.get()) args.detectionModel = doc->detectModel;
    args.printSize = s.exportPrintSize.get();
    // A scan that yields no image passes a null picture on. The worker turns it into an error, so
    // it reaches the user by the same route as a failed write.
    gfx::ImageRef picture = repaired ? repaired : (doc->scan ? doc->scan->exportImage() : nullptr);
    const bool fromRepair = repaired != nullptr;
    const auto started = std::chrono::steady_clock::now();
    std::weak_ptr<AppState> weak = s.weak_from_this();
    dispatch::async(dispatch::Priority::userInitiated, [weak, doc, url, picture, args, fromRepair, started] {
        std::optional<fs::path> written;
        std::string error;
        try {
            if (!picture) throw DustError::save("the original could not be read");
            written = writeUserFile(picture, url, args);
        } catch (const std::exception& e) {
            error = e.what();
        }
        // The document and the app state are changed only after this hop back to the main thread;
        // the worker hands over plain results.
        mainloop::post([weak, doc, url, written, error, fromRepair, started] {
            auto st = weak.lock();
            if (!st) return;
            const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                                  started)
                                .count();
            dlog("exportwrite: " + doc->name() + " in " + std::to_string(ms) + " ms " +
                 (fromRepair ? "(repair)" : "(original)") + " [panel]");
            if (!written) {
                st->statusMessage = error;
            } else {
                // The path recorded is the one the writer returned, since a raw source can end up
                // under ".dng" and not under the name chosen.
                doc->setExportedURL(*written);
                st->statusMessage = "Exported " + url.filename().string();
                st->scheduleSessionSave();
            }
            st->singleExportRunning = false;
        });
    });
}

}  // namespace derodedo
