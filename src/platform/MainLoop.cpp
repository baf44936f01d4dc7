/*
 * Supplies the time and delayed work, each through a hook that can be replaced. postAfter() hands
 * work to the installed scheduler, or else to a timer thread that sleeps until the work is due and
 * passes it to post(). ManualLoop installs hooks of its own, so posted and delayed work gathers in
 * one queue and runs only inside turn(), settle() or advance(), on a clock that only advance()
 * moves. The hooks are one set for the whole process.
 */
#include "platform/MainLoop.h"

#include <chrono>
#include <condition_variable>
#include <queue>
#include <thread>
#include <vector>

namespace derodedo::mainloop {
namespace {

struct Hooks {
    std::mutex mutex;
    DelayedScheduler delayed;
    Clock clock;
};

Hooks& hooks() {
    static Hooks h;
    return h;
}

double steadySeconds() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// Delayed work without an event loop: one thread sleeps until the earliest
// due time and hands the work to post().
class TimerThread {
public:
    static TimerThread& shared() {
        // Never destroyed: work may still be scheduled while statics go away.
        static TimerThread* t = new TimerThread;
        return *t;
    }
    void add(double due, Work work) {
        {
            std::lock_guard lock(mutex_);
            queue_.push({due, next_++, std::move(work)});
        }
        cv_.notify_one();
    }

private:
    struct Item {
        double due;
        std::uint64_t seq;
        Work work;
        // With std::greater the earliest due time is on top; equal times go by seq, the order they
        // were added.
        bool operator>(const Item& o) const { return due != o.due ? due > o.due : seq > o.seq; }
    };
    TimerThread() {
        std::thread([this] { run(); }).detach();
    }
    void run() {
        std::unique_lock lock(mutex_);
        for (;;) {
            if (queue_.empty()) {
                cv_.wait(lock);
                continue;
            }
            double wait = queue_.top().due - steadySeconds();
            if (wait > 0) {
                // The wait ends early when add() brings in something new, so the loop looks at the
                // top again instead of assuming this item is due.
                cv_.wait_for(lock, std::chrono::duration<double>(wait));
                continue;
            }
            // top() is const, hence the cast; moving only the work out leaves due and seq intact
            // for the ordering in pop().
            Work w = std::move(const_cast<Item&>(queue_.top()).work);
            queue_.pop();
            // Unlocked while posting, so add() can be called meanwhile, even from within post().
            lock.unlock();
            post(std::move(w));
            lock.lock();
        }
    }
    std::mutex mutex_;
    std::condition_variable cv_;
    std::priority_queue<Item, std::vector<Item>, std::greater<>> queue_;
    std::uint64_t next_ = 0;
};

}  // namespace

double now() {
    Clock clock;
    {
        Hooks& h = hooks();
        std::lock_guard lock(h.mutex);
        // Copied under the lock and called outside it, so a clock may itself use the hooks without
        // deadlock.
        clock = h.clock;
    }
    return clock ? clock() : steadySeconds();
}

void postAfter(double seconds, Work work) {
    if (!work) return;
    // Written as a negation so that NaN becomes 0 too; it would break the queue's ordering.
    if (!(seconds > 0)) seconds = 0;
    DelayedScheduler delayed;
    {
        Hooks& h = hooks();
        std::lock_guard lock(h.mutex);
        delayed = h.delayed;
    }
    if (delayed)
        delayed(seconds, std::move(work));
    else
        TimerThread::shared().add(steadySeconds() + seconds, std::move(work));
}

void setDelayedScheduler(DelayedScheduler scheduler) {
    Hooks& h = hooks();
    std::lock_guard lock(h.mutex);
    h.delayed = std::move(scheduler);
}

void setClock(Clock clock) {
    Hooks& h = hooks();
    std::lock_guard lock(h.mutex);
    h.clock = std::move(clock);
}

// ---- ManualLoop

struct ManualLoop::State {
    mutable std::mutex mutex;
    double now = 100.0;
    std::uint64_t nextSeq = 0;
    // Keyed by (due time, order of posting).
    std::map<std::pair<double, std::uint64_t>, Work> queue;

    void add(double due, Work w) {
        std::lock_guard lock(mutex);
        queue.emplace(std::make_pair(due, nextSeq++), std::move(w));
    }
};

ManualLoop::ManualLoop() : state_(std::make_shared<State>()) {
    // The hooks hold the state weakly: a copy still in use after the loop is gone drops its work,
    // and its clock reads 0.
    std::weak_ptr<State> weak = state_;
    setScheduler([weak](Work w) {
        if (auto s = weak.lock()) {
            double at;
            {
                std::lock_guard lock(s->mutex);
                at = s->now;
            }
            s->add(at, std::move(w));
        }
    });
    setDelayedScheduler([weak](double seconds, Work w) {
        if (auto s = weak.lock()) {
            double at;
            {
                std::lock_guard lock(s->mutex);
                at = s->now + seconds;
            }
            s->add(at, std::move(w));
        }
    });
    setClock([weak] {
        auto s = weak.lock();
        if (!s) return 0.0;
        std::lock_guard lock(s->mutex);
        return s->now;
    });
}

ManualLoop::~ManualLoop() {
    setScheduler(nullptr);
    setDelayedScheduler(nullptr);
    setClock(nullptr);
}

double ManualLoop::now() const {
    std::lock_guard lock(state_->mutex);
    return state_->now;
}

std::size_t ManualLoop::turn() {
    std::vector<Work> due;
    {
        std::lock_guard lock(state_->mutex);
        // Everything due up to now, whatever its sequence number: at 100, (100, 7) goes and
        // (100.5, 2) stays.
        auto end = state_->queue.upper_bound({state_->now, UINT64_MAX});
        for (auto it = state_->queue.begin(); it != end;) {
            due.push_back(std::move(it->second));
            it = state_->queue.erase(it);
        }
    }
    if (!due.empty() && onTurn) onTurn();
    // Run without the lock, so work may post more; that waits for the next turn.
    for (auto& w : due) w();
    return due.size();
}

std::size_t ManualLoop::settle(std::size_t maxTurns) {
    // The limit ends a chain of work that keeps posting itself.
    std::size_t turns = 0;
    while (turns < maxTurns && turn() > 0) ++turns;
    return turns;
}

void ManualLoop::advance(double seconds) {
    double target;
    {
        std::lock_guard lock(state_->mutex);
        target = state_->now + (seconds > 0 ? seconds : 0);
    }
    settle();
    for (;;) {
        {
            std::lock_guard lock(state_->mutex);
            if (state_->queue.empty() || state_->queue.begin()->first.first > target) {
                state_->now = target;
                break;
            }
            double due = state_->queue.begin()->first.first;
            // Steps from one due time to the next, so work sees its own time: advance(0.5) from
            // 100 with work that repeats every 0.2 runs it at 100.2 and 100.4, then stops at
            // 100.5.
            if (due > state_->now) state_->now = due;
        }
        settle();
    }
    settle();
}

std::size_t ManualLoop::pending() const {
    std::lock_guard lock(state_->mutex);
    return state_->queue.size();
}

}  // namespace derodedo::mainloop
