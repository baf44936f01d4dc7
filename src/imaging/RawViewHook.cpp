/*
 * Keeps one process-wide handler behind a mutex and calls it for each view reported.
 */
#include "imaging/RawViewHook.h"

#include <mutex>

namespace derodedo::rawview {
namespace {

struct Hook {
    std::mutex mutex;
    Handler handler;
};

Hook& hook() {
    static Hook h;
    return h;
}

}  // namespace

void setHandler(Handler handler) {
    std::lock_guard lock(hook().mutex);
    hook().handler = std::move(handler);
}

void made(const std::filesystem::path& url, const ScanImage& view) {
    Handler h;
    {
        // Only the copy is made under the lock, so a handler may itself call setHandler without
        // deadlock.
        std::lock_guard lock(hook().mutex);
        h = hook().handler;
    }
    if (h) h(url, view);
}

}  // namespace derodedo::rawview
