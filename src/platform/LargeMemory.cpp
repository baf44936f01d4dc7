#include "platform/LargeMemory.h"

#include "platform/Dispatch.h"

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <mutex>
#include <new>

namespace derodedo::memory {
namespace {

constexpr std::size_t kLarge = std::size_t{8} << 20;

// The whole pages inside [p, p + n).
bool pagesOf(void* p, std::size_t n, std::uintptr_t& start, std::size_t& len) {
    static const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    const auto a = reinterpret_cast<std::uintptr_t>(p);
    start = (a + page - 1) & ~(page - 1);
    const std::uintptr_t end = (a + n) & ~(page - 1);
    if (end <= start) return false;
    len = end - start;
    return true;
}

}  // namespace

void adviseHugePages(void* p, std::size_t n) {
#ifdef MADV_HUGEPAGE
    std::uintptr_t start;
    std::size_t len;
    if (n >= kLarge && pagesOf(p, n, start, len)) ::madvise(reinterpret_cast<void*>(start), len, MADV_HUGEPAGE);
#else
    (void)p;
    (void)n;
#endif
}

void prefault(void* p, std::size_t n) {
    adviseHugePages(p, n);
#ifdef MADV_POPULATE_WRITE
    std::uintptr_t start;
    std::size_t len;
    if (n < kLarge || !pagesOf(p, n, start, len)) return;
    constexpr std::size_t kBlock = std::size_t{16} << 20;  // a multiple of the huge page size
    const std::size_t blocks = (len + kBlock - 1) / kBlock;
    dispatch::concurrentPerform(blocks, [&](std::size_t b) {
        const std::size_t s = b * kBlock;
        ::madvise(reinterpret_cast<void*>(start + s), std::min(kBlock, len - s), MADV_POPULATE_WRITE);
    });
#endif
}

void keepFreedBlocks() {
    static std::once_flag once;
    std::call_once(once, [] {
        ::mallopt(M_MMAP_THRESHOLD, 32 << 20);
        ::mallopt(M_TRIM_THRESHOLD, 256 << 20);
        ::mallopt(M_ARENA_MAX, 1);
    });
}

// ---------------------------------------------------------------- recycling

// The kept blocks and the live instances. Nothing in here allocates: the
// lock is never taken twice by one request.
struct Recycler {
    static constexpr std::size_t slots = 64;
    static constexpr std::size_t hugePage = std::size_t{2} << 20;
    struct Kept {
        void* block;
        std::size_t size;
    };
    std::mutex lock;
    std::array<Kept, slots> kept{};  // oldest first
    std::size_t count = 0, bytes = 0, limit = 0;
    BlockRecycling* holders = nullptr;
    std::uint64_t reused = 0;
    // Read without the lock by every large `new` and every `delete`: off,
    // no lookup.
    std::atomic<bool> on{false};

    // The lowest limit of the live instances, 0 with none.
    std::size_t lowestLimit() const {
        std::size_t lowest = 0;
        bool any = false;
        for (auto* h = holders; h; h = h->next_) {
            lowest = any ? std::min(lowest, h->limit_) : h->limit_;
            any = true;
        }
        return lowest;
    }

    // Drops the oldest kept blocks until `room` more bytes and one more
    // block fit under the limit (`room` 0: until what is kept fits); the
    // caller frees what `out` receives after unlocking.
    std::size_t evict(std::size_t room, std::array<void*, slots>& out) {
        std::size_t k = 0;
        auto fits = [&] { return bytes + room <= limit && (room == 0 || count - k < slots); };
        while (k < count && !fits()) {
            out[k] = kept[k].block;
            bytes -= kept[k].size;
            ++k;
        }
        std::copy(kept.begin() + static_cast<std::ptrdiff_t>(k), kept.begin() + static_cast<std::ptrdiff_t>(count),
                  kept.begin());
        count -= k;
        return k;
    }

    // A kept block of at least n bytes and at most a 64th more, besides the
    // alignment's slack (its size is what the allocator reports, up to a
    // huge page beyond the rounded request), the smallest such: a larger
    // one would hold pages nobody uses. When none fits, kept blocks of at least n bytes, the
    // oldest first, go to `drop`: the fresh block takes their place, so
    // what is kept never adds to the process's peak beyond what its live
    // blocks reach anyway.
    void* take(std::size_t n, std::array<void*, slots>& drop, std::size_t& dropped) {
        std::lock_guard hold(lock);
        std::size_t best = count;
        for (std::size_t k = 0; k < count; ++k)
            if (kept[k].size >= n && kept[k].size - n <= n / 64 + 2 * hugePage && (best == count || kept[k].size < kept[best].size))
                best = k;
        if (best == count) {
            const std::size_t target = bytes > n ? bytes - n : 0;
            const std::size_t keptLimit = limit;
            limit = target;
            dropped = evict(0, drop);
            limit = keptLimit;
            return nullptr;
        }
        void* block = kept[best].block;
        bytes -= kept[best].size;
        std::copy(kept.begin() + static_cast<std::ptrdiff_t>(best) + 1, kept.begin() + static_cast<std::ptrdiff_t>(count),
                  kept.begin() + static_cast<std::ptrdiff_t>(best));
        --count;
        ++reused;
        return block;
    }

    // Keeps a freed block when recycling is on and it fits under the limit,
    // making room by dropping the oldest; false: the caller frees it.
    bool give(void* block, std::size_t size) {
        std::array<void*, slots> drop;
        std::size_t dropped = 0;
        {
            std::lock_guard hold(lock);
            // Only blocks of the large path: every one served must be aligned.
            if (limit == 0 || size > limit || reinterpret_cast<std::uintptr_t>(block) % hugePage != 0) return false;
            dropped = evict(size, drop);
            kept[count++] = {block, size};
            bytes += size;
        }
        for (std::size_t k = 0; k < dropped; ++k) std::free(drop[k]);
        return true;
    }

    // Applies the holders' limit now; `release`: every kept block goes, and
    // the free pages inside the C heap with them. The heap keeps what the
    // engines' smaller planes freed (keepFreedBlocks) for the next frame;
    // once a run is over, or memory is short, nothing will take them soon.
    void settle(bool release) {
        std::array<void*, slots> drop;
        std::size_t dropped = 0;
        {
            std::lock_guard hold(lock);
            limit = release ? 0 : lowestLimit();
            dropped = evict(0, drop);
            if (release) limit = lowestLimit();
            on.store(holders != nullptr, std::memory_order_relaxed);
        }
        for (std::size_t k = 0; k < dropped; ++k) std::free(drop[k]);
        if (release) ::malloc_trim(0);
    }
};

namespace {

// Trivially destroyed, so `delete` still finds it during the exit's teardown.
constinit Recycler recycler;

void release(void* p) noexcept;

// Beyond any machine this runs on. Some allocators (a sanitizer's) end the
// program on a request they cannot serve instead of failing it, so a size
// from a damaged file or an overflowed product fails here, as `new` does.
constexpr std::size_t largestRequest = std::size_t{1} << 40;

// A fresh large block: aligned to a huge page and asked for huge pages, so
// its first touch faults 2 MB at a time.
void* freshLarge(std::size_t n) {
    if (n > largestRequest) return nullptr;
    const std::size_t rounded = (n + Recycler::hugePage - 1) & ~(Recycler::hugePage - 1);
    void* p = std::aligned_alloc(Recycler::hugePage, rounded);
    if (p) adviseHugePages(p, rounded);
    return p;
}

}  // namespace

BlockRecycling::BlockRecycling(std::size_t limit) : limit_(limit) {
    auto& r = recycler;
    {
        std::lock_guard hold(r.lock);
        next_ = r.holders;
        r.holders = this;
    }
    r.settle(false);
}

BlockRecycling::~BlockRecycling() {
    auto& r = recycler;
    bool last = false;
    {
        std::lock_guard hold(r.lock);
        for (auto** h = &r.holders; *h; h = &(*h)->next_)
            if (*h == this) {
                *h = next_;
                break;
            }
        last = r.holders == nullptr;
    }
    r.settle(last);
}

void BlockRecycling::setLimit(std::size_t limit) {
    auto& r = recycler;
    {
        std::lock_guard hold(r.lock);
        limit_ = limit;
    }
    r.settle(false);
}

void* takeLargeBlock(std::size_t n) {
    if (recycler.on.load(std::memory_order_relaxed)) {
        std::array<void*, Recycler::slots> drop;
        std::size_t dropped = 0;
        if (void* p = recycler.take(n, drop, dropped)) return p;
        for (std::size_t k = 0; k < dropped; ++k) std::free(drop[k]);
    }
    return freshLarge(n);
}

void releaseLargeBlock(void* block) noexcept { release(block); }

bool recycling() { return recycler.on.load(std::memory_order_relaxed); }

void releaseRecycledBlocks() { recycler.settle(true); }

void returnFreeHeapPages() { ::malloc_trim(0); }

RecycleFigures recycleFigures() {
    std::lock_guard hold(recycler.lock);
    return {recycler.bytes, recycler.count, recycler.reused};
}

namespace {

void* allocate(std::size_t n) {
    if (n >= recycledBlockSize) return takeLargeBlock(n);
    return std::malloc(n == 0 ? 1 : n);
}

// Large blocks are 2 MB aligned already, which serves every alignment a type
// asks for; smaller ones come from the C heap's aligned path.
void* allocateAligned(std::size_t n, std::size_t alignment) {
    if (n >= recycledBlockSize && alignment <= Recycler::hugePage) return takeLargeBlock(n);
    if (n == 0) n = 1;
    if (n > largestRequest) return nullptr;
    return std::aligned_alloc(alignment, (n + alignment - 1) / alignment * alignment);
}

// What `new` does when memory is short: the handler may free some, else the
// request fails.
template <class Allocate>
void* allocateOrThrow(Allocate attempt) {
    for (;;) {
        if (void* p = attempt()) return p;
        std::new_handler handler = std::get_new_handler();
        if (!handler) throw std::bad_alloc();
        handler();
    }
}

template <class Allocate>
void* allocateOrNull(Allocate attempt) noexcept {
    try {
        return allocateOrThrow(attempt);
    } catch (...) {
        return nullptr;
    }
}

void release(void* p) noexcept {
    if (!p) return;
    if (recycler.on.load(std::memory_order_relaxed)) {
        const std::size_t size = ::malloc_usable_size(p);
        if (size >= recycledBlockSize && recycler.give(p, size)) return;
    }
    std::free(p);
}

}  // namespace

}  // namespace derodedo::memory

// Every `new` of the process goes through here, so that whole-image vectors
// of every engine reach the recycler without changing their types. Every
// form is replaced, not only the plain one the others call by default: a
// runtime that replaces them itself (a sanitizer's) would otherwise pair its
// own `new (std::nothrow)` or `new[]` with our `delete`.
using derodedo::memory::allocate;
using derodedo::memory::allocateAligned;
using derodedo::memory::allocateOrNull;
using derodedo::memory::allocateOrThrow;
using derodedo::memory::release;

void* operator new(std::size_t n) {
    return allocateOrThrow([n] { return allocate(n); });
}
void* operator new[](std::size_t n) {
    return allocateOrThrow([n] { return allocate(n); });
}
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
    return allocateOrNull([n] { return allocate(n); });
}
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept {
    return allocateOrNull([n] { return allocate(n); });
}
void* operator new(std::size_t n, std::align_val_t a) {
    return allocateOrThrow([n, a] { return allocateAligned(n, static_cast<std::size_t>(a)); });
}
void* operator new[](std::size_t n, std::align_val_t a) {
    return allocateOrThrow([n, a] { return allocateAligned(n, static_cast<std::size_t>(a)); });
}
void* operator new(std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
    return allocateOrNull([n, a] { return allocateAligned(n, static_cast<std::size_t>(a)); });
}
void* operator new[](std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
    return allocateOrNull([n, a] { return allocateAligned(n, static_cast<std::size_t>(a)); });
}

void operator delete(void* p) noexcept { release(p); }
void operator delete[](void* p) noexcept { release(p); }
void operator delete(void* p, std::size_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t) noexcept { release(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { release(p); }
void operator delete(void* p, std::align_val_t) noexcept { release(p); }
void operator delete[](void* p, std::align_val_t) noexcept { release(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { release(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { release(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { release(p); }
