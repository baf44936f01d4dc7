#pragma once
// The bars' widgets over a real state: a shown host window to hold them and
// a turn that lets the state's notification reach them.

#include "StateFixture.h"

#include "platform/UserDefaults.h"

#include <QApplication>
#include <QTest>
#include <QVBoxLayout>
#include <QWidget>

namespace derodedo::testing {

class BarsTest : public StateTest {
protected:
    QWidget host;
    QVBoxLayout* column = nullptr;

    void SetUp() override {
        column = new QVBoxLayout(&host);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(0);
        host.resize(1100, 120);
    }
    void TearDown() override {
        UserDefaults::standard().remove("showToolLabels");
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    template <class W>
    W* place(W* widget) {
        column->addWidget(widget);
        return widget;
    }
    void showHost() {
        host.show();
        host.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));
    }
    // The state's one notification per turn, then the layouts.
    void turn() {
        for (int i = 0; i < 3; ++i) {
            loop.settle();
            QCoreApplication::processEvents();
        }
    }
};

}  // namespace derodedo::testing
