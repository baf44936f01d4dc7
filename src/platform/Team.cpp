#include "platform/Team.h"

#include "platform/Dispatch.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <mutex>
#include <thread>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace derodedo::dispatch {
namespace {

inline void relax() {
#if defined(__x86_64__) || defined(__i386__)
    _mm_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#else
    std::this_thread::yield();
#endif
}

// How long a member spins on the next loop, or the caller on the last call
// of a loop, before it sleeps. Sweeps follow one another within a few
// microseconds; a longer gap means the caller is doing something else.
constexpr auto spinFor = std::chrono::microseconds(100);

// Spins until ready() or spinFor has passed; whether ready() held.
template <class Ready>
bool spinUntil(const Ready& ready) {
    if (ready()) return true;
    const auto until = std::chrono::steady_clock::now() + spinFor;
    for (;;) {
        for (int k = 0; k < 64; ++k) {
            relax();
            if (ready()) return true;
        }
        if (std::chrono::steady_clock::now() >= until) return false;
    }
}

}  // namespace

struct Team::State {
    // The loop in hand: its call count in the high half and the next index
    // to claim in the low half, so that a claim and the count it is checked
    // against come from one read. Claims past the end of a loop are left
    // there harmlessly; the next loop stores a fresh word.
    alignas(64) std::atomic<std::uint64_t> claims{0};
    // Calls of the loop in hand that have finished.
    alignas(64) std::atomic<std::uint32_t> done{0};
    // Bumped for every loop and at the end, to wake the members.
    alignas(64) std::atomic<std::uint32_t> round{0};
    std::atomic<std::uint32_t> sleepers{0};
    std::atomic<bool> callerSleeps{false};
    std::atomic<bool> closed{false};
    std::atomic<std::size_t> joined{0};
    // Written before the loop's word is stored, read only after a claim
    // taken from it and before that call counts as done, so never while the
    // next loop writes them.
    Call call = nullptr;
    const void* fn = nullptr;
    std::size_t base = 0;
    std::mutex errorMutex;
    std::exception_ptr error;

    // Claims and runs calls of the loop in hand until none is left.
    void work() {
        for (;;) {
            const std::uint64_t v = claims.fetch_add(1, std::memory_order_acq_rel);
            const std::uint64_t n = v >> 32, i = v & 0xffffffffu;
            if (i >= n) return;
            try {
                call(fn, base + static_cast<std::size_t>(i));
            } catch (...) {
                std::lock_guard lock(errorMutex);
                if (!error) error = std::current_exception();
            }
            if (done.fetch_add(1, std::memory_order_seq_cst) + 1 == n &&
                callerSleeps.load(std::memory_order_seq_cst))
                done.notify_one();
        }
    }

    void member() {
        std::uint32_t seen = round.load(std::memory_order_acquire);
        while (!closed.load(std::memory_order_acquire)) {
            work();
            if (!spinUntil([&] { return round.load(std::memory_order_acquire) != seen; })) {
                sleepers.fetch_add(1, std::memory_order_seq_cst);
                if (round.load(std::memory_order_seq_cst) == seen) round.wait(seen, std::memory_order_seq_cst);
                sleepers.fetch_sub(1, std::memory_order_seq_cst);
            }
            seen = round.load(std::memory_order_acquire);
        }
    }

    void wake() {
        round.fetch_add(1, std::memory_order_seq_cst);
        if (sleepers.load(std::memory_order_seq_cst) > 0) round.notify_all();
    }
};

Team::Team(std::size_t helpers) : state_(std::make_shared<State>()) {
    for (std::size_t h = 0; h < helpers; ++h)
        async(Priority::userInitiated, [s = state_] {
            if (s->closed.load(std::memory_order_acquire)) return;
            s->joined.fetch_add(1, std::memory_order_relaxed);
            s->member();
        });
}

Team::~Team() {
    state_->closed.store(true, std::memory_order_release);
    state_->wake();
}

std::size_t Team::joined() const { return state_->joined.load(std::memory_order_relaxed); }

void Team::runErased(std::size_t n, Call call, const void* fn) {
    // A loop too long for one word runs as several.
    constexpr std::size_t most = 0xffffffffu;
    for (std::size_t base = 0; base < n; base += most) runPart(base, std::min(n - base, most), call, fn);
}

void Team::runPart(std::size_t base, std::size_t n, Call call, const void* fn) {
    State& s = *state_;
    s.call = call;
    s.fn = fn;
    s.base = base;
    s.done.store(0, std::memory_order_relaxed);
    s.claims.store(static_cast<std::uint64_t>(n) << 32, std::memory_order_release);
    s.wake();
    s.work();
    const auto all = static_cast<std::uint32_t>(n);
    if (!spinUntil([&] { return s.done.load(std::memory_order_acquire) == all; })) {
        s.callerSleeps.store(true, std::memory_order_seq_cst);
        for (std::uint32_t d = s.done.load(std::memory_order_seq_cst); d != all;
             d = s.done.load(std::memory_order_seq_cst))
            s.done.wait(d, std::memory_order_seq_cst);
        s.callerSleeps.store(false, std::memory_order_relaxed);
    }
    if (s.error) {
        std::exception_ptr e;
        std::swap(e, s.error);
        std::rethrow_exception(e);
    }
}

}  // namespace derodedo::dispatch
