/*
 * Counts the running writes of each key behind one mutex, so that a thread can block until a key
 * has none. A Ticket adds one when made and takes it off once, through end() or its destructor.
 * Each ended ticket wakes the waiters in await, which check their own key again.
 */
#include "app/workflows/repair/RepairWrites.h"

#include <condition_variable>
#include <map>
#include <mutex>

namespace derodedo::RepairWrites {

namespace {

struct Registry {
    std::mutex lock;
    std::condition_variable changed;
    std::map<std::string, int> running;
};

Registry& registry() {
    static Registry r;
    return r;
}

}  // namespace

Ticket::Ticket(std::string key) : key_(std::move(key)) {
    auto& r = registry();
    std::lock_guard g(r.lock);
    ++r.running[key_];
}

Ticket::~Ticket() { end(); }

void Ticket::end() {
    auto& r = registry();
    {
        std::lock_guard g(r.lock);
        if (ended_) return;
        ended_ = true;
        // Erased at zero because await tests whether the key is present, not its count.
        if (--r.running[key_] <= 0) r.running.erase(key_);
    }
    r.changed.notify_all();
}

std::shared_ptr<Ticket> begin(const std::string& key) { return std::make_shared<Ticket>(key); }

void await(const std::string& key) {
    auto& r = registry();
    std::unique_lock g(r.lock);
    r.changed.wait(g, [&] { return !r.running.contains(key); });
}

int running(const std::string& key) {
    auto& r = registry();
    std::lock_guard g(r.lock);
    auto it = r.running.find(key);
    return it == r.running.end() ? 0 : it->second;
}

}  // namespace derodedo::RepairWrites
