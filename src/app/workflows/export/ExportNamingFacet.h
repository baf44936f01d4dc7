#pragma once
// Export settings at work: the order fields and sample names, where a run's
// files go (beside the originals or the remembered folder), the folder
// chooser with its cloud note, and the named presets of the export sheet.

#include "app/state/DocumentsFacet.h"
#include "app/state/ExportTypes.h"
#include "app/state/Facet.h"
#include "imaging/OutputFormat.h"

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace derodedo {

class ExportNamingFacet : public Facet<ExportNamingFacet> {
public:
    // ---- Names.
    // "order", "client", "clientid", "twin" → the four order fields.
    std::map<std::string, std::string> orderFields() const;
    // A whole sample file name for the current settings.
    std::string exportNameExample(std::int64_t count = 1) const;

    // ---- Destinations.
    struct Destination {
        std::filesystem::path folder;
        bool beside = false;  // each file beside its original; `folder` is their common folder
    };
    using DestinationReply = std::function<void(std::optional<Destination>)>;
    // Beside the originals, the remembered folder when it is there, else a
    // folder the user chooses (remembered); none when the user cancels.
    // `reply` runs on the main thread.
    void resolveExportDestination(const std::string& prompt, const std::vector<DocRef>& docs, DestinationReply reply);
    static std::filesystem::path exportURL(const std::filesystem::path& source, const std::filesystem::path& base,
                                           const std::filesystem::path& dest, bool beside, const std::string& stem,
                                           const std::string& ext, bool keepSubfolders = true);
    // How a run names its files: the settings fixed at its start, and the
    // names it has claimed so far, so no two frames take one file.
    struct RunNames {
        std::filesystem::path dest, base;
        bool beside = false;
        std::string templ;
        OutputFormat format;
        std::map<std::string, std::string> fields;
        bool keepSubfolders = true;
        std::set<std::string> claimed;
        std::int64_t renamed = 0;
        // The file frame `index` of `count` goes to, counted as renamed when
        // its own name was taken; none when no free name is left.
        std::optional<std::filesystem::path> claim(const std::filesystem::path& source, std::size_t index,
                                                   std::size_t count);
    };
    RunNames runNames(const Destination& destination, const std::vector<DocRef>& frames) const;
    // The folder panel of the exports; `reply` gets none when cancelled.
    void chooseExportFolder(const std::string& prompt, const std::vector<DocRef>& near,
                            std::function<void(std::optional<std::filesystem::path>)> reply);
    // No cloud service on this platform marks its folders: always false.
    static bool isCloudSynced(const std::filesystem::path& folder);
    static std::string cloudNote(const std::filesystem::path& folder);

    // ---- Presets.
    ExportPreset currentExportSettings(const std::string& name) const;
    bool exportPresetEdited() const;
    void applyExportPreset(const ExportPreset& preset);
    void saveExportPreset(const std::string& name);
    void deleteExportPreset(const std::string& name);
};

}  // namespace derodedo
