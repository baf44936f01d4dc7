// Finding Settings on real windows and menus: an open window comes
// forward, else the application menu's item opens it, else the log says
// nothing could; the tab is stored either way.

#include "LogCapture.h"
#include "TestSupport.h"
#include "app/state/AppState.h"
#include "platform/UserDefaults.h"
#include "ui/window/SettingsFinder.h"

#include <QAction>
#include <QApplication>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

using namespace derodedo;
using derodedo::testing::LogCapture;

namespace {

// Each test sets up the windows and menus that the search may find, asks for Settings through
// OpeningFacet and reads the outcome from the captured log. The opener given to the finder answers
// with openerAnswer, false unless a test changes it, so that last resort fails by default. Lines
// written during the call are checked with log.contains; the later visibility line needs logs(),
// which keeps the event loop running until the line comes or the deadline passes.
class SettingsFinderTest : public ::testing::Test {
protected:
    void SetUp() override { ui::installSettingsFinder([this] { return openerAnswer; }); }
    // The opener is reached through a static function and outlives the fixture, while the
    // installed function holds this. Clearing it keeps a later call from reaching a fixture that
    // is gone.
    void TearDown() override { OpeningFacet::settingsOpener() = nullptr; }
    // The visibility check runs on a timer after the open: wait for its line.
    bool logs(const std::string& line) {
        return QTest::qWaitFor([&] { return log.contains(line); }, derodedo::testing::eventDeadlineMs);
    }
    LogCapture log;
    bool openerAnswer = false;
};

}  // namespace

TEST_F(SettingsFinderTest, AnOpenSettingsWindowComesForward) {
    QWidget settings;
    settings.setObjectName("SettingsWindow");
    settings.show();
    // A second window shown later means that Settings is not simply the newest one.
    QWidget front;
    front.show();
    OpeningFacet::openSettingsWindow(UserDefaults::standard(), "panels");
    EXPECT_EQ(UserDefaults::standard().text("settingsTab"), "panels");
    EXPECT_TRUE(log.contains("settings: brought the open window forward"));
    EXPECT_TRUE(logs("settings: window visible after open (tab panels)"));
}

TEST_F(SettingsFinderTest, TheApplicationMenusItemOpensIt) {
    QMainWindow main;
    QMenu* appMenu = main.menuBar()->addMenu("Derodedo");
    appMenu->addAction("About Derodedo");
    auto settings = std::make_unique<QWidget>();
    settings->setObjectName("PreferencesWindow");
    QAction* item = appMenu->addAction("Preferences\u2026");
    QObject::connect(item, &QAction::triggered, settings.get(), &QWidget::show);
    main.show();
    // With no tab given, the log line below shows "-" in its place.
    OpeningFacet::openSettingsWindow(UserDefaults::standard(), std::nullopt);
    EXPECT_TRUE(log.contains("settings: opened via the menu item"));
    EXPECT_TRUE(settings->isVisible());
    EXPECT_TRUE(logs("settings: window visible after open (tab -)"));
}

TEST_F(SettingsFinderTest, WithNoWayTheLogSaysSo) {
    QMainWindow main;
    main.menuBar()->addMenu("File")->addAction("Open\u2026");
    main.show();
    OpeningFacet::openSettingsWindow(UserDefaults::standard(), "general");
    EXPECT_TRUE(log.contains("settings: could not open the Settings window"));
    EXPECT_TRUE(logs("settings: window NOT visible after open (tab general)"));

    openerAnswer = true;
    // Without the clear, lines from the first attempt would still be in the log for the second.
    log.clear();
    OpeningFacet::openSettingsWindow(UserDefaults::standard(), std::nullopt);
    EXPECT_TRUE(log.contains("settings: opened via the shell's opener"));
}
