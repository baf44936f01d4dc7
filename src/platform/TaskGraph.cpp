#include "platform/TaskGraph.h"

#include "platform/Dispatch.h"

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <queue>

namespace derodedo::dispatch {

void performGraph(std::size_t n, const std::vector<std::vector<std::size_t>>& after,
                  const std::function<void(std::size_t)>& fn, std::size_t lanes) {
    if (n == 0) return;
    lanes = std::min({std::max<std::size_t>(lanes, 1), n, workerCount() + 1});
    if (lanes == 1) {
        std::exception_ptr error;
        for (std::size_t i = 0; i < n; ++i) {
            try {
                fn(i);
            } catch (...) {
                if (!error) error = std::current_exception();
            }
        }
        if (error) std::rethrow_exception(error);
        return;
    }
    std::vector<std::size_t> waitingOn(n, 0);
    std::vector<std::vector<std::size_t>> next(n);
    for (std::size_t i = 0; i < n && i < after.size(); ++i)
        for (std::size_t j : after[i])
            if (j < i) {
                ++waitingOn[i];
                next[j].push_back(i);
            }
    // Calls free to start, lowest index on top.
    std::priority_queue<std::size_t, std::vector<std::size_t>, std::greater<>> ready;
    for (std::size_t i = 0; i < n; ++i)
        if (waitingOn[i] == 0) ready.push(i);
    std::mutex mutex;
    std::condition_variable changed;
    std::size_t finished = 0;
    std::exception_ptr error;
    // Each lane takes calls until all have finished; a lane with nothing
    // free to start waits for a running call to free its successors.
    concurrentPerform(lanes, [&](std::size_t) {
        std::unique_lock lock(mutex);
        for (;;) {
            changed.wait(lock, [&] { return finished == n || !ready.empty(); });
            if (finished == n) return;
            const std::size_t i = ready.top();
            ready.pop();
            lock.unlock();
            try {
                fn(i);
            } catch (...) {
                std::lock_guard guard(mutex);
                if (!error) error = std::current_exception();
            }
            lock.lock();
            ++finished;
            for (std::size_t k : next[i])
                if (--waitingOn[k] == 0) ready.push(k);
            changed.notify_all();
        }
    });
    if (error) std::rethrow_exception(error);
}

}  // namespace derodedo::dispatch
