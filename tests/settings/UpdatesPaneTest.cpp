// The Updates pane beside the real main window: what a fresh installation
// shows, the lock on the model source, the crash-report address, what
// reaches the settings file, the model check it opens, and screenshots.

#include "SettingsFixture.h"

#include "TestSigning.h"

#include "models/ModelUpdater.h"
#include "models/ShareConfig.h"
#include "platform/BuildInfo.h"
#include "platform/Dispatch.h"
#include "platform/keyring/Keyring.h"
#include "settings/Panes.h"
#include "settings/UpdatesPane.h"
#include "ui/models/ModelUpdateSheet.h"
#include "ui/window/OpenPanel.h"

#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>

#include <map>

namespace derodedo::testing {
namespace {

using settings::UpdatesPane;

// A build that can check: a signing key and a share that does not answer.
ShareConfig unreachableShare(const TestKey& key) {
    ShareConfig c;
    c.modelEndpoint = "https://models.example.invalid/model";
    c.publicKeyB64 = key.publicKeyB64();
    return c;
}

// The pane as a build that can update models shows it (this build's own
// configuration may have no key); a test of another build replaces it.
class UpdatesPaneTest : public SettingsWindowTest {
protected:
    TestKey key_;
    ShareConfig::Replace build_{unreachableShare(key_)};

    UpdatesPane* open() {
        auto* p = dynamic_cast<UpdatesPane*>(showPane(settings::makeUpdatesPane));
        EXPECT_NE(p, nullptr);
        return p;
    }
    // Types into a field as the user does, one key at a time.
    void type(QLineEdit* f, const QString& text) {
        QTest::keyClicks(f, text);
        turn();
    }
};

class MemoryKeyring final : public SecretStore {
public:
    std::map<std::string, std::string> secrets;
    bool available() override { return true; }
    std::optional<std::string> read(const std::string& key) override {
        auto it = secrets.find(key);
        return it == secrets.end() ? std::nullopt : std::optional<std::string>(it->second);
    }
    bool write(const std::string& key, const std::string& value) override {
        secrets[key] = value;
        return true;
    }
};

TEST_F(UpdatesPaneTest, AFreshInstallShowsTheDefaultSourceWithCrashReportsOffAndTheSourceLocked) {
    UpdatesPane* p = open();
    EXPECT_EQ(p->tokenField()->text(), "MERIDOCK");
    EXPECT_TRUE(p->passwordField()->text().isEmpty());
    EXPECT_EQ(p->passwordField()->echoMode(), QLineEdit::Password);
    EXPECT_FALSE(p->crashReportsBox()->isChecked());
    EXPECT_FALSE(p->emailRow()->isVisible());
    EXPECT_EQ(p->modelValue()->text(), "bundled");
    EXPECT_EQ(p->versionValue()->text().toStdString(),
              std::string(buildinfo::projectVersion()) + " (" + std::string(buildinfo::buildID()) + ")");
    EXPECT_FALSE(p->unlockBox()->isChecked());

    // Locked: neither field takes the focus or a key.
    for (QLineEdit* f : {p->tokenField(), p->passwordField()}) {
        EXPECT_FALSE(f->isEnabled());
        f->setFocus();
        type(f, "zz");
        EXPECT_FALSE(f->hasFocus());
    }
    EXPECT_EQ(s->modelUpdateToken.get(), "MERIDOCK");
    EXPECT_EQ(s->modelUpdatePassword.get(), "");

    click(p->unlockBox());
    EXPECT_TRUE(p->tokenField()->isEnabled());
    EXPECT_TRUE(p->passwordField()->isEnabled());
    // The "Check for Model Updates Now…" button never locks.
    EXPECT_TRUE(p->checkModelsButton()->isEnabled());

    p->tokenField()->selectAll();
    type(p->tokenField(), "Zq7share");
    type(p->passwordField(), "pa55");
    EXPECT_EQ(s->modelUpdateToken.get(), "Zq7share");
    EXPECT_EQ(s->modelUpdatePassword.get(), "pa55");
    // Without a keyring the settings file (mode 0600) keeps the password.
    const auto file = defaultsFile();
    EXPECT_EQ(file.value("modelUpdateToken", ""), "Zq7share");
    EXPECT_EQ(file.value("modelUpdatePassword", ""), "pa55");

    // A new pane starts locked again, showing what was stored.
    p = open();
    EXPECT_FALSE(p->unlockBox()->isChecked());
    EXPECT_FALSE(p->tokenField()->isEnabled());
    EXPECT_EQ(p->tokenField()->text(), "Zq7share");

    // A source changed elsewhere shows at once.
    s->modelUpdateToken = "";
    turn();
    EXPECT_TRUE(p->tokenField()->text().isEmpty());
}

TEST_F(UpdatesPaneTest, CrashReportsOffHidesTheAddressRowButKeepsTheAddress) {
    UpdatesPane* p = open();
    click(p->crashReportsBox());
    EXPECT_TRUE(s->sendCrashReports.get());
    EXPECT_TRUE(p->emailRow()->isVisible());
    type(p->emailField(), "ana@example.org");
    EXPECT_EQ(defaultsFile().value("crashContactEmail", ""), "ana@example.org");

    click(p->crashReportsBox());
    EXPECT_FALSE(s->sendCrashReports.get());
    EXPECT_FALSE(p->emailRow()->isVisible());
    EXPECT_FALSE(p->emailCaption()->isVisible());
    auto file = defaultsFile();
    EXPECT_EQ(file.value("sendCrashReports", true), false);
    EXPECT_EQ(file.value("crashContactEmail", ""), "ana@example.org");

    p = open();
    EXPECT_FALSE(p->crashReportsBox()->isChecked());
    EXPECT_FALSE(p->emailRow()->isVisible());
    click(p->crashReportsBox());
    EXPECT_TRUE(p->emailRow()->isVisible());
    EXPECT_EQ(p->emailField()->text(), "ana@example.org");
    EXPECT_EQ(defaultsFile().value("sendCrashReports", false), true);
}

TEST_F(UpdatesPaneTest, WithAKeyringAnsweringThePasswordStaysOutOfTheSettingsFile) {
    TempDir other;
    UserDefaults keyedStore(other / "defaults.json");
    auto keyring = std::make_shared<MemoryKeyring>();
    AppEnvironment env = environment();
    env.keyring = keyring;
    auto keyed = AppState::make(keyedStore, std::move(env));
    loop.settle();
    {
        std::unique_ptr<QWidget> widget(settings::makeUpdatesPane(keyed, nullptr));
        auto* p = dynamic_cast<UpdatesPane*>(widget.get());
        ASSERT_NE(p, nullptr);
        widget->show();
        turn();
        click(p->unlockBox());
        type(p->passwordField(), "k3yring");
        EXPECT_EQ(keyring->secrets["modelUpdatePassword"], "k3yring");
    }
    keyedStore.flush();
    std::ifstream in(other / "defaults.json");
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(bytes.find("k3yring"), std::string::npos);
    EXPECT_EQ(bytes.find("modelUpdatePassword"), std::string::npos);
    keyed.reset();
    // Work the second state left on the pool may still hold its store.
    EXPECT_TRUE(until([] { return dispatch::busyJobs() == 0; }));
}

TEST_F(UpdatesPaneTest, CheckForModelUpdatesNowOpensTheSheetOnTheMainWindow) {
    ui::registerModelUpdateSheet();
    UpdatesPane* p = open();
    click(p->checkModelsButton());
    EXPECT_TRUE(s->showUpdateSheet.get());
    // The sheet deletes itself once closed: a guarded pointer reads as null then.
    QPointer<ui::ModelUpdateSheet> sheet;
    ASSERT_TRUE(until([&] {
        sheet = window->findChild<ui::ModelUpdateSheet*>();
        return sheet && sheet->isVisible();
    }));
    EXPECT_EQ(sheet->parentWidget()->window(), window.get());
    ASSERT_TRUE(until([&] { return s->updatePhase.get().kind == UpdatePhase::Kind::failed; }));
    turn();
    EXPECT_FALSE(sheet->messageLabel()->text().isEmpty());
    click(sheet->okButton());
    EXPECT_TRUE(until([&] { return !sheet || !sheet->isVisible(); }));
}

// The main window tells the state that a sheet is up; a notice waits for it
// to close and comes at the next minute.
TEST_F(UpdatesPaneTest, ANoticeWaitsWhileASheetIsOnTheMainWindow) {
    ui::registerModelUpdateSheet();
    ui::installWindowHooks(s->ui(), [this]() -> QWidget* { return window.get(); });
    UpdatesPane* p = open();
    click(p->checkModelsButton());
    QPointer<ui::ModelUpdateSheet> sheet;
    ASSERT_TRUE(until([&] {
        sheet = window->findChild<ui::ModelUpdateSheet*>();
        return sheet && sheet->isVisible();
    }));
    EXPECT_TRUE(s->ui().keyWindowHasSheet());

    s->showFeedNotice({.id = "pane-notice", .text = "Hello from the share."});
    turn();
    EXPECT_EQ(boxes->showing(), nullptr);
    s->showUpdateSheet = false;
    ASSERT_TRUE(until([&] { return !sheet || !sheet->isVisible(); }));
    EXPECT_FALSE(s->ui().keyWindowHasSheet());
    EXPECT_FALSE(s->ui().modalWindowUp());
    loop.advance(59);
    turn();
    EXPECT_EQ(boxes->showing(), nullptr);
    loop.advance(1);
    QMessageBox* b = box();
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->informativeText(), "Hello from the share.");
    // While the note is up, it is the modal window another notice waits for.
    EXPECT_TRUE(s->ui().modalWindowUp());
    answer("OK");
}

TEST_F(UpdatesPaneTest, ABuildThatCannotUpdateModelsSaysSoInTheModelSection) {
    TestKey key;
    ShareConfig configured;
    configured.modelEndpoint = "https://models.example.invalid/model";
    configured.publicKeyB64 = key.publicKeyB64();
    struct Case {
        const char* name;
        ShareConfig config;
        bool says;
    };
    for (const Case& c : {Case{"configured", configured, false}, Case{"not configured", ShareConfig{}, true}}) {
        SCOPED_TRACE(c.name);
        ShareConfig::Replace build{c.config};
        UpdatesPane* p = open();
        ASSERT_EQ(p->notConfiguredCaption() != nullptr, c.says);
        // Without a way to update, no source to fill in and no button to press.
        EXPECT_EQ(p->sourcePart()->isVisible(), !c.says);
        if (c.says) {
            EXPECT_EQ(p->notConfiguredCaption()->text(), "Model updates are not configured in this build.");
            EXPECT_TRUE(p->notConfiguredCaption()->isVisible());
        }
    }
}

TEST_F(UpdatesPaneTest, ScreenshotsLockedAndUnlocked) {
    UpdatesPane* p = open();
    shoot(p, "updates");
    click(p->unlockBox());
    shoot(p, "updates-unlocked");
}

}  // namespace
}  // namespace derodedo::testing
