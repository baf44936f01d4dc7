#pragma once
// The application's side of what the desktop asks of it: open these files,
// may it quit, Select All when no view takes it, Quit from the menu. It
// keeps no state of the application's own: the start-up binds its hooks
// to the state. Files go through the one open-request queue (the local
// socket's), which holds them until the main window has shown.
//
// Nothing tells who sent an open request here, so every request is
// untrusted; host round trips are recognised by their drop file instead.

#include "app/shell/OpenRequests.h"

#include <functional>

namespace derodedo::shell {

class OpenFilesDelegate final {
public:
    // The answer to a request to quit: no, yes, or given later through the
    // state's one reply.
    enum class Reply { cancel = 0, now = 1, later = 2 };

    explicit OpenFilesDelegate(OpenRequests& requests);

    // ---- Hooks the start-up binds.
    // Answers a request to quit; `interactive` false when nobody can be
    // asked (a signal, a logout that forbids questions).
    std::function<Reply(bool interactive)> onQuitRequest;
    std::function<void()> onQuitFromMenu;
    std::function<void()> onSelectAllImages;
    std::function<bool()> canSelectAllImages;
    // Ends the event loop when no quit hook is bound (unset: nothing).
    std::function<void()> endEventLoop;
    // The title of the modal window up now, for the log (unset: none).
    std::function<std::string()> modalWindow;

    // Delivers the queue to `handler` in one call and sends later requests
    // straight to it. True when anything was queued.
    bool drain(OpenRequests::Handler handler);

    // Every request to quit comes here: the Quit item before the hooks are
    // bound, the last window closing, the session's logout, a signal.
    Reply shouldTerminate(bool interactive = true);
    // Closing the last window quits.
    static constexpr bool terminateAfterLastWindowClosed = true;

    // The Quit item: the state's quit once bound, else the request above.
    void quitFromMenu();
    void selectAll();
    bool canSelectAll() const;

    OpenRequests& requests() { return requests_; }

private:
    OpenRequests& requests_;
};

}  // namespace derodedo::shell
