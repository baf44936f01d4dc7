#pragma once
// A background task that throws (out of memory on a large scan, say) must
// end like a task that could not do its work, reported where that work
// reports its failures, and leave the document as it was; an exception
// that left the task would end the program and every unsaved repair with it.

#include "platform/Dispatch.h"

#include <exception>
#include <functional>
#include <string>

namespace derodedo {

// Why a task failed, in words for the status line: "not enough memory" for
// an allocation that failed, else the error's own text.
std::string failureReason(const std::exception_ptr& error);

// Runs `body`. When it throws, the failure is logged under `what` and
// `failed` gets its reason on the same thread.
void guardTask(const std::string& what, const std::function<void()>& body,
               const std::function<void(const std::string& reason)>& failed);

// dispatch::async of `body` under guardTask: `failed` runs on the pool
// thread, so it posts what the main thread must do.
void asyncGuarded(dispatch::Priority priority, std::string what,
                  std::function<void(const std::string& reason)> failed, std::function<void()> body);

}  // namespace derodedo
