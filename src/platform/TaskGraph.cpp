#include "platform/TaskGraph.h"

#include "platform/Dispatch.h"

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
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
    struct Shared {
        std::vector<std::size_t> waitingOn;
        std::vector<std::vector<std::size_t>> next;
        // Calls free to start, lowest index on top.
        std::priority_queue<std::size_t, std::vector<std::size_t>, std::greater<>> ready;
        std::mutex mutex;
        std::condition_variable changed;
        std::size_t n = 0, lanes = 0, finished = 0;
        // Pool lanes posted and not yet gone, those of them not yet started,
        // and whether the caller waits.
        std::size_t helpers = 0, starting = 0;
        bool callerIdle = false;
        const std::function<void(std::size_t)>* fn = nullptr;
        std::exception_ptr error;
    };
    auto shared = std::make_shared<Shared>();
    Shared& s = *shared;
    s.n = n;
    s.lanes = lanes;
    s.fn = &fn;
    s.waitingOn.assign(n, 0);
    s.next.resize(n);
    for (std::size_t i = 0; i < n && i < after.size(); ++i)
        for (std::size_t j : after[i])
            if (j < i) {
                ++s.waitingOn[i];
                s.next[j].push_back(i);
            }
    for (std::size_t i = 0; i < n; ++i)
        if (s.waitingOn[i] == 0) s.ready.push(i);

    // A pool lane leaves as soon as nothing is free to start, rather than
    // waiting for a running call to free more: a call that shares its own
    // work out over the pool (a large component's sweeps) then finds the
    // threads it needs. Lanes are posted again as calls become free. A lane
    // only touches fn after taking a call, and the caller returns only once
    // every call has finished, so fn outlives its use.
    struct Lane {
        static void post(const std::shared_ptr<Shared>& sp) {
            Shared& st = *sp;
            const std::size_t waiting = st.callerIdle ? 1 : 0;
            while (st.helpers + 1 < st.lanes && st.ready.size() > st.starting + waiting) {
                ++st.helpers;
                ++st.starting;
                async(Priority::userInitiated, [sp] { run(sp, false); });
            }
        }
        static void run(const std::shared_ptr<Shared>& sp, bool caller) {
            Shared& st = *sp;
            std::unique_lock lock(st.mutex);
            if (!caller) --st.starting;
            for (;;) {
                if (st.ready.empty()) {
                    if (!caller) {
                        --st.helpers;
                        return;
                    }
                    if (st.finished == st.n) return;
                    st.callerIdle = true;
                    st.changed.wait(lock);
                    st.callerIdle = false;
                    continue;
                }
                const std::size_t i = st.ready.top();
                st.ready.pop();
                lock.unlock();
                try {
                    (*st.fn)(i);
                } catch (...) {
                    std::lock_guard guard(st.mutex);
                    if (!st.error) st.error = std::current_exception();
                }
                lock.lock();
                ++st.finished;
                for (std::size_t k : st.next[i])
                    if (--st.waitingOn[k] == 0) st.ready.push(k);
                post(sp);
                st.changed.notify_all();
            }
        }
    };
    {
        std::lock_guard lock(s.mutex);
        Lane::post(shared);
    }
    Lane::run(shared, true);
    if (s.error) std::rethrow_exception(s.error);
}

}  // namespace derodedo::dispatch
