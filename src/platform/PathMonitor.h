#pragma once
// Whether the machine is connected: a monitor reports the first status and
// then every change, on its own thread.

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace derodedo {

class PathMonitor {
public:
    using Handler = std::function<void(bool satisfied)>;
    virtual ~PathMonitor() = default;
    // Starts reporting to `handler`; called once.
    virtual void start(Handler handler) = 0;
};

// True when a network interface other than loopback is up and running with
// an IPv4 or IPv6 address.
bool networkReachable();

// Looks at the interfaces every 2 s ("derodedo.net"); stops with its owner.
class PollingPathMonitor final : public PathMonitor {
public:
    explicit PollingPathMonitor(double interval = 2.0, std::function<bool()> probe = networkReachable);
    ~PollingPathMonitor() override;
    void start(Handler handler) override;

private:
    double interval_;
    std::function<bool()> probe_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace derodedo
