#pragma once
// The sheets' tests: a real state in a window of its own, both event loops
// turned by hand, the application's style, and renderings saved for a
// person to look at.

#include "StateFixture.h"

#include "platform/Dispatch.h"
#include "ui/theme/ControlStyles.h"
#include "TestSupport.h"

#include <QApplication>
#include <QPixmap>
#include <QWidget>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

namespace derodedo::testing {

// Renders `w` at device pixel ratios 1 and 2 into `folder` as
// `<name>-1x.png` and `<name>-2x.png`.
inline void renderPngs(QWidget* w, const std::string& name, const std::filesystem::path& folder) {
    std::filesystem::create_directories(folder);
    for (int dpr : {1, 2}) {
        QPixmap shot(w->size() * dpr);
        shot.setDevicePixelRatio(dpr);
        shot.fill(Qt::transparent);
        w->render(&shot);
        const auto to = folder / (name + "-" + std::to_string(dpr) + "x.png");
        ASSERT_TRUE(shot.save(QString::fromStdString(to.string()))) << to;
    }
}

class WindowTest : public StateTest {
protected:
    void SetUp() override {
        if (!qobject_cast<RedozozeStyle*>(QApplication::style())) installTheme();
    }
    // Background work (an image loading, a thumbnail decoding) ends before
    // the state and its settings go.
    void TearDown() override {
        spin([] { return dispatch::busyJobs() == 0; });
        pump();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // Turns both loops (the state's and Qt's) until nothing is left.
    void pump() {
        for (int i = 0; i < 4; ++i) {
            loop.settle();
            QCoreApplication::processEvents();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
        loop.settle();
    }
    // Turns both loops until `done` holds (or gives up after `seconds`).
    template <class F>
    bool spin(F done, double seconds = eventDeadline.count()) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (true) {
            pump();
            if (done()) return true;
            if (std::chrono::steady_clock::now() > until) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }

    // Renders `w` at device pixel ratios 1 and 2 into the build's PNG folder.
    static void savePng(QWidget* w, const std::string& name) { renderPngs(w, name, DERODEDO_PNG_DIR); }
};

}  // namespace derodedo::testing
