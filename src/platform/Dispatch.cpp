#include "platform/Dispatch.h"

#include "platform/DebugLog.h"
#include "platform/LargeMemory.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include <sched.h>

namespace derodedo::dispatch {
namespace {

// An exception that leaves a job would end the whole program, and with it
// every unsaved repair: the job's owner reports its own failures, and what
// still escapes is logged and dropped here.
void runCaught(const std::function<void()>& fn) {
    try {
        fn();
    } catch (const std::exception& e) {
        dlog(std::string("dispatch: a job failed and was dropped\u2014") + e.what());
    } catch (...) {
        dlog("dispatch: a job failed and was dropped");
    }
}

// The cores this process may run on. Confined to some of the machine's
// (taskset, a container's cpuset), a worker for every core of the machine
// would queue for the few it has, and a team member that spins on the next
// sweep would take a core from the very member it waits for.
unsigned usableCores() {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof allowed, &allowed) == 0)
        if (const int n = CPU_COUNT(&allowed); n > 0) return static_cast<unsigned>(n);
    return std::thread::hardware_concurrency();
}

class Pool {
public:
    Pool() {
        // Before the workers' first allocation, which ties each to a heap.
        memory::keepFreedBlocks();
        unsigned n = usableCores();
        if (n == 0) n = 2;
        threads_.reserve(n);
        for (unsigned i = 0; i < n; ++i) threads_.emplace_back([this] { run(); });
    }
    ~Pool() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        cv_.notify_all();
        for (auto& t : threads_) t.join();
    }
    void post(Priority p, std::function<void()> fn) {
        {
            std::lock_guard lock(mutex_);
            queues_[static_cast<int>(p)].push_back(std::move(fn));
            ++busy_;
        }
        cv_.notify_one();
    }
    std::size_t size() const { return threads_.size(); }
    std::size_t busy() {
        std::lock_guard lock(mutex_);
        return busy_;
    }

private:
    void run() {
        for (;;) {
            std::function<void()> fn;
            {
                std::unique_lock lock(mutex_);
                cv_.wait(lock, [this] { return stopping_ || !empty(); });
                if (empty()) return;  // stopping
                for (auto& q : queues_) {
                    if (!q.empty()) {
                        fn = std::move(q.front());
                        q.pop_front();
                        break;
                    }
                }
            }
            // Counted down however the job ends.
            struct Done {
                Pool* pool;
                ~Done() {
                    std::lock_guard lock(pool->mutex_);
                    --pool->busy_;
                }
            } done{this};
            runCaught(fn);
        }
    }
    bool empty() const {
        return std::all_of(std::begin(queues_), std::end(queues_), [](auto& q) { return q.empty(); });
    }

    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> queues_[3];
    std::vector<std::thread> threads_;
    bool stopping_ = false;
    std::size_t busy_ = 0;
};

Pool& pool() {
    static Pool p;
    return p;
}

}  // namespace

void async(Priority priority, std::function<void()> fn) { pool().post(priority, std::move(fn)); }

std::size_t workerCount() { return pool().size(); }

std::size_t busyJobs() { return pool().busy(); }

void concurrentPerform(std::size_t n, const std::function<void(std::size_t)>& fn) {
    if (n == 0) return;
    if (n == 1) {
        fn(0);
        return;
    }
    struct Shared {
        std::atomic<std::size_t> next{0};
        std::atomic<std::size_t> done{0};
        std::size_t n = 0;
        const std::function<void(std::size_t)>* fn = nullptr;
        std::mutex mutex;
        std::condition_variable cv;
        std::exception_ptr error;
    };
    auto shared = std::make_shared<Shared>();
    shared->n = n;
    shared->fn = &fn;
    // A helper only touches fn after claiming an index, and the caller does
    // not return before every claimed index is done, so fn outlives its use.
    auto work = [](Shared& s) {
        for (;;) {
            std::size_t i = s.next.fetch_add(1, std::memory_order_relaxed);
            if (i >= s.n) return;
            try {
                (*s.fn)(i);
            } catch (...) {
                std::lock_guard lock(s.mutex);
                if (!s.error) s.error = std::current_exception();
            }
            if (s.done.fetch_add(1, std::memory_order_acq_rel) + 1 == s.n) {
                std::lock_guard lock(s.mutex);
                s.cv.notify_all();
            }
        }
    };
    std::size_t helpers = std::min(n - 1, pool().size());
    for (std::size_t h = 0; h < helpers; ++h)
        pool().post(Priority::userInitiated, [shared, work] { work(*shared); });
    work(*shared);
    std::unique_lock lock(shared->mutex);
    shared->cv.wait(lock, [&] { return shared->done.load(std::memory_order_acquire) == n; });
    if (shared->error) std::rethrow_exception(shared->error);
}

struct SerialQueue::State {
    std::string label;
    Priority priority;
    std::mutex mutex;
    std::condition_variable idle;
    std::deque<std::function<void()>> blocks;
    bool running = false;
};

SerialQueue::SerialQueue(std::string label, Priority priority) : state_(std::make_shared<State>()) {
    state_->label = std::move(label);
    state_->priority = priority;
}

SerialQueue::~SerialQueue() { drain(); }

const std::string& SerialQueue::label() const { return state_->label; }

void SerialQueue::async(std::function<void()> fn) {
    bool start = false;
    {
        std::lock_guard lock(state_->mutex);
        state_->blocks.push_back(std::move(fn));
        if (!state_->running) {
            state_->running = true;
            start = true;
        }
    }
    if (start) {
        auto s = state_;
        pool().post(s->priority, [s] { pump(s); });
    }
}

void SerialQueue::sync(const std::function<void()>& fn) {
    std::promise<void> finished;
    auto future = finished.get_future();
    async([&] {
        try {
            fn();
            finished.set_value();
        } catch (...) {
            finished.set_exception(std::current_exception());
        }
    });
    future.get();
}

void SerialQueue::drain() {
    std::unique_lock lock(state_->mutex);
    state_->idle.wait(lock, [&] { return !state_->running; });
}

// Runs the queue's blocks until it is empty; one pump at a time per queue.
void SerialQueue::pump(const std::shared_ptr<State>& s) {
    for (;;) {
        std::function<void()> fn;
        {
            std::lock_guard lock(s->mutex);
            if (s->blocks.empty()) {
                s->running = false;
                s->idle.notify_all();
                return;
            }
            fn = std::move(s->blocks.front());
            s->blocks.pop_front();
        }
        // A failing block must not stall the queue; callers that care use sync().
        runCaught(fn);
    }
}

}  // namespace derodedo::dispatch
