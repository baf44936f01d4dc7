/*
 * Times how late a 50 ms beat on the main loop arrives and logs a late one, with a stack where one
 * was taken. Each beat stores its time in the shared cells; the sampler thread watches the age of
 * that time and, once it grows too large, signals the main thread, whose handler copies its own
 * stack into the cells. The next beat to get through empties the cells and passes the frames to
 * background work for naming and logging. A generation number retires old chains of beats, so
 * stopping and starting again leaves one running.
 */
#include "platform/StallWatch.h"

#include "platform/DebugLog.h"
#include "platform/Dispatch.h"
#include "platform/MainLoop.h"
#include "platform/MainPhase.h"
#include "platform/Paths.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <thread>

#include <dlfcn.h>
#include <execinfo.h>
#include <pthread.h>

namespace derodedo::stallwatch {

namespace {

// Sizes both shared frame buffers and the handler's local one, and is the limit given to
// backtrace, so the handler's index stays inside all three.
constexpr int maxFrames = 48;
constexpr double tick = 0.05;

double steadyNow() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The cells a signal handler and the sampler thread share with the main
// thread: lock-free atomics only (plain ones would race).
struct Cells {
    std::atomic<bool> installed{false};
    std::atomic<bool> running{false};
    std::atomic<unsigned> generation{0};
    // Not atomic: it is written once, before the sampler thread that reads it is created.
    pthread_t mainThread{};
    std::atomic<double> heartbeat{0};
    std::atomic<double> modalLast{0};
    std::atomic<void*> firstFrames[maxFrames]{};
    std::atomic<int> firstCount{0};
    std::atomic<void*> frames[maxFrames]{};
    std::atomic<int> frameCount{0};
    // Chooses the handler's target: 0 fills firstFrames, anything else fills frames.
    std::atomic<int> stage{0};
    std::atomic<int> firstAtMs{0};
    std::atomic<int> sampleAtMs{0};
    std::atomic<int> busy{0};
};
Cells cells;
static_assert(std::atomic<double>::is_always_lock_free && std::atomic<void*>::is_always_lock_free &&
              std::atomic<int>::is_always_lock_free);

struct Samples {
    std::vector<void*> latest, first;
};

// Empties both buffers. On the main thread the handler can only interrupt this function, not run
// beside it: before busy is raised it completes a whole sample, afterwards it leaves the cells
// alone, so a stack is never read half replaced.
Samples takeStallSamples() {
    cells.busy.store(1);
    const int n = cells.frameCount.exchange(0);
    const int f = cells.firstCount.exchange(0);
    Samples s;
    for (int i = 0; i < std::min(n, maxFrames); ++i) s.latest.push_back(cells.frames[i].load(std::memory_order_relaxed));
    for (int i = 0; i < std::min(f, maxFrames); ++i) s.first.push_back(cells.firstFrames[i].load(std::memory_order_relaxed));
    cells.busy.store(0);
    // A short hold has only the first sample. It moves into latest and leaves first empty, which
    // is how heartbeat knows to report firstAtMs as its time.
    if (s.latest.empty()) std::swap(s.latest, s.first);
    return s;
}

// Keeps the symbols of the first count frames and drops the images: "libc.so.6:poll < app:main"
// becomes "poll < main".
std::string symbolNames(const std::string& text, std::size_t count) {
    std::string out;
    std::size_t start = 0;
    for (std::size_t k = 0; k < count && start < text.size(); ++k) {
        std::size_t end = text.find(" < ", start);
        if (end == std::string::npos) end = text.size();
        std::string frame = text.substr(start, end - start);
        const auto colon = frame.rfind(':');
        if (colon != std::string::npos && colon + 1 < frame.size()) frame = frame.substr(colon + 1);
        out += (out.empty() ? "" : " < ") + frame;
        start = end + 3;
    }
    return out;
}

// Runs off the main thread, so looking up names does not lengthen the hold being reported. An idle
// latest sample is not trusted alone: if the first one shows work, that stack and its time are
// logged instead.
void report(Samples s, int sampleMs, int firstMs, int late, std::string phase) {
    std::string text = symbolizeStallSample(s.latest);
    int at = sampleMs;
    if (!text.empty() && isIdleRunLoopSample(text)) {
        std::string firstText = s.first.empty() ? std::string() : symbolizeStallSample(s.first);
        if (!firstText.empty() && !isIdleRunLoopSample(firstText)) {
            dlog("mainstall: the " + std::to_string(sampleMs) + " ms sample found the main thread already free; using the " +
                 std::to_string(firstMs) + " ms one");
            text = firstText;
            at = firstMs;
        } else {
            dlog("late timer: " + std::to_string(late) + " ms with the main thread idle (not a stall) [" +
                 symbolNames(text, 6) + "]");
            return;
        }
    }
    if (!text.empty())
        dlog("mainstall sample (main thread, taken " + std::to_string(at) + " ms into a " + std::to_string(late) +
             " ms hold): " + text);
    dlog("mainstall: " + std::to_string(late) + " ms during " + phase);
    if (late > 1000)
        mainloop::post([] {
            if (usageHook) usageHook("perf.stall1s");
        });
}

// Schedules one beat, which schedules the next. With last at 10.00 s and now at 10.30 s, the 50 ms
// tick is taken off and late is about 250 ms, over the 150 ms limit.
void heartbeat(unsigned generation, double last) {
    mainloop::postAfter(tick, [generation, last] {
        // A beat left over from before a stop or restart ends here without scheduling another.
        if (cells.generation.load() != generation) return;
        const double now = steadyNow();
        cells.heartbeat.store(now);
        const int late = static_cast<int>((now - last - tick) * 1000.0);
        if (late > 150) {
            // A modal wait began after the previous beat, so the delay is put down to it. The
            // samples are still taken, and discarded, so that they do not turn up in the report of
            // a later hold.
            if (last < cells.modalLast.load()) {
                dlog("modal: " + std::to_string(late) + " ms in a panel or alert (not a stall)");
                takeStallSamples();
            } else {
                // Read here because the phase is set back to "idle" below, possibly before the
                // background report runs.
                const std::string phase = MainPhase::current();
                Samples s = takeStallSamples();
                const int firstMs = cells.firstAtMs.load();
                const int sampleMs = !s.first.empty() ? cells.sampleAtMs.load() : firstMs;
                if (!s.latest.empty()) {
                    dispatch::async(dispatch::Priority::utility, [s = std::move(s), sampleMs, firstMs, late, phase] {
                        report(s, sampleMs, firstMs, late, phase);
                    });
                } else {
                    dlog("mainstall: " + std::to_string(late) + " ms during " + phase);
                    if (late > 1000 && usageHook) usageHook("perf.stall1s");
                }
            }
        }
        MainPhase::enter("idle");
        // Passes the time read at the top of this beat, so time spent in the beat itself counts
        // towards the lateness of the next.
        heartbeat(generation, now);
    });
}

void sampler() {
    pthread_setname_np(pthread_self(), "stall-sampler");
    constexpr double thresholds[] = {0.15, 2.0, 10.0};
    // Samples requested in the current hold, and the index of the next threshold. A 3 s hold gets
    // two, soon after 0.15 s and 2 s; a 12 s hold gets a third, which overwrites the second.
    int n = 0;
    while (true) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (!cells.running.load()) {
            n = 0;
            continue;
        }
        const double d = steadyNow() - cells.heartbeat.load();
        // The test of n comes first and keeps the index within the three thresholds. While busy is
        // raised n does not advance, so the sample is tried again at the next turn.
        if (n <= 2 && d > thresholds[n] && cells.busy.load() == 0) {
            const int ms = static_cast<int>(d * 1000.0);
            if (n == 0) {
                cells.stage.store(0);
                cells.firstAtMs.store(ms);
            } else {
                cells.stage.store(1);
                cells.sampleAtMs.store(ms);
            }
            // Stage and time are stored before the signal, since the handler reads stage to choose
            // its buffer. The signal goes to the main thread itself because backtrace records the
            // thread it runs on.
            pthread_kill(cells.mainThread, SIGPROF);
            ++n;
        } else if (d < 0.1) {
            n = 0;
        }
    }
}

}  // namespace

}  // namespace derodedo::stallwatch

// The sampling signal handler: on the main thread, into preallocated cells,
// no allocation and no lock (backtrace was primed at start). Its name marks
// its own frames in a sample.
extern "C" __attribute__((noinline, visibility("default"))) void derodedo_installStallSampler_handler(int) {
    using derodedo::stallwatch::cells;
    // The interrupted code may be about to read errno, which the calls below could change.
    const int savedErrno = errno;
    if (cells.busy.load() == 0) {
        void* local[derodedo::stallwatch::maxFrames];
        const int n = backtrace(local, derodedo::stallwatch::maxFrames);
        const bool later = cells.stage.load() != 0;
        auto& to = later ? cells.frames : cells.firstFrames;
        for (int i = 0; i < n; ++i) to[i].store(local[i], std::memory_order_relaxed);
        (later ? cells.frameCount : cells.firstCount).store(n);
    }
    errno = savedErrno;
}

namespace derodedo::stallwatch {

void startStallWatch(bool evenUnderTest) {
    // Only the application watches its loop: a test's hand-turned loop would
    // carry the heartbeat as pending work, and a test host's stalls are its own.
    if ((dlogUnderTest() || !paths::runningAsApplication()) && !evenUnderTest) return;
    // The handler and the sampler thread are set up once per process; a later start only begins a
    // new generation of beats.
    if (!cells.installed.exchange(true)) {
        cells.mainThread = pthread_self();
        void* prime[4];
        backtrace(prime, 4);  // loads the unwinder now, not inside the handler
        struct sigaction sa {};
        sa.sa_handler = derodedo_installStallSampler_handler;
        sigemptyset(&sa.sa_mask);
        // Lets many system calls that the signal interrupts resume instead of failing with EINTR.
        sa.sa_flags = SA_RESTART;
        sigaction(SIGPROF, &sa, nullptr);
        cells.heartbeat.store(steadyNow());
        std::thread(sampler).detach();
    }
    const unsigned generation = cells.generation.fetch_add(1) + 1;
    // Stored before running is raised; otherwise the sampler could measure from a beat of an
    // earlier run and signal at once.
    cells.heartbeat.store(steadyNow());
    cells.running.store(true);
    heartbeat(generation, steadyNow());
}

// The handler stays installed and the sampler keeps turning without sampling; the new generation
// makes the pending beat end itself.
void stopStallWatch() {
    cells.running.store(false);
    cells.generation.fetch_add(1);
}

void modalWaitBegins() { cells.modalLast.store(steadyNow()); }

std::string symbolizeStallSample(const std::vector<void*>& frames) {
    std::string out;
    int kept = 0;
    for (void* address : frames) {
        if (!address || kept >= 14) continue;
        Dl_info info{};
        if (!dladdr(address, &info)) continue;
        std::string image = "?";
        if (info.dli_fname && *info.dli_fname) {
            image = info.dli_fname;
            // Without a slash rfind gives npos, and npos + 1 wraps to 0, so the whole name is
            // kept.
            image = image.substr(image.rfind('/') + 1);
        }
        const std::string symbol = info.dli_sname && *info.dli_sname ? info.dli_sname : "?";
        if (symbol.find("__restore_rt") != std::string::npos || symbol.find("backtrace") != std::string::npos)
            continue;
        // The frame the handler returns through is the C library's signal
        // trampoline, which has no dynamic symbol: dladdr leaves it unnamed.
        if (symbol == "?" && out.find("installStallSampler") != std::string::npos &&
            out.find(" < ") == std::string::npos)
            continue;
        out += (out.empty() ? "" : " < ") + image + ":" + symbol;
        ++kept;
    }
    return out;
}

// Accepts, for example, "app:derodedo_installStallSampler_handler < libc.so.6:poll <
// libglib-2.0.so.0:g_main_context_iteration". Empty text gives false, so a sample without names
// does not count as idle.
bool isIdleRunLoopSample(const std::string& sample) {
    std::vector<std::string> frames;
    std::size_t start = 0;
    while (start < sample.size()) {
        std::size_t end = sample.find(" < ", start);
        if (end == std::string::npos) end = sample.size();
        frames.push_back(sample.substr(start, end - start));
        start = end + 3;
    }
    // Searches the whole "image:symbol" text, so a word can match in the image name too.
    auto has = [](const std::string& frame, std::initializer_list<const char*> words) {
        for (const char* w : words)
            if (frame.find(w) != std::string::npos) return true;
        return false;
    };
    std::size_t first = 0;
    while (first < frames.size() && has(frames[first], {"installStallSampler"})) ++first;
    if (first >= frames.size() || !has(frames[first], {"poll"})) return false;
    bool dispatcher = false;
    for (std::size_t i = 0; i < frames.size() && i < 8; ++i)
        dispatcher = dispatcher || has(frames[i], {"g_main_context", "QEventDispatcher"});
    if (!dispatcher) return false;
    // Looks at every frame, not just the first eight, so a lock wait further out also rules out
    // idleness.
    for (const auto& f : frames)
        if (has(f, {"pthread_mutex", "pthread_cond", "pthread_rwlock", "sem_wait", "sem_timedwait", "futex",
                    "lll_lock", "QMutex", "QSemaphore", "QWaitCondition", "g_mutex", "g_cond"}))
            return false;
    return true;
}

}  // namespace derodedo::stallwatch

namespace derodedo::stallwatch::detail {
// Taking the samples empties the cells, so a second call gives empty text until a new sample
// arrives.
std::string takeSampleText() { return symbolizeStallSample(takeStallSamples().latest); }
}  // namespace derodedo::stallwatch::detail
