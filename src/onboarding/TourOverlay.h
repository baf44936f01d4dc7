#pragma once
// The guided tour over the main window's content: the window dimmed but for
// a hole around the control the step is about, that control ringed in the
// accent, and a card that explains the step and moves the tour on.
//
// The dim layer and the ring are one widget that lets every click through,
// so the user works the real control; the card is a separate widget above
// it. Both cover the whole content, export bar included. Targets come from
// the anchors registry (ui/kit/TourAnchors.h) and are looked up again
// whenever anything in the window moves, resizes, shows or hides: a control
// that is hidden or gone is no target.

#include "app/state/StateTypes.h"
#include "platform/Published.h"

#include <QPointer>
#include <QRectF>
#include <QWidget>

#include <memory>
#include <optional>

class QCheckBox;
class QLabel;
class QPushButton;

namespace derodedo {
class AppState;
}

namespace derodedo::onboarding {

class TourOverlay;

// The card: counter and Skip Tour, title, body, prompt, the contribute
// checkbox on the last step, and Back and the primary button.
class TourCard final : public QWidget {
    Q_OBJECT
public:
    TourCard(std::shared_ptr<AppState> state, QWidget* parent);
    ~TourCard() override;

    // Fills the rows for `step` and takes the height its content needs at
    // the card's width.
    void showStep(TourStep step);

    QLabel* counterLabel() const { return counter_; }
    QLabel* titleLabel() const { return title_; }
    QLabel* bodyLabel() const { return body_; }
    QLabel* promptLabel() const { return prompt_; }
    QCheckBox* contributeBox() const { return contribute_; }
    QPushButton* skipButton() const { return skip_; }
    QPushButton* backButton() const { return back_; }
    QPushButton* primaryButton() const { return primary_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void recolour();

    std::shared_ptr<AppState> state_;
    QLabel* counter_ = nullptr;
    QLabel* title_ = nullptr;
    QLabel* body_ = nullptr;
    QLabel* prompt_ = nullptr;
    QCheckBox* contribute_ = nullptr;
    QPushButton* skip_ = nullptr;
    QPushButton* back_ = nullptr;
    QPushButton* primary_ = nullptr;
    std::optional<TourStep> step_;
    bool contributeSeen_ = false;
    bool contributeValue_ = false;
    Subscription contributeWatch_;
};

class TourOverlay final : public QWidget {
    Q_OBJECT
public:
    static constexpr double cardWidth = 380;
    static constexpr double cardHeight = 300;  // assumed when placing; the card's own follows its content

    // `over` is any widget inside the main window's content; the overlay
    // covers the whole content view it lies in (or `over` itself outside one).
    TourOverlay(std::shared_ptr<AppState> state, QWidget* over);
    ~TourOverlay() override;

    TourCard* card() const { return card_; }
    // The id suffix of a control's stand-in while its work runs.
    static constexpr const char* workingSuffix = ".working";
    // The target of the step showing, in the overlay's coordinates.
    const std::optional<QRectF>& target() const { return target_; }

    // The centre of the card for an overlay of `size` and a target.
    static QPointF cardCentre(const QSizeF& size, const std::optional<QRectF>& target, double cw = cardWidth,
                              double ch = cardHeight);
    // The hole and ring around a target.
    static QRectF holeRect(const QRectF& target);

    // Follows the state and the window now (it also does so by itself).
    void refresh();

protected:
    void paintEvent(QPaintEvent* event) override;
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void scheduleRefresh();
    std::optional<QRectF> resolveTarget(TourStep step) const;
    // The step's control when it shows, else its stand-in while work runs
    // (registered as the control's id + workingSuffix), else none.
    QWidget* anchorShown(TourStep step) const;
    // Scrolls the step's control into view when a scroll area holds it.
    void reveal(TourStep step);
    bool returnPresses(QObject* watched, QEvent* event);

    std::shared_ptr<AppState> state_;
    QPointer<QWidget> host_;
    QPointer<TourCard> card_;
    std::optional<TourStep> shown_;
    std::optional<QRectF> target_;
    bool refreshQueued_ = false;
    Subscription watch_;
};

}  // namespace derodedo::onboarding
