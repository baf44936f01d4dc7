// The stall watch on a real Qt event loop: stalls injected on the main
// thread, waits in a modal loop, and a real idle sample. Bounds are loose:
// the machine may be loaded.

#include "app/shell/ModalClock.h"
#include "platform/DebugLog.h"
#include "platform/MainPhase.h"
#include "platform/StallWatch.h"
#include "ui/sessions/QtMainLoop.h"

#include <QApplication>
#include <QDialog>
#include <QEventLoop>
#include <QTimer>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <mutex>
#include <pthread.h>
#include <regex>
#include <string>
#include <thread>
#include <vector>

// Named so that a sample can be recognised: spins, as work does.
extern "C" __attribute__((noinline, visibility("default"))) void derodedo_test_busyStall(int ms) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    // Volatile, so that the compiler has to keep the writes and the loop does real work until the
    // time is up.
    volatile unsigned sink = 0;
    while (std::chrono::steady_clock::now() < until) sink = sink + 1;
}

namespace derodedo::testing {
namespace {

using namespace std::chrono_literals;

// Runs the stall watch against the real Qt loop and gathers what it reports in two ways: log lines
// with the three prefixes go to lines, and the usage hook counts perf.stall1s in stalls. Tests
// stall or wait on the main thread, let the loop run on so that reports arrive, and then read
// both.
class StallWatchTest : public ::testing::Test {
protected:
    std::mutex m;
    std::vector<std::string> lines;
    // Declared after the mutex and the list it uses, so it is made last and destroyed first. rfind
    // with position 0 is a test for the start of the line.
    debuglog::CaptureSink sink{[this](const std::string& l) {
        std::lock_guard lock(m);
        if (l.rfind("mainstall", 0) == 0 || l.rfind("modal:", 0) == 0 || l.rfind("late timer:", 0) == 0)
            lines.push_back(l);
    }};
    int stalls = 0;

    void SetUp() override {
        // The main loop is installed before the watch starts and removed after it has stopped.
        ui::installQtMainLoop();
        usageHook = [this](const std::string& c) { stalls += c == "perf.stall1s"; };
        stallwatch::startStallWatch(true);
        run(300ms);  // the heartbeat settles
        std::lock_guard lock(m);
        // Drops what was logged while starting up, so that tests see just their own lines.
        lines.clear();
    }
    void TearDown() override {
        stallwatch::stopStallWatch();
        // Lets work already queued run out while the hook is still in place. The hook holds this
        // fixture's pointer and must be cleared before the fixture goes.
        run(100ms);
        usageHook = nullptr;
        ui::uninstallQtMainLoop();
    }
    // Turns a real event loop for the given time, so timers and the watch's heartbeat are served,
    // unlike in a sleep.
    static void run(std::chrono::milliseconds d) {
        QEventLoop loop;
        QTimer::singleShot(d, &loop, &QEventLoop::quit);
        loop.exec();
    }
    // Stalls the main loop from inside one of its turns.
    void stallFor(int ms, const char* phase) {
        QTimer::singleShot(60, [=] {
            MainPhase::enter(phase);
            derodedo_test_busyStall(ms);
        });
        // Leaves time for the report after the stall: for 2500 ms the stall lasts from about 60 to
        // 2560, and the loop runs on to 3400.
        run(std::chrono::milliseconds(ms + 900));
    }
    // Returns a copy made under the lock, so callers can go through it while new lines come in.
    std::vector<std::string> logged() {
        std::lock_guard lock(m);
        return lines;
    }
    // Reads the number from a stall line: "2510 ms during export" gives 2510. With no match it
    // gives -1, which fails any lower bound.
    static int lateness(const std::string& line) {
        std::smatch mt;
        return std::regex_search(line, mt, std::regex(R"((\d+) ms during)")) ? std::stoi(mt[1]) : -1;
    }
};

TEST_F(StallWatchTest, ALongStallIsSampledNamedAndCountedOnce) {
    stallFor(2500, "export");
    const auto got = logged();
    std::string sample, stall;
    for (const auto& l : got) {
        if (l.rfind("mainstall sample", 0) == 0) sample = l;
        // The prefix with its colon and space keeps out the sample line, which also begins with
        // "mainstall".
        if (l.rfind("mainstall: ", 0) == 0 && l.find(" ms during ") != std::string::npos) stall = l;
    }
    EXPECT_NE(sample.find("derodedo_test_busyStall"), std::string::npos) << sample;
    // __restore_rt is the C library's return from a signal handler; it belongs to the sampling and
    // not to the stall.
    EXPECT_EQ(sample.find("__restore_rt"), std::string::npos) << sample;
    ASSERT_FALSE(stall.empty());
    EXPECT_NE(stall.find("during export"), std::string::npos) << stall;
    EXPECT_GE(lateness(stall), 2000);
    EXPECT_LE(lateness(stall), 6000);
    // One stall counts once, even though it lasted well over two seconds.
    EXPECT_EQ(stalls, 1);
    ::testing::Test::RecordProperty("sample", sample);
}

// Of two holds, 300 ms leaves a line but no count, and 100 ms leaves nothing.
TEST_F(StallWatchTest, ShortHoldsAreLoggedWithoutACountOrNotAtAll) {
    stallFor(300, "select");
    auto got = logged();
    ASSERT_FALSE(got.empty());
    EXPECT_NE(got.back().find("during select"), std::string::npos) << got.back();
    EXPECT_EQ(stalls, 0);

    {
        std::lock_guard lock(m);
        lines.clear();
    }
    stallFor(100, "select");
    // The message is evaluated on failure alone, when there is a first line to show.
    EXPECT_TRUE(logged().empty()) << logged().front();
}

TEST_F(StallWatchTest, AWaitInAModalLoopIsNotAStall) {
    shell::installModalClock();
    QDialog dialog;
    dialog.setModal(true);
    QTimer::singleShot(50, &dialog, [&] {
        // Asleep in the dialog's loop first, then held inside it.
        QTimer::singleShot(80, &dialog, [&] {
            // A hold of 400 ms, longer than the 300 ms that gets a stall line elsewhere. Inside
            // the dialog's loop it must appear in the modal line instead.
            std::this_thread::sleep_for(400ms);
            QTimer::singleShot(400, &dialog, &QDialog::accept);
        });
    });
    dialog.exec();
    run(200ms);
    const auto got = logged();
    // Asserted before the first line is read, and it also rules out a stall line beside the modal
    // one.
    ASSERT_EQ(got.size(), 1u) << (got.empty() ? "" : got.back());
    EXPECT_EQ(got[0].rfind("modal: ", 0), 0u) << got[0];
    EXPECT_EQ(stalls, 0);
}

TEST_F(StallWatchTest, ARealIdleSampleReadsIdle) {
    // Signalled from another thread while the main thread waits for events.
    // The watch's own heartbeat wakes the main thread now and then, and on a
    // loaded machine a signal can land in one of those turns: of a few
    // samples apart, one must read idle.
    const pthread_t main = pthread_self();
    std::vector<std::string> texts;
    for (int attempt = 0; attempt < 5; ++attempt) {
        std::thread poke([main] {
            std::this_thread::sleep_for(150ms);
            // The signal interrupts the main thread halfway through its 300 ms run. It relies on
            // the handler put in place when the watch started, since SIGPROF would otherwise end
            // the process.
            pthread_kill(main, SIGPROF);
        });
        run(300ms);
        // Joined before the sample is read, so the signal has been sent by then.
        poke.join();
        texts.push_back(stallwatch::detail::takeSampleText());
        if (stallwatch::isIdleRunLoopSample(texts.back())) break;
    }
    EXPECT_TRUE(stallwatch::isIdleRunLoopSample(texts.back())) << ::testing::PrintToString(texts);
    ::testing::Test::RecordProperty("idle", texts.back());
}

TEST(StallWatchIdle, TellsAWaitForEventsFromWork) {
    struct Case {
        std::string sample;
        bool idle;
    } cases[] = {
        {"derodedo:derodedo_installStallSampler_handler < libc.so.6:poll < libglib-2.0.so.0:g_main_context_iteration"
         " < libQt6Core.so.6:_ZN20QEventDispatcherGlib13processEventsE6QFlagsIN10QEventLoop17ProcessEventsFlagEE",
         true},
        {"libc.so.6:__poll < libQt6Core.so.6:_ZN20QEventDispatcherUNIX13processEventsE6QFlags", true},
        {"derodedo:derodedo_installStallSampler_handler < libc.so.6:poll < libglib-2.0.so.0:? < "
         "libglib-2.0.so.0:g_main_context_iteration < libQt6Core.so.6:_ZN20QEventDispatcherGlib13processEvents",
         true},
        {"derodedo:derodedo_test_busyStall < libQt6Core.so.6:_ZN20QEventDispatcherGlib13processEvents", false},
        {"libc.so.6:poll < derodedo:main", false},  // no dispatcher: a poll of the program's own
        {"libc.so.6:poll < libglib-2.0.so.0:g_main_context_iteration < libc.so.6:pthread_mutex_lock", false},
        {"libc.so.6:__futex_abstimed_wait < libc.so.6:pthread_cond_wait < libglib-2.0.so.0:g_main_context_iteration",
         false},
        {"derodedo:derodedo_installStallSampler_handler", false},
        {"", false},
    };
    // Frames are listed from the innermost outwards. A poll under Qt's event dispatcher reads as
    // idle, with or without the sampling handler in front and even with an unresolved frame
    // between; a poll without the dispatcher does not.
    for (const auto& c : cases) EXPECT_EQ(stallwatch::isIdleRunLoopSample(c.sample), c.idle) << c.sample;
}

TEST(StallWatchSymbols, NamesImageAndSymbolAndSkipsWhatDoesNotResolve) {
    void* own = reinterpret_cast<void*>(&derodedo_test_busyStall);
    // Neither null nor 0x10 lies in a loaded image, so both are dropped and one frame is left,
    // without a separator.
    const std::string text = stallwatch::symbolizeStallSample({nullptr, own, reinterpret_cast<void*>(0x10)});
    EXPECT_NE(text.find(":derodedo_test_busyStall"), std::string::npos) << text;
    EXPECT_EQ(text.find(" < "), std::string::npos) << "one frame: " << text;
    EXPECT_EQ(stallwatch::symbolizeStallSample({}), "");
    // Twenty frames go in and fourteen come out, so long stacks are cut.
    std::vector<void*> many(20, own);
    const std::string fourteen = stallwatch::symbolizeStallSample(many);
    std::size_t frames = 1;
    // Counts separators, starting from one for the first frame, and steps three characters past
    // each one found.
    for (std::size_t at = 0; (at = fourteen.find(" < ", at)) != std::string::npos; at += 3) ++frames;
    EXPECT_EQ(frames, 14u);
}

}  // namespace
}  // namespace derodedo::testing
