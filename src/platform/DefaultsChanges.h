#pragma once
// Word of changes to a settings store: after each value set or removed
// through the store, the callbacks registered for it are called with the key,
// on the thread that made the change. A callback may read the store but must
// not register or take back callbacks.

#include <functional>
#include <string>

namespace derodedo {
class UserDefaults;
}

namespace derodedo::defaults {

using ChangeCallback = std::function<void(const std::string& key)>;

// The id takes the callback back; take it back before the store goes.
int onChange(const UserDefaults& store, ChangeCallback fn);
void removeOnChange(int id);

}  // namespace derodedo::defaults
