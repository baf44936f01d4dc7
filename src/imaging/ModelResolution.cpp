/*
 * Holds one name behind a mutex, created on first use and shared by the getter and the setter.
 */
#include "imaging/ModelResolution.h"

#include <mutex>

namespace derodedo::ModelResolution {
namespace {

struct State {
    std::mutex mutex;
    std::string name = "none";
};

State& state() {
    static State s;
    return s;
}

}  // namespace

std::string resolvedModel() {
    State& s = state();
    std::lock_guard lock(s.mutex);
    // The copy is made before the lock is released, so a later set cannot change it.
    return s.name;
}

void setResolvedModel(const std::string& name) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    s.name = name;
}

}  // namespace derodedo::ModelResolution
