// The Send Feedback sheet over a real state: when Send may be pressed, what
// Cancel keeps and a sent note clears, the community line only beside its
// Help item, Send reaching the loopback drop, and the sheet drawn idle and
// sending.

#include "SheetFixture.h"

#include "HttpsServer.h"
#include "onboarding/FeedbackView.h"
#include "platform/net/Http.h"

#include <nlohmann/json.hpp>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QLabel>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>


using namespace derodedo;
using namespace derodedo::testing;
using onboarding::FeedbackView;

namespace {

// Drives one sheet at a time against the state `s`, which outlives it. Whatever a second sheet
// shows after a reopen therefore came from the state, not from the widgets of the first.
class FeedbackViewTest : public SheetTest<FeedbackView> {
protected:
    // The new sheet is built before the assignment deletes the old one, so both exist for a moment
    // on a reopen. Call `view.reset()` first where that matters.
    void open(QWidget* parent = nullptr) {
        s->showFeedback = true;
        view = std::make_unique<FeedbackView>(s, parent);
        view->show();
        turn();
    }
    void type(const QString& text) {
        view->textArea()->setFocus();
        QTest::keyClicks(view->textArea(), text);
        turn();
    }
};

TEST_F(FeedbackViewTest, SendWantsSomethingBesidesWhiteSpaceAndNoSendUnderWay) {
    open();
    QPushButton* send = view->sendButton();
    EXPECT_FALSE(send->isEnabled());
    view->textArea()->setPlainText(QString::fromUtf8("  \n\t \u2003\n"));
    turn();
    EXPECT_FALSE(send->isEnabled());
    type("x");
    EXPECT_TRUE(send->isEnabled());
    // The x joins the white space already in the field, so the draft is searched for it rather
    // than compared whole.
    EXPECT_NE(s->feedbackText.get().find('x'), std::string::npos);
    // Raised by hand, with no request behind it: the draft still holds text, so only this flag can
    // disable Send here.
    s->sendingFeedback = true;
    turn();
    EXPECT_EQ(send->text().toStdString(), "Sending\u2026");
    EXPECT_FALSE(send->isEnabled());
    s->sendingFeedback = false;
    turn();
    EXPECT_EQ(send->text().toStdString(), "Send");
    EXPECT_TRUE(send->isEnabled());
}

TEST_F(FeedbackViewTest, CancelKeepsTheDraftAndADeliveredNoteClearsIt) {
    open();
    type("The lint tool missed a hair");
    QTest::mouseClick(view->logBox(), Qt::LeftButton);
    turn();
    EXPECT_TRUE(s->feedbackIncludeLog.get());
    QTest::mouseClick(view->cancelButton(), Qt::LeftButton);
    turn();
    EXPECT_FALSE(s->showFeedback.get());
    open();
    EXPECT_EQ(view->textArea()->toPlainText().toStdString(), "The lint tool missed a hair");
    EXPECT_TRUE(view->logBox()->isChecked());
    // What a delivered (or held) note leaves behind, seen by an open sheet.
    s->feedbackText = std::string();
    // These writes go to the state alone; the open sheet has to follow them, the reverse of the
    // path that typing and clicking took above.
    s->feedbackIncludeLog = false;
    turn();
    EXPECT_TRUE(view->textArea()->toPlainText().isEmpty());
    EXPECT_FALSE(view->logBox()->isChecked());
    EXPECT_FALSE(view->sendButton()->isEnabled());
}

TEST_F(FeedbackViewTest, TheCommunityLineStandsOnlyBesideItsHelpItem) {
    // As the Qt parent, this window would delete a sheet still in it, and the fixture's pointer
    // would then delete it again in TearDown. Hence the reset at the end.
    QWidget window;
    open(&window);
    EXPECT_FALSE(view->communityLine()->isVisible());
    view.reset();
    auto* item = new QAction(&window);
    item->setObjectName(FeedbackView::communityItem);
    // A disabled item must count the same as a missing one. Its state is changed only between
    // sheets, so the test says nothing of a change under an open sheet.
    item->setEnabled(false);
    open(&window);
    EXPECT_FALSE(view->communityLine()->isVisible());
    view.reset();
    item->setEnabled(true);
    open(&window);
    EXPECT_TRUE(view->communityLine()->isVisible());
    view.reset();  // before the window that holds it
}

TEST_F(FeedbackViewTest, SendReachesTheDropAndCancelWhileSendingClosesAtOnce) {
    HttpsServer server;
    const std::string token = "fb-token-57";
    store->set("modelUpdateHost", server.host());
    // The client is given the test server's CA file so that the TLS handshake with the loopback
    // host can succeed.
    s->dropHttp = std::make_shared<net::Http>(net::Http::Options{HttpsServer::caFile()});
    s->correctionUploadToken = token;
    // The answer comes slowly enough to see the sheet while it waits.
    server.route(Route{.method = "PUT", .path = "/public.php/dav/files/" + token + "/", .status = 201,
                       .body = "created", .trickle = std::pair<std::size_t, double>{1, 0.15}, .prefix = true});
    open();
    type("Frame 3 kept a hair after Repair");
    QTest::mouseClick(view->sendButton(), Qt::LeftButton);
    turn();
    EXPECT_EQ(view->sendButton()->text().toStdString(), "Sending\u2026");
    EXPECT_FALSE(view->sendButton()->isEnabled());
    // Cancel closes the sheet at once; the note still goes.
    QTest::mouseClick(view->cancelButton(), Qt::LeftButton);
    turn();
    EXPECT_FALSE(view->isVisible());
    // Shows that the send outlives the closed sheet. Were the flag already down, the wait below
    // would pass at once and prove nothing.
    ASSERT_TRUE(s->sendingFeedback.get());
    ASSERT_TRUE(until([&] { return !s->sendingFeedback.get(); }));
    EXPECT_EQ(s->statusMessage.get(), "Thanks\u2014feedback sent.");
    EXPECT_FALSE(s->showFeedback.get());
    EXPECT_TRUE(s->feedbackText.get().empty());
    const auto requests = server.requests();
    // Exactly one request: Cancel neither stopped the note nor sent another. It asserts because
    // the lines below index the first element.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "PUT");
    EXPECT_NE(requests[0].path.find("derodedo-feedback-"), std::string::npos);
    EXPECT_EQ(nlohmann::json::parse(requests[0].body)["text"], "Frame 3 kept a hair after Repair");
}

// Writes four pictures, idle and sending at two pixel ratios. They are compared with nothing; only
// a failed save fails the test.
TEST_F(FeedbackViewTest, Screenshots) {
    open();
    const QString dir = DERODEDO_PNG_DIR;
    QDir().mkpath(dir);
    view->textArea()->setPlainText("The heal left a soft patch on the sky in frame 12.");
    QTest::mouseClick(view->logBox(), Qt::LeftButton);
    turn();
    for (bool sending : {false, true}) {
        s->sendingFeedback = sending;
        turn();
        for (double dpr : {1.0, 2.0}) {
            // The pixmap grows with the ratio while the layout keeps its size: a 400 by 300 sheet
            // at 2.0 gives 800 by 600 pixels.
            QPixmap shot(view->size() * dpr);
            shot.setDevicePixelRatio(dpr);
            view->render(&shot);
            const QString file =
                QString("%1/feedback-%2-%3x.png").arg(dir).arg(sending ? "sending" : "idle").arg(int(dpr));
            EXPECT_TRUE(shot.save(file)) << file.toStdString();
        }
    }
    s->sendingFeedback = false;
}

}  // namespace
