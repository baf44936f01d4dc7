// The Hot Folder window end to end, in a real display (run it under
// xvfb-run with HOME and XDG_* in a fresh folder; scripts/hotwindow-e2e does
// so): the application is put together as main() does it, with the speck
// test detector. In and Out are chosen in the real folder dialog, one
// sub-folder is unchecked in the real sheet, removing originals is confirmed
// on the real alert, and watching starts. A writer process drops scans in
// chunks: one into the unchecked folder, one corrupt, one very dusty, one
// clean. Then the lists, the latest frame and every action are driven, and
// each step leaves a picture in the screenshots folder.

#include "app/shell/KeyFilter.h"
#include "app/shell/LocalizedAlerts.h"
#include "app/shell/MainWindow.h"
#include "app/shell/OpenFilesDelegate.h"
#include "app/shell/OpenRequests.h"
#include "app/state/AppState.h"
#include "detection/DetectionEngine.h"
#include "platform/UserDefaults.h"
#include "ui/hotfolder/window/FramePane.h"
#include "ui/hotfolder/window/HotFolderWindow.h"
#include "ui/hotfolder/window/ListsColumn.h"
#include "ui/hotfolder/window/RowThumbs.h"
#include "ui/hotfolder/window/SetupColumn.h"
#include "ui/hotfolder/window/WatchFoldersSheet.h"
#include "ui/inspector/HotFolderSection.h"
#include "ui/sessions/QtAlerts.h"
#include "ui/sessions/QtMainLoop.h"
#include "ui/theme/ControlStyles.h"
#include "ui/window/OpenPanel.h"

#include <QApplication>
#include <QBuffer>
#include <QDialog>
#include <QDir>
#include <QFileDialog>
#include <QListView>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTreeWidget>

#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sys/wait.h>
#include <unistd.h>

using namespace derodedo;
namespace fs = std::filesystem;

namespace {

// Counts the checks that did not hold. It decides the exit code at the very end.
int failures = 0;
// Folder for the pictures, set once in main before the first shot() builds a path from it.
QString shots;

// A failed check is printed and counted, but the run goes on, so one run reports later steps too.
// Steps that need a pointer from an earlier step therefore test it themselves.
void check(bool ok, const char* what) {
    std::printf("%s %s\n", ok ? "ok  " : "FAIL", what);
    if (!ok) ++failures;
}

// Far beyond what a busy machine needs: only a hang gives up.
bool waitFor(const std::function<bool()>& done) {
    // The steady clock does not jump when the system time is changed, so the limit is real elapsed
    // time.
    const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(5);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        // qWait keeps the event loop turning. A plain sleep would stall the very window, dialogs
        // and queued work that the condition waits for.
        QTest::qWait(50);
    }
    return true;
}

// Pending events go first, so the picture holds changes already queued. grab() renders the widget
// itself, so it need not be the frontmost window.
void shot(QWidget* w, const char* name) {
    QApplication::processEvents();
    w->grab().save(shots + "/" + name + ".png");
}

// A smooth frame with `specks` dark dots, as PNG bytes.
std::string scan(int specks) {
    QImage img(160, 120, QImage::Format_RGB32);
    // The background runs gently from red 120 to 139 and green 110 to 124, far from the near-black
    // 10 of the dots.
    for (int y = 0; y < 120; ++y)
        for (int x = 0; x < 160; ++x) img.setPixel(x, y, qRgb(120 + x / 8, 110 + y / 8, 100));
    for (int i = 0; i < specks; ++i) {
        // Centres stay within 8..151 by 8..111, so the 3 by 3 dots never reach past the edge. The
        // steps spread them out repeatably: dot 0 sits at (8, 8), dot 1 at (45, 61), dot 4 at (12,
        // 12). As 37 and 144 share no factor, the first 144 dots have different columns.
        const int cx = 8 + (i * 37) % 144, cy = 8 + (i * 53) % 104;
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx) img.setPixel(cx + dx, cy + dy, qRgb(10, 10, 10));
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    img.save(&buffer, "PNG");
    return bytes.toStdString();
}

// Drops each file in 4 KiB chunks from a process of its own.
pid_t writer(std::vector<std::pair<fs::path, std::string>> drops) {
    // The parent gets the child's pid back, or -1 when the fork fails; the child never returns
    // from here. The file contents were built before the fork, so the child only has to make
    // system calls. It leaves by _exit, which skips the exit handlers and the output buffers it
    // inherited from the parent.
    const pid_t pid = ::fork();
    if (pid != 0) return pid;
    for (const auto& [to, bytes] : drops) {
        // The file appears under its final name before its first byte is written, so the watcher
        // can meet it half done.
        const int fd = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0) ::_exit(1);
        // A file of 10,000 bytes goes out as 4096, 4096 and 1808, with 3 ms after each piece and
        // 200 ms between files.
        for (std::size_t at = 0; at < bytes.size();) {
            const std::size_t n = std::min<std::size_t>(4096, bytes.size() - at);
            // A short write ends the child just as an error does, so a file that is followed by
            // another one was written in full.
            if (::write(fd, bytes.data() + at, n) != static_cast<ssize_t>(n)) ::_exit(2);
            at += n;
            ::usleep(3000);
        }
        ::close(fd);
        ::usleep(200000);
    }
    ::_exit(0);
}

// Answers the folder dialog that is open now with `folder`.
bool chooseInDialog(const fs::path& folder) {
    QFileDialog* dialog = nullptr;
    // The click that asks for the dialog has already returned; the dialog itself may appear only
    // once events run, hence the wait. The pointer is kept from the search for use below.
    if (!waitFor([&] {
            for (QWidget* w : QApplication::topLevelWidgets())
                if (auto* d = qobject_cast<QFileDialog*>(w); d && d->isVisible()) dialog = d;
            return dialog != nullptr;
        }))
        return false;
    // The dialog is put in the parent and the folder selected there, as a user would do it: for In
    // it shows e2e with "Scans In" picked.
    dialog->setDirectory(QString::fromStdString(folder.parent_path().string()));
    dialog->selectFile(QString::fromStdString(folder.string()));
    shot(dialog, "01-folder-dialog");
    // QFileDialog declares accept() protected, so it is invoked by name through the meta-object.
    QMetaObject::invokeMethod(dialog, "accept");
    // Gives the dialog time to close and hand over its choice before the next search for a visible
    // one.
    QTest::qWait(100);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    // Windows are closed while the application is still in use, the last one before the engine is
    // stopped, so closing must not ask it to quit.
    QApplication::setQuitOnLastWindowClosed(false);
    shots = argc > 1 ? QString(argv[1]) : QStringLiteral("screenshots");
    QDir().mkpath(shots);
    ui::installQtMainLoop();
    installTheme();

    // HOME must be set, since the path is built straight from it.
    const fs::path root = fs::path(std::getenv("HOME")) / "e2e";
    const fs::path in = root / "Scans In", out = root / "Delivered";
    // Also creates In itself. Folders that exist already are no error, but files left in them by
    // an earlier run would stay.
    fs::create_directories(in / "Roll");
    fs::create_directories(in / "Other");
    fs::create_directories(out);

    shell::OpenRequests requests;
    shell::OpenFilesDelegate delegate(requests);
    shell::MainWindow window;
    AppEnvironment env;
    ui::installWindowHooks(env.ui, [&window] { return &window; });
    shell::KeyFilter::installHooks(env.ui);
    // The parent is worked out by a function: the Hot Folder window while it is the active one,
    // the main window otherwise. The service is also kept in a local, because the test finds the
    // open alert through it, while the application sees only the localized wrapper.
    auto qtAlerts = std::make_shared<ui::QtAlertService>([&window]() -> QWidget* {
        QWidget* active = QApplication::activeWindow();
        return active && active->objectName() == QLatin1String("HotFolderWindow") ? active : &window;
    });
    env.alerts = std::make_shared<shell::LocalizedAlerts>(qtAlerts);
    env.makeDetector = [] {
        return std::make_shared<DetectionEngine>(fs::path(DERODEDO_TEST_MODELS) / "speck_detector.pt");
    };
    // The loader returns null, so the run has no LaMa engine to repair with.
    env.loadLama = []() -> std::shared_ptr<LamaEngine> { return nullptr; };
    // The environment is moved away here, so the hooks, alerts and loaders must all be in place
    // before this line.
    auto state = AppState::make(UserDefaults::standard(), std::move(env));
    ui::HotFolderWindow::install(state);
    window.attach(state, delegate);
    shell::KeyFilter keys(state);
    // Installed on the application, the filter sees key events before the widget they are meant
    // for, including those the test sends.
    app.installEventFilter(&keys);
    window.show();
    auto hot = state->hotFolder;
    hot->secondLook = false;
    // Sixty dots of nine pixels cover at most 540 of the 19,200 pixels, about 2.8 percent; two
    // dots cover 18, about 0.09 percent. The limit lies between them, so the dusty scan is set
    // aside and the clean one is not.
    hot->reviewPercent = 0.5;

    // The first call fetches the hook, the second runs it.
    ui::HotFolderSection::openWindow()();
    auto* w = ui::HotFolderWindow::instance();
    check(w && w->isVisible(), "the inspector's hook opens the Hot Folder window");
    (void)QTest::qWaitForWindowExposed(w);
    shot(w, "00-opened");

    // 1. In and Out in the real dialog.
    QTest::mouseClick(w->setup->chooseIn, Qt::LeftButton);
    check(chooseInDialog(in), "the folder dialog opens for In");
    QTest::mouseClick(w->setup->chooseOut, Qt::LeftButton);
    check(chooseInDialog(out), "the folder dialog opens for Out");
    check(hot->inputFolder.get() == in && hot->outputFolder.get() == out, "In and Out are the chosen folders");

    // The sheet: every folder but Other.
    QTest::mouseClick(w->setup->folders, Qt::LeftButton);
    auto* sheet = w->foldersSheet.data();
    // A sheet that did not open fails the check without the wait. Its rows may arrive after it
    // opens, so the row is waited for before it is unchecked.
    check(sheet && waitFor([&] { return sheet->item("Other") != nullptr; }), "the sheet lists In's folders");
    if (sheet) {
        sheet->item("Other")->setCheckState(0, Qt::Unchecked);
        shot(sheet, "02-folders-sheet");
        QTest::mouseClick(sheet->doneButton, Qt::LeftButton);
    }
    // The setting names sub-folders only. The corrupt and dusty scans are dropped straight into In
    // and are still expected to be picked up.
    check(hot->watchedFolders.get() == std::optional(std::vector<std::string>{"Roll"}), "only Roll is watched");

    // Removing originals, confirmed on the real alert.
    QTest::mouseClick(w->setup->remove, Qt::LeftButton, {}, QPoint(6, w->setup->remove->height() / 2));
    QMessageBox* box = nullptr;
    // The condition also stores the box it finds, so the pointer is set when the wait succeeds and
    // null when it times out.
    check(waitFor([&] { return (box = qtAlerts->showing()) != nullptr; }), "the remove question is asked");
    if (box) {
        shot(box, "03-remove-alert");
        // The default button is the one that confirms; the next check depends on it.
        box->defaultButton()->click();
    }
    check(waitFor([&] { return hot->afterRepair() == HotFolderEngine::AfterRepair::remove; }),
          "\"Moves to the Trash\" is confirmed");
    QTest::mouseClick(w->startStop, Qt::LeftButton);
    check(waitFor([&] { return hot->isRunning.get(); }), "watching starts without asking again");
    shot(w, "04-watching");

    // 2. The writer drops the scans.
    // Whole to the eye (it ends as a PNG ends), its picture data broken.
    std::string corrupt = scan(0);
    // The first 60 and last 40 bytes stay, which keeps the PNG signature, the header chunk and the
    // closing IEND chunk. The rest is replaced by a fixed pattern, for example 68 at byte 60. The
    // data must be longer than 40 bytes, or the unsigned subtraction would wrap round.
    for (std::size_t i = 60; i < corrupt.size() - 40; ++i) corrupt[i] = char(i * 31);
    // The unwatched file is written first, so it has had the longest time to be picked up by
    // mistake when its check comes.
    const pid_t pid = writer({{in / "Other" / "unwatched.png", scan(0)},
                              {in / "corrupt.png", corrupt},
                              {in / "dusty.png", scan(60)},
                              {in / "Roll" / "clean.png", scan(2)}});
    check(pid > 0, "the writer runs");

    // 3. The hot folder's work shows.
    const bool finished = waitFor(
        [&] { return hot->flaggedFiles->size() == 1 && hot->failedFiles->size() == 1 && hot->processedCount.get() >= 1; });
    // Blocks until the writer has ended and collects it, so no finished child is left behind.
    int status = 0;
    ::waitpid(pid, &status, 0);
    check(finished, "one set aside, one failed, the clean one repaired");
    // After a timeout, print what the engine did with each file, as the failed check alone does
    // not tell which one went astray.
    if (!finished) {
        std::printf("processed %d, flagged %zu, failed %zu\n", hot->processedCount.get(), hot->flaggedFiles->size(),
                    hot->failedFiles->size());
        for (const auto& f : hot->recentFrames.get())
            std::printf("  %s %s\n", f.name.c_str(), HotFolderEngine::rawValue(f.outcome).c_str());
        for (const auto& [f, why] : hot->failReason.get()) std::printf("  failed %s: %s\n", f.c_str(), why.c_str());
    }
    QTest::qWait(500);
    shot(w, "05-worked");
    check(w->lists->tabButtons[1]->text() == "To review 1", "To review 1");
    check(hot->failReason->count(in / "corrupt.png") == 1, "the failure has its reason");
    // The order in which the scans finish is not fixed, so the last outcome may be any of them.
    // After a failure there must be no preview and the title must say so; otherwise a preview must
    // be there.
    check(hot->lastOutcome.get() == HotFolderEngine::Outcome::failed
              ? !hot->lastPreview->has_value() && w->picture->area->title().startsWith("This image was not repaired.")
              : hot->lastPreview->has_value(),
          "the latest frame shows, its picture or why it failed");
    // Handled originals are set to be removed, so a file still in its place was not taken.
    check(fs::exists(in / "Other" / "unwatched.png"), "the unwatched file is untouched");
    ui::hotwindow::RowThumbs::drain();
    QTest::qWait(300);
    // One picture is enough: a row may have no file to show, or no thumbnail for it yet.
    bool thumbs = false;
    for (const auto& r : w->lists->rows())
        if (auto f = r.fileToShow())
            if (auto c = ui::hotwindow::RowThumbs::cached(*f); c && !c->isNull()) thumbs = true;
    check(thumbs, "recent rows have thumbnails");
    shot(w, "06-recent-thumbnails");

    // 4. Drive the window.
    auto* lists = w->lists;
    // The iterator points into the column's own rows, so it is used only before the tab changes or
    // the list is cleared.
    const auto repaired = std::find_if(lists->rows().begin(), lists->rows().end(),
                                       [](const auto& r) { return r.output.has_value(); });
    if (repaired != lists->rows().end()) {
        lists->setSelection({repaired->id});
        for (auto [v, name] : {std::pair{ui::hotwindow::Viewing::marks, "07-mode-marks"},
                               std::pair{ui::hotwindow::Viewing::original, "08-mode-original"},
                               std::pair{ui::hotwindow::Viewing::repaired, "09-mode-repaired"}}) {
            w->picture->setViewing(v);
            QTest::qWait(400);
            shot(w, name);
        }
        const auto before = state->docs->size();
        // The row number is the distance from the first entry, which holds as long as the list
        // view shows rows() in the same order.
        const QModelIndex index = lists->list->model()->index(int(repaired - lists->rows().begin()), 0);
        const QPoint at = lists->list->visualRect(index).center();
        // An item view accepts a double-click only on the item it last saw pressed, so a full
        // click and a press come first. The events go to the viewport, whose coordinates
        // visualRect uses.
        QTest::mouseClick(lists->list->viewport(), Qt::LeftButton, {}, at);
        QTest::mousePress(lists->list->viewport(), Qt::LeftButton, {}, at);
        QTest::mouseDClick(lists->list->viewport(), Qt::LeftButton, {}, at);
        check(waitFor([&] { return state->docs->size() > before; }), "a double-click opens the main window's image");
        std::printf("  note: %s\n", lists->explanation->text().toStdString().c_str());
        shot(&window, "10-main-window");
        lists->showQuickLook(*repaired->fileToShow());
        QTest::qWait(500);
        if (lists->preview) shot(lists->preview, "11-preview");
        if (lists->preview) QTest::keyClick(lists->preview, Qt::Key_Space);
        check(!lists->quickLook(), "Space closes the preview");
    }
    lists->setTab(ui::hotwindow::ListTab::review);
    QTest::qWait(200);
    shot(w, "12-review");
    lists->setTab(ui::hotwindow::ListTab::failed);
    // With no failed row the selection becomes an empty id instead of reading the front of an
    // empty list.
    lists->setSelection({lists->rows().empty() ? std::string() : lists->rows().front().id});
    // The double-click may have brought the main window forward. Keyboard focus takes effect only
    // in the active window, so this one is activated before the list gets it.
    w->raise();
    w->activateWindow();
    (void)QTest::qWaitForWindowActive(w);
    lists->list->setFocus();
    QTest::keyClick(lists->list, Qt::Key_Delete);
    check(waitFor([&] { return hot->failedFiles->empty(); }), "Delete removes the failed row");
    lists->setTab(ui::hotwindow::ListTab::recent);
    QTest::mouseClick(lists->clearButton, Qt::LeftButton);
    check(waitFor([&] { return hot->recentFrames->empty(); }), "Clear List empties Recent");

    QTest::mouseClick(w->pauseResume, Qt::LeftButton);
    check(waitFor([&] { return hot->isPaused.get(); }), "Pause");
    shot(w, "13-paused");
    QTest::mouseClick(w->pauseResume, Qt::LeftButton);
    check(waitFor([&] { return !hot->isPaused.get(); }), "Resume");
    // The same button that started watching now stops it.
    QTest::mouseClick(w->startStop, Qt::LeftButton);
    check(waitFor([&] { return !hot->isRunning.get(); }), "Stop");
    shot(w, "14-stopped");

    std::printf("%d failure(s); pictures in %s\n", failures, shots.toStdString().c_str());
    w->close();
    hot->stop();
    // Leaving by _Exit waits for nothing, so pending ledger writes have to be finished here.
    HotFolderEngine::waitForLedgerWrites();
    QTest::qWait(200);
    state.reset();
    ui::uninstallQtMainLoop();
    // _Exit does not flush the standard streams; without this the last results could be lost when
    // the output goes to a pipe.
    std::fflush(stdout);
    // Ends the process without running the destructors of main's locals or of statics. The count
    // is reduced to 0 or 1 because an exit status keeps only eight bits, so 256 failures would
    // look like success.
    std::_Exit(failures ? 1 : 0);
}
