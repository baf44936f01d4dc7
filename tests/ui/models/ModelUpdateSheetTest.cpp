// The model-update sheet over a real state: its texts, the buttons of each
// phase with Return and Escape, and offscreen renderings of every phase at
// 1x and 2x for a person to look at.

#include "StateFixture.h"

#include "models/ModelUpdater.h"
#include "models/ShareConfig.h"
#include "platform/Dispatch.h"
#include "ui/models/ModelUpdateSheet.h"
#include "TestSupport.h"

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>

#include <chrono>
#include <iterator>
#include <thread>

using namespace derodedo;
using namespace derodedo::testing;
using namespace derodedo::ui;

namespace {

using Kind = UpdatePhase::Kind;

// Drives the real update sheet over a real state: a case writes a phase into the state, lets the
// loops run, then reads the widgets or presses keys and buttons and looks at what came back into
// the state. open() sets the phase and the show flag before it builds the sheet, and a later phase
// change needs settle() before the widgets are read. Sheet and test share the one state, so
// closing shows as a cleared flag and a started download as a stored downloader.
class ModelUpdateSheetTest : public StateTest {
protected:
    std::shared_ptr<AppState> s;
    std::unique_ptr<ModelUpdateSheet> sheet;
    // No share: a download the sheet starts fails at once, without a request.
    ShareConfig::Replace noShare{ShareConfig{}};

    void SetUp() override { s = make(); }
    void TearDown() override {
        // The sheet goes while the state is still alive. Deferred deletions can outlast a plain
        // processEvents(), so they are flushed by hand before the next test.
        sheet.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    // The state's loop runs on both sides of Qt's: the first pass delivers what the state has
    // posted, the second what Qt's events posted in turn.
    void settle() {
        loop.settle();
        QCoreApplication::processEvents();
        loop.settle();
    }
    // Until the work the sheet started on the pool has reported back.
    void finishWork() {
        const auto until = std::chrono::steady_clock::now() + eventDeadline;
        // This wait only sleeps, so what the jobs post is delivered by the settle() after it.
        // Reaching the deadline fails nothing here; the caller's next expectation has to notice.
        while (dispatch::busyJobs() > 0 && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        settle();
    }
    void open(UpdatePhase phase) {
        s->updatePhase = phase;
        s->showUpdateSheet = true;
        // When a test opens a second sheet, the old one is destroyed only after the new one is
        // built, so for a moment both sit on the same state.
        sheet = std::make_unique<ModelUpdateSheet>(s);
        sheet->show();
        settle();
    }
    static UpdatePhase offered(std::int64_t size = 41'500'000) {
        return {.kind = Kind::available, .offer = {.version = "0.3", .file = "m.zip", .sha256 = "ab", .size = size}};
    }
};

TEST(ModelUpdateSheetTexts, OfferSizeInWholeMegabytesAndTruncatedPercent) {
    // A size of 0 leaves the size out altogether, while 999,999 bytes still prints as 0 MB. Whole
    // millions count and the rest is cut, so 1,999,999 is 1 MB.
    EXPECT_EQ(ModelUpdateSheet::offerLine({.version = "0.3", .size = 0}),
              "Version 0.3\u2014signature-verified before anything is installed.");
    EXPECT_EQ(ModelUpdateSheet::offerLine({.version = "0.3", .size = 1'999'999}),
              "Version 0.3 \u00b7 1 MB\u2014signature-verified before anything is installed.");
    EXPECT_EQ(ModelUpdateSheet::offerLine({.version = "0.3", .size = 999'999}),
              "Version 0.3 \u00b7 0 MB\u2014signature-verified before anything is installed.");
    // Cutting instead of rounding keeps 100% for a finished download: 0.999 is 99.9 percent, which
    // rounding would already show as 100%.
    EXPECT_EQ(ModelUpdateSheet::percentText(0.999), "99%");
    EXPECT_EQ(ModelUpdateSheet::percentText(0), "0%");
    EXPECT_EQ(ModelUpdateSheet::percentText(1), "100%");
}

TEST_F(ModelUpdateSheetTest, ReturnDownloadsOnceWhenOfferedAndTheBarFollowsProgress) {
    open(offered());
    EXPECT_TRUE(sheet->shownTexts().contains("Currently using: bundled"));
    QTest::keyClick(sheet.get(), Qt::Key_Return);
    // The key press is handled within the call, so the phase has changed before any loop turns.
    // The failure for the missing share comes later, through finishWork().
    EXPECT_EQ(s->updatePhase.get().kind, Kind::downloading);
    // Held for the comparison after the second Return: the same pointer then means no new
    // downloader was stored. Holding it also keeps its address from being reused.
    const auto started = s->updateDownloader;
    ASSERT_NE(started, nullptr);
    finishWork();
    EXPECT_EQ(s->updatePhase.get(), (UpdatePhase{.kind = Kind::failed, .text = ModelUpdater::badSourceText}));
    // Downloading has no default button: Return does nothing more.
    s->updatePhase = UpdatePhase{.kind = Kind::downloading, .fraction = 0.999};
    settle();
    QTest::keyClick(sheet.get(), Qt::Key_Return);
    settle();
    EXPECT_EQ(s->updateDownloader, started);
    EXPECT_TRUE(s->showUpdateSheet.get());
    EXPECT_EQ(sheet->percentLabel()->text(), "99%");
    // The bar counts in thousandths, so 0.999 is 999 here while the label is cut to 99%.
    EXPECT_EQ(sheet->progressBar()->value(), 999);
}

TEST_F(ModelUpdateSheetTest, NotNowAndOkCloseAndCancelStopsTheWork) {
    open(offered());
    QTest::mouseClick(sheet->notNowButton(), Qt::LeftButton);
    EXPECT_FALSE(s->showUpdateSheet.get());
    EXPECT_EQ(s->updateDownloader, nullptr);
    // The flag falls during the click itself; the widget is looked at only after the loops have
    // passed the change on.
    settle();
    EXPECT_FALSE(sheet->isVisible());

    // These phases end the flow and share the OK button. One text serves them all, because only
    // the button and the state are checked.
    for (Kind final : {Kind::upToDate, Kind::installed, Kind::failed, Kind::noModelYet}) {
        open({.kind = final, .text = "0.3"});
        ASSERT_TRUE(sheet->okButton()->isVisible());
        QTest::keyClick(sheet.get(), Qt::Key_Return);  // OK is the default
        EXPECT_FALSE(s->showUpdateSheet.get()) << static_cast<int>(final);
        EXPECT_EQ(s->updatePhase.get().kind, final);  // closing changes no phase
    }

    for (Kind running : {Kind::checking, Kind::downloading, Kind::installing}) {
        // The test keeps its own reference, so cancelled() can still be asked if the state lets go
        // of the downloader. It is stored before open(), so the sheet finds work already running.
        auto downloader = std::make_shared<ProgressDownloader>();
        s->updateDownloader = downloader;
        open({.kind = running});
        ASSERT_TRUE(sheet->cancelButton()->isVisible());
        QTest::mouseClick(sheet->cancelButton(), Qt::LeftButton);
        EXPECT_TRUE(downloader->cancelled());
        EXPECT_FALSE(s->showUpdateSheet.get());
    }
    // Escape presses the phase's closing button.
    auto downloader = std::make_shared<ProgressDownloader>();
    s->updateDownloader = downloader;
    open({.kind = Kind::downloading, .fraction = 0.5});
    QTest::keyClick(sheet.get(), Qt::Key_Escape);
    EXPECT_TRUE(downloader->cancelled());
    EXPECT_FALSE(s->showUpdateSheet.get());
}

TEST_F(ModelUpdateSheetTest, AFailureNamesThisPlatformsKeys) {
    open({.kind = Kind::failed, .text = ModelUpdater::refusedCredentialsText});
    // The label is read rather than the constant, so whatever the sheet does to the wording is
    // covered: no Command sign, and the Ctrl form in its place.
    const std::string shown = sheet->messageLabel()->text().toStdString();
    EXPECT_EQ(shown.find("\u2318"), std::string::npos) << shown;
    EXPECT_NE(shown.find("Ctrl+,"), std::string::npos) << shown;
}

TEST_F(ModelUpdateSheetTest, EveryPhaseAtBothScales) {
    const std::string longFailure =
        "The downloaded model failed its signature check: the manifest's key does not match the one this build "
        "trusts, so nothing was installed and the model in use stays as it was.";
    const std::pair<const char*, UpdatePhase> phases[] = {
        {"checking", {.kind = Kind::checking}},
        {"available", offered()},
        {"downloading", {.kind = Kind::downloading, .fraction = 0.47}},
        {"installing", {.kind = Kind::installing}},
        {"up-to-date", {.kind = Kind::upToDate, .text = "0.3"}},
        {"installed", {.kind = Kind::installed, .text = "0.3"}},
        {"failed", {.kind = Kind::failed, .text = longFailure}},
        {"no-model-yet", {.kind = Kind::noModelYet}},
    };
    // One sheet serves every row; from here on the phases are only written to the state, so the
    // sheet must follow each change.
    open({.kind = Kind::checking});
    const QString dirPath = DERODEDO_PNG_DIR;
    QDir().mkpath(dirPath);
    for (double dpr : {1.0, 2.0}) {
        const QSize one = sheet->size();
        // Pixmaps are sized in device pixels but painted in logical ones. For a sheet of 400 by
        // 200, eight rows at 2x make a strip of 800 by 3200, yet the second row is still drawn at
        // y = 200.
        QPixmap strip(QSize(int(one.width() * dpr), int(one.height() * std::size(phases) * dpr)));
        strip.setDevicePixelRatio(dpr);
        strip.fill(Qt::black);
        QPainter p(&strip);
        int row = 0;
        for (const auto& [name, phase] : phases) {
            s->updatePhase = phase;
            // Without this the rendering could still show the previous phase.
            settle();
            QPixmap shot(QSize(int(one.width() * dpr), int(one.height() * dpr)));
            shot.setDevicePixelRatio(dpr);
            sheet->render(&shot);
            p.drawPixmap(QPointF(0, row * one.height()), shot);
            ++row;
            if (phase.kind == Kind::failed) {
                EXPECT_TRUE(sheet->messageLabel()->wordWrap());
                EXPECT_EQ(sheet->messageLabel()->text().toStdString(), longFailure);
            }
        }
        // The painter has to let go of the strip before it is saved.
        p.end();
        const QString file = QString("%1/model-update-%2x.png").arg(dirPath).arg(int(dpr));
        EXPECT_TRUE(strip.save(file)) << file.toStdString();
    }
}

}  // namespace
