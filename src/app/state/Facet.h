#pragma once
// The base of every facet of the state: a facet holds one group's fields
// and operations and reaches the whole object with self().

#include "platform/Published.h"

#include <functional>
#include <utility>

namespace derodedo {

class AppState;
class Settings;

template <class F>
class Facet {
protected:
    AppState& self();
    const AppState& self() const;
    // The settings store the state was made with.
    const Settings& prefs() const;
};

// A field that is not published but has a change effect: every set, the
// same value included, stores the value and then calls the effect with the
// old one. Observers of the state are not told.
template <class T>
class Field {
public:
    explicit Field(T initial = T{}) : value_(std::move(initial)) {}
    Field(const Field&) = delete;
    Field& operator=(const Field&) = delete;

    const T& get() const { return value_; }
    operator const T&() const { return value_; }
    const T* operator->() const { return &value_; }

    void set(T value) {
        T old = std::exchange(value_, std::move(value));
        if (didSet_) didSet_(old);
    }
    Field& operator=(T value) {
        set(std::move(value));
        return *this;
    }
    template <class E>
    void modify(E&& edit) {
        T old = value_;
        edit(value_);
        if (didSet_) didSet_(old);
    }
    void didSet(std::function<void(const T& old)> fn) { didSet_ = std::move(fn); }

private:
    T value_;
    std::function<void(const T&)> didSet_;
};

// Adds one to a request counter (one published change).
template <class Counter>
void bump(Counter& counter) {
    counter.modify([](auto& v) { ++v; });
}

}  // namespace derodedo
