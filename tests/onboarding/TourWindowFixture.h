#pragma once
// The real main window over a real state with the shipped detector, the
// application's key handler on the application, and the onboarding views
// registered: as a first run meets them.

#include "SessionFixture.h"

#include "app/shell/KeyFilter.h"
#include "app/shell/MainWindow.h"
#include "app/shell/OpenFilesDelegate.h"
#include "app/shell/OpenRequests.h"
#include "onboarding/OnboardingViews.h"
#include "onboarding/TourOverlay.h"
#include "ui/theme/ControlStyles.h"
#include "ui/window/CanvasArea.h"
#include "ui/window/ContentView.h"
#include "ui/window/SheetPresenter.h"

#include <QApplication>
#include <QPixmap>
#include <QTest>
#include <QWindow>

#include <chrono>
#include <thread>

namespace derodedo::testing {

class TourWindowTest : public SessionTest {
protected:
    void SetUp() override {
        SessionTest::SetUp();
        if (!qobject_cast<RedozozeStyle*>(QApplication::style())) installTheme();
        onboarding::registerOnboardingViews();
        AppEnvironment env = environment();
        env.alerts = alerts;
        env.makeDetector = {};  // the shipped detector
        s = AppState::make(*store, std::move(env));
        loop.settle();
        window = std::make_unique<shell::MainWindow>();
        window->attach(s, delegate);
        window->resize(1280, 800);
        window->show();
        QApplication::setActiveWindow(window.get());
        keys = std::make_unique<shell::KeyFilter>(s);
        qApp->installEventFilter(keys.get());
        turn();
    }
    void TearDown() override {
        qApp->removeEventFilter(keys.get());
        drain();
        window.reset();
        keys.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        SessionTest::TearDown();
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
    bool until(F done, double seconds = 30) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (true) {
            turn();
            if (done()) return true;
            if (std::chrono::steady_clock::now() > end) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }

    ui::ContentView* content() const { return window->content(); }
    onboarding::TourOverlay* overlay() const {
        return qobject_cast<onboarding::TourOverlay*>(content()->sheets()->tourOverlay());
    }
    onboarding::TourCard* card() const { return overlay()->card(); }
    std::optional<TourStep> step() const { return s->tourStep.get(); }

    // The sample opened and shown, the tour at its first step.
    void startOnSample() {
        s->startTour();
        ASSERT_TRUE(until([&] {
            auto d = s->current();
            return d && d->isSample && d->scan && !s->loadingImage.get();
        }));
        ASSERT_EQ(step(), TourStep::welcome);
    }

    // A widget's rectangle in the overlay's coordinates.
    QRectF inOverlay(const QWidget* w) const {
        return QRectF(QRect(overlay()->mapFromGlobal(w->mapToGlobal(QPoint(0, 0))), w->size()));
    }
    // A point of a widget in its window's coordinates, for clicks that the
    // window routes as it routes the user's.
    QPoint inWindow(const QWidget* w, QPoint at) const { return w->mapTo(window.get(), at); }
    void clickThrough(const QWidget* w) {
        QTest::mouseClick(window->windowHandle(), Qt::LeftButton, {}, inWindow(w, w->rect().center()));
        turn();
    }
    void key(Qt::Key k, Qt::KeyboardModifiers mods = {}) {
        QWidget* to = QApplication::focusWidget() ? QApplication::focusWidget() : window.get();
        QTest::keyClick(to, k, mods);
        turn();
    }

    // The window as drawn, at a device pixel ratio.
    QImage shot(double dpr) {
        QPixmap pm(window->size() * dpr);
        pm.setDevicePixelRatio(dpr);
        pm.fill(Qt::black);
        window->render(&pm);
        return pm.toImage();
    }

    shell::OpenRequests requests;
    shell::OpenFilesDelegate delegate{requests};
    std::unique_ptr<shell::MainWindow> window;
    std::unique_ptr<shell::KeyFilter> keys;
};

}  // namespace derodedo::testing
