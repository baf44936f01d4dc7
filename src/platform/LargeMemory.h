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

}  // namespace derodedo::memory
