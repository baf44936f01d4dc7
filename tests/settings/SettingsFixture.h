#pragma once
// The real main window over a real state, questions asked in real message
// boxes over it, and a Settings pane (or the whole Settings window) beside
// it: what a user changing a setting meets.

#include "MainWindowFixture.h"

#include "platform/UserDefaults.h"
#include "ui/sessions/QtAlerts.h"
#include "ui/theme/Chrome.h"
#include "ui/theme/ControlStyles.h"
#include "ui/theme/ThemeStore.h"
#include "ui/window/ContentView.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QMessageBox>
#include <QPixmap>
#include <QPushButton>
#include <QTest>

#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

namespace derodedo::testing {

class SettingsWindowTest : public MainWindowTest {
protected:
    void SetUp() override {
        SessionTest::SetUp();
        boxes = std::make_shared<ui::QtAlertService>([this] { return window.get(); });
        openWindow(boxes);
    }
    void TearDown() override {
        pane.reset();
        closeWindow();
        SessionTest::TearDown();
    }

    // Shows a pane made by one of the Settings panes' factories, 710 wide,
    // as its own window beside the main window.
    template <class Make>
    QWidget* showPane(Make make) {
        pane.reset(make(s, nullptr));
        pane->setFixedWidth(710);
        pane->adjustSize();
        pane->show();
        turn();
        return pane.get();
    }

    // The first child of `root` of type T whose text is `text`.
    template <class T = QAbstractButton>
    static T* byText(QWidget* root, const QString& text) {
        for (T* w : root->findChildren<T*>())
            if (w->text() == text) return w;
        return nullptr;
    }
    void click(QAbstractButton* b) {
        ASSERT_NE(b, nullptr);
        QTest::mouseClick(b, Qt::LeftButton, {}, b->rect().center());
        turn();
    }

    // The message box the state asked, once it shows.
    QMessageBox* box() {
        EXPECT_TRUE(until([&] { return boxes->showing() && boxes->showing()->isVisible(); }));
        return boxes->showing();
    }
    // Answers the box showing with the button titled `title`.
    void answer(const QString& title) {
        QMessageBox* b = box();
        ASSERT_NE(b, nullptr);
        QAbstractButton* hit = nullptr;
        for (auto* x : b->buttons())
            if (x->text() == title) hit = x;
        ASSERT_NE(hit, nullptr) << title.toStdString();
        hit->click();
        turn();
    }

    // The settings file as the next launch reads it.
    nlohmann::json defaultsFile() {
        store->flush();
        std::ifstream in(settingsFile);
        return nlohmann::json::parse(in, nullptr, false);
    }

    // A widget as drawn, at a device pixel ratio, saved under the test's
    // screenshot folder.
    static void savePng(QWidget* w, const std::string& name, double dpr = 1) {
        std::filesystem::create_directories(DERODEDO_PNG_DIR);
        QPixmap pm(w->size() * dpr);
        pm.setDevicePixelRatio(dpr);
        pm.fill(Qt::black);
        w->render(&pm);
        const QString to = QString::fromStdString((std::filesystem::path(DERODEDO_PNG_DIR) / name).string());
        ASSERT_TRUE(pm.save(to)) << to.toStdString();
    }

    // A pane in its chrome, drawn in the safelight and daylight palettes at
    // 1x and 2x as <name>-<palette>-<dpr>x.png; safelight again afterwards.
    void shoot(QWidget* w, const std::string& name) {
        derodedoChrome(w);
        for (const char* palette : {"safelight", "daylight"}) {
            usePalette(palette);
            for (double dpr : {1.0, 2.0})
                savePng(w, name + "-" + palette + "-" + std::to_string(int(dpr)) + "x.png", dpr);
        }
        usePalette("safelight");
    }
    // The theme reads the application's own settings file.
    void usePalette(const char* palette) {
        UserDefaults::standard().set("chromeStyle", std::string(palette));
        s->chromeStyle = std::string(palette);
        ThemeStore::shared().refresh();
        turn();
    }

    std::shared_ptr<ui::QtAlertService> boxes;
    std::unique_ptr<QWidget> pane;
};

}  // namespace derodedo::testing
