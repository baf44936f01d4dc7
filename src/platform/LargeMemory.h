#pragma once
// Help for large pixel blocks. Fresh memory costs a page fault per 4 KB on
// first touch, and a vector's zero-fill touches it on one thread; asking for
// huge pages and faulting the pages in on several threads first makes large
// scans load several times faster. Both are advice: on failure nothing changes.

#include <cstddef>
#include <cstdint>

namespace derodedo::memory {

// Asks the kernel to back [p, p + n) with huge pages (no effect below 8 MB).
void adviseHugePages(void* p, std::size_t n);

// Huge pages as above, and the pages of [p, p + n) mapped in now, in
// parallel. Only for memory that is about to be written whole.
void prefault(void* p, std::size_t n);

// A copy of a large vector (a whole image), its pages mapped in as above
// before the copy writes them.
template <class Vector>
Vector prefaultedCopy(const Vector& source) {
    Vector copy;
    copy.reserve(source.size());
    prefault(copy.data(), source.size() * sizeof(typename Vector::value_type));
    copy.assign(source.begin(), source.end());
    return copy;
}

// Freed blocks of up to 32 MB stay with the allocator for the next request
// instead of going back to the kernel, which would clear their pages again
// on the next touch (by default the allocator learns that threshold only
// slowly and trims its heap eagerly); at most 256 MB of free space is kept at
// the heap's top. And every thread allocates from the one heap: with a heap
// per thread, what one pool thread frees cannot serve another, and a pass
// spread over the pool holds several times the memory of the same pass on
// one thread. For engines that allocate and free many planes of that size
// on the pool. Takes effect once per process, for threads that have not
// allocated yet: call it before starting threads.
void keepFreedBlocks();

// Blocks above that size (whole images and their planes) are mapped by the
// allocator for each request and unmapped when freed, so every frame of a
// batch pays for the kernel clearing each of its pages again. While a
// BlockRecycling lives, freed blocks of at least `recycledBlockSize` bytes
// are kept, up to a byte limit, and a later request of about the same size
// (a little larger at most) takes one back instead of mapping fresh memory.
// A recycled block holds the bytes of its last use: what allocates through
// `new` without initialising gets no zeroes either way, while a vector's or
// a value-initialised array's own zero-fill still runs. Every large block
// handed out by `new` is asked for huge pages, whether recycling or not.
constexpr std::size_t recycledBlockSize = std::size_t{32} << 20;

// Recycling on while an instance lives; instances nest, the limit is the
// lowest one asked for, and the kept blocks go back to the kernel when the
// last instance ends, with the free pages of the C heap.
class BlockRecycling {
public:
    explicit BlockRecycling(std::size_t limit);
    ~BlockRecycling();
    BlockRecycling(const BlockRecycling&) = delete;
    BlockRecycling& operator=(const BlockRecycling&) = delete;
    // A new limit for this instance (a run's room changes as frames come
    // and go); blocks beyond the lowest limit are released at once.
    void setLimit(std::size_t limit);

private:
    friend struct Recycler;
    std::size_t limit_;
    BlockRecycling* next_ = nullptr;
};

// The large-block path of `new` for allocators of their own (a model
// runtime's tensors): at least n bytes (n >= recycledBlockSize), aligned to
// 2 MB, a kept block when one fits; null when memory is short. The block goes
// back through releaseLargeBlock, or `delete`.
void* takeLargeBlock(std::size_t n);
void releaseLargeBlock(void* block) noexcept;

// Whether a BlockRecycling lives now. An engine that wants recycling only
// for its own repeated blocks holds an instance of its own only when none
// lives: nested inside a batch run's, its lower limit would drop the blocks
// the batch keeps for its next frames.
bool recycling();

// Gives every kept block, and the free pages of the C heap, back to the
// kernel now (memory is short); recycling goes on for later frees.
void releaseRecycledBlocks();

// Gives only the free pages of the C heap back to the kernel: what
// keepFreedBlocks holds for the next request, and the holes that a long
// session of differently sized planes leaves. Blocks kept by a
// BlockRecycling stay.
void returnFreeHeapPages();

struct RecycleFigures {
    std::size_t keptBytes = 0;   // held now
    std::size_t keptBlocks = 0;  // held now
    std::uint64_t reused = 0;    // requests served by a kept block so far
};
RecycleFigures recycleFigures();

}  // namespace derodedo::memory
