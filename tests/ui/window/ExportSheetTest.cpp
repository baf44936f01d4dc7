// The export sheet's widgets over a real state: what each control shows
// and writes, the rules that enable them, the thumbnail strip, and
// renderings at both pixel ratios.

#include "SheetsFixture.h"

#include "app/workflows/export/NameSlots.h"
#include "ui/theme/Chrome.h"
#include "ui/window/export/ExportFormatSection.h"
#include "ui/window/export/ExportSheet.h"
#include "ui/window/export/ThumbStrip.h"

#include <QCheckBox>
#include <QComboBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPainter>
#include <QPushButton>
#include <QTest>

using namespace derodedo;
using namespace derodedo::testing;
namespace fs = std::filesystem;
using K = NameSlot::Kind;

namespace {

// Each test builds its own sheet over the one state held here. Tests change the state or drive a
// control, run pump(), then read the other side. `s` is a member so that helpers and test bodies
// reach the same state as the sheet.
class ExportSheetTest : public WindowTest {
protected:
    std::shared_ptr<AppState> s;

    // The default locale belongs to the whole process. It is fixed to US English because the tests
    // compare grouped numbers and decimal points, such as "2,400 px" and "8.13", which would
    // differ under another machine's locale.
    void SetUp() override {
        WindowTest::SetUp();
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        s = make();
    }
    // Goes back to the C locale, not to whatever was the default before. The state is still held
    // while the base class tears down, since members die only with the fixture object.
    void TearDown() override {
        QLocale::setDefault(QLocale::c());
        WindowTest::TearDown();
    }
    // Frames named E0… with the extension given, as files of a picture when
    // `real`, else names only.
    std::vector<DocRef> frames(int n, const std::string& ext = "tif", bool real = false) {
        std::vector<DocRef> out;
        for (int i = 0; i < n; ++i) {
            const auto url = dir / ("E" + std::to_string(i) + "." + ext);
            if (real) {
                // Even frames are 90 × 60 and odd ones 60 × 90, so a list of two or more has both
                // orientations.
                QImage img(i % 2 ? 60 : 90, i % 2 ? 90 : 60, QImage::Format_RGB32);
                // The hue moves 47 degrees a frame and wraps at 360: frame 8 gives 376, so 16.
                img.fill(QColor::fromHsv((i * 47) % 360, 120, 200));
                // The painter is a temporary that ends with this statement, so the image is no
                // longer being painted on when it is saved.
                QPainter(&img).fillRect(10, 10, 20, 20, Qt::white);
                // No format is passed, so Qt picks the writer from the file name's suffix; `ext`
                // must be one it can write when `real` is set.
                img.save(QString::fromStdString(url.string()));
            }
            out.push_back(ImageDoc::make(url));
        }
        return out;
    }
    // Does not block: it puts the frames in the state as the export that is waiting, which is
    // where the sheet takes its list from.
    void wait(std::vector<DocRef> f) { s->pendingExport = PendingExport{std::move(f), {}}; }
};

TEST_F(ExportSheetTest, TitlesExportButtonAndDestinationFollowTheSettings) {
    s->exportDestination = ExportDestination::beside;
    ui::ExportSheet sheet(s);
    EXPECT_EQ(sheet.width(), 640);
    EXPECT_EQ(sheet.title()->text(), "Export 0 images");
    EXPECT_FALSE(sheet.exportButton()->isEnabled()) << "nothing to export";

    // One sheet lives through all the rows, so each row also checks that nothing is left over from
    // the row before. A null `line` stands for the path of the test's own directory, which is not
    // known when the table is written.
    struct Case {
        int frames;
        ExportDestination destination;
        bool folder;
        const char *title, *button;
        bool enabled, folderControls;
        const char* line;
    };
    const Case cases[] = {
        {1, ExportDestination::beside, false, "Export 1 image", "Export", true, false,
         "Each file goes beside its original; an original is never replaced."},
        {12, ExportDestination::beside, false, "Export 12 images", "Export 12", true, false,
         "Each file goes beside its original; an original is never replaced."},
        {12, ExportDestination::folder, false, "Export 12 images", "Export 12", false, true, "No folder selected"},
        {2, ExportDestination::folder, true, "Export 2 images", "Export 2", true, true, nullptr},
    };
    for (const auto& c : cases) {
        wait(frames(c.frames));
        // Set in each row, also to nothing: the third row needs the folder absent, and its button
        // stays disabled despite twelve frames.
        s->exportFixedFolder = c.folder ? std::optional<fs::path>(dir.path()) : std::nullopt;
        s->exportDestination = c.destination;
        pump();
        EXPECT_EQ(sheet.title()->text(), c.title);
        EXPECT_EQ(sheet.exportButton()->text(), c.button);
        EXPECT_EQ(sheet.exportButton()->isEnabled(), c.enabled) << c.title << " " << c.button;
        EXPECT_EQ(sheet.selectFolderButton()->isEnabled(), c.folderControls);
        EXPECT_EQ(sheet.subfoldersToggle()->isEnabled(), c.folderControls);
        EXPECT_EQ(sheet.folderLine()->text().toStdString(), c.line ? c.line : dir.path().string());
        EXPECT_EQ(sheet.destinationPopUp()->currentIndex(), c.destination == ExportDestination::beside ? 0 : 1);
    }

    // Choosing "Save in New Location" with a folder remembered stores it at once.
    s->exportDestination = ExportDestination::beside;
    pump();
    // The folder remembered is the one the last row left. setCurrentIndex() alone does not emit
    // activated(), which Qt sends only for a user's choice, so the signal is emitted by hand.
    sheet.destinationPopUp()->setCurrentIndex(1);
    Q_EMIT sheet.destinationPopUp()->activated(1);
    pump();
    EXPECT_EQ(s->exportDestination.get(), ExportDestination::folder);
    // No pump() before the comparison: the click has to reach the state at once, or the box and
    // the setting would be opposites here.
    sheet.subfoldersToggle()->setChecked(!s->keepSubfolders.get());
    EXPECT_EQ(sheet.subfoldersToggle()->isChecked(), s->keepSubfolders.get());
}

TEST_F(ExportSheetTest, SlotEditorsExampleAndOrderFieldsWriteThrough) {
    ui::ExportSheet sheet(s);
    sheet.show();
    pump();
    EXPECT_EQ(sheet.example()->text(), "E004_cleaned.tif") << "no frames and no image: the fixed sample";
    EXPECT_EQ(sheet.slotKind(0)->count(), 10);

    // Slot 3 to "Sequence number": "01"; typing letters keeps the digits, eight at most.
    const int seq = sheet.slotKind(2)->findData(static_cast<int>(K::n));
    sheet.slotKind(2)->setCurrentIndex(seq);
    Q_EMIT sheet.slotKind(2)->activated(seq);
    pump();
    EXPECT_EQ(sheet.slotField(2)->text(), "01");
    EXPECT_TRUE(sheet.slotField(2)->isEnabled());
    EXPECT_EQ(sheet.slotField(2)->placeholderText(), "01");
    // Without this the typed digits would join the "01" already in the field.
    sheet.slotField(2)->clear();
    sheet.slotField(2)->setFocus();
    // The digits typed are 12345678901; the letters drop out and the first eight remain, 12345678.
    // The example then joins the slots with nothing between them.
    QTest::keyClicks(sheet.slotField(2), "12ab345678901");
    pump();
    EXPECT_EQ(s->nameSlots.get()[2].text, "12345678");
    EXPECT_EQ(sheet.slotField(2)->text(), "12345678");
    EXPECT_EQ(sheet.example()->text(), "E004_cleaned12345678.tif");

    // Back to "Original name" empties the text and disables the field.
    const int name = sheet.slotKind(2)->findData(static_cast<int>(K::name));
    Q_EMIT sheet.slotKind(2)->activated(name);
    pump();
    EXPECT_EQ(sheet.slotField(2)->text(), "");
    EXPECT_FALSE(sheet.slotField(2)->isEnabled());

    // An order number with no slot for it earns the note; "Clear" empties all four.
    EXPECT_EQ(sheet.unusedNote()->text(), " ");
    QTest::keyClicks(sheet.orderField(0), "A-17");
    QTest::keyClicks(sheet.orderField(2), "Ada");
    pump();
    EXPECT_EQ(s->orderNumber.get(), "A-17");
    EXPECT_EQ(s->clientName.get(), "Ada");
    // Only the filled fields are named: fields 0 and 2 were typed into, so the sentence joins
    // those two.
    EXPECT_EQ(sheet.unusedNote()->text(), "Order number and Client are filled in but not in the file name.");
    QTest::mouseClick(sheet.clearButton(), Qt::LeftButton);
    pump();
    EXPECT_EQ(s->orderNumber.get(), "");
    EXPECT_EQ(s->clientName.get(), "");
    EXPECT_EQ(sheet.orderField(0)->text(), "");
    EXPECT_EQ(sheet.unusedNote()->text(), " ");
}

TEST_F(ExportSheetTest, PresetRow) {
    ui::ExportSheet sheet(s);
    pump();
    EXPECT_EQ(sheet.presetPopUp()->count(), 1) << "only None, no separator";
    EXPECT_EQ(sheet.presetPopUp()->currentText(), "None");
    EXPECT_FALSE(sheet.deletePresetButton()->isEnabled());

    s->saveExportPreset("Client delivery");
    pump();
    // None, a separator and the new preset: a combo box counts its separator as an item.
    EXPECT_EQ(sheet.presetPopUp()->count(), 3);
    EXPECT_EQ(sheet.presetPopUp()->currentText(), "Client delivery");
    EXPECT_TRUE(sheet.deletePresetButton()->isEnabled());
    // Switches to whichever of the two formats is not set, so the settings differ from the saved
    // preset whatever the default is.
    s->exportFormat = s->exportFormat.get() == OutputFormat::jpeg ? OutputFormat::tiff : OutputFormat::jpeg;
    pump();
    EXPECT_EQ(sheet.presetPopUp()->currentText(), "Client delivery (edited)");
    Q_EMIT sheet.presetPopUp()->activated(0);
    pump();
    EXPECT_FALSE(s->exportPresetName.get());
    EXPECT_FALSE(sheet.deletePresetButton()->isEnabled());
}

TEST_F(ExportSheetTest, FormatSectionRules) {
    wait(frames(2));
    ui::ExportSheet sheet(s);
    sheet.show();
    ui::ExportFormatSection* f = sheet.formatSection();
    struct Case {
        PrintSize size;
        bool inches, dpi, enlarge;
        const char* note;
    };
    // The arguments after the mode are the DPI and the short side in inches. In the last row 300 ×
    // 8 gives the 2,400 px of the note; the other modes leave the inches unused and their field
    // disabled.
    const Case cases[] = {
        {PrintSize(PrintSize::Mode::keep, 300, 8, false), false, false, false, " "},
        {PrintSize(PrintSize::Mode::tag, 300, 8, false), false, true, false, "Every pixel is kept; files are marked 300 DPI."},
        {PrintSize(PrintSize::Mode::resize, 300, 8, false), true, true, true,
         "The short side becomes 2,400 px. Larger scans are scaled down and lose detail; smaller ones keep their size "
         "and are marked 300 DPI."},
    };
    for (const auto& c : cases) {
        s->exportPrintSize = c.size;
        pump();
        EXPECT_EQ(f->shortSideField()->isEnabled(), c.inches);
        EXPECT_EQ(f->dpiField()->isEnabled(), c.dpi);
        EXPECT_EQ(f->enlargeToggle()->isEnabled(), c.enlarge);
        EXPECT_EQ(f->note()->text(), c.note);
    }
    EXPECT_EQ(ui::ExportFormatSection::inchesText(8), "8");
    // At most two decimals, without trailing zeros. 8.125 is exact in binary, so this is a true
    // half, and it goes up.
    EXPECT_EQ(ui::ExportFormatSection::inchesText(8.125), "8.13");
    EXPECT_EQ(ui::ExportFormatSection::dpiText(1200), "1,200");

    // Typing a number writes it as typed, without the limits.
    f->dpiField()->setFocus();
    // Selected first so that typing replaces the number shown. The last row left the mode at
    // resize, which is why both fields can be edited here.
    f->dpiField()->selectAll();
    QTest::keyClicks(f->dpiField(), "6000");
    pump();
    EXPECT_EQ(s->exportPrintSize->dpi(), 6000);
    EXPECT_EQ(s->exportPrintSize->mode, PrintSize::Mode::resize);
    // Moving the focus also ends the edit of the DPI field, which the check of "6,000" below
    // relies on.
    f->shortSideField()->setFocus();
    f->shortSideField()->selectAll();
    QTest::keyClicks(f->shortSideField(), "10.5");
    QTest::keyClick(f->shortSideField(), Qt::Key_Return);
    pump();
    EXPECT_EQ(s->exportPrintSize->shortInches(), 10.5);
    EXPECT_EQ(f->dpiField()->text(), "6,000") << "a field left shows the number in the locale's form";

    // No raw frame: no raw rows. A DNG among them: both rows.
    EXPECT_TRUE(f->rawRows()->isHidden());
    auto mixed = frames(2);
    // R1.dng is never written to disk: the name alone makes the raw rows appear.
    mixed.push_back(ImageDoc::make(dir / "R1.dng"));
    wait(mixed);
    s->exportFormat = OutputFormat::automatic;
    // Checked by code, which works on a disabled box too; the checks below show that the tick
    // survives while the box cannot be changed.
    f->rawToggle()->setChecked(true);
    pump();
    EXPECT_FALSE(f->rawRows()->isHidden());
    EXPECT_FALSE(f->rawToggle()->isEnabled()) << "Same as original: the checkbox rests";
    EXPECT_TRUE(f->rawToggle()->isChecked());
    EXPECT_EQ(f->rawExplanation()->text(),
              "Saves a DNG with the repairs only. Tone, crop, and rotation stay with your raw editor.");
    const int jpeg = f->formatPopUp()->findData("jpeg");
    Q_EMIT f->formatPopUp()->activated(jpeg);
    pump();
    EXPECT_EQ(s->exportFormat.get(), OutputFormat::jpeg);
    EXPECT_TRUE(f->rawToggle()->isEnabled());
    EXPECT_EQ(f->rawExplanation()->text(),
              "Saves the picture as it looks here, including Tone. Edits in your raw editor are not included.");
    s->exportFormat = OutputFormat::png;  // not offered
    pump();
    EXPECT_EQ(f->formatPopUp()->currentIndex(), -1);
    EXPECT_TRUE(f->rawToggle()->isEnabled());
}

TEST_F(ExportSheetTest, ThumbStripShowsEightAndCountsTheRest) {
    auto nine = frames(9, "png", true);
    // Removed before the sheet exists, so the strip cannot have read it already. Index 3 is among
    // the eight shown, so its failure counts.
    scratchRemove(nine[3]->url);  // unreadable: stays an empty square
    wait(nine);
    ui::ExportSheet sheet(s);
    ui::ThumbStrip* strip = sheet.thumbStrip();
    EXPECT_EQ(strip->files().size(), 8u);
    EXPECT_EQ(strip->overflow()->text(), "+1");
    EXPECT_EQ(strip->tile(7)->toolTip(), "E7.png");
    // Decoding goes on after the sheet is built. A file that fails must also count as finished, or
    // this would never come true.
    ASSERT_TRUE(spin([&] { return !strip->loading(); }));
    // Eight tiles less the removed file; the ninth frame has no tile and is not decoded.
    EXPECT_EQ(strip->decoded(), 7u);

    // Exactly eight is the limit at which no count is shown. The files are written again under the
    // same names, E3 included.
    wait(frames(8, "png", true));
    sheet.refresh();  // the sheet is built anew for each export; a new list is taken up as it redraws
    EXPECT_TRUE(strip->overflow()->isHidden());
}

TEST_F(ExportSheetTest, Screenshots) {
    auto f = frames(11, "png", true);
    // The twelfth frame, past the eight the strip shows, so its missing file leaves no empty
    // square; being a DNG, it brings the raw rows into the picture.
    f.push_back(ImageDoc::make(dir / "R9.dng"));
    wait(f);
    s->exportDestination = ExportDestination::folder;
    s->exportFixedFolder = dir.path() / "Deliveries" / "Roll 12";
    s->orderNumber = "A-17";
    s->exportPrintSize = PrintSize(PrintSize::Mode::resize, 300, 8, false);
    // Saved after the settings above, since a change of a preset's setting afterwards would add
    // "(edited)" to its name.
    s->saveExportPreset("Client delivery");
    ui::ExportSheet sheet(s);
    derodedoChrome(&sheet);
    sheet.show();
    // The picture is taken only once the thumbnails are in; otherwise it could show empty squares
    // and differ from run to run.
    ASSERT_TRUE(spin([&] { return !sheet.thumbStrip()->loading(); }));
    sheet.adjustSize();
    pump();
    savePng(&sheet, "export-sheet");
}

}  // namespace
