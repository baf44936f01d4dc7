/*
 * Asks the X server over Qt's own xcb connection, waiting one round trip for each answer. Both
 * questions fetch the connection afresh and give nullopt when it or the reply is missing; a build
 * without xcb gives nullopt throughout.
 */
#include "app/shell/X11Keyboard.h"

#include <QGuiApplication>

#if defined(DERODEDO_XCB) && QT_CONFIG(xcb)
#define DERODEDO_X11_KEYBOARD 1
#include <QtGui/qguiapplication_platform.h>
#include <xcb/xcb.h>

#include <cstdlib>
#endif

namespace derodedo::shell::x11 {

#if DERODEDO_X11_KEYBOARD

namespace {

// Null before the application object exists. Qt owns the connection, so callers must not close it.
xcb_connection_t* connection() {
    auto* app = qGuiApp;
    if (!app) return nullptr;
    auto* x11 = app->nativeInterface<QNativeInterface::QX11Application>();
    return x11 ? x11->connection() : nullptr;
}

}  // namespace

std::optional<bool> capsLockOn() {
    xcb_connection_t* c = connection();
    if (!c) return std::nullopt;
    const xcb_setup_t* setup = xcb_get_setup(c);
    const xcb_screen_iterator_t screens = xcb_setup_roots_iterator(setup);
    if (!screens.rem) return std::nullopt;
    // The pointer query answers with the logical state of the modifiers,
    // locks included; the core protocol has no shorter way to ask.
    xcb_query_pointer_reply_t* reply = xcb_query_pointer_reply(c, xcb_query_pointer(c, screens.data->root), nullptr);
    if (!reply) return std::nullopt;
    const bool on = (reply->mask & XCB_MOD_MASK_LOCK) != 0;
    // xcb allocates replies with malloc and leaves freeing to the caller, so the mask is read
    // first.
    std::free(reply);
    return on;
}

std::optional<bool> keyDown(std::uint32_t keycode) {
    // The bounds also keep keycode / 8 inside the reply's 32 bytes.
    if (keycode < 8 || keycode > 255) return std::nullopt;
    xcb_connection_t* c = connection();
    if (!c) return std::nullopt;
    xcb_query_keymap_reply_t* reply = xcb_query_keymap_reply(c, xcb_query_keymap(c), nullptr);
    if (!reply) return std::nullopt;
    // One bit per key code, lowest first: code 38 is bit 6 of byte 4.
    const bool down = (reply->keys[keycode / 8] >> (keycode % 8)) & 1;
    std::free(reply);
    return down;
}

#else

std::optional<bool> capsLockOn() { return std::nullopt; }
std::optional<bool> keyDown(std::uint32_t) { return std::nullopt; }

#endif

}  // namespace derodedo::shell::x11
