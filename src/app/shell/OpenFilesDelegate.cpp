/*
 * Forwards quit and select-all to optional callbacks, with a fallback for each one left unset, and
 * drains open requests through the queue it was given.
 */
#include "app/shell/OpenFilesDelegate.h"

#include "platform/DebugLog.h"

#include <string>

namespace derodedo::shell {

OpenFilesDelegate::OpenFilesDelegate(OpenRequests& requests) : requests_(requests) {}

bool OpenFilesDelegate::drain(OpenRequests::Handler handler) { return requests_.drain(std::move(handler)); }

OpenFilesDelegate::Reply OpenFilesDelegate::shouldTerminate(bool interactive) {
    std::string modal = modalWindow ? modalWindow() : std::string();
    dlog("quit: shouldTerminate reached; modal=" + (modal.empty() ? std::string("none") : modal));
    // Unbound, nothing can delay the quit, so the reply is now and endEventLoop, if set, runs
    // before returning.
    const Reply reply = onQuitRequest ? onQuitRequest(interactive) : Reply::now;
    dlog("quit: delegate replying " + std::to_string(static_cast<int>(reply)));
    // Bound, the state ends the loop itself once its writes are done.
    if (!onQuitRequest && reply == Reply::now && endEventLoop) endEventLoop();
    return reply;
}

void OpenFilesDelegate::quitFromMenu() {
    if (onQuitFromMenu) {
        onQuitFromMenu();
        return;
    }
    // The reply can be dropped, since shouldTerminate has already acted on it when onQuitRequest
    // is unset.
    shouldTerminate(true);
}

void OpenFilesDelegate::selectAll() {
    if (onSelectAllImages) onSelectAllImages();
}

// Unset counts as no.
bool OpenFilesDelegate::canSelectAll() const { return canSelectAllImages ? canSelectAllImages() : false; }

}  // namespace derodedo::shell
