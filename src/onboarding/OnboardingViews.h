#pragma once
// The onboarding side of the main window: the guided tour's overlay and the
// welcome and Send Feedback sheets, handed to the window's sheet presenter.

namespace derodedo::onboarding {

// Registers the three with the sheet presenter; call before the main
// window is built.
void registerOnboardingViews();

}  // namespace derodedo::onboarding
