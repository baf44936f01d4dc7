/*
 * Keeps one process-wide provider pointer behind a mutex, so installing and fetching may happen on
 * different threads.
 */
#include "document/RawThumbnails.h"

#include <mutex>

namespace derodedo::RawThumbnails {
namespace {

std::mutex& lock() {
    static std::mutex m;
    return m;
}

std::shared_ptr<const Provider>& slot() {
    static std::shared_ptr<const Provider> p;
    return p;
}

}  // namespace

void install(std::shared_ptr<const Provider> provider) {
    std::lock_guard guard(lock());
    slot() = std::move(provider);
}

std::shared_ptr<const Provider> current() {
    std::lock_guard guard(lock());
    // The returned copy keeps its provider alive even if another is installed meanwhile.
    return slot();
}

}  // namespace derodedo::RawThumbnails
