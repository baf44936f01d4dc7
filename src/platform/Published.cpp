/*
 * Delivers work to the main loop and folds bursts of property changes into one notification. A
 * change is counted, and the first one posts a round; later ones join it until the round starts.
 */
#include "platform/Published.h"

namespace derodedo {

namespace mainloop {
namespace {

struct Hook {
    std::mutex mutex;
    Scheduler scheduler;
};

Hook& hook() {
    static Hook h;
    return h;
}

}  // namespace

void setScheduler(Scheduler scheduler) {
    Hook& h = hook();
    std::lock_guard lock(h.mutex);
    h.scheduler = std::move(scheduler);
}

void post(Work work) {
    if (!work) return;
    Scheduler scheduler;
    {
        Hook& h = hook();
        std::lock_guard lock(h.mutex);
        scheduler = h.scheduler;
    }
    // Called on a copy outside the lock, so the scheduler or the work may itself post.
    if (scheduler)
        scheduler(std::move(work));
    else
        work();
}

}  // namespace mainloop

struct ObservableObject::Shared {
    std::mutex mutex;
    bool pending = false;
    std::uint64_t changes = 0;
    detail::CallbackList<> observers;
};

ObservableObject::ObservableObject() : shared_(std::make_shared<Shared>()) {}

ObservableObject::~ObservableObject() = default;

void ObservableObject::objectWillChange() {
    {
        std::lock_guard lock(shared_->mutex);
        ++shared_->changes;
        if (shared_->pending) return;
        shared_->pending = true;
    }
    // The notification holds only a weak reference: an object released before
    // its turn comes is simply not announced.
    std::weak_ptr<Shared> weak = shared_;
    // Posted only after the lock is released: with no scheduler the work runs right here and takes
    // the same mutex.
    mainloop::post([weak] {
        auto s = weak.lock();
        if (!s) return;
        {
            std::lock_guard lock(s->mutex);
            // Cleared before the observers run, so a change made by one of them schedules a
            // further round instead of being lost.
            s->pending = false;
        }
        s->observers.call();
    });
}

Subscription ObservableObject::observe(std::function<void()> observer) {
    return shared_->observers.add(std::move(observer));
}

std::uint64_t ObservableObject::changeCount() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->changes;
}

}  // namespace derodedo
