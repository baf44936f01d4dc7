#include "app/shell/KeyFilter.h"

#include "app/shell/X11Keyboard.h"
#include "app/state/AppState.h"
#include "ui/canvas/WindowToken.h"

#include <QAbstractButton>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <QWidget>

#include <unordered_map>

namespace derodedo::shell {

namespace {

// Caps Lock in the native modifiers of a key event: the X11 state before
// the event, where Lock is the second bit (Wayland's xkb state names the
// same bit).
constexpr quint32 kNativeLock = 0x2;

// What the keyboard is known to hold, for the state's questions between
// events: the keys whose press came and whose release has not (by the
// handler's code, with the native code of the press), and Caps Lock as last
// seen. Every filter of the application keeps the one record.
struct KeyboardRecord {
    std::unordered_map<std::uint16_t, quint32> held;
    std::optional<bool> capsLock;
};

KeyboardRecord& record() {
    static KeyboardRecord r;
    return r;
}

bool isModifierKey(int key) {
    return key == Qt::Key_Shift || key == Qt::Key_Control || key == Qt::Key_Alt || key == Qt::Key_Meta ||
           key == Qt::Key_CapsLock || key == Qt::Key_AltGr;
}

// The handler numbers keys by their place on the keyboard; these are the
// places of the keys Qt names.
std::uint16_t positionOf(int key) {
    static const std::unordered_map<int, std::uint16_t> table = {
        {Qt::Key_A, 0},       {Qt::Key_S, 1},         {Qt::Key_D, 2},          {Qt::Key_F, 3},
        {Qt::Key_H, 4},       {Qt::Key_G, 5},         {Qt::Key_Z, 6},          {Qt::Key_X, 7},
        {Qt::Key_C, 8},       {Qt::Key_V, 9},         {Qt::Key_B, 11},         {Qt::Key_Q, 12},
        {Qt::Key_W, 13},      {Qt::Key_E, 14},        {Qt::Key_R, 15},         {Qt::Key_Y, 16},
        {Qt::Key_T, 17},      {Qt::Key_1, 18},        {Qt::Key_2, 19},         {Qt::Key_3, 20},
        {Qt::Key_4, 21},      {Qt::Key_6, 22},        {Qt::Key_5, 23},         {Qt::Key_Equal, 24},
        {Qt::Key_9, 25},      {Qt::Key_7, 26},        {Qt::Key_Minus, 27},     {Qt::Key_8, 28},
        {Qt::Key_0, 29},      {Qt::Key_BracketRight, 30}, {Qt::Key_O, 31},     {Qt::Key_U, 32},
        {Qt::Key_BracketLeft, 33}, {Qt::Key_I, 34},   {Qt::Key_P, 35},         {Qt::Key_Return, 36},
        {Qt::Key_L, 37},      {Qt::Key_J, 38},        {Qt::Key_Apostrophe, 39}, {Qt::Key_K, 40},
        {Qt::Key_Semicolon, 41}, {Qt::Key_Backslash, 42}, {Qt::Key_Comma, 43}, {Qt::Key_Slash, 44},
        {Qt::Key_N, 45},      {Qt::Key_M, 46},        {Qt::Key_Period, 47},    {Qt::Key_Tab, keycode::tab},
        {Qt::Key_Backtab, keycode::tab}, {Qt::Key_Space, keycode::space}, {Qt::Key_QuoteLeft, 50},
        {Qt::Key_Backspace, 51}, {Qt::Key_Escape, keycode::escape}, {Qt::Key_Enter, 76},
        {Qt::Key_F2, 120},    {Qt::Key_Left, 123},    {Qt::Key_Right, 124},    {Qt::Key_Down, 125},
        {Qt::Key_Up, 126},    {Qt::Key_Delete, 117},
        {Qt::Key_Home, 115},  {Qt::Key_PageUp, 116},  {Qt::Key_End, 119},      {Qt::Key_PageDown, 121},
    };
    auto it = table.find(key);
    return it == table.end() ? 0 : it->second;
}

// The handler's code of a key whose holding is recorded; none for a key
// the handler does not number.
std::optional<std::uint16_t> recordedCode(int key) {
    const std::uint16_t code = positionOf(key);
    if (code == 0 && key != Qt::Key_A) return std::nullopt;
    return code;
}

SpecialKey specialOf(int key) {
    switch (key) {
        case Qt::Key_Left: return SpecialKey::leftArrow;
        case Qt::Key_Right: return SpecialKey::rightArrow;
        case Qt::Key_Up: return SpecialKey::upArrow;
        case Qt::Key_Down: return SpecialKey::downArrow;
        case Qt::Key_Return: return SpecialKey::carriageReturn;
        case Qt::Key_Enter: return SpecialKey::enter;
        case Qt::Key_F2: return SpecialKey::f2;
        case Qt::Key_Escape: return SpecialKey::none;  // as the handler expects
        default:
            return key >= Qt::Key_Escape && key <= Qt::Key_Direction_R && key != Qt::Key_Tab &&
                           key != Qt::Key_Backtab && key != Qt::Key_Backspace
                       ? SpecialKey::other
                       : SpecialKey::none;
    }
}

KeyFocus focusOf(const QWidget* w) {
    if (!w) return KeyFocus::none;
    if (qobject_cast<const QTextEdit*>(w) || qobject_cast<const QPlainTextEdit*>(w)) return KeyFocus::multiLineText;
    if (qobject_cast<const QLineEdit*>(w) || qobject_cast<const QAbstractSpinBox*>(w)) return KeyFocus::text;
    if (qobject_cast<const QAbstractButton*>(w) || qobject_cast<const QComboBox*>(w)) return KeyFocus::control;
    return KeyFocus::none;
}

}  // namespace

UIToken KeyFilter::windowToken(QWidget* w) {
    // The canvas records its window by the same token, so the handler can
    // tell whether keys come from the canvas window.
    return ui::windowToken(w);
}

KeyFilter::KeyFilter(std::weak_ptr<AppState> state, QObject* parent) : QObject(parent), state_(std::move(state)) {}

std::optional<bool> KeyFilter::capsLockOf(const QKeyEvent& event) {
    // The event's own state is the one before it: after Caps Lock's own key
    // only the server knows whether the lock changed (a second press lets go
    // on its release, and layouts may put the lock elsewhere).
    if (event.key() == Qt::Key_CapsLock) return x11::capsLockOn();
    return (event.nativeModifiers() & kNativeLock) != 0;
}

std::optional<bool> KeyFilter::capsLockNow() {
    if (auto on = x11::capsLockOn()) return on;
    return record().capsLock;
}

KeyModifiers KeyFilter::modifiers(Qt::KeyboardModifiers m) {
    KeyModifiers out;
    out.shift = m.testFlag(Qt::ShiftModifier);
    out.command = m.testFlag(Qt::ControlModifier);
    out.option = m.testFlag(Qt::AltModifier);
    out.control = m.testFlag(Qt::MetaModifier);
    return out;
}

KeyEvent KeyFilter::translate(const QKeyEvent& event, KeyEventType type) {
    KeyEvent e;
    e.type = type;
    e.modifiers = modifiers(event.modifiers());
    e.special = specialOf(event.key());
    e.code = positionOf(event.key());
    e.isRepeat = event.isAutoRepeat();
    // The characters ignoring every modifier but Shift.
    const int key = event.key();
    if (key >= Qt::Key_A && key <= Qt::Key_Z) {
        char c = static_cast<char>('a' + (key - Qt::Key_A));
        if (e.modifiers.shift) c = static_cast<char>(c - 'a' + 'A');
        e.characters = std::string(1, c);
    } else if (key == Qt::Key_Space) {
        e.characters = " ";
    } else if (!event.text().isEmpty() && event.text().at(0).isPrint()) {
        e.characters = event.text().toStdString();
    } else if (key >= 0x20 && key < 0x7f) {
        e.characters = std::string(1, static_cast<char>(key));
    }
    QWidget* window = QApplication::activeWindow();
    e.keyWindow = windowToken(window);
    if (window) {
        e.windowID = window->objectName() == "HotFolderWindow" ? "hotfolder" : "main";
        e.windowTitle = window->windowTitle().toStdString();
    }
    e.modalUp = QApplication::activeModalWidget() != nullptr;
    e.focus = focusOf(QApplication::focusWidget());
    return e;
}

void KeyFilter::installHooks(UIHooks& hooks) {
    hooks.currentModifiers = [] {
        KeyModifiers m = modifiers(QApplication::queryKeyboardModifiers());
        m.capsLock = capsLockNow().value_or(false);
        return m;
    };
    hooks.keyHeld = [](std::uint16_t code) -> std::optional<bool> {
        const auto& held = record().held;
        auto it = held.find(code);
        // Its release came, or the application lost the keyboard since.
        if (it == held.end()) return false;
        // The server knows also of a release that went to another program.
        if (auto down = x11::keyDown(it->second)) return down;
        return true;
    };
    hooks.pressedMouseButtons = [] { return static_cast<unsigned>(QApplication::mouseButtons().toInt()); };
    hooks.beep = [] { QApplication::beep(); };
}

bool KeyFilter::repeats(const QKeyEvent& k, bool press) {
    if (k.isAutoRepeat()) return true;
    const auto code = recordedCode(k.key());
    if (!code) return false;
    const auto& held = record().held;
    auto it = held.find(*code);
    // A press of a key already held is its repeat; a release of a key the
    // server still holds down is the release half of one. Qt flags these
    // only when the server gave both halves one time stamp, which its own
    // repeat timer does not always do.
    if (press) return it != held.end();
    if (it == held.end()) return false;
    return x11::keyDown(it->second).value_or(false);
}

void KeyFilter::noteKey(const QKeyEvent& k, bool press, bool repeat) {
    // Repeats of a held key change nothing of what is held.
    const auto code = recordedCode(k.key());
    if (repeat || !code) return;
    if (press)
        record().held[*code] = k.nativeScanCode();
    else
        record().held.erase(*code);
}

void KeyFilter::applicationStateChanged(AppState& state, Qt::ApplicationState now) {
    KeyEvent e;
    e.type = KeyEventType::flagsChanged;
    if (now != Qt::ApplicationActive) {
        // Releases now go to another program: nothing is known to be held,
        // and a modifier held when the keyboard left (Alt of Alt+Tab) must
        // not stay held here, swapping buttons, until some later key.
        record().held.clear();
        e.modifiers.capsLock = record().capsLock.value_or(false);
        if (state.keyMonitor) state.keyMonitor(e);
        return;
    }
    // Caps Lock may have changed while another program had the keyboard.
    const auto on = x11::capsLockOn();
    if (!on || record().capsLock == on) return;
    record().capsLock = on;
    e.modifiers = modifiers(QApplication::queryKeyboardModifiers());
    // Alt down as the keyboard arrives is the window switcher's: its release
    // goes to the window manager, never here.
    e.modifiers.option = false;
    e.modifiers.capsLock = *on;
    if (state.keyMonitor) state.keyMonitor(e);
}

void KeyFilter::modifierKey(AppState& state, const QKeyEvent& k) {
    KeyEvent e = translate(k, KeyEventType::flagsChanged);
    e.modifiers = modifiers(QApplication::queryKeyboardModifiers());
    if (auto on = capsLockOf(k)) record().capsLock = on;
    e.modifiers.capsLock = record().capsLock.value_or(false);
    state.keyMonitor(e);
}

bool KeyFilter::eventFilter(QObject* watched, QEvent* event) {
    const auto type = event->type();
    if (type == QEvent::ApplicationStateChange && watched == qApp) {
        if (auto state = state_.lock())
            applicationStateChanged(*state, static_cast<QApplicationStateChangeEvent*>(event)->applicationState());
        return QObject::eventFilter(watched, event);
    }
    if (type != QEvent::KeyPress && type != QEvent::KeyRelease && type != QEvent::ShortcutOverride)
        return QObject::eventFilter(watched, event);
    // An open menu or drop-down takes the keys, the release of a modifier
    // held as it opened (Alt of Alt+F) among them: that release counts too.
    if (type != QEvent::ShortcutOverride && isModifierKey(static_cast<QKeyEvent*>(event)->key()) &&
        watched->isWidgetType() && watched == QApplication::activePopupWidget()) {
        auto state = state_.lock();
        if (state && state->keyMonitor) modifierKey(*state, *static_cast<QKeyEvent*>(event));
        return false;
    }
    // While a popup is open (a drop-down's list, a menu) Esc is the popup's:
    // no shortcut takes it (a sheet's Cancel would close the whole sheet;
    // a drop-down even closes itself on the override and lets the shortcut
    // go on), and the press that follows closes the popup alone.
    if (type == QEvent::ShortcutOverride && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
        QWidget* popup = QApplication::activePopupWidget();
        if (popup && watched->isWidgetType() &&
            (watched == popup || popup->isAncestorOf(static_cast<QWidget*>(watched)))) {
            event->accept();
            return true;
        }
    }
    // Each event reaches the filter once per receiver up the parent chain:
    // only the first, for the focus widget or window, counts.
    if (!watched->isWidgetType() || static_cast<QWidget*>(watched) != (QApplication::focusWidget()
                                                                           ? QApplication::focusWidget()
                                                                           : QApplication::activeWindow()))
        return QObject::eventFilter(watched, event);
    auto* k = static_cast<QKeyEvent*>(event);
    const int key = k->key();
    const bool press = type != QEvent::KeyRelease;
    const bool repeat = repeats(*k, press);
    if (type != QEvent::ShortcutOverride) noteKey(*k, press, repeat);
    auto state = state_.lock();
    if (!state || !state->keyMonitor) return false;
    // A press asks the handler before any shortcut may take it (the
    // platform offers the press to the focus first, as an override): so a
    // held Ctrl+Z repeats nothing, G fits the grid as the handler does, and
    // the Hot Folder window keeps the keys its filter swallows from the
    // menus. The press that follows obeys the same answer.
    if (type == QEvent::ShortcutOverride) {
        if (isModifierKey(key)) return false;
        const KeyAnswer answer = ask(*state, *k, KeyEventType::keyDown, repeat);
        pending_ = Pending{key, k->modifiers(), k->isAutoRepeat(), k->timestamp(), answer};
        if (answer == KeyAnswer::pass) return false;
        event->accept();
        return true;
    }
    // Modifier keys alone are changes of the held modifiers.
    if (isModifierKey(key)) {
        modifierKey(*state, *k);
        return false;
    }
    noteCapsLock(*state, *k);
    if (type == QEvent::KeyPress && pending_ && pending_->key == key && pending_->modifiers == k->modifiers() &&
        pending_->repeat == k->isAutoRepeat() && pending_->timestamp == k->timestamp()) {
        const KeyAnswer answer = pending_->answer;
        pending_.reset();
        return answer == KeyAnswer::consume;
    }
    pending_.reset();
    return ask(*state, *k, press ? KeyEventType::keyDown : KeyEventType::keyUp, repeat) == KeyAnswer::consume;
}

void KeyFilter::noteCapsLock(AppState& state, const QKeyEvent& k) {
    // Every key tells the Caps Lock state it was typed under (the press and
    // the release as the display delivers them; the override offered before
    // a press may be made without it); a change is a change of the
    // modifiers, as it would have been on Caps Lock's own key.
    const auto on = capsLockOf(k);
    if (!on || record().capsLock == on) return;
    record().capsLock = on;
    KeyEvent flags = translate(k, KeyEventType::flagsChanged);
    flags.modifiers.capsLock = *on;
    state.keyMonitor(flags);
}

KeyAnswer KeyFilter::ask(AppState& state, const QKeyEvent& k, KeyEventType type, bool repeat) {
    KeyEvent e = translate(k, type);
    e.isRepeat = repeat;
    e.modifiers.capsLock = record().capsLock.value_or(false);
    return state.keyMonitor(e);
}

}  // namespace derodedo::shell
