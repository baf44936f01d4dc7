#pragma once
// A replaceable process-wide function. Owners swap it on the main thread
// while loading threads call it, so every read and write goes through a lock
// and a call works on the function it read, never on one half replaced.

#include <functional>
#include <memory>
#include <mutex>
#include <utility>

namespace derodedo {

template <typename Signature>
class Hook;

template <typename R, typename... Args>
class Hook<R(Args...)> {
public:
    using Function = std::function<R(Args...)>;

    // `fallback` answers while nothing is installed (empty: no answer).
    explicit Hook(Function fallback = {}) : fallback_(std::make_shared<const Function>(std::move(fallback))) {}
    Hook(const Hook&) = delete;
    Hook& operator=(const Hook&) = delete;

    // Installs `fn`; an empty function puts the fallback back.
    void set(Function fn) {
        auto next = fn ? std::make_shared<const Function>(std::move(fn)) : nullptr;
        std::lock_guard guard(lock_);
        installed_ = std::move(next);
    }
    void reset() { set({}); }

    // The function in force: the installed one, else the fallback (which may
    // be empty).
    Function get() const {
        std::shared_ptr<const Function> f;
        {
            std::lock_guard guard(lock_);
            f = installed_ ? installed_ : fallback_;
        }
        return *f;
    }
    bool installed() const {
        std::lock_guard guard(lock_);
        return installed_ != nullptr;
    }

    R operator()(Args... args) const {
        std::shared_ptr<const Function> f;
        {
            std::lock_guard guard(lock_);
            f = installed_ ? installed_ : fallback_;
        }
        return (*f)(std::forward<Args>(args)...);
    }

private:
    mutable std::mutex lock_;
    std::shared_ptr<const Function> fallback_;
    std::shared_ptr<const Function> installed_;
};

}  // namespace derodedo
