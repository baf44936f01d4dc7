/*
 * Turns whatever a task throws into a reason text: asyncGuarded queues guardTask on the pool,
 * guardTask catches, and failureReason rethrows the exception to learn its type.
 */
#include "app/workflows/app/TaskFailure.h"

#include "platform/DebugLog.h"

#include <new>
#include <stdexcept>

namespace derodedo {

std::string failureReason(const std::exception_ptr& error) {
    try {
        // Needs a non-null pointer; guardTask calls this inside its catch block, where
        // current_exception is set. The bad_alloc handler comes first because that type derives
        // from std::exception.
        std::rethrow_exception(error);
    } catch (const std::bad_alloc&) {
        return "not enough memory";
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
    }
    return "an unexpected error";
}

void guardTask(const std::string& what, const std::function<void()>& body,
               const std::function<void(const std::string& reason)>& failed) {
    try {
        body();
        return;
    } catch (...) {
        const std::string reason = failureReason(std::current_exception());
        dlog("taskfailed: " + what + "\u2014" + reason);
        failed(reason);
    }
}

void asyncGuarded(dispatch::Priority priority, std::string what,
                  std::function<void(const std::string& reason)> failed, std::function<void()> body) {
    dispatch::async(priority, [what = std::move(what), failed = std::move(failed), body = std::move(body)] {
        guardTask(what, body, failed);
    });
}

}  // namespace derodedo
