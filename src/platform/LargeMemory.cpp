#include "platform/LargeMemory.h"

#include "platform/Dispatch.h"

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <mutex>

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

}  // namespace derodedo::memory
