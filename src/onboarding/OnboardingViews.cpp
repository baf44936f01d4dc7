/*
 * Hands the sheet presenter a factory for each onboarding view, so a view is built only when the
 * presenter calls for it, with the Qt parent given then.
 */
#include "onboarding/OnboardingViews.h"

#include "onboarding/FeedbackView.h"
#include "onboarding/TourOverlay.h"
#include "onboarding/WelcomeView.h"
#include "ui/window/SheetPresenter.h"

namespace derodedo::onboarding {

void registerOnboardingViews() {
    // The anchor rectangles stay unnamed because the overlay finds its targets through the
    // registry.
    ui::SheetPresenter::registerTourOverlay(
        [](const std::shared_ptr<AppState>& state, QWidget* parent, ui::TourAnchorRects) -> QWidget* {
            return new TourOverlay(state, parent);
        });
    ui::SheetPresenter::registerSheet(WelcomeView::flag, [](const std::shared_ptr<AppState>& state, QWidget* window) {
        return new WelcomeView(state, window);
    });
    ui::SheetPresenter::registerSheet(FeedbackView::flag, [](const std::shared_ptr<AppState>& state, QWidget* window) {
        return new FeedbackView(state, window);
    });
}

}  // namespace derodedo::onboarding
