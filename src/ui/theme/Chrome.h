#pragma once
// The chrome every window and sheet wears: the store's palette for
// everything inside (Qt's controls take the accent as their tint), the
// palette's checkbox, the palette's buttons unless told otherwise, and the
// panel colour behind it all. Windows wearing it follow a change of theme
// at once.

class QWidget;

namespace derodedo {

// Puts the chrome on a window's (or sheet's) root widget. The main window's
// content and the full-screen title strip pass buttons = false and keep
// their own button looks. Wearing it twice changes only `buttons`.
void derodedoChrome(QWidget* root, bool buttons = true);

// Whether `widget` is the root of a chrome (not whether it lies inside one).
bool wearsChrome(const QWidget* widget);

}  // namespace derodedo
