// The Contribute pane beside the real main window: the switch and its
// consent, the fields it guards, the pending corrections with Upload Now
// (to the loopback drop), Reveal and Clear, and the install ID.

#include "SettingsFixture.h"

#include "contribute/ContributeTestKit.h"
#include "contribute/CorrectionStore.h"
#include "models/ShareConfig.h"
#include "settings/ContributePane.h"
#include "settings/Panes.h"
#include "settings/SettingsKit.h"

#include "HttpsServer.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>

namespace derodedo::testing {
namespace {

using settings::ContributePane;

class ContributePaneTest : public SettingsWindowTest {
protected:
    ContributePane* contribute() { return static_cast<ContributePane*>(showPane(settings::makeContributePane)); }

    // Turns contributing on through the pane and its consent.
    void turnOn(ContributePane* p) {
        click(p->contribute());
        answer("Turn On");
        ASSERT_TRUE(p->contribute()->isChecked());
    }
    // Corrections saved as a repair would, and counted as the state does.
    void pend(int n) {
        for (int i = 0; i < n; ++i) pendCorrection(dir.path() / ("scan-" + std::to_string(i) + ".tif"));
        s->correctionCount = CorrectionStore::count();
        turn();
    }
};

TEST_F(ContributePaneTest, AFreshInstallIsOffWithEveryFieldDisabled) {
    ContributePane* p = contribute();
    EXPECT_FALSE(p->contribute()->isChecked());
    for (QWidget* w : std::initializer_list<QWidget*>{p->contact(), p->unlock(), p->token(), p->uploadNow(), p->clear()})
        EXPECT_FALSE(w->isEnabled()) << w->metaObject()->className();
    EXPECT_TRUE(p->reveal()->isEnabled());
    EXPECT_TRUE(p->contact()->text().isEmpty());
    EXPECT_EQ(p->token()->text(), "lanterby");
    EXPECT_FALSE(p->unlock()->isChecked());
    EXPECT_EQ(p->pending()->text(), "No corrections pending");
    EXPECT_EQ(p->uploadNow()->text(), "Upload Now");
    // This source tree's build has no drop: said once, under where uploads go.
    EXPECT_TRUE(p->notConfigured()->isVisible());
    EXPECT_EQ(p->notConfigured()->text(), "Uploads are not configured in this build.");
    EXPECT_TRUE(p->destination()->text().endsWith(
        settings::shown("Uploads carry a random ID and the name of your Mac, so repeats can be dropped. Your email "
                        "goes with them only if you fill it in below.")))
        << p->destination()->text().toStdString();
    EXPECT_FALSE(p->destination()->text().contains("Mac")) << p->destination()->text().toStdString();
}

TEST_F(ContributePaneTest, TurningOnAsksOnceAndUnlocksTheFields) {
    ContributePane* p = contribute();
    click(p->contribute());
    EXPECT_EQ(box()->text(), "Contribute Corrections to Improve the Model");
    answer("Cancel");
    EXPECT_FALSE(p->contribute()->isChecked());
    EXPECT_FALSE(p->contact()->isEnabled());
    EXPECT_NE(defaultsFile().value("contributeTrainingData", false), true);

    turnOn(p);
    auto file = defaultsFile();
    EXPECT_EQ(file["contributeTrainingData"], true);
    EXPECT_EQ(file["contributeDisclosureShown"], true);
    EXPECT_TRUE(p->contact()->isEnabled());
    EXPECT_TRUE(p->unlock()->isEnabled());
    EXPECT_TRUE(p->uploadNow()->isEnabled());
    EXPECT_FALSE(p->token()->isEnabled());  // the unlock guards it alone

    QTest::keyClicks(p->contact(), "ana@example.org");
    click(p->unlock());
    ASSERT_TRUE(p->token()->isEnabled());
    p->token()->selectAll();
    QTest::keyClicks(p->token(), "ferncliff");
    turn();
    file = defaultsFile();
    EXPECT_EQ(file["contributorContact"], "ana@example.org");
    EXPECT_EQ(file["correctionUploadToken"], "ferncliff");
    EXPECT_FALSE(file.contains("uploadFieldUnlocked"));

    // Without a token nothing starts, and the status line says where to set one.
    p->token()->selectAll();
    QTest::keyClick(p->token(), Qt::Key_Backspace);
    click(p->uploadNow());
    EXPECT_FALSE(s->uploadingCorrections.get());
    EXPECT_EQ(s->statusMessage.get(), "No correction upload source set\u2014Settings (Ctrl+,).");
    p->token()->selectAll();
    QTest::keyClicks(p->token(), "ferncliff");
    turn();

    // Off takes effect at once and keeps the values; on again asks nothing.
    click(p->contribute());
    EXPECT_FALSE(p->contribute()->isChecked());
    EXPECT_FALSE(p->token()->isEnabled());
    EXPECT_EQ(p->contact()->text(), "ana@example.org");
    click(p->contribute());
    EXPECT_TRUE(p->contribute()->isChecked());
    EXPECT_EQ(boxes->showing(), nullptr);

    // A new pane starts locked.
    p = contribute();
    EXPECT_FALSE(p->unlock()->isChecked());
    EXPECT_FALSE(p->token()->isEnabled());
    EXPECT_EQ(p->token()->text(), "ferncliff");
}

TEST_F(ContributePaneTest, PendingCorrectionsAreCountedRevealedAndCleared) {
    ContributePane* p = contribute();
    QStringList revealed;
    p->revealRoutes.showItems = [&](const QStringList& uris, std::function<void(bool)> answered) {
        revealed = uris;
        answered(true);
    };
    pend(1);
    EXPECT_EQ(p->pending()->text(), "1 correction pending upload");
    pend(2);
    EXPECT_EQ(p->pending()->text(), "2 corrections pending upload");
    EXPECT_TRUE(p->clear()->isEnabled());

    click(p->reveal());
    EXPECT_EQ(revealed, QStringList{QUrl::fromLocalFile(QString::fromStdString(CorrectionStore::directory().string()))
                                        .toString()});

    click(p->clear());
    EXPECT_EQ(box()->text(), "Clear 2 training corrections?");
    answer("Cancel");
    EXPECT_EQ(CorrectionStore::count(), 2);
    EXPECT_EQ(p->pending()->text(), "2 corrections pending upload");
    click(p->clear());
    answer("Move to Trash");
    EXPECT_EQ(CorrectionStore::count(), 0);
    EXPECT_EQ(p->pending()->text(), "No corrections pending");
    EXPECT_FALSE(p->clear()->isEnabled());
}

TEST_F(ContributePaneTest, TheInstallIDCanBeSelectedAndCopied) {
    ContributePane* p = contribute();
    const QString id = QString::fromStdString(store->text("machineID").value_or(""));
    ASSERT_EQ(id.size(), 8);
    QLabel* line = p->installID();
    EXPECT_EQ(line->text(), "Install ID " + id +
                                "\u2014attached to uploads so a contribution can be traced, removed, or revoked.");
    EXPECT_TRUE(line->textInteractionFlags() & Qt::TextSelectableByMouse);
    line->setFocus();
    line->setSelection(QStringLiteral("Install ID ").size(), 8);
    EXPECT_EQ(line->selectedText(), id);
    QTest::keySequence(line, QKeySequence::Copy);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), id);
}

// With a drop and a sealing key in place, on the loopback share.
class ContributeUploadTest : public ContributePaneTest {
protected:
    TestKeyPair key;
    HttpsServer server;
    std::unique_ptr<ShareConfig::Replace> config;

    void SetUp() override {
        ContributePaneTest::SetUp();
        ShareConfig c;
        c.dropEndpoint = server.url("/drop");
        c.bundlePublicKeyB64 = key.publicB64;
        config = std::make_unique<ShareConfig::Replace>(c);
        s->dropHttp = std::make_shared<net::Http>(net::Http::Options{HttpsServer::caFile()});
        // The application's state and its sample store share one settings
        // file, so the samples' writer is this installation; here the state
        // has a file of its own.
        store->set("machineID", CorrectionStore::installID());
        // Slow enough to see the upload under way.
        server.route(Route{.method = "PUT", .path = "/drop/", .status = 201, .body = "stored",
                           .trickle = std::pair<std::size_t, double>{2, 0.3}, .prefix = true});
    }
    void TearDown() override {
        until([&] { return !s->uploadingCorrections.get() && !s->pingInFlight; });
        ContributePaneTest::TearDown();
    }
    std::size_t puts() {
        std::size_t n = 0;
        for (const auto& r : server.requests()) n += r.method == "PUT";
        return n;
    }
};

TEST_F(ContributeUploadTest, UploadNowReachesTheDropAndSaysSoMeanwhile) {
    ContributePane* p = contribute();
    EXPECT_FALSE(p->notConfigured()->isVisible());
    turnOn(p);
    pend(2);
    std::size_t files = 0;
    for (const auto& e : std::filesystem::directory_iterator(CorrectionStore::directory())) files += e.is_regular_file();
    const std::size_t before = s->correctionUploadRequests;
    click(p->uploadNow());
    // The run answers on a worker; the button says so until it has.
    EXPECT_EQ(p->uploadNow()->text(), "Uploading\u2026");
    EXPECT_FALSE(p->uploadNow()->isEnabled());
    QTest::mouseClick(p->uploadNow(), Qt::LeftButton);
    EXPECT_EQ(s->correctionUploadRequests, before + 1);  // a second press starts nothing

    ASSERT_TRUE(until([&] { return !s->uploadingCorrections.get(); }));
    EXPECT_GE(puts(), 1u);
    for (const auto& r : server.requests()) {
        if (r.method == "PUT") {
            EXPECT_TRUE(r.path.starts_with("/drop/")) << r.path;
        }
    }
    EXPECT_EQ(s->statusMessage.get(), "Uploaded " + std::to_string(files) + " correction files for training.");
    EXPECT_EQ(CorrectionStore::count(), 0);
    EXPECT_EQ(p->uploadNow()->text(), "Upload Now");
    EXPECT_TRUE(p->uploadNow()->isEnabled());
    EXPECT_EQ(p->pending()->text(), "No corrections pending");
}

TEST_F(ContributeUploadTest, Screenshots) {
    ContributePane* p = contribute();
    turnOn(p);
    pend(3);
    p->adjustSize();
    shoot(p, "contribute");
}

}  // namespace
}  // namespace derodedo::testing
