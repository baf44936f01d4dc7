#pragma once
// Keeps the computer from idle sleep while the hold lives: an "idle"
// inhibitor taken from logind over the system bus. Without a bus or logind
// (a container, a build without sd-bus) the hold is a no-op, logged once.

#include <string>

namespace derodedo {

class AwakeHold {
public:
    explicit AwakeHold(const std::string& reason);
    ~AwakeHold();  // releases the inhibitor
    AwakeHold(const AwakeHold&) = delete;
    AwakeHold& operator=(const AwakeHold&) = delete;
    bool held() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

}  // namespace derodedo
