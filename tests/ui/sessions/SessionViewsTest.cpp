// The session browser as the user meets it: real widgets over a real state
// and store, drawn offscreen (the PNGs land in the build's test-png folder
// for a person to look at) and driven with QTest; and the question about an
// unfinished restore answered by a click. The missing-files sheet is driven
// from the main window (app/shell).

#include "SessionFixture.h"

#include "ui/sessions/QtAlerts.h"
#include "ui/sessions/SessionCard.h"
#include "ui/sessions/SessionPickerView.h"
#include "ui/sessions/SessionSheets.h"
#include "TestSupport.h"

#include <QAbstractButton>
#include <QApplication>
#include <QEnterEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>

using namespace derodedo;
using namespace derodedo::testing;
namespace fs = std::filesystem;

namespace {

class SessionViewsTest : public SessionTest {
protected:
    void SetUp() override {
        SessionTest::SetUp();
        window = std::make_unique<QWidget>();
        window->resize(900, 700);
        window->show();
        sheets = std::make_unique<ui::SessionSheets>([this] { return window.get(); });
        sheets->install(ui);
    }
    void TearDown() override {
        SessionTest::TearDown();
        sheets.reset();
        window.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // A state whose questions are message boxes over the window.
    void launchWithBoxes() {
        waitForLoads();
        boxes = std::make_shared<ui::QtAlertService>([this] { return window.get(); });
        AppEnvironment env = environment();
        env.alerts = boxes;
        s = AppState::make(*store, std::move(env));
        sheets->attach(s);
        spin([] { return true; });
    }

    // Turns both loops (the state's and Qt's) until `done` holds.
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

    static void savePng(QWidget* w, const std::string& name) {
        fs::create_directories(DERODEDO_PNG_DIR);
        const QString to = QString::fromStdString((fs::path(DERODEDO_PNG_DIR) / name).string());
        ASSERT_TRUE(w->grab().save(to)) << to.toStdString();
    }

    // A roll of scans in a folder of its own, opened, its first image
    // selected, its manifest and thumbnail written, then archived by a new
    // session.
    void archiveRoll(const std::string& folder, const std::vector<std::string>& names, std::uint8_t gray) {
        std::vector<fs::path> files;
        for (const auto& n : names) files.push_back(writeScan(n, 96, 64, {{30, 20}, {60, 40}}, gray, dir / folder));
        openAndSelect(files);
        s->saveSessionManifestNow();
        drain();
        SessionStore::bakeThumb(files.front(), SessionStore::currentThumbURL());
        s->startNewSession();
        drain();
    }

    std::unique_ptr<QWidget> window;
    std::unique_ptr<ui::SessionSheets> sheets;
    std::shared_ptr<ui::QtAlertService> boxes;
};

QPushButton* buttonTitled(QMessageBox* box, const QString& title) {
    for (auto* b : box->buttons())
        if (b->text() == title) return qobject_cast<QPushButton*>(b);
    return nullptr;
}

}  // namespace

TEST_F(SessionViewsTest, TheBrowserShowsSessionsAsCardsThatOpenAndRemove) {
    launch();
    sheets->attach(s);
    archiveRoll("Harbour", {"h1.tif", "h2.tif"}, 150);
    archiveRoll("Orchard", {"o1.jpg"}, 90);
    archiveRoll("Wedding", {"w1.tif", "w2.tif", "w3.jpg"}, 200);
    // The wedding also kept under a name.
    auto wedding = SessionStore::loadHistory(s->recentSessions->front());
    ASSERT_TRUE(wedding);
    SessionStore::save(*wedding);
    ASSERT_TRUE(SessionStore::saveNamed("Wedding"));
    SessionStore::save(SessionStore::Session{});
    s->refreshSessionLists();
    ASSERT_EQ(s->recentSessions->size(), 3u);
    ASSERT_EQ(s->savedSessions->size(), 1u);

    s->showSessionPicker = true;
    ASSERT_TRUE(spin([&] { return sheets->picker() && sheets->pickerDialog()->isVisible(); }));
    auto* picker = sheets->picker();
    ASSERT_EQ(picker->cards().size(), 4u);
    // The window is exactly as large as the browser: nothing to drag, so
    // the window manager draws no resize handle along its bottom edge.
    EXPECT_EQ(sheets->pickerDialog()->minimumSize(), sheets->pickerDialog()->maximumSize());
    EXPECT_EQ(sheets->pickerDialog()->size(), QSize(660, 520));
    savePng(sheets->pickerDialog(), "session-browser.png");

    // The saved one first; its texts name it and count its images.
    auto* named = picker->cards().front();
    EXPECT_TRUE(named->saved());
    EXPECT_EQ(named->nameLine(), QStringLiteral("Wedding"));
    EXPECT_TRUE(named->detailLine().startsWith(QStringLiteral("3 images"))) << named->detailLine().toStdString();
    // Every card shows its count and date whole, the time to the minute.
    for (auto* c : picker->cards()) {
        EXPECT_GE(c->width(), c->fullDetailWidth()) << c->detailLine().toStdString();
        EXPECT_FALSE(c->detailLine().contains(QRegularExpression(QStringLiteral("\\d:\\d\\d[:.]\\d\\d"))))
            << c->detailLine().toStdString();
    }

    // The pointer over a recent card shows its remove button.
    ui::SessionCard* orchard = nullptr;
    for (auto* c : picker->cards())
        if (!c->saved() && c->nameLine() == QStringLiteral("Orchard")) orchard = c;
    ASSERT_TRUE(orchard);
    EXPECT_FALSE(orchard->removeButton()->isVisible());
    QEnterEvent enter(QPointF(20, 20), QPointF(20, 20), orchard->mapToGlobal(QPointF(20, 20)));
    QApplication::sendEvent(orchard, &enter);
    EXPECT_TRUE(orchard->hovering());
    EXPECT_TRUE(orchard->removeButton()->isVisible());
    savePng(sheets->pickerDialog(), "session-browser-hover.png");
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(orchard, &leave);
    EXPECT_FALSE(orchard->removeButton()->isVisible());

    // Removing a recent session asks nothing and takes its card away.
    QApplication::sendEvent(orchard, &enter);
    QTest::mouseClick(orchard->removeButton(), Qt::LeftButton);
    ASSERT_TRUE(spin([&] { return picker->cards().size() == 3u; }));
    EXPECT_EQ(s->recentSessions->size(), 2u);

    // A click on a card opens its session and closes the browser.
    ui::SessionCard* harbour = nullptr;
    for (auto* c : picker->cards())
        if (!c->saved() && c->nameLine() == QStringLiteral("Harbour")) harbour = c;
    ASSERT_TRUE(harbour);
    QTest::mouseClick(harbour, Qt::LeftButton, {}, QPoint(40, 40));
    ASSERT_TRUE(spin([&] { return !s->showSessionPicker.get() && s->docs->size() == 2u && !s->loadingImage.get(); }));
    EXPECT_EQ(s->docs->front()->name(), "h1.tif");
    EXPECT_TRUE(spin([&] { return !sheets->pickerDialog(); }));

    // Escape closes a browser opened again.
    s->showSessionPicker = true;
    ASSERT_TRUE(spin([&] { return sheets->picker() && sheets->pickerDialog()->isVisible(); }));
    QTest::keyClick(sheets->picker(), Qt::Key_Escape);
    EXPECT_TRUE(spin([&] { return !s->showSessionPicker.get() && !sheets->pickerDialog(); }));
}

TEST_F(SessionViewsTest, AnUnfinishedRestoreIsAskedInAMessageBox) {
    auto a = writeScan("a.tif");
    SessionStore::Session session;
    SessionStore::DocRecord r;
    r.path = a.string();
    session.docs.push_back(r);
    session.currentPath = a.string();
    SessionStore::save(session);
    SessionStore::beginRestore();
    launchWithBoxes();
    s->restoreSession();
    ASSERT_TRUE(spin([&] { return boxes->showing() && boxes->showing()->isVisible(); }));
    QMessageBox* box = boxes->showing();
    EXPECT_EQ(box->text(), QStringLiteral("Your last session didn't finish loading."));
    savePng(box, "restore-question.png");
    QPushButton* skip = buttonTitled(box, QStringLiteral("Skip"));
    ASSERT_TRUE(skip);
    ASSERT_TRUE(buttonTitled(box, QStringLiteral("Restore It")));
    QTest::mouseClick(skip, Qt::LeftButton);
    ASSERT_TRUE(spin([&] { return !s->restoringSession.get(); }));
    EXPECT_EQ(s->statusMessage.get(), "Session restore skipped\u2014File \u25B8 Open Recent Session to load it.");
    EXPECT_TRUE(s->docs->empty());
    EXPECT_FALSE(SessionStore::lastRestoreCrashed());

    // Asked again at the next launch, "Restore It" brings the session back.
    SessionStore::beginRestore();
    launchWithBoxes();
    s->restoreSession();
    ASSERT_TRUE(spin([&] { return boxes->showing() && boxes->showing()->isVisible(); }));
    QTest::mouseClick(buttonTitled(boxes->showing(), QStringLiteral("Restore It")), Qt::LeftButton);
    ASSERT_TRUE(spin([&] { return s->docs->size() == 1u && !s->restoringSession.get() && !s->loadingImage.get(); }));
    EXPECT_FALSE(SessionStore::lastRestoreCrashed());
}
