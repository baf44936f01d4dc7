#pragma once
// Every choice of the export sheet, remembered between runs, and the
// hand-over between the export commands and the sheet.

#include "app/state/DocumentsFacet.h"
#include "app/state/ExportTypes.h"
#include "app/state/Facet.h"
#include "imaging/OutputFormat.h"
#include "imaging/PrintSize.h"

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace derodedo {

class Settings;

struct PendingExport {
    std::vector<DocRef> frames;
    std::set<std::string> lost;  // frames whose saved repairs the user gave up
};

class ExportSettingsFacet : public Facet<ExportSettingsFacet> {
public:
    ExportSettingsFacet(ObservableObject& o, const Settings& s);

    Published<PrintSize> exportPrintSize;
    Published<OutputFormat> exportFormat;
    Published<std::string> exportSuffix;
    Published<std::string> exportNameTemplate;
    Published<std::string> orderNumber;
    Published<std::string> clientName;
    Published<std::string> clientID;
    Published<std::string> twinCheck;
    Published<std::vector<NameSlot>> nameSlots;  // every write rewrites the template
    Published<bool> keepSubfolders;
    Published<std::vector<ExportPreset>> exportPresets;
    Published<std::optional<std::string>> exportPresetName;
    Published<ExportDestination> exportDestination;
    Published<std::optional<std::filesystem::path>> exportFixedFolder;

    Published<bool> showExportSheet;
    bool forceExportDialog = false;
    std::optional<PendingExport> pendingExport;

    // The stored slots when they decode as exactly four; else the name, the
    // stored suffix ("_cleaned" when none) as text, and two empty slots.
    static std::vector<NameSlot> loadSlots(const Settings& s);
};

}  // namespace derodedo
