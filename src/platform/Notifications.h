#pragma once
// The process's internal notifications: a name, and an optional Boolean
// object. Posting calls the observers of that name at once, on the posting
// thread (the application posts on the main thread).

#include "platform/Published.h"

#include <optional>
#include <string>

namespace derodedo::notifications {

using Handler = std::function<void(const std::optional<bool>& object)>;

Subscription observe(const std::string& name, Handler handler);
void post(const std::string& name, std::optional<bool> object = std::nullopt);

}  // namespace derodedo::notifications
