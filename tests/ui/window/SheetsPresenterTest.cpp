// The window's sheets taking turns, flags with no sheet, the export sheet's
// close, the session browser closing once images are open, the auto-clean
// overlay and file drop, on a real state and real widgets.

#include "SheetsFixture.h"

#include "app/workflows/export/ExportSheetModel.h"
#include "ui/sessions/MissingFilesSheet.h"
#include "ui/window/ExportBar.h"
#include "ui/window/SheetPresenter.h"
#include "ui/window/export/ExportSheet.h"

#include <QDialog>
#include <QDropEvent>
#include <QLineEdit>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QMimeData>
#include <QPushButton>
#include <QTest>
#include <QUrl>
#include <QVBoxLayout>

using namespace derodedo;
using namespace derodedo::testing;
namespace fs = std::filesystem;

namespace {

// The fixture builds a small window, with a button as the canvas and the export bar below it, and
// puts a SheetPresenter over both. Tests raise or lower flags on the state, call pump() so that
// the presenter can react, and then read its current flag and sheet. Stub factories note in built
// which flags had a sheet made, and in what order. Drag and drop events are made by hand and sent
// to the widgets, so no real drag is needed.
class SheetsTest : public WindowTest {
protected:
    std::shared_ptr<AppState> s;
    std::unique_ptr<QWidget> window;
    QPushButton* underneath = nullptr;
    ui::ExportBar* bar = nullptr;
    QWidget* barRow = nullptr;
    std::unique_ptr<ui::SheetPresenter> presenter;
    std::vector<std::string> built;

    void SetUp() override {
        // The base installs the style if it is not there yet, so it runs before any widget is
        // made.
        WindowTest::SetUp();
        // The browser "opens" so its flag stays up until something lowers it.
        ui.presentSessionPicker = [] { return std::make_shared<int>(0); };
        s = make();
        window = std::make_unique<QWidget>();
        window->resize(700, 500);
        auto* v = new QVBoxLayout(window.get());
        v->setContentsMargins(0, 0, 0, 0);
        underneath = new QPushButton("Canvas", window.get());
        underneath->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
        v->addWidget(underneath, 1);
        // The export bar in its padded row, as the window holds it.
        barRow = new QWidget(window.get());
        auto* row = new QHBoxLayout(barRow);
        row->setContentsMargins(12, 8, 12, 8);
        bar = new ui::ExportBar(s, barRow);
        // With the row's margins of 8 above and below, the row is 46 high; the overlay and drop
        // tests depend on where it starts.
        bar->setFixedHeight(30);
        row->addWidget(bar);
        v->addWidget(barRow);
        window->show();
        presenter = std::make_unique<ui::SheetPresenter>(s, window.get());
        pump();
    }
    void TearDown() override {
        // Factories are registered for the whole program and the stubs hold this, so an empty one
        // replaces each of them before the fixture goes.
        for (const auto& f : {"showHelp", "showFeedback", "showAcknowledgements"})
            ui::SheetPresenter::registerSheet(f, {});
        // The presenter was built on the window, so it goes first. The base then waits for
        // background jobs while the state, still held by s, is alive.
        presenter.reset();
        window.reset();
        WindowTest::TearDown();
    }
    // A stand-in sheet that says which flag built it.
    void stub(const std::string& flag) {
        // The factory runs later, when the flag's turn comes, so it keeps its own copy of the
        // name.
        ui::SheetPresenter::registerSheet(flag, [this, flag](const std::shared_ptr<AppState>&, QWidget* w) {
            built.push_back(flag);
            auto* d = new QDialog(w);
            new QLabel(QString::fromStdString(flag), d);
            return d;
        });
    }
    std::unique_ptr<QMimeData> files(const std::vector<QString>& urls) {
        auto mime = std::make_unique<QMimeData>();
        QList<QUrl> list;
        for (const auto& u : urls) list << QUrl(u);
        mime->setUrls(list);
        return mime;
    }
};

// The flags are raised in the reverse of the expected order and before a single pump(), so the
// order seen is the presenter's own. The first sheet ends by closing its dialog, which must lower
// the flag; the second ends by lowering the flag, which must close the dialog.
TEST_F(SheetsTest, FlagsRaisedTogetherOpenOneAfterTheOtherInAttachOrder) {
    stub("showHelp");
    stub("showFeedback");
    s->showFeedback = true;
    s->showHelp = true;
    pump();
    ASSERT_TRUE(presenter->currentSheet());
    EXPECT_EQ(presenter->currentFlag(), "showHelp");
    EXPECT_TRUE(presenter->currentSheet()->isVisible());
    EXPECT_EQ(presenter->currentSheet()->windowModality(), Qt::WindowModal);
    EXPECT_EQ(built, std::vector<std::string>{"showHelp"}) << "the second waits, unbuilt";

    presenter->currentSheet()->reject();  // closed by its window (Escape)
    pump();
    EXPECT_FALSE(s->showHelp.get()) << "closing clears the flag";
    ASSERT_TRUE(presenter->currentSheet());
    EXPECT_EQ(presenter->currentFlag(), "showFeedback");

    s->showFeedback = false;  // lowered by the sheet's own operation
    pump();
    EXPECT_FALSE(presenter->currentSheet());
    EXPECT_EQ(built, (std::vector<std::string>{"showHelp", "showFeedback"}));
}

TEST_F(SheetsTest, AFlagWithNoSheetIsClearedAtOnceEvenBehindAnother) {
    stub("showHelp");
    s->showHelp = true;
    pump();
    ASSERT_EQ(presenter->currentFlag(), "showHelp");
    // Both flags go up while the help sheet holds the window. Clearing them must not wait for
    // their turn, and must leave the open sheet alone.
    s->showWelcome = true;
    s->showLegalDoc = LegalDoc::privacy;
    pump();
    EXPECT_FALSE(s->showWelcome.get());
    EXPECT_FALSE(s->showLegalDoc.get());
    EXPECT_EQ(presenter->currentFlag(), "showHelp");

    // A factory that gives nothing counts as none.
    ui::SheetPresenter::registerSheet("showAcknowledgements",
                                      [](const std::shared_ptr<AppState>&, QWidget*) -> QDialog* { return nullptr; });
    // The help sheet ends before the pump, so nothing stands in front of the next flag. A flag
    // left up without a dialog would have nothing to close and lower it.
    presenter->currentSheet()->accept();
    s->showAcknowledgements = true;
    pump();
    EXPECT_FALSE(s->showAcknowledgements.get());
    EXPECT_FALSE(presenter->currentSheet());
}

TEST_F(SheetsTest, HoweverTheExportSheetClosesNoExportIsLeftWaiting) {
    auto docs = addDocs(*s, 3);
    s->exportDestination = ExportDestination::beside;
    for (int way = 0; way < 2; ++way) {
        // Closing the sheet drops the pending export, so each pass sets a new one. The second pass
        // also shows that the sheet opens again after a rejection.
        s->pendingExport = PendingExport{docs, {}};
        s->showExportSheet = true;
        pump();
        ASSERT_EQ(presenter->currentFlag(), "showExportSheet");
        auto* sheet = presenter->currentSheet()->findChild<ui::ExportSheet*>();
        ASSERT_TRUE(sheet);
        EXPECT_EQ(sheet->title()->text(), "Export 3 images");
        if (way == 0)
            presenter->currentSheet()->reject();  // by the platform
        else
            QTest::mouseClick(sheet->cancelButton(), Qt::LeftButton);
        pump();
        EXPECT_FALSE(presenter->currentSheet());
        EXPECT_FALSE(s->showExportSheet.get());
        EXPECT_FALSE(s->pendingExport) << "way " << way;
    }
}

// Return in the export sheet is Export, wherever the keyboard focus is (on
// "Save Preset…" it once opened the preset dialog); with Export not
// available it does nothing and opens nothing.
TEST_F(SheetsTest, ReturnInTheExportSheetExportsWhereverTheFocusIs) {
    // The scripted alerts have to be in the environment when the state is made, so this test
    // builds a second state. The presenter on the first one is dropped before s changes, and a new
    // one is put on the same window.
    auto alerts = std::make_shared<ScriptedAlerts>();
    AppEnvironment env = environment();
    env.alerts = alerts;
    presenter.reset();
    s = AppState::make(*store, std::move(env));
    loop.settle();
    presenter = std::make_unique<ui::SheetPresenter>(s, window.get());
    auto docs = addDocs(*s, 2);
    // Exporting to a fixed folder with no folder chosen is the case in which Export is not
    // available.
    s->exportDestination = ExportDestination::folder;
    s->exportFixedFolder = std::nullopt;
    s->pendingExport = PendingExport{docs, {}};
    s->showExportSheet = true;
    pump();
    ASSERT_EQ(presenter->currentFlag(), "showExportSheet");
    auto* sheet = presenter->currentSheet()->findChild<ui::ExportSheet*>();
    ASSERT_TRUE(sheet);
    QPushButton* savePreset = nullptr;
    for (auto* b : sheet->findChildren<QPushButton*>())
        if (b->text() == QStringLiteral("Save Preset\u2026")) savePreset = b;
    ASSERT_TRUE(savePreset);
    savePreset->setFocus();
    ASSERT_FALSE(sheet->exportButton()->isEnabled());
    // The key goes to the preset button itself. Neither an alert nor a closed sheet may come of
    // it.
    QTest::keyClick(savePreset, Qt::Key_Return);
    pump();
    EXPECT_TRUE(alerts->shown.empty());
    EXPECT_EQ(presenter->currentFlag(), "showExportSheet");

    // This destination needs no chosen folder, so Export becomes available while the sheet is
    // open.
    s->exportDestination = ExportDestination::beside;
    pump();
    ASSERT_TRUE(sheet->exportButton()->isEnabled());
    savePreset->setFocus();
    QTest::keyClick(savePreset, Qt::Key_Return);
    pump();
    // The export may show alerts of its own, so only the preset dialog is ruled out.
    for (const auto& a : alerts->shown) EXPECT_NE(a.message, "Save Export Preset");
    EXPECT_FALSE(s->showExportSheet.get());
    EXPECT_FALSE(s->pendingExport);
}

TEST_F(SheetsTest, ExportTextsTakeTheLocaleOfTheMoment) {
    // The default locale belongs to the whole process. It is set back at the end, and a failed
    // EXPECT does not stop the test from getting there.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    EXPECT_EQ(LocaleFormatter::current().grouped(2400), "2.400");
    EXPECT_EQ(LocaleFormatter::current().list({"Auftrag", "Kunde"}), "Auftrag und Kunde");
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    // 8 times 300 gives the 2,400 px. The first 32 characters are exactly this sentence; the rest
    // of the note is not checked.
    EXPECT_EQ(PrintSizeText::note(PrintSize(PrintSize::Mode::resize, 300, 8, true)).substr(0, 32),
              "The short side becomes 2,400 px.");
    QLocale::setDefault(QLocale::c());
}

// No stub is registered here, so the sheet found must come from the program's own registration.
TEST_F(SheetsTest, TheMissingFilesSheetIsRegistered) {
    s->showMissingSheet = true;
    pump();
    ASSERT_EQ(presenter->currentFlag(), "showMissingSheet");
    EXPECT_TRUE(presenter->currentSheet()->findChild<ui::MissingFilesSheet*>());
}

TEST_F(SheetsTest, OpeningTheFirstImagesClosesTheSessionBrowser) {
    s->showSessionPicker = true;
    pump();
    addDocs(*s, 2);
    pump();
    EXPECT_FALSE(s->showSessionPicker.get());
    // Going from no images to two lowered the flag above. Here it goes up again while two are
    // open, and going from two to none must leave it up.
    s->showSessionPicker = true;
    s->docs = std::vector<DocRef>{};
    pump();
    EXPECT_TRUE(s->showSessionPicker.get()) << "removing the last image does not touch it";
}

TEST_F(SheetsTest, AutoCleanOverlayTakesEveryClickAndEscapeCancels) {
    // The ticket stands for a running clean: nothing is cleaned, but it tells whether a cancel
    // reached the task.
    auto ticket = s->autoCleanTask.start();
    s->statusMessage = "Cleaning 2 of 5 images from Lightroom…";
    s->autoCleaning = true;
    pump();
    QWidget* overlay = presenter->autoCleanOverlay();
    ASSERT_TRUE(overlay->isVisible());
    EXPECT_EQ(overlay->geometry(), presenter->body());
    // QRect::bottom() is the last line inside the rectangle, hence the 1. In a window 500 high the
    // row of 46 starts at 454 and the overlay ends on 453.
    EXPECT_EQ(overlay->geometry().bottom() + 1, barRow->geometry().top()) << "the export bar's row stays uncovered";

    int clicks = 0;
    QObject::connect(underneath, &QPushButton::clicked, [&] { ++clicks; });
    const QPoint middle = underneath->geometry().topLeft() + QPoint(30, 30);  // clear of the card
    // childAt finds the topmost visible widget at the point, as a real click would. A click sent
    // straight to the button would go past the overlay and prove nothing.
    QWidget* hit = window->childAt(middle);
    ASSERT_TRUE(hit);
    QTest::mouseClick(hit, Qt::LeftButton, {}, hit->mapFrom(window.get(), middle));
    EXPECT_EQ(clicks, 0);
    EXPECT_FALSE(ticket.cancelled());

    auto* cancel = overlay->findChild<QPushButton*>();
    ASSERT_TRUE(cancel);
    EXPECT_EQ(cancel->text(), "Cancel—review remaining myself");
    savePng(window.get(), "sheets-autoclean");
    QTest::keyClick(overlay, Qt::Key_Escape);
    EXPECT_TRUE(ticket.cancelled());

    // The overlay follows this flag, which is lowered by hand here. The same point must then reach
    // the button again.
    s->autoCleaning = false;
    pump();
    EXPECT_FALSE(overlay->isVisible());
    QWidget* hitAfter = window->childAt(middle);
    QTest::mouseClick(hitAfter, Qt::LeftButton, {}, hitAfter->mapFrom(window.get(), middle));
    EXPECT_EQ(clicks, 1);
}

TEST_F(SheetsTest, ADropAddsEachFileOnItsOwnInDropOrderAboveTheExportBarOnly) {
    std::vector<std::vector<fs::path>> calls;
    // The hook only records the paths, so the files named below need not exist.
    presenter->addDropped = [&](const fs::path& p) { calls.push_back({p}); };
    // The names are out of alphabetical order, so sorting them would show, and the web address in
    // the middle must not end the list early. The events only point to this data, so it has to
    // outlive them.
    auto mime = files({"file:///scans/b.tif", "https://example.com/x.jpg", "file:///scans/roll", "file:///scans/a.tif"});
    const QPointF above(200, 100);

    QDragEnterEvent enter(above.toPoint(), Qt::CopyAction, mime.get(), Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(window.get(), &enter);
    EXPECT_TRUE(enter.isAccepted());
    QDropEvent drop(above, Qt::CopyAction, mime.get(), Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(window.get(), &drop);
    EXPECT_TRUE(drop.isAccepted());
    ASSERT_EQ(calls.size(), 3u) << "one add per file or folder; the web address is passed over";
    EXPECT_EQ(calls[0], std::vector<fs::path>{"/scans/b.tif"});
    EXPECT_EQ(calls[1], std::vector<fs::path>{"/scans/roll"});
    EXPECT_EQ(calls[2], std::vector<fs::path>{"/scans/a.tif"});

    // 3 is inside the row's top margin of 8, so the point lies on the row but above the bar
    // widget.
    const QPointF onBar(200, barRow->geometry().top() + 3);  // the row's padding counts as the bar
    QDragMoveEvent move(onBar.toPoint(), Qt::CopyAction, mime.get(), Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(window.get(), &move);
    EXPECT_FALSE(move.isAccepted());
    QDropEvent onto(onBar, Qt::CopyAction, mime.get(), Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(window.get(), &onto);
    EXPECT_EQ(calls.size(), 3u) << "the export bar is no drop target";

    QMimeData text;
    text.setText("hello");
    QDragEnterEvent plain(above.toPoint(), Qt::CopyAction, &text, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(window.get(), &plain);
    EXPECT_FALSE(plain.isAccepted()) << "only file addresses are taken";
}

// addDropped is left as it is, so the drop runs all the way to the state's list of images.
TEST_F(SheetsTest, ADroppedFileReachesTheState) {
    QImage img(64, 48, QImage::Format_RGB32);
    img.fill(Qt::gray);
    const auto a = dir / "drop-a.png";
    const auto b = dir / "drop-b.png";
    ASSERT_TRUE(img.save(QString::fromStdString(a.string())));
    ASSERT_TRUE(img.save(QString::fromStdString(b.string())));
    auto mime = files({QUrl::fromLocalFile(QString::fromStdString(b.string())).toString(),
                       QUrl::fromLocalFile(QString::fromStdString(a.string())).toString()});
    // As a drag arrives: entered first, then dropped.
    QDragEnterEvent enter(QPoint(100, 100), Qt::CopyAction, mime.get(), Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(window.get(), &enter);
    QDropEvent drop(QPointF(100, 100), Qt::CopyAction, mime.get(), Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(window.get(), &drop);
    // The images may arrive later, so both loops turn until there are two. Stopping here on a
    // timeout also protects the two index reads below.
    ASSERT_TRUE(spin([&] { return s->docs.get().size() == 2; }));
    EXPECT_EQ(s->docs.get()[0]->url, b);
    EXPECT_EQ(s->docs.get()[1]->url, a);
}

// A line edit takes drops itself and would insert the address as text, so the presenter has to get
// the events first. The positions are the field's own: (10, 10) there is (160, 100) in the window,
// above the export bar.
TEST_F(SheetsTest, FilesDroppedOnATextFieldAreOpenedNotTyped) {
    std::vector<fs::path> calls;
    presenter->addDropped = [&](const fs::path& p) { calls.push_back(p); };
    auto* field = new QLineEdit(window.get());
    field->setGeometry(150, 90, 120, 24);
    field->show();
    auto mime = files({"file:///scans/c.tif"});
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, mime.get(), Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(field, &enter);
    EXPECT_TRUE(enter.isAccepted());
    QDropEvent drop(QPointF(10, 10), Qt::CopyAction, mime.get(), Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(field, &drop);
    EXPECT_EQ(calls, std::vector<fs::path>{"/scans/c.tif"});
    EXPECT_TRUE(field->text().isEmpty());
}

}  // namespace
