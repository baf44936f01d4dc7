#pragma once
// The real main window over a real state with the shipped detector, the
// application's key handler on the application, and the onboarding views
// registered: as a first run meets them.

#include "MainWindowFixture.h"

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

class TourWindowTest : public MainWindowTest {
protected:
    void SetUp() override {
        SessionTest::SetUp();
        onboarding::registerOnboardingViews();
        openWindow(alerts);
        QApplication::setActiveWindow(window.get());
        turn();
    }
    void TearDown() override {
        closeWindow();
        SessionTest::TearDown();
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

};

}  // namespace derodedo::testing
