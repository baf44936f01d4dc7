// The main window's own sheets that the state reaches through its hooks,
// driven from the window as a user would: File ▸ Browse Sessions… opens the
// browser, a session with moved files brings up the missing-files sheet
// whose Locate… finds them through the folder chooser, and the export
// sheet's "Save in New Location" asks for the folder it then writes to, and
// a handed-over image's "Export a Separate Copy" asks for the file it writes.

#include "MainWindowFixture.h"

#include "app/shell/Menus.h"
#include "app/workflows/opening/Handoff.h"
#include "imaging/ScanImage.h"
#include "ui/canvas/ScanCanvas.h"
#include "ui/sessions/MissingFilesSheet.h"
#include "ui/sessions/SessionCard.h"
#include "ui/sessions/SessionPickerView.h"
#include "ui/sessions/SessionSheets.h"
#include "ui/window/ContentView.h"
#include "ui/window/ExportBar.h"
#include "ui/window/SheetPresenter.h"
#include "ui/window/export/ExportSheet.h"

#include <QAction>
#include <QClipboard>
#include <QComboBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <ctime>
#include <fstream>

using namespace derodedo;
using namespace derodedo::testing;
namespace fs = std::filesystem;

namespace {

class WindowSheetsTest : public MainWindowTest {
protected:
    void SetUp() override {
        MainWindowTest::SetUp();
        openWindow(alerts);
    }
    void TearDown() override {
        closeWindow();
        MainWindowTest::TearDown();
    }
    ui::SessionSheets& sheets() { return *window->sessionSheets(); }
    canvas::ScanCanvas* canvas() { return window->findChild<canvas::ScanCanvas*>(); }
    // Whether the canvas draws the current scan's own grey at a point of the
    // picture away from its specks (the workspace around it is darker).
    bool canvasShowsPicture(std::uint8_t gray, canvas::Pt at) {
        if (!canvas()) return false;
        const QImage shot = canvas()->render(1);
        const QPoint p = canvas()->docToView(at).toPoint();
        if (!shot.rect().contains(p)) return false;
        const QColor c = shot.pixelColor(p);
        return std::abs(c.red() - gray) <= 6 && std::abs(c.green() - gray) <= 6 && std::abs(c.blue() - gray) <= 6;
    }
    template <class View>
    View* sheetShowing() {
        QDialog* d = window->content()->sheets()->currentSheet();
        return d && d->isVisible() ? d->findChild<View*>() : nullptr;
    }
    static void savePng(QWidget* w, const std::string& name) {
        fs::create_directories(DERODEDO_PNG_DIR);
        ASSERT_TRUE(w->grab().save(QString::fromStdString((fs::path(DERODEDO_PNG_DIR) / name).string())));
    }
    // Picks `folder` in the folder chooser the window shows now, with the
    // chooser's own button titled `prompt`.
    void chooseInChooser(const fs::path& folder, const QString& prompt, const std::string& png) {
        ASSERT_TRUE(until([&] { return sheets().folderChooser() && sheets().folderChooser()->isVisible(); }));
        QFileDialog* chooser = sheets().folderChooser();
        EXPECT_EQ(chooser->fileMode(), QFileDialog::Directory);
        EXPECT_TRUE(chooser->testOption(QFileDialog::ShowDirsOnly));
        EXPECT_EQ(chooser->parentWidget(), window.get());
        EXPECT_EQ(chooser->windowModality(), Qt::WindowModal);
        savePng(chooser, png);
        chooser->setDirectory(QString::fromStdString(folder.parent_path().string()));
        auto* name = chooser->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        ASSERT_TRUE(name);
        QTest::keyClicks(name, QString::fromStdString(folder.filename().string()));
        QPushButton* accept = nullptr;
        for (auto* b : chooser->findChildren<QPushButton*>())
            if (b->text() == prompt) accept = b;
        ASSERT_TRUE(accept);
        ASSERT_TRUE(until([&] { return accept->isEnabled(); }));
        QTest::mouseClick(accept, Qt::LeftButton);
        ASSERT_TRUE(until([&] { return !sheets().folderChooser(); }));
    }
};

}  // namespace

TEST_F(WindowSheetsTest, BrowseSessionsOpensAPastSessionAndLocateFindsItsMovedFiles) {
    // A roll of four, worked on, then set aside by a new session.
    const fs::path roll = dir / "roll";
    std::vector<fs::path> files{writeScan("m1.tif", 96, 64, {{30, 20}}, 150, roll),
                                writeScan("m2.tif", 96, 64, {{60, 40}}, 150, roll),
                                writeScan("m3.tif", 96, 64, {{20, 30}}, 150, roll),
                                writeScan("m4.jpg", 96, 64, {{40, 10}}, 150, roll)};
    openAndSelect(files);
    s->saveSessionManifestNow();
    drain();
    SessionStore::bakeThumb(files.front(), SessionStore::currentThumbURL());
    s->startNewSession();
    drain();
    turn();
    // Two of them moved elsewhere since, one is gone.
    const fs::path moved = dir / "moved";
    fs::create_directories(moved);
    fs::rename(files[1], moved / "m2.tif");
    fs::rename(files[2], moved / "m3.tif");
    scratchRemove(files[3]);

    QAction* browse = window->menus()->action("Browse Sessions\u2026");
    ASSERT_TRUE(browse);
    turn();
    ASSERT_TRUE(browse->isEnabled());
    browse->trigger();
    ASSERT_TRUE(until([&] { return sheets().picker() && sheets().pickerDialog()->isVisible(); }));
    EXPECT_EQ(sheets().pickerDialog()->parentWidget(), window.get());
    ASSERT_EQ(sheets().picker()->cards().size(), 1u);
    savePng(sheets().pickerDialog(), "window-session-browser.png");

    // Its card opens the session: the browser goes, the missing sheet comes.
    QTest::mouseClick(sheets().picker()->cards().front(), Qt::LeftButton, {}, QPoint(40, 40));
    ASSERT_TRUE(until([&] { return sheetShowing<ui::MissingFilesSheet>() != nullptr; }));
    EXPECT_FALSE(s->showSessionPicker.get());
    EXPECT_TRUE(until([&] { return !sheets().pickerDialog() || !sheets().pickerDialog()->isVisible(); }));
    EXPECT_EQ(s->docs->size(), 1u);
    auto* missing = sheetShowing<ui::MissingFilesSheet>();
    EXPECT_EQ(missing->title()->text(), QStringLiteral("3 files could not be found"));
    savePng(missing->window(), "window-missing-files.png");

    // Copy paths reaches the clipboard of the desktop.
    QTest::mouseClick(missing->copyButton(), Qt::LeftButton);
    EXPECT_TRUE(QApplication::clipboard()->text().contains(QString::fromStdString(files[1].string())));
    EXPECT_EQ(s->statusMessage.get(), "Copied 3 paths.");

    // The open image is on the canvas before Locate…
    ASSERT_TRUE(s->current() && s->current()->url == files[0]);
    ASSERT_TRUE(until([&] { return canvasShowsPicture(150, {48, 32}); }));

    QTest::mouseClick(missing->locateButton(), Qt::LeftButton);
    chooseInChooser(moved, QStringLiteral("Locate"), "window-missing-locate.png");
    ASSERT_TRUE(until([&] { return s->docs->size() == 3u && !s->loadingImage.get(); }));
    EXPECT_EQ(s->missingCount.get(), 1);
    EXPECT_TRUE(until([&] { return !window->content()->sheets()->currentSheet(); }));
    // …and after it, the session loaded anew around it: its picture, not
    // only its marks on an empty canvas.
    ASSERT_TRUE(s->current() && s->current()->url == files[0]);
    EXPECT_TRUE(until([&] { return canvasShowsPicture(150, {48, 32}); }));
    savePng(window.get(), "window-after-locate.png");

    // Shown again, the one still missing can be forgotten.
    s->showMissingSheet = true;
    ASSERT_TRUE(until([&] { return sheetShowing<ui::MissingFilesSheet>() != nullptr; }));
    missing = sheetShowing<ui::MissingFilesSheet>();
    EXPECT_EQ(missing->title()->text(), QStringLiteral("1 file could not be found"));
    QTest::mouseClick(missing->forgetButton(), Qt::LeftButton);
    EXPECT_TRUE(until([&] { return s->missingRecords.empty() && !window->content()->sheets()->currentSheet(); }));
}

TEST_F(WindowSheetsTest, SaveInNewLocationAsksForTheFolderTheExportIsWrittenTo) {
    openAndSelect({writeScan("frame.tif", 96, 64)});
    turn();
    auto* bar = window->findChild<ui::ExportBar*>();
    ASSERT_TRUE(bar && bar->exportButton);
    ASSERT_TRUE(until([&] { return bar->exportButton->isVisible() && bar->exportButton->isEnabled(); }));
    alerts->script.push_back(answer(0));  // "Export As Is"
    QTest::mouseClick(bar->exportButton, Qt::LeftButton);
    ASSERT_TRUE(until([&] { return sheetShowing<ui::ExportSheet>() != nullptr; }));
    auto* sheet = sheetShowing<ui::ExportSheet>();

    const fs::path folder = dir / "delivered";
    fs::create_directories(folder);
    QComboBox* destination = sheet->destinationPopUp();
    const int newLocation = destination->findText(QStringLiteral("Save in New Location"));
    ASSERT_GE(newLocation, 0);
    destination->setCurrentIndex(newLocation);
    Q_EMIT destination->activated(newLocation);
    chooseInChooser(folder, QStringLiteral("Select"), "window-export-folder.png");
    ASSERT_TRUE(until([&] { return s->exportDestination.get() == ExportDestination::folder; }));
    EXPECT_EQ(s->exportFixedFolder.get(), folder);
    ASSERT_TRUE(until([&] { return sheet->folderLine()->text() == QString::fromStdString(folder.string()); }));
    savePng(sheet->window(), "window-export-new-location.png");

    QTest::mouseClick(sheet->exportButton(), Qt::LeftButton);
    ASSERT_TRUE(until([&] {
        for (const auto& e : fs::directory_iterator(folder))
            if (e.path().extension() == ".tif") return !s->batchRunning.get();
        return false;
    }));
}

TEST_F(WindowSheetsTest, ExportASeparateCopyAsksWhereAndWritesTheChosenFile) {
    // An image a host handed over: its bar offers a separate copy beside
    // the round trip.
    Handoff::resetForTesting();
    const fs::path frame = writeScan("frame.tif", 96, 64, {{30, 20}}, 150, dir / "host");
    std::ofstream(Handoff::dropURL()) << "lightroom\n" << std::time(nullptr) << "\n" << frame.string() << "\n";
    s->add({frame}, true);
    ASSERT_TRUE(until([&] { return s->current() && s->current()->scan && !s->loadingImage.get(); }));
    ASSERT_TRUE(s->current()->viaOpenEvent);
    auto* bar = window->findChild<ui::ExportBar*>();
    ASSERT_TRUE(bar && bar->exportCopy);
    ASSERT_TRUE(until([&] { return bar->exportCopy->isVisible() && bar->exportCopy->isEnabled(); }));
    QTest::mouseClick(bar->exportCopy, Qt::LeftButton);

    // The save panel over the window, the proposed name filled in.
    ASSERT_TRUE(until([&] { return sheets().savePanel() && sheets().savePanel()->isVisible(); }));
    QFileDialog* panel = sheets().savePanel();
    EXPECT_EQ(panel->parentWidget(), window.get());
    EXPECT_EQ(panel->windowModality(), Qt::WindowModal);
    EXPECT_EQ(panel->acceptMode(), QFileDialog::AcceptSave);
    auto* name = panel->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    ASSERT_TRUE(name);
    EXPECT_TRUE(name->text().startsWith(QStringLiteral("frame")) && name->text().endsWith(QStringLiteral(".tif")))
        << name->text().toStdString();
    savePng(panel, "window-export-copy-panel.png");

    // A name of the user's own, in a folder of the user's own.
    const fs::path folder = dir / "copies";
    fs::create_directories(folder);
    panel->setDirectory(QString::fromStdString(folder.string()));
    name->clear();
    QTest::keyClicks(name, QStringLiteral("for-print"));
    QPushButton* save = nullptr;
    for (auto* b : panel->findChildren<QPushButton*>())
        if (b->text() == QStringLiteral("&Save") || b->text() == QStringLiteral("Save")) save = b;
    ASSERT_TRUE(save);
    QTest::mouseClick(save, Qt::LeftButton);
    const fs::path written = folder / "for-print.tif";
    ASSERT_TRUE(until([&] { return fs::exists(written) && !s->singleExportRunning; }));
    EXPECT_EQ(s->statusMessage.get(), "Exported for-print.tif");
    const ScanImage copy = ScanImage::load(written);
    EXPECT_EQ(copy.width, 96u);
    EXPECT_EQ(copy.height, 64u);
    EXPECT_TRUE(until([&] { return !sheets().savePanel(); }));
    Handoff::resetForTesting();
}
