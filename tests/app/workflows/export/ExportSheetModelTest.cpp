// The export sheet's model: titles, enable rules, the sample name, the notes,
// the preset items and the slot editors.

#include "SessionFixture.h"

#include "app/workflows/export/ExportSheetModel.h"
#include "app/workflows/export/NameSlots.h"

using namespace derodedo;
using namespace derodedo::testing;

namespace {

namespace fs = std::filesystem;
using K = NameSlot::Kind;

// Tests build one model on the session, then change the session's settings directly and ask again.
// The expectations therefore hold only while the model answers from the session's current values.
class ExportSheetModelTest : public SessionTest {
protected:
    // Replaces the whole pending export: a second call discards the earlier frames instead of
    // adding to them.
    void wait(std::vector<DocRef> frames) { s->pendingExport = PendingExport{std::move(frames), {}}; }
    // Makes documents from paths and writes no picture: docs(3, "jpg") names E0.jpg, E1.jpg and
    // E2.jpg. Use it only where pixels are not needed.
    std::vector<DocRef> docs(int n, const std::string& ext = "tif") {
        std::vector<DocRef> out;
        for (int i = 0; i < n; ++i) out.push_back(ImageDoc::make(dir.path() / ("E" + std::to_string(i) + "." + ext)));
        return out;
    }
};

TEST_F(ExportSheetModelTest, TitlesAndTheExportButton) {
    launch();
    ExportSheetModel m(*s);
    // Zero takes the plural, like 12; one image takes the singular and leaves its number off the
    // button.
    EXPECT_EQ(m.title(), "Export 0 images");
    EXPECT_FALSE(m.exportEnabled());
    wait(docs(1));
    EXPECT_EQ(m.title(), "Export 1 image");
    EXPECT_EQ(m.exportTitle(), "Export");
    wait(docs(12));
    EXPECT_EQ(m.title(), "Export 12 images");
    EXPECT_EQ(m.exportTitle(), "Export 12");
    // At most eight thumbnails are listed here and the rest are counted: 12 - 8 = 4, shown as
    // "+4".
    EXPECT_EQ(m.thumbURLs().size(), 8u);
    EXPECT_EQ(m.thumbOverflow(), "+4");

    // The folder destination needs a folder, so export is off although twelve images wait.
    s->exportDestination = ExportDestination::folder;
    s->exportFixedFolder = std::nullopt;
    EXPECT_FALSE(m.exportEnabled());
    EXPECT_EQ(m.folderLine(), "No folder selected");
    EXPECT_TRUE(m.folderLineDimmed());
    // This destination needs no folder: the same images can be exported while exportFixedFolder is
    // still empty.
    s->exportDestination = ExportDestination::beside;
    EXPECT_TRUE(m.exportEnabled());
    EXPECT_FALSE(m.folderControlsEnabled());
    EXPECT_EQ(m.folderLine(), "Each file goes beside its original; an original is never replaced.");
}

// Nothing chosen yet: the sheet opens on a destination that exports at once;
// a folder remembered from before keeps its place.
TEST_F(ExportSheetModelTest, OnFirstUseExportWorksWithoutChoosingAFolder) {
    launch();
    {
        // The inner scope ends this model before the second launch, so it is not used across it.
        ExportSheetModel m(*s);
        wait(docs(2));
        EXPECT_EQ(s->exportDestination.get(), ExportDestination::beside);
        EXPECT_TRUE(m.exportEnabled());
        EXPECT_EQ(m.folderLine(), "Each file goes beside its original; an original is never replaced.");
    }

    // Stored before the launch instead of set on the session, so that startup itself has to turn a
    // remembered folder into the folder destination.
    store->set("exportFixedFolder", dir.path().string());
    launch();
    ExportSheetModel again(*s);
    wait(docs(2));
    EXPECT_EQ(s->exportDestination.get(), ExportDestination::folder);
    EXPECT_TRUE(again.exportEnabled());
    EXPECT_EQ(again.folderLine(), dir.path().string());
}

TEST_F(ExportSheetModelTest, NewLocationWithoutAFolderAsksAndKeepsTheChoiceOnCancel) {
    // Captured by reference: empty, it makes the chooser answer as cancelled; filled in later, it
    // makes the same hook return a folder.
    std::optional<std::string> pick;
    ui.chooseFolder = [&](const UIHooks::FolderRequest& r, std::function<void(std::optional<std::string>)> chosen) {
        EXPECT_EQ(r.prompt, "Select");
        chosen(pick);
    };
    launch();
    ExportSheetModel m(*s);
    s->exportDestination = ExportDestination::beside;
    s->exportFixedFolder = std::nullopt;
    m.chooseDestination(ExportDestination::folder);
    loop.settle();
    // A cancelled choice must not leave the folder destination selected without a path, which
    // would turn export off.
    EXPECT_EQ(s->exportDestination.get(), ExportDestination::beside);
    pick = dir.path().string();
    m.chooseDestination(ExportDestination::folder);
    loop.settle();
    EXPECT_EQ(s->exportDestination.get(), ExportDestination::folder);
    EXPECT_EQ(m.folderLine(), dir.path().string());
    EXPECT_FALSE(m.folderLineDimmed());
}

TEST_F(ExportSheetModelTest, ExampleNoteAndSlotEditors) {
    launch();
    ExportSheetModel m(*s);
    // With no image waiting, the example is built on a sample name.
    EXPECT_EQ(m.example(), "E004_cleaned.tif");
    wait(docs(3, "jpg"));
    s->exportFormat = OutputFormat::automatic;
    // The automatic format follows the source: the first waiting image, E0.jpg, keeps its jpg
    // extension.
    EXPECT_EQ(m.example(), "E0_cleaned.jpg");

    EXPECT_EQ(m.unusedNote(), std::nullopt);
    s->orderNumber = "A17";
    EXPECT_EQ(m.unusedNote(), "Order number is filled in but not in the file name.");
    s->clientName = "Ada";
    EXPECT_EQ(m.unusedNote(), "Order number and Client are filled in but not in the file name.");
    // Slot indexes start at zero, so these are the third and fourth slots. Once both kinds are in
    // the name, neither filled field is unused and the note goes away.
    m.setSlotKind(2, K::order);
    m.setSlotKind(3, K::client);
    EXPECT_EQ(m.unusedNote(), std::nullopt);
    // Empties the typed value but leaves the slot's kind, so the name's layout survives.
    m.clearOrderFields();
    EXPECT_EQ(s->orderNumber.get(), "");
    EXPECT_EQ(s->nameSlots.get()[2].kind, K::order);

    m.setSlotKind(0, K::text);
    // Changing the kind also replaces the slot's text, here with "_cleaned" and below with "01".
    EXPECT_EQ(m.slot(0).text, "_cleaned");
    m.setSlotKind(0, K::n);
    EXPECT_EQ(m.slot(0).text, "01");
    // Letters are dropped before the length is cut: the digits are 12345678901, and the first
    // eight stay. Cutting first would leave only 123456.
    m.typeInSlot(0, "12ab345678901");
    EXPECT_EQ(m.slot(0).text, "12345678");
    m.setSlotKind(0, K::name);
    EXPECT_EQ(m.slotFieldText(0), "");
    EXPECT_FALSE(ExportSheetModel::slotFieldEnabled(K::name));
    m.setSlotKind(1, K::text);
    // A slash would split the file name into folders; it is removed along with the colon, and the
    // letters close up.
    m.typeInSlot(1, "a/b:c");
    EXPECT_EQ(m.slot(1).text, "abc");
    // A list shorter than four grows on the first write.
    s->nameSlots = {NameSlot{K::name, ""}};
    // Index 3 lies past a one-entry list, so three entries must be added before the write.
    m.setSlotKind(3, K::date);
    EXPECT_EQ(s->nameSlots->size(), 4u);
}

TEST_F(ExportSheetModelTest, PresetItemsAndTheSaveDialog) {
    launch();
    ExportSheetModel m(*s);
    ASSERT_EQ(m.presetItems().size(), 1u);
    EXPECT_EQ(m.presetItems()[0].title, "None");
    EXPECT_FALSE(m.deleteEnabled());
    // The answer is queued before savePreset, because the alert is answered from this script. The
    // spaces around the typed name do not reach the preset's shown name.
    AlertAnswer save = answer(0);
    save.text = " Client delivery ";
    alerts->script.push_back(save);
    m.savePreset();
    ASSERT_EQ(alerts->shown.size(), 1u);
    EXPECT_EQ(alerts->shown[0].textField->placeholder, "Client delivery");
    EXPECT_EQ(m.presetShown(), "Client delivery");
    // The slots now differ from the saved preset, which marks its item as edited.
    m.setSlotKind(1, K::date);
    const auto items = m.presetItems();
    // The three items are "None", a separator and the one saved preset.
    ASSERT_EQ(items.size(), 3u);
    EXPECT_TRUE(items[1].separator);
    EXPECT_EQ(items[2].title, "Client delivery (edited)");
    // An empty name picks "None". It only lets go of the preset: the date slot chosen above stays.
    m.pickPreset("");
    EXPECT_EQ(m.presetShown(), "");
    EXPECT_EQ(s->nameSlots.get()[1].kind, K::date);
    EXPECT_FALSE(m.deleteEnabled());
}

TEST_F(ExportSheetModelTest, FormatRowsAndPrintNotes) {
    launch();
    ExportSheetModel m(*s);
    s->exportPrintSize = PrintSize();
    EXPECT_FALSE(m.shortSideEnabled());
    EXPECT_FALSE(m.dpiEnabled());
    // The empty note is one space, not an empty string.
    EXPECT_EQ(m.printNote(), " ");
    s->exportPrintSize = PrintSize(PrintSize::Mode::tag, 300);
    EXPECT_TRUE(m.dpiEnabled());
    EXPECT_FALSE(m.enlargeEnabled());
    EXPECT_EQ(m.printNote(), "Every pixel is kept; files are marked 300 DPI.");
    // The pixel count is size times DPI: 8.0 x 300 = 2,400.
    s->exportPrintSize = PrintSize(PrintSize::Mode::resize, 300, 8.0);
    EXPECT_EQ(m.printNote(), "The short side becomes 2,400 px. Larger scans are scaled down and lose detail; smaller "
                             "ones keep their size and are marked 300 DPI.");
    // 250.0 x 300 would be 75,000, so the 60,000 shown is an upper limit.
    EXPECT_EQ(PrintSizeText::note(PrintSize(PrintSize::Mode::resize, 300, 250.0, true)),
              "The short side becomes 60,000 px. Larger scans are scaled down and lose detail; smaller ones are "
              "enlarged and look softer.");
    // A DPI of 0 counts as 1, giving 8 x 1 = 8 px instead of zero. The 28 characters compared are
    // exactly the first sentence.
    EXPECT_EQ(PrintSizeText::note(PrintSize(PrintSize::Mode::resize, 0, 8.0)).substr(0, 28),
              "The short side becomes 8 px.");
    // The second argument overrides the resize mode, so the 2,400 px of the same settings no
    // longer appear.
    EXPECT_EQ(PrintSizeText::note(PrintSize(PrintSize::Mode::resize, 300, 8.0), true),
              "With the original replaced or removed, nothing is resized: every pixel is kept and files are marked "
              "300 DPI.");

    wait(docs(2));
    EXPECT_FALSE(m.showsRawRows());
    auto mixed = docs(1, "jpg");
    // One raw among the waiting images is enough to show the raw rows.
    mixed.push_back(ImageDoc::make(dir.path() / "r.dng"));
    wait(mixed);
    EXPECT_TRUE(m.showsRawRows());
    s->exportFormat = OutputFormat::automatic;
    // The choice is stored although the automatic format ignores it: switching to JPEG below
    // changes the explanation without setting it again.
    m.setRawUsesFormat(true);
    EXPECT_FALSE(m.rawCheckboxEnabled());
    EXPECT_EQ(m.rawExplanation(), "Saves a DNG with the repairs only. Tone, crop, and rotation stay with your raw editor.");
    s->exportFormat = OutputFormat::jpeg;
    EXPECT_TRUE(m.rawCheckboxEnabled());
    EXPECT_EQ(m.rawExplanation(),
              "Saves the picture as it looks here, including Tone. Edits in your raw editor are not included.");
}

TEST_F(ExportSheetModelTest, ThumbnailsAreSmallAndUpright) {
    launch();
    const fs::path tall = dir.path() / "t.jpg";
    std::vector<std::uint8_t> px(400 * 200 * 4, 128);
    auto picture = gfx::Image::copying(400, 200, 1600, gfx::PixelFormat{}, gfx::ColorSpace::sRGB(), px.data(), px.size());
    // Orientation 6 means a quarter turn, so the stored 400 x 200 picture is 200 x 400 upright.
    // Scaled to a long side of 96 it becomes 48 x 96; ignoring the tag would give 96 x 48.
    ScanImage::write(picture, tall, std::nullopt, nullptr, 6, std::nullopt, std::nullopt);
    auto thumb = ExportSheetModel::thumbnail(tall);
    ASSERT_TRUE(thumb);
    EXPECT_EQ(thumb->width(), 48u);
    EXPECT_EQ(thumb->height(), 96u);
    // A file that cannot be found gives an empty result, not an exception.
    EXPECT_FALSE(ExportSheetModel::thumbnail(dir.path() / "missing.tif"));
}

}  // namespace
