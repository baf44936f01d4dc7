#pragma once
// A pane that shows a value stored under a key of its own keeps up with
// writes made anywhere else (the inspector, a key press, a question's "Don't
// ask again"): every write under one of the keys redraws it once, on the GUI
// thread, whichever thread made the write.

#include <functional>
#include <string>
#include <vector>

class QObject;

namespace derodedo {
class UserDefaults;
}

namespace derodedo::settings {

class KeyWatch {
public:
    // `redraw` runs only while `owner` lives.
    KeyWatch(const UserDefaults& store, std::vector<std::string> keys, QObject* owner, std::function<void()> redraw);
    ~KeyWatch();
    KeyWatch(const KeyWatch&) = delete;
    KeyWatch& operator=(const KeyWatch&) = delete;

private:
    int id_ = 0;
};

}  // namespace derodedo::settings
