#pragma once
// The real main window over a real state with the shipped detector and the
// application's key handler on the application, both loops turned by hand:
// what the interface tests drive.

#include "SessionFixture.h"

#include "app/shell/KeyFilter.h"
#include "app/shell/MainWindow.h"
#include "app/shell/OpenFilesDelegate.h"
#include "app/shell/OpenRequests.h"
#include "ui/theme/ControlStyles.h"
#include "TestSupport.h"

#include <QApplication>
#include <QTest>

#include <chrono>
#include <memory>
#include <thread>

namespace derodedo::testing {

class MainWindowTest : public SessionTest {
protected:
    // Makes the state (questions go to `questions`) and shows its window.
    void openWindow(std::shared_ptr<AlertService> questions) {
        if (!qobject_cast<RedozozeStyle*>(QApplication::style())) installTheme();
        AppEnvironment env = environment();
        env.alerts = std::move(questions);
        env.makeDetector = {};  // the shipped detector
        s = AppState::make(*store, std::move(env));
        loop.settle();
        window = std::make_unique<shell::MainWindow>();
        window->attach(s, delegate);
        window->resize(1280, 800);
        window->show();
        keys = std::make_unique<shell::KeyFilter>(s);
        qApp->installEventFilter(keys.get());
        turn();
    }
    // Lets the work in flight end, then takes the window down before the state.
    void closeWindow() {
        qApp->removeEventFilter(keys.get());
        drain();
        window.reset();
        keys.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // Turns both loops, the state's and Qt's.
    void turn() {
        for (int i = 0; i < 4; ++i) {
            loop.settle();
            QCoreApplication::processEvents();
        }
        loop.settle();
    }
    template <class F>
    bool until(F done, double seconds = eventDeadline.count()) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (true) {
            turn();
            if (done()) return true;
            if (std::chrono::steady_clock::now() > end) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }

    shell::OpenRequests requests;
    shell::OpenFilesDelegate delegate{requests};
    std::unique_ptr<shell::MainWindow> window;
    std::unique_ptr<shell::KeyFilter> keys;
};

}  // namespace derodedo::testing
