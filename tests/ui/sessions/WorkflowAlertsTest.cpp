// The questions Detect, Detect All and Repair put to the user, as the
// message boxes show them (drawn offscreen into the build's test-png folder
// for a person to look at), answered with QTest clicks on their buttons and
// checkboxes; the state takes the choices.

#include "DarkDetector.h"

#include "detection/DetectionEngine.h"
#include "detection/DetectorNet.h"
#include "ui/sessions/QtAlerts.h"
#include "TestSupport.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>

using namespace derodedo;
using namespace derodedo::testing;
namespace fs = std::filesystem;

namespace {

// Runs Detect, Detect All and Repair on an AppState whose alerts are real message boxes and whose
// detector is a test one. Each test puts an image into the condition that raises a question,
// starts the action, and takes the box from box(). It clicks an answer, then turns the state's
// loop and Qt's with spin until the log or status shows the outcome. Choices are checked both in
// the state and in the settings store.
class WorkflowAlertsTest : public SessionTest {
protected:
    void SetUp() override {
        SessionTest::SetUp();
        // Stored before the state is made over the same store, so the setting is already in place
        // when it starts.
        store->set("secondWaveAtDetect", false);
        window = std::make_unique<QWidget>();
        window->resize(900, 700);
        window->show();
        boxes = std::make_shared<ui::QtAlertService>([this] { return window.get(); });
        AppEnvironment env = environment();
        env.alerts = boxes;
        // The factory is replaced before the environment is moved into the state; a later change
        // to env would not reach it.
        env.makeDetector = darkDetector;
        s = AppState::make(*store, std::move(env));
        spin([] { return true; });
    }
    void TearDown() override {
        SessionTest::TearDown();
        // The window goes only after the base fixture is torn down, because the service's callback
        // hands it out as parent. Deferred deletes are then sent by hand, as no event loop
        // follows.
        window.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    // Turns both loops until the condition holds or the time runs out, and tells which. The
    // condition is tried before the deadline, so there is at least one full turn.
    template <class F>
    bool spin(F done, double seconds = eventDeadline.count()) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (true) {
            loop.settle();
            QCoreApplication::processEvents();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            loop.settle();
            if (done()) return true;
            if (std::chrono::steady_clock::now() > until) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    // Null can come back after a timeout, which is only recorded here, so each test asserts on the
    // result before using it.
    QMessageBox* box() {
        EXPECT_TRUE(spin([&] { return boxes->showing() && boxes->showing()->isVisible(); }));
        return boxes->showing();
    }
    static void savePng(QWidget* w, const std::string& name) {
        fs::create_directories(DERODEDO_PNG_DIR);
        const QString to = QString::fromStdString((fs::path(DERODEDO_PNG_DIR) / name).string());
        ASSERT_TRUE(w->grab().save(to)) << to.toStdString();
    }
    static QPushButton* button(QMessageBox* b, const QString& title) {
        for (auto* x : b->buttons())
            if (x->text() == title) return qobject_cast<QPushButton*>(x);
        return nullptr;
    }
    // Searches all the box's descendants, because QMessageBox::checkBox() gives a single check box
    // and the guard over hand work shows two.
    static QCheckBox* check(QMessageBox* b, const QString& title) {
        for (auto* c : b->findChildren<QCheckBox*>())
            if (c->text() == title) return c;
        return nullptr;
    }

    std::unique_ptr<QWidget> window;
    std::shared_ptr<ui::QtAlertService> boxes;
};

TEST_F(WorkflowAlertsTest, TheGuardOverHandWorkTakesTheButtonAndBothCheckboxes) {
    openAndSelect({writeScan("a.tif", 96, 64, {{20, 20}})});
    auto doc = s->current();
    // One byte per pixel, row by row. The 1 marks column 10, row 10; the 2 records an erasure at
    // column 50, row 30, which is index 30 * 96 + 50 = 2930.
    doc->userMask = std::vector<std::uint8_t>(96 * 64, 0);
    (*doc->userMask)[10 * 96 + 10] = 1;
    (*doc->userMask)[30 * 96 + 50] = 2;
    // The mask was written straight into the image, so the flag that tells of hand work is set by
    // hand too.
    doc->hasEdits = true;
    s->runDetection();
    QMessageBox* b = box();
    ASSERT_TRUE(b);
    EXPECT_EQ(b->text(), QStringLiteral("Detect on an image you have already worked?"));
    ASSERT_TRUE(button(b, QStringLiteral("Detect Everywhere")));
    ASSERT_TRUE(button(b, QStringLiteral("Cancel")));
    QCheckBox* erased = check(b, QStringLiteral("Also look where I erased"));
    QCheckBox* remember = check(b, QStringLiteral("Remember my choice"));
    ASSERT_TRUE(erased && remember);
    savePng(b, "detect-guard.png");

    // On the box itself: a check box spanning the text column toggles only
    // on its box and words, not on the blank run after them.
    QTest::mouseClick(erased, Qt::LeftButton, {}, QPoint(8, erased->height() / 2));
    QTest::mouseClick(remember, Qt::LeftButton, {}, QPoint(8, remember->height() / 2));
    QTest::mouseClick(button(b, QStringLiteral("Skip Examined Film")), Qt::LeftButton);
    // The flag alone is also false before detection starts, so the wait needs the closing message
    // as well.
    ASSERT_TRUE(spin([&] { return !s->detecting.get() && s->statusMessage->find("found") != std::string::npos; }));
    EXPECT_TRUE(log.contains("detectguard: a.tif hand work present -> detecting, skip examined true (remembered)")) << log.text();
    EXPECT_EQ((*doc->userMask)[30 * 96 + 50], 0);  // the erased place is looked at again
    // The button's choice is kept in the state, while the tick on "Remember my choice" stores the
    // setting that hushes the question.
    EXPECT_TRUE(s->detectSkipsExamined.get());
    EXPECT_TRUE(store->boolean("hushDetectOverHandWork"));
    // Work still pending is finished before the fixture is torn down.
    drain();
}

TEST_F(WorkflowAlertsTest, DetectAllAsksOnceForTheWorkedImagesAndCancelStopsIt) {
    openAndSelect({writeScan("a.tif"), writeScan("b.tif"), writeScan("c.tif")});
    // Only the second of three images counts as worked, hence the 1 in the box's text. The list
    // holds handles, so the change reaches the state's own image.
    s->docs.get()[1]->hasEdits = true;
    s->detectAll();
    QMessageBox* b = box();
    ASSERT_TRUE(b);
    EXPECT_EQ(b->text(), QStringLiteral("Detect on images you have already worked?"));
    EXPECT_TRUE(b->informativeText().startsWith(QStringLiteral("1 of these images have your marks or heals")));
    ASSERT_TRUE(b->checkBox());
    EXPECT_EQ(b->checkBox()->text(), QStringLiteral("Don't ask again"));
    savePng(b, "detect-all-guard.png");
    QTest::mouseClick(button(b, QStringLiteral("Cancel")), Qt::LeftButton);
    // The log line is what proves the answer arrived: the detecting flag checked next is false
    // before the click as well.
    ASSERT_TRUE(spin([&] { return log.contains("detectguard: batch, 1 worked frame(s) -> canceled"); }));
    EXPECT_FALSE(s->detecting.get());
    // Cancel stops the whole batch, so the two images without hand work get no detection either.
    for (const auto& d : s->docs.get()) EXPECT_FALSE(d->hasDetection.get());
    // The box was left unticked, so the question stays on. Detect's "Remember my choice" writes
    // this same setting.
    EXPECT_FALSE(store->boolean("hushDetectOverHandWork"));
    drain();
}

TEST_F(WorkflowAlertsTest, ARepairWithNoDetectionBehindItAsksBeforeRepairing) {
    openAndSelect({writeScan("a.tif", 96, 64, {{20, 20}})});
    auto doc = s->current();
    doc->userMask = std::vector<std::uint8_t>(96 * 64, 0);
    (*doc->userMask)[20 * 96 + 20] = 1;
    doc->hasEdits = true;
    // The scan's own pixels serve as the repaired picture. With the two flags below, the image
    // looks repaired but without a detection, and no repair has to run first.
    doc->cleanedImage = ScanImage::makeCGImage(*doc->scan->rgba, 96, 64, doc->scan->colorSpace);
    doc->hasRepair = true;
    doc->repairLacksDetection = true;
    s->applyInpaint();
    QMessageBox* b = box();
    ASSERT_TRUE(b);
    EXPECT_EQ(b->text(), QStringLiteral("There is no saved detection behind this image's repair."));
    ASSERT_TRUE(button(b, QStringLiteral("Detect First")));
    ASSERT_TRUE(button(b, QStringLiteral("Repair Anyway")));
    savePng(b, "repair-no-detection.png");
    QTest::mouseClick(button(b, QStringLiteral("Repair Anyway")), Qt::LeftButton);
    // Nothing is being repaired while the question stands, so the log line must be there before an
    // idle state means that the repair has ended.
    ASSERT_TRUE(spin([&] { return log.contains("-> repair anyway") && !s->inpainting.get(); }));
    // Repairing anyway also takes the flag off the image, so it no longer counts as lacking a
    // detection.
    EXPECT_FALSE(doc->repairLacksDetection);
    EXPECT_TRUE(s->statusMessage->starts_with("a.tif: repaired")) << s->statusMessage.get();
    drain();
}

}  // namespace
