#pragma once
// What the export sheet shows and does, without its widgets: the header and
// its thumbnails, the destination rows, the preset row, the name-slot
// editors with the sample name and the note on unused order fields, the
// order fields, the format rows with their print-size note, and the Export
// button. Every control writes its setting at once; the widgets (with the
// main window) draw from here. Main thread.

#include "app/state/ExportTypes.h"
#include "app/state/DocumentsFacet.h"
#include "imaging/PrintSize.h"
#include "platform/graphics/Image.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace derodedo {

class AppState;

// Numbers and lists in the user's locale; the window side sets it from
// QLocale, English is the default.
struct LocaleFormatter {
    std::function<std::string(std::int64_t)> grouped;                  // 2,400
    std::function<std::string(const std::vector<std::string>&)> list;  // "A, B and C"
    static LocaleFormatter& current();
};

namespace PrintSizeText {
const std::string& tip();
const std::string& enlargeTip();
std::string note(const PrintSize& size, bool onlyCopy = false);
}  // namespace PrintSizeText

class ExportSheetModel {
public:
    explicit ExportSheetModel(AppState& state) : s_(state) {}

    // ---- Header and buttons.
    std::vector<DocRef> frames() const;
    std::string title() const;
    std::string exportTitle() const;
    bool exportEnabled() const;
    void appeared() const;  // the log line
    void cancel();
    void confirm();
    // The strip: at most 8 files, and "+N" for the rest.
    static constexpr std::size_t maxThumbs = 8;
    std::vector<std::filesystem::path> thumbURLs() const;
    std::optional<std::string> thumbOverflow() const;
    // A thumbnail of at most 96 pixels, orientation applied; null when the
    // file cannot be read. Any thread.
    static gfx::ImageRef thumbnail(const std::filesystem::path& url);
    // The same at most `maxPixels` on the longer side.
    static gfx::ImageRef thumbnail(const std::filesystem::path& url, int maxPixels);

    // ---- Destination.
    // The pop-up: "Save in New Location" without a remembered folder asks for
    // one first, and stays where it was when the user cancels.
    void chooseDestination(ExportDestination destination);
    // "Select Folder…": remembers a chosen folder; `reply` says whether one was.
    void chooseFolder(std::function<void(bool)> reply = {});
    std::string folderLine() const;
    bool folderLineDimmed() const;
    bool folderControlsEnabled() const;  // the folder line, its button and the subfolder toggle

    // ---- Presets.
    struct PresetItem {
        std::string title;
        std::string value;  // the preset's name; "" for None
        bool separator = false;
    };
    std::vector<PresetItem> presetItems() const;
    std::string presetShown() const;
    void pickPreset(const std::string& value);
    bool deleteEnabled() const;
    void deletePreset();
    // The save dialog; its answer saves under the typed name.
    void savePreset();

    // ---- Name slots, sample name, order fields.
    NameSlot slot(std::size_t index) const;
    void setSlotKind(std::size_t index, NameSlot::Kind kind);
    void typeInSlot(std::size_t index, const std::string& typed);
    std::string slotFieldText(std::size_t index) const;
    static bool slotFieldEnabled(NameSlot::Kind kind);
    static std::string slotPlaceholder(NameSlot::Kind kind);
    static std::optional<std::string> slotTooltip(NameSlot::Kind kind);
    std::string example() const;
    std::optional<std::string> unusedNote() const;
    void clearOrderFields();

    // ---- Format.
    bool shortSideEnabled() const;
    bool dpiEnabled() const;
    bool enlargeEnabled() const;
    std::string printNote() const;  // " " when there is nothing to say
    bool showsRawRows() const;
    bool rawUsesFormat() const;
    void setRawUsesFormat(bool on);
    bool rawCheckboxEnabled() const;
    std::string rawExplanation() const;

private:
    void writeSlot(std::size_t index, NameSlot slot);
    AppState& s_;
};

}  // namespace derodedo
