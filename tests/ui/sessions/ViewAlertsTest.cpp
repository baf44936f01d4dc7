// The reset and raw-polarity questions on the real message box: drawn
// offscreen (the PNGs land in the build's test-png folder for a person to
// look at), their "Don't ask again" box and withdrawal paragraph, and each
// answer clicked with QTest.

#include "SessionFixture.h"

#include "rawdng/DNGRepair.h"
#include "storage/FileOps.h"
#include "ui/sessions/QtAlerts.h"
#include "TestSupport.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTest>

#include <algorithm>
#include <fstream>

using namespace derodedo;
using namespace derodedo::testing;
namespace fs = std::filesystem;

namespace {

// Puts AppState's reset, clear-detection and raw-polarity questions through a real QtAlertService,
// whose boxes open over a plain widget. A test first swaps in its state with launchWithBoxes,
// prepares images, calls a state method, fetches the box with shownBox and answers it with click.
// It then checks the images, the stores and the status message. The state has its own loop beside
// Qt's, so spin must turn both between a call and its visible effect.
class ViewAlertsTest : public SessionTest {
protected:
    void SetUp() override {
        SessionTest::SetUp();
        window = std::make_unique<QWidget>();
        window->resize(900, 700);
        window->show();
    }
    void TearDown() override {
        // A failed assertion can leave a box open, so it is closed while its parent window still
        // exists. The service is null when launchWithBoxes never ran.
        if (auto* box = boxes ? boxes->showing() : nullptr) box->close();
        SessionTest::TearDown();
        window.reset();
        // No event loop runs after this point, so objects queued with deleteLater are deleted here
        // by hand.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // Replaces the fixture's state, so it must come before any image is opened: images held by the
    // former state do not carry over. Loads under way are waited for first.
    void launchWithBoxes() {
        waitForLoads();
        // The service gets a callback instead of a pointer, so it reads the window anew at each
        // call and gets null once the window is reset.
        boxes = std::make_shared<ui::QtAlertService>([this] { return window.get(); });
        AppEnvironment env = environment();
        // The fixture keeps its own share of the service, because the tests find the open box
        // through showing().
        env.alerts = boxes;
        s = AppState::make(*store, std::move(env));
        // A condition that holds at once still turns both loops one time, which runs what the new
        // state has queued.
        spin([] { return true; });
    }

    // Turns both loops (the state's and Qt's) until `done` holds.
    template <class F>
    bool spin(F done, double seconds = eventDeadline.count()) {
        // The deadline is looked at only after the condition, so even zero seconds gives one full
        // turn.
        const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (true) {
            // The state's loop is settled on both sides of Qt's events: its work can open a box,
            // and a click handled by Qt can queue new work that the condition should already see.
            loop.settle();
            QCoreApplication::processEvents();
            // processEvents leaves deferred deletes alone when called outside a running event
            // loop, so they are sent explicitly; otherwise a box closed with deleteLater would
            // never go.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            loop.settle();
            if (done()) return true;
            if (std::chrono::steady_clock::now() > until) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }

    // The box the state is asking with, once it shows.
    QMessageBox* shownBox() {
        // An ASSERT cannot be used in a function that returns a value, so a timeout is recorded
        // here and null may come back. Callers assert on the pointer before using it.
        EXPECT_TRUE(spin([&] { return boxes->showing() && boxes->showing()->isVisible(); }));
        return boxes->showing();
    }
    // Clicks the button and waits for the box to go.
    void click(QMessageBox* box, const QString& title) {
        // The box may be deleted while the loops turn. QPointer then becomes null, where the raw
        // pointer would dangle; callers must fetch a new box after a click.
        QPointer<QMessageBox> held(box);
        QPushButton* b = buttonTitled(box, title);
        // This leaves only the helper, not the calling test, which goes on with its own checks.
        ASSERT_TRUE(b) << title.toStdString();
        QTest::mouseClick(b, Qt::LeftButton);
        EXPECT_TRUE(spin([&] { return !held || !held->isVisible(); }));
    }
    // The title must match exactly. Null means that no button has it, or that the match is not a
    // push button.
    static QPushButton* buttonTitled(QMessageBox* box, const QString& title) {
        for (auto* b : box->buttons())
            if (b->text() == title) return qobject_cast<QPushButton*>(b);
        return nullptr;
    }
    static std::vector<std::string> titles(QMessageBox* box) {
        std::vector<std::string> out;
        for (auto* b : box->buttons()) out.push_back(b->text().toStdString());
        // Sorting frees the comparison from the order in which the box lists its buttons, so
        // expected titles are written alphabetically.
        std::sort(out.begin(), out.end());
        return out;
    }
    static void savePng(QWidget* w, const std::string& name) {
        fs::create_directories(DERODEDO_PNG_DIR);
        const QString to = QString::fromStdString((fs::path(DERODEDO_PNG_DIR) / name).string());
        ASSERT_TRUE(w->grab().save(to)) << to.toStdString();
    }

    std::vector<DocRef> openScans(int n) {
        std::vector<fs::path> files;
        // Names count from 1, and the box texts checked later quote them: the first image is
        // frame-1.tif.
        for (int i = 0; i < n; ++i) files.push_back(writeScan("frame-" + std::to_string(i + 1) + ".tif", 32, 24));
        openAndSelect(files);
        return s->docs.get();
    }
    // Marks and a turn, stored.
    void giveWork(const DocRef& d) {
        // The mask needs the image's size, so an image without a loaded scan is selected and
        // waited for. At 32 by 24 the mask has 768 bytes, and index 40 is row 1, column 8.
        if (!d->scan) selectAndWait(d);
        d->userMask = std::vector<std::uint8_t>(static_cast<std::size_t>(d->width * d->height), 0);
        (*d->userMask)[40] = 1;
        d->hasEdits = true;
        d->rotation = 90;
        s->persistMask(d);
        // The mask file is looked for only after pending work has drained, as persistMask need not
        // have written it on return.
        drain();
        ASSERT_TRUE(SessionStore::hasMaskFile(SessionStore::key(d->url)));
    }
    fs::path raw(const std::string& name) {
        const fs::path p = dir.path() / "scans" / name;
        fs::create_directories(p.parent_path());
        // The temporary stream closes at the end of this statement, so the bytes are on disk
        // before the path is handed out.
        std::ofstream(p) << "II*";
        return p;
    }

    std::unique_ptr<QWidget> window;
    std::shared_ptr<ui::QtAlertService> boxes;
};

const QString dontAsk = QStringLiteral("Don't ask again");

}  // namespace

// The steps build on each other: the contribution that survives Cancel is counted in the second
// question, and the tick given there silences the third reset.
TEST_F(ViewAlertsTest, AFullResetAsksWithTheWithdrawalParagraphAndItsBoxSilencesLaterResets) {
    launchWithBoxes();
    auto docs = openScans(3);
    for (const auto& d : docs) giveWork(d);
    pendCorrection(docs[0]->url);  // a contribution not yet sent

    // One image: its name, the paragraph in the singular.
    s->resetDocs({docs[0]->id});
    QMessageBox* box = shownBox();
    ASSERT_TRUE(box);
    savePng(box, "reset-one-withdrawal.png");
    EXPECT_EQ(box->text(), QStringLiteral("Reset frame-1.tif?"));
    EXPECT_TRUE(box->informativeText().endsWith(
        QStringLiteral("The correction saved for training from this image will be withdrawn too\u2014resetting means "
                       "you did not want that work, so the model should not learn from it. Anything already uploaded "
                       "cannot be recalled.")))
        << box->informativeText().toStdString();
    EXPECT_EQ(titles(box), (std::vector<std::string>{"Cancel", "Reset"}));
    ASSERT_TRUE(box->checkBox());
    EXPECT_EQ(box->checkBox()->text(), dontAsk);
    EXPECT_FALSE(box->checkBox()->isChecked());

    // Cancel with the box ticked: nothing goes, nothing is silenced.
    QTest::mouseClick(box->checkBox(), Qt::LeftButton);
    EXPECT_TRUE(box->checkBox()->isChecked());
    click(box, QStringLiteral("Cancel"));
    EXPECT_TRUE(docs[0]->hasEdits);
    EXPECT_EQ(docs[0]->rotation.get(), 90);
    EXPECT_TRUE(s->correctionIsPending(docs[0]->url));
    // For a reset the tick counts only together with the Reset button. Clearing a detection
    // differs: there it is stored on Cancel too.
    EXPECT_FALSE(store->boolean("suppressResetWarning"));

    // Two of three withdraw: the plural paragraph with the count.
    pendCorrection(docs[1]->url);
    // The first image's contribution is still pending after Cancel and the second has just got
    // one, so the paragraph counts 2 while the title counts 3.
    s->resetDocs({docs[0]->id, docs[1]->id, docs[2]->id});
    box = shownBox();
    ASSERT_TRUE(box);
    savePng(box, "reset-three-withdrawal.png");
    EXPECT_EQ(box->text(), QStringLiteral("Reset 3 images?"));
    EXPECT_TRUE(box->informativeText().contains(
        QStringLiteral("The corrections saved for training from 2 of these images will be withdrawn too")));
    EXPECT_TRUE(box->informativeText().contains(QStringLiteral("The files themselves are not touched")));

    // Reset with the box ticked: all three fresh, the contributions gone,
    // later resets silenced.
    QTest::mouseClick(box->checkBox(), Qt::LeftButton);
    click(box, QStringLiteral("Reset"));
    // These are the same image objects the state holds, so its changes show here without fetching
    // the list again.
    for (const auto& d : docs) {
        EXPECT_FALSE(d->hasEdits) << d->name();
        EXPECT_EQ(d->rotation.get(), 0) << d->name();
        EXPECT_FALSE(SessionStore::hasMaskFile(SessionStore::key(d->url))) << d->name();
    }
    EXPECT_EQ(CorrectionStore::count(), 0);
    EXPECT_TRUE(store->boolean("suppressResetWarning"));
    EXPECT_EQ(s->statusMessage.get(),
              "Reset 3 images\u2014back to freshly opened. 2 unsent training contributions withdrawn.");

    // The image gets new work so that this reset has something to lose, and the silence comes from
    // the stored setting.
    giveWork(docs[2]);
    s->resetDocs({docs[2]->id});
    // One turn gives a box the chance to open; without it the next check would pass too early.
    spin([] { return true; });
    EXPECT_FALSE(boxes->showing());
    EXPECT_FALSE(docs[2]->hasEdits);
}

TEST_F(ViewAlertsTest, AVadeResetAndAClearedDetectionAskWithTheirOwnBoxes) {
    launchWithBoxes();
    auto docs = openScans(2);
    for (const auto& d : docs) giveWork(d);

    // No contribution pending: no paragraph.
    s->resetVadeDocs({docs[0]->id, docs[1]->id});
    QMessageBox* box = shownBox();
    ASSERT_TRUE(box);
    savePng(box, "reset-vade.png");
    EXPECT_EQ(box->text(), QStringLiteral("Start over on Vade for 2 images?"));
    // The reset paragraph about contributions uses this word, so its absence shows that the
    // paragraph was left out.
    EXPECT_FALSE(box->informativeText().contains(QStringLiteral("withdrawn")));
    EXPECT_EQ(titles(box), (std::vector<std::string>{"Cancel", "Reset Vade Work"}));
    ASSERT_TRUE(box->checkBox());
    click(box, QStringLiteral("Reset Vade Work"));
    for (const auto& d : docs) {
        EXPECT_FALSE(d->hasEdits) << d->name();
        EXPECT_EQ(d->rotation.get(), 90) << d->name();  // geometry stays
    }
    EXPECT_FALSE(store->boolean("suppressResetVadeWarning"));  // box left clear

    // Clear detection: Cancel ticked keeps the map and silences the question.
    auto doc = s->current();
    // A uniform map with one value per pixel, and the flag set by hand, stand for a detection
    // without running a detector.
    doc->setProbMap(std::vector<float>(static_cast<std::size_t>(doc->width * doc->height), 0.2f));
    doc->hasDetection = true;
    s->clearDetection();
    box = shownBox();
    ASSERT_TRUE(box);
    savePng(box, "clear-detection.png");
    EXPECT_EQ(box->text(), QStringLiteral("Clear this image's detection?"));
    EXPECT_EQ(titles(box), (std::vector<std::string>{"Cancel", "Clear Detection"}));
    QTest::mouseClick(box->checkBox(), Qt::LeftButton);
    click(box, QStringLiteral("Cancel"));
    EXPECT_TRUE(doc->hasDetection.get());
    EXPECT_TRUE(store->boolean("hushClearDetection"));
    // What was remembered is not to ask, not the Cancel itself, so the second call clears the
    // detection at once.
    s->clearDetection();
    spin([] { return true; });
    EXPECT_FALSE(boxes->showing());
    EXPECT_FALSE(doc->hasDetection.get());
}

TEST_F(ViewAlertsTest, TheRawPolarityQuestionNamesWhatGoesAndEachAnswerDoesItsPart) {
    launchWithBoxes();
    auto a = raw("roll-01.dng"), b = raw("roll-02.dng");
    // Into the list as they are: these stand-ins would not load.
    s->docs.modify([&](auto& docs) {
        for (const auto& f : {a, b}) docs.push_back(ImageDoc::make(f));
    });
    auto docs = s->docs.get();
    for (const auto& d : docs) {
        d->rawPositive = false;
        d->hasEdits = true;  // hand work made on the negative
    }
    s->selectedIDs = std::set<std::string>{docs[0]->id, docs[1]->id};
    // Only the first of the two selected images has a contribution, which is enough to bring up
    // the withdrawal paragraph.
    pendCorrection(a);

    // Cancel: nothing switches; the menu's tick is told to look again.
    const auto tick = s->rawPolarityTick.get();
    s->setRawPolarity(ViewFacet::Polarity::positive);
    QMessageBox* box = shownBox();
    ASSERT_TRUE(box);
    savePng(box, "raw-polarity-withdrawal.png");
    EXPECT_EQ(box->text(), QStringLiteral("Show 2 images as positives?"));
    EXPECT_TRUE(box->informativeText().endsWith(
        QStringLiteral("Corrections saved for training from this work will be withdrawn too. Anything already "
                       "uploaded cannot be recalled.")));
    // This question offers no way to silence it, so it comes back below after Cancel.
    EXPECT_FALSE(box->checkBox());
    EXPECT_EQ(titles(box), (std::vector<std::string>{"Cancel", "Show as Positive"}));
    click(box, QStringLiteral("Cancel"));
    EXPECT_EQ(s->rawPolarityTick.get(), tick + 1);
    EXPECT_FALSE(DNGRepair::showsPositive(a));
    EXPECT_TRUE(docs[0]->hasEdits);

    // Show as Positive: both switch, their work goes with the contribution.
    s->setRawPolarity(ViewFacet::Polarity::positive);
    box = shownBox();
    ASSERT_TRUE(box);
    click(box, QStringLiteral("Show as Positive"));
    for (const auto& d : docs) {
        EXPECT_EQ(d->rawPositive.get(), true) << d->name();
        EXPECT_FALSE(d->hasEdits) << d->name();
        // The choice is also asked for by path, since it is recorded there as well as on the
        // image.
        EXPECT_TRUE(DNGRepair::showsPositive(d->url)) << d->name();
    }
    EXPECT_EQ(CorrectionStore::count(), 0);
    EXPECT_EQ(s->statusMessage.get(), "2 images show as positives.");

    // One image back to a negative, no contribution: the single form.
    s->selectedIDs = std::set<std::string>{docs[1]->id};
    // The switch to positive cleared this flag. It is set again so there is hand work at stake and
    // the question appears.
    docs[1]->hasEdits = true;
    s->setRawPolarity(ViewFacet::Polarity::negative);
    box = shownBox();
    ASSERT_TRUE(box);
    savePng(box, "raw-polarity-one.png");
    EXPECT_EQ(box->text(), QStringLiteral("Show roll-02.dng as a negative?"));
    EXPECT_FALSE(box->informativeText().contains(QStringLiteral("withdrawn")));
    click(box, QStringLiteral("Show as Negative"));
    EXPECT_FALSE(DNGRepair::showsPositive(b));
    EXPECT_EQ(s->statusMessage.get(), "roll-02.dng shows as a negative.");
}
