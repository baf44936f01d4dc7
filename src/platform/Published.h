#pragma once
// Observable state without a UI toolkit: an ObservableObject owns Published
// properties; every set of a property (an equal value included) tells the
// owner that it is about to change, and the owner sends its observers one
// notification per turn of the main event loop however many properties
// changed in that turn. Each property also offers the stream of its own
// values and an optional didSet action that gets the old value.
//
// The event loop is reached through mainloop::post. The interface installs
// its scheduler at start-up (a post onto its event loop); until then, and in
// command-line tools, posted work runs at once on the calling thread, so
// observers are told synchronously.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace derodedo {

namespace mainloop {

using Work = std::function<void()>;
using Scheduler = std::function<void(Work)>;

// Installs the scheduler that runs work on the main thread's next event-loop
// turn; an empty scheduler restores the default (run at once).
void setScheduler(Scheduler scheduler);
// Runs `work` through the installed scheduler (any thread).
void post(Work work);

}  // namespace mainloop

// Keeps one subscription alive; dropping it (or reset()) ends the
// subscription. Outliving the observed object is safe.
class Subscription {
public:
    Subscription() = default;
    explicit Subscription(std::function<void()> cancel) : cancel_(std::move(cancel)) {}
    ~Subscription() { reset(); }
    Subscription(Subscription&& other) noexcept : cancel_(std::exchange(other.cancel_, nullptr)) {}
    Subscription& operator=(Subscription&& other) noexcept {
        if (this != &other) {
            reset();
            cancel_ = std::exchange(other.cancel_, nullptr);
        }
        return *this;
    }
    Subscription(const Subscription&) = delete;
    Subscription& operator=(const Subscription&) = delete;
    void reset() {
        if (auto c = std::exchange(cancel_, nullptr)) c();
    }

private:
    std::function<void()> cancel_;
};

namespace detail {

// A list of callbacks that subscriptions can leave while it is being called:
// calls run over a snapshot, outside the lock, and an entry cancelled during
// a round (by an earlier callback of the same round, which often destroys
// the owner the later one points into) is skipped, not called.
template <class... Args>
class CallbackList {
public:
    Subscription add(std::function<void(Args...)> fn) {
        auto s = state_;
        auto slot = std::make_shared<Slot>();
        slot->fn = std::move(fn);
        std::uint64_t id;
        {
            std::lock_guard lock(s->mutex);
            id = ++s->nextID;
            s->entries.push_back({id, slot});
        }
        std::weak_ptr<State> weak = s;
        return Subscription([weak, id] {
            if (auto st = weak.lock()) {
                std::lock_guard lock(st->mutex);
                std::erase_if(st->entries, [id](const Entry& e) {
                    if (e.id != id) return false;
                    e.slot->live.store(false, std::memory_order_release);
                    return true;
                });
            }
        });
    }
    void call(const Args&... args) const {
        std::vector<std::shared_ptr<Slot>> snapshot;
        {
            std::lock_guard lock(state_->mutex);
            if (state_->entries.empty()) return;
            snapshot.reserve(state_->entries.size());
            for (const auto& e : state_->entries) snapshot.push_back(e.slot);
        }
        for (const auto& slot : snapshot)
            if (slot->live.load(std::memory_order_acquire)) slot->fn(args...);
    }
    bool empty() const {
        std::lock_guard lock(state_->mutex);
        return state_->entries.empty();
    }

private:
    struct Slot {
        std::function<void(Args...)> fn;
        std::atomic<bool> live{true};
    };
    struct Entry {
        std::uint64_t id;
        std::shared_ptr<Slot> slot;
    };
    struct State {
        mutable std::mutex mutex;
        std::uint64_t nextID = 0;
        std::vector<Entry> entries;
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace detail

class ObservableObject {
public:
    ObservableObject();
    virtual ~ObservableObject();
    ObservableObject(const ObservableObject&) = delete;
    ObservableObject& operator=(const ObservableObject&) = delete;

    // Called before every change of a published property. Schedules one
    // notification of the observers for the current turn of the event loop
    // unless one is already scheduled.
    void objectWillChange();

    // The observer is called once per turn in which anything changed.
    Subscription observe(std::function<void()> observer);

    // Changes announced since the owner was made (tests and diagnostics).
    std::uint64_t changeCount() const;

private:
    struct Shared;
    std::shared_ptr<Shared> shared_;
};

// A property of an ObservableObject. Not copyable: it belongs to its owner.
template <class T>
class Published {
public:
    explicit Published(ObservableObject& owner, T initial = T{}) : owner_(owner), value_(std::move(initial)) {}
    Published(const Published&) = delete;
    Published& operator=(const Published&) = delete;

    const T& get() const { return value_; }
    operator const T&() const { return value_; }
    const T* operator->() const { return &value_; }

    void set(T value) {
        owner_.objectWillChange();
        T old = std::exchange(value_, std::move(value));
        finish(old);
    }
    Published& operator=(T value) {
        set(std::move(value));
        return *this;
    }
    // In-place change: one announcement, then the edit, then the streams.
    template <class F>
    void modify(F&& edit) {
        owner_.objectWillChange();
        T old = value_;
        edit(value_);
        finish(old);
    }

    // The stream of values: called after every set with the new value.
    Subscription sink(std::function<void(const T&)> fn) { return values_.add(std::move(fn)); }
    // The didSet action: called after every set with the old value.
    void didSet(std::function<void(const T& old)> fn) { didSet_ = std::move(fn); }

private:
    void finish(const T& old) {
        if (didSet_) didSet_(old);
        values_.call(value_);
    }

    ObservableObject& owner_;
    T value_;
    std::function<void(const T&)> didSet_;
    detail::CallbackList<const T&> values_;
};

}  // namespace derodedo
