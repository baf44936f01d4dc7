// The question before a large Dedu Rariv sweep as the Qt side shows it:
// drawn offscreen (a PNG in the build's test-png folder, for a person to
// look at) and answered with QTest clicks.

#include "SessionFixture.h"

#include "ui/sessions/QtAlerts.h"
#include "TestSupport.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>

using namespace derodedo;
using namespace derodedo::testing;
namespace fs = std::filesystem;

namespace {

// Requests a sweep large enough to be questioned, answers the real message box with clicks, and
// watches the state and the log for what follows. SetUp gives the state an alert service that puts
// its boxes over a plain window, so the question goes from the state through the service to Qt and
// the answer returns the same way. Both loops must turn for that, so the test waits in spin()
// after a request or an answer.
class LargeSweepAlertTest : public SessionTest {
protected:
    void SetUp() override {
        SessionTest::SetUp();
        window = std::make_unique<QWidget>();
        window->resize(900, 700);
        window->show();
        boxes = std::make_shared<ui::QtAlertService>([this] { return window.get(); });
        AppEnvironment env = environment();
        // Replaced before the state is made, since the environment is moved into it.
        env.alerts = boxes;
        s = AppState::make(*store, std::move(env));
        loop.settle();
        // A 7000 × 6000 frame whose pixels are not read: the question comes
        // before any search.
        auto docs = addDocs(*s, 1, 7000, 6000);
        s->select(docs[0]->id);
        loop.settle();
    }
    void TearDown() override {
        // The base goes first, so the service's lambda can still return a live window while it
        // tears down.
        SessionTest::TearDown();
        window.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    template <class F>
    bool spin(F done) {
        const auto until = std::chrono::steady_clock::now() + eventDeadline;
        while (std::chrono::steady_clock::now() < until) {
            loop.settle();
            // The condition is tested only after both loops have turned; at the deadline the
            // result is false.
            QCoreApplication::processEvents();
            if (done()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return false;
    }
    // The text must match exactly. Null means no such button, or one that is not a QPushButton.
    static QPushButton* titled(QMessageBox* box, const QString& title) {
        for (auto* b : box->buttons())
            if (b->text() == title) return qobject_cast<QPushButton*>(b);
        return nullptr;
    }
    // A loop whose box, with the 40-pixel margin, covers 6000 × 5000 pixels.
    void sweepLarge() { s->lintResolve({{{40, 40}, 0}, {{5959, 40}, 0}, {{5959, 4959}, 0}}, false); }

    std::unique_ptr<QWidget> window;
    std::shared_ptr<ui::QtAlertService> boxes;
};

TEST_F(LargeSweepAlertTest, ALargeSweepIsAskedFirstAndGoesOnOnlyWithSweepIt) {
    sweepLarge();
    ASSERT_TRUE(spin([&] { return boxes->showing() && boxes->showing()->isVisible(); }));
    QMessageBox* box = boxes->showing();
    // Columns 40 to 5959 are 5920 pixels, and 40 more on each side make 6000; rows 40 to 4959 make
    // 5000 likewise. That is 30 million pixels, out of 7000 × 6000 = 42 million.
    EXPECT_EQ(box->text(), QStringLiteral("Sweep 30 megapixels?"));
    EXPECT_TRUE(box->informativeText().startsWith(QStringLiteral("This selection covers 30 MP of a 42 MP image")));
    fs::create_directories(DERODEDO_PNG_DIR);
    const auto png = fs::path(DERODEDO_PNG_DIR) / "large-sweep-question.png";
    ASSERT_TRUE(box->grab().save(QString::fromStdString(png.string())));
    ASSERT_TRUE(titled(box, QStringLiteral("Sweep It")));
    QTest::mouseClick(titled(box, QStringLiteral("Cancel")), Qt::LeftButton);
    ASSERT_TRUE(spin([&] { return !boxes->showing() || !boxes->showing()->isVisible(); }));
    EXPECT_FALSE(log.contains("lintpath: "));
    EXPECT_FALSE(s->lintWorking.get());

    // The same loop again: the earlier Cancel is not remembered, so the question must return.
    sweepLarge();
    ASSERT_TRUE(spin([&] { return boxes->showing() && boxes->showing()->isVisible(); }));
    QTest::mouseClick(titled(boxes->showing(), QStringLiteral("Sweep It")), Qt::LeftButton);
    // The logged count is the loop's three points. It shows the sweep went ahead; its result is
    // not awaited.
    ASSERT_TRUE(spin([&] { return log.contains("lintpath: 3 pt(s)"); }));
}

}  // namespace
