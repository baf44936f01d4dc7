#pragma once
// The application-wide key handler's door: every key press, release and
// change of the held modifiers that no shortcut took is translated into
// the state's key record and handed to its handler, whose answer is
// obeyed (swallowed, or passed on to the focused widget). Also the state's
// questions about the pointer and keyboard: buttons and modifiers held now.
//
// Ctrl plays the part of the handler's command key, Alt its option key and
// the Meta (Super) key its control key.

#include "app/state/KeyEvent.h"

#include <QObject>

#include <functional>
#include <memory>
#include <optional>

class QKeyEvent;
class QWidget;

namespace derodedo {
class AppState;
struct UIHooks;
}  // namespace derodedo

namespace derodedo::shell {

class KeyFilter final : public QObject {
    Q_OBJECT
public:
    explicit KeyFilter(std::weak_ptr<AppState> state, QObject* parent = nullptr);

    // The record of a Qt key event as the handler knows keys.
    static KeyEvent translate(const QKeyEvent& event, KeyEventType type);
    static KeyModifiers modifiers(Qt::KeyboardModifiers m);
    // The state's token of a window: the same for the window's whole life.
    static UIToken windowToken(QWidget* window);
    // Fills the state's questions about buttons and modifiers.
    static void installHooks(UIHooks& hooks);
    // The Caps Lock state a key event tells (none: it cannot tell), and the
    // state now as best known.
    static std::optional<bool> capsLockOf(const QKeyEvent& event);
    static std::optional<bool> capsLockNow();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    KeyAnswer ask(AppState& state, const QKeyEvent& event, KeyEventType type, bool repeat);
    static void noteCapsLock(AppState& state, const QKeyEvent& event);
    // Whether the event is a repeat of a held key, also where Qt did not
    // flag it so.
    static bool repeats(const QKeyEvent& event, bool press);
    static void noteKey(const QKeyEvent& event, bool press, bool repeat);
    static void applicationStateChanged(AppState& state, Qt::ApplicationState now);
    // A press or release of a modifier key alone: a change of the held modifiers.
    static void modifierKey(AppState& state, const QKeyEvent& event);

    // The handler's answer to a press, given when the press was offered as
    // a shortcut override, until the press itself arrives.
    struct Pending {
        int key;
        Qt::KeyboardModifiers modifiers;
        bool repeat;
        quint64 timestamp;
        KeyAnswer answer;
    };
    std::weak_ptr<AppState> state_;
    std::optional<Pending> pending_;
};

}  // namespace derodedo::shell
