/*
 * Keeps a process-wide table with one callback list per name; observing creates the list on first
 * use, while posting to an unknown name does nothing.
 */
#include "platform/Notifications.h"

#include <map>
#include <mutex>

namespace derodedo::notifications {
namespace {

struct Center {
    std::mutex mutex;
    std::map<std::string, detail::CallbackList<std::optional<bool>>> lists;
};

Center& center() {
    static Center c;
    return c;
}

}  // namespace

Subscription observe(const std::string& name, Handler handler) {
    Center& c = center();
    std::lock_guard lock(c.mutex);
    return c.lists[name].add(std::move(handler));
}

void post(const std::string& name, std::optional<bool> object) {
    Center& c = center();
    detail::CallbackList<std::optional<bool>>* list = nullptr;
    {
        std::lock_guard lock(c.mutex);
        auto it = c.lists.find(name);
        if (it == c.lists.end()) return;
        list = &it->second;  // entries of a std::map stay where they are
    }
    // Runs after the table's lock is released, so an observer may itself post or observe without
    // deadlock.
    list->call(object);
}

}  // namespace derodedo::notifications
