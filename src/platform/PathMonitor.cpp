/*
 * Judges connectivity by polling: a worker thread runs the probe, hands the handler the first
 * result and then only changes, and between probes sleeps on a condition variable that the
 * destructor signals before it joins.
 */
#include "platform/PathMonitor.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <sys/socket.h>

#include <chrono>

namespace derodedo {

bool networkReachable() {
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return false;
    bool found = false;
    for (ifaddrs* a = list; a && !found; a = a->ifa_next) {
        // getifaddrs gives a null address for an interface that has none.
        if (!a->ifa_addr) continue;
        int family = a->ifa_addr->sa_family;
        if (family != AF_INET && family != AF_INET6) continue;
        unsigned flags = a->ifa_flags;
        if ((flags & IFF_LOOPBACK) || !(flags & IFF_UP) || !(flags & IFF_RUNNING)) continue;
        found = true;
    }
    ::freeifaddrs(list);
    return found;
}

PollingPathMonitor::PollingPathMonitor(double interval, std::function<bool()> probe)
    : interval_(interval), probe_(std::move(probe)) {}

PollingPathMonitor::~PollingPathMonitor() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
}

void PollingPathMonitor::start(Handler handler) {
    if (thread_.joinable() || !handler) return;
    thread_ = std::thread([this, handler = std::move(handler)] {
        bool first = true;
        bool last = false;
        std::unique_lock lock(mutex_);
        while (!stopping_) {
            // Probe and handler run unlocked, so the destructor can set stopping_ meanwhile; its
            // join still waits for them to return.
            lock.unlock();
            bool now = probe_ ? probe_() : false;
            if (first || now != last) handler(now);
            first = false;
            last = now;
            lock.lock();
            // The predicate catches a stop set while the lock was released, whose notification
            // nobody was waiting for.
            wake_.wait_for(lock, std::chrono::duration<double>(interval_), [this] { return stopping_; });
        }
    });
}

}  // namespace derodedo
