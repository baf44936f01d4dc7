#include "platform/LargeMemory.h"
#include "platform/Memory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

using namespace derodedo::memory;

namespace {

constexpr std::size_t MB = std::size_t{1} << 20;
constexpr std::size_t big = 40 * MB;  // above the recycling line

std::uintptr_t address(const void* p) { return reinterpret_cast<std::uintptr_t>(p); }

// A new block the compiler may not drop with its delete: it escapes.
std::uint8_t* fresh(std::size_t n) {
    auto* p = new std::uint8_t[n];
    asm volatile("" : : "r"(p) : "memory");
    return p;
}

// A block from `new` of n bytes, written so it is really used, and freed:
// where it was.
std::uintptr_t newAndFree(std::size_t n) {
    auto* p = fresh(n);
    std::memset(p, 0xAB, n);
    const std::uintptr_t where = address(p);
    delete[] p;
    return where;
}

// `count` blocks of n bytes alive at once, then freed oldest first.
void newAndFreeTogether(int count, std::size_t n) {
    std::vector<std::unique_ptr<std::uint8_t[]>> blocks;
    for (int k = 0; k < count; ++k) blocks.emplace_back(fresh(n));
}

}  // namespace

TEST(LargeMemory, LargeBlocksAreAlignedToHugePagesAndKeptOnlyWhileRecycling) {
    auto* a = fresh(big);
    EXPECT_EQ(address(a) % (2 * MB), 0u);
    delete[] a;
    EXPECT_EQ(recycleFigures().keptBlocks, 0u) << "nothing is kept without a BlockRecycling";

    void* t = takeLargeBlock(big);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(address(t) % (2 * MB), 0u);
    releaseLargeBlock(t);
    EXPECT_EQ(recycleFigures().keptBlocks, 0u);

    // A request no memory can hold fails, however close to the top of the
    // address range its size is.
    for (std::size_t n : {SIZE_MAX, SIZE_MAX - MB, SIZE_MAX / 2})
        EXPECT_EQ(static_cast<void*>(new (std::nothrow) std::uint8_t[n]), nullptr) << n;
    EXPECT_EQ(takeLargeBlock(SIZE_MAX - 1), nullptr);

    // Small blocks never reach the recycler.
    BlockRecycling on(512 * MB);
    delete[] fresh(MB);
    EXPECT_EQ(recycleFigures().keptBlocks, 0u);
}

TEST(LargeMemory, AFreedBlockServesTheNextRequestOfItsSizeOnly) {
    const auto reusedBefore = recycleFigures().reused;
    {
        BlockRecycling on(512 * MB);
        const std::uintptr_t first = newAndFree(big);
        EXPECT_EQ(recycleFigures().keptBlocks, 1u);
        EXPECT_GE(recycleFigures().keptBytes, big);

        // The same size and one a little smaller take the kept block back.
        for (std::size_t n : {big, big - 4096}) {
            auto* again = fresh(n);
            EXPECT_EQ(address(again), first) << n;
            EXPECT_EQ(recycleFigures().keptBlocks, 0u);
            delete[] again;
        }
        EXPECT_EQ(recycleFigures().reused - reusedBefore, 2u);

        // A request of another size maps its own block, and the kept one,
        // which it cannot use, goes rather than add to the peak.
        auto* other = fresh(2 * big);
        EXPECT_EQ(recycleFigures().keptBlocks, 0u);
        delete[] other;
        EXPECT_EQ(recycleFigures().keptBlocks, 1u);

        // A vector's own zero-fill runs over a recycled block: nothing of
        // its last use shows.
        const std::uintptr_t used = newAndFree(big);
        std::vector<std::uint8_t> zeroed(big);
        ASSERT_EQ(address(zeroed.data()), used);
        EXPECT_TRUE(std::all_of(zeroed.begin(), zeroed.end(), [](std::uint8_t v) { return v == 0; }));
    }
    EXPECT_EQ(recycleFigures().keptBlocks, 0u) << "the last instance gives everything back";
    EXPECT_EQ(recycleFigures().keptBytes, 0u);
}

// An engine holds recycling of its own only when none lives, so the answer
// must follow the outermost instance, not the last one to end.
TEST(LargeMemory, RecyclingIsOnWhileAnyInstanceLives) {
    EXPECT_FALSE(recycling());
    {
        BlockRecycling outer(100 * MB);
        EXPECT_TRUE(recycling());
        {
            BlockRecycling inner(0);
            EXPECT_TRUE(recycling()) << "an instance with no room still counts";
        }
        EXPECT_TRUE(recycling()) << "the outer instance still lives";
    }
    EXPECT_FALSE(recycling());
}

TEST(LargeMemory, WhatIsKeptStaysUnderTheLowestLimit) {
    BlockRecycling outer(200 * MB);
    {
        BlockRecycling inner(100 * MB);
        // Three 40 MB blocks freed under 100 MB: the oldest goes.
        std::vector<std::unique_ptr<std::uint8_t[]>> blocks;
        for (int k = 0; k < 3; ++k) blocks.emplace_back(fresh(big));
        const void* oldest = blocks[0].get();
        blocks.clear();  // front to back
        EXPECT_EQ(recycleFigures().keptBlocks, 2u);
        EXPECT_LE(recycleFigures().keptBytes, 100 * MB);
        auto* reused = fresh(big);
        EXPECT_NE(static_cast<const void*>(reused), oldest);
        delete[] reused;

        // A block larger than the limit is never kept.
        delete[] fresh(150 * MB);
        EXPECT_EQ(recycleFigures().keptBlocks, 0u);
        newAndFreeTogether(2, big);
        EXPECT_EQ(recycleFigures().keptBlocks, 2u);

        // A lower limit releases at once; none turns keeping off for later
        // frees, until it is raised again.
        inner.setLimit(50 * MB);
        EXPECT_EQ(recycleFigures().keptBlocks, 1u);
        inner.setLimit(0);
        EXPECT_EQ(recycleFigures().keptBlocks, 0u);
        newAndFree(big);
        EXPECT_EQ(recycleFigures().keptBlocks, 0u);
        inner.setLimit(100 * MB);
        newAndFree(big);
        EXPECT_EQ(recycleFigures().keptBlocks, 1u);
    }
    // The outer instance's limit applies again, and shedding memory empties
    // the store without turning recycling off.
    newAndFreeTogether(3, big);
    EXPECT_EQ(recycleFigures().keptBlocks, 3u);
    releaseRecycledBlocks();
    EXPECT_EQ(recycleFigures().keptBlocks, 0u);
    newAndFree(big);
    EXPECT_EQ(recycleFigures().keptBlocks, 1u);
}

#ifndef __SANITIZE_ADDRESS__
// The heap holds what many Detects freed for the next request, so a long
// session grew to twice what its images hold; given back, the process
// shrinks to what it still uses.
TEST(LargeMemory, FreedHeapPagesGoBackToTheKernelWhenAsked) {
    keepFreedBlocks();
    auto resident = [] { return derodedo::Memory::footprint(); };
    constexpr std::size_t piece = MB / 2, pieces = 360;  // below both the mmap and the trim line
    const std::int64_t before = resident();
    {
        std::vector<std::unique_ptr<std::uint8_t[]>> blocks;
        for (std::size_t k = 0; k < pieces; ++k) {
            blocks.emplace_back(fresh(piece));
            std::memset(blocks.back().get(), 0x5A, piece);
        }
    }
    const std::int64_t held = resident();
    ASSERT_GT(held - before, std::int64_t{120} * static_cast<std::int64_t>(MB))
        << "the heap gave its pages back on its own: nothing left to show";
    returnFreeHeapPages();
    EXPECT_LT(resident() - before, std::int64_t{30} * static_cast<std::int64_t>(MB));
}
#endif
