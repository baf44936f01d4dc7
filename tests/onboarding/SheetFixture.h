/*
 * Builds the state in SetUp and leaves the sheet to the derived test, which acts on it and then
 * calls `turn` or `until` so that the effects arrive before it checks them.
 */
#pragma once
// A sheet over a real state: the application's style, both loops turned by
// hand, and the sheet deleted before the state.

#include "StateFixture.h"

#include "ui/theme/ControlStyles.h"
#include "TestSupport.h"

#include <QApplication>

#include <chrono>
#include <memory>
#include <thread>

namespace derodedo::testing {

template <class View>
class SheetTest : public StateTest {
protected:
    std::shared_ptr<AppState> s;
    std::unique_ptr<View> view;

    void SetUp() override {
        // The style belongs to the application and outlasts a test, so it is installed only when
        // absent.
        if (!qobject_cast<RedozozeStyle*>(QApplication::style())) installTheme();
        s = make();
    }
    void TearDown() override {
        view.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    void turn() {
        // Repeated because work settled in one loop may post events to the other.
        for (int i = 0; i < 3; ++i) {
            QCoreApplication::processEvents();
            loop.settle();
        }
    }
    template <class F>
    bool until(F done, double seconds = eventDeadline.count()) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        // The condition is tested before the deadline, so it is tried even with zero seconds.
        while (!done()) {
            if (std::chrono::steady_clock::now() > end) return false;
            turn();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return true;
    }
};

}  // namespace derodedo::testing
