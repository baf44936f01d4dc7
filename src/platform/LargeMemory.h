#pragma once
// Help for large pixel blocks. Fresh memory costs a page fault per 4 KB on
// first touch, and a vector's zero-fill touches it on one thread; asking for
// huge pages and faulting the pages in on several threads first makes large
// scans load several times faster. Both are advice: on failure nothing changes.

#include <cstddef>

namespace derodedo::memory {

// Asks the kernel to back [p, p + n) with huge pages (no effect below 8 MB).
void adviseHugePages(void* p, std::size_t n);

// Huge pages as above, and the pages of [p, p + n) mapped in now, in
// parallel. Only for memory that is about to be written whole.
void prefault(void* p, std::size_t n);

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

}  // namespace derodedo::memory
