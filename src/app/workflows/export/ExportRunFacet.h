#pragma once
// Exporting a selection: the saved-repair check and its re-repair list, the
// export commands, Overwrite Mode, and the export run that writes the
// frames one after another into one destination and reports in one line.
//
// Work that would await in a task continues by callbacks here; every step
// of a run happens on the main thread, the decoding and writing of a frame
// on workers.

#include "app/state/DocumentsFacet.h"
#include "app/state/Facet.h"
#include "app/workflows/export/ExportNamingFacet.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace derodedo {

class UserDefaults;

class ExportRunFacet : public Facet<ExportRunFacet> {
public:
    // ---- The saved-repair check.
    // Why the image's saved repair cannot be used, or none.
    std::optional<std::string> lostRepairProblem(const ImageDoc& doc) const;
    struct Checked {
        std::vector<DocRef> frames;
        std::set<std::string> accepted;  // lost repairs the user chose to export as originals
    };
    // Reads saved repair files off the main thread, asks once about those
    // that cannot be used, and replies with what to export; none when the
    // user stopped.
    void resolveLostRepairs(std::vector<DocRef> images, std::function<void(std::optional<Checked>)> reply);
    void markRepairLost(const DocRef& doc, const std::string& why);
    using Lost = std::pair<std::string, std::string>;  // name, why
    // "exported-unrepaired.txt" in `dest` and, when `alert`, one notice;
    // `then` runs once the notice is closed.
    void reportLostRepairs(const std::vector<Lost>& lost, const std::filesystem::path& dest, bool alert,
                           std::function<void()> then = {});
    void showReRepair(const std::vector<std::string>& ids);
    std::vector<DocRef> reRepairDocs() const;
    std::int64_t reRepairLeft() const;

    // ---- Commands.
    void exportSelection(bool forceDialog = false);
    void exportRepaired(const std::set<std::string>& ids);
    void exportAllRepaired();

    // ---- Overwrite Mode.
    void overwriteCurrent();
    void overwriteInPlace(const std::vector<DocRef>& images);

    // ---- The export run.
    void exportFrames(const std::vector<DocRef>& frames, const std::set<std::string>& acknowledgedLost = {});
    void confirmExport();
    void cancelExport();
    // Stops the running batch, whichever it is, at its next check.
    void cancelBatch();
    // An export run that never reached its end (a kill, a crash, a power
    // cut) is told at the next launch: its marker is set when it starts,
    // counts what it wrote, and goes when it ends.
    void noteExportCutShortAtLaunch();
    // The marker of a run writing into `dest` (Export, Repair + Export All),
    // on disk at once; cleared when the run ends.
    static void markExportInWork(UserDefaults& store, const std::filesystem::path& dest, std::int64_t total,
                                 std::int64_t written);
    static void clearExportInWork(UserDefaults& store);

private:
    struct Run;
    void exportChecked(const std::vector<DocRef>& images);
    void runExport(const std::vector<DocRef>& frames, const std::set<std::string>& acknowledgedLost);
    // The frames whose export into `dest` is still there as written, made
    // from the repair they hold now: what an earlier run, maybe cut short,
    // has already done.
    std::vector<DocRef> alreadyExported(const std::vector<DocRef>& frames, const std::filesystem::path& dest) const;
    // Asks first when some frames are already exported there.
    void startRun(const std::vector<DocRef>& frames, const std::set<std::string>& acknowledgedLost,
                  const ExportNamingFacet::Destination& destination);
    void beginRun(const std::vector<DocRef>& frames, const std::set<std::string>& acknowledgedLost,
                  const ExportNamingFacet::Destination& destination);
    void handInHandFixes(const std::vector<DocRef>& frames);
};

}  // namespace derodedo
