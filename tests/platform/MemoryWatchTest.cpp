// What the memory watch calls pressure: the memory still to be had, read
// from meminfo and the cgroup's files (here files of the test's own), never
// a stall of tasks alone.

#include "platform/Memory.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

using namespace derodedo;
namespace fs = std::filesystem;

namespace {

constexpr long long GiB = 1LL << 30;

struct FakeMachine {
    derodedo::testing::TempDir dir;
    Memory::Sources from;
    FakeMachine() {
        from.meminfo = dir / "meminfo";
        from.selfCgroup = dir / "cgroup";
        from.cgroupRoot = dir / "fs";
        from.smapsRollup = dir / "smaps";
        from.pressure = dir / "no-psi";
    }
    void meminfo(long long totalKB, long long availableKB) {
        std::ofstream(from.meminfo) << "MemTotal:       " << totalKB << " kB\nMemFree:          1000 kB\nMemAvailable:   "
                                    << availableKB << " kB\n";
    }
    // A cgroup v2 group "app.slice" holding the process.
    void v2(const std::string& max, long long current, long long inactiveFile) {
        fs::create_directories(from.cgroupRoot / "app.slice");
        std::ofstream(from.selfCgroup) << "0::/app.slice\n";
        std::ofstream(from.cgroupRoot / "app.slice" / "memory.max") << max << "\n";
        std::ofstream(from.cgroupRoot / "app.slice" / "memory.current") << current << "\n";
        std::ofstream(from.cgroupRoot / "app.slice" / "memory.stat")
            << "anon 1000\nfile " << inactiveFile + 1000 << "\nactive_file 1000\ninactive_file " << inactiveFile << "\n";
    }
    // A cgroup v1 memory group "box" holding the process.
    void v1(long long limit, long long usage, long long inactiveFile) {
        const fs::path group = from.cgroupRoot / "memory" / "box";
        fs::create_directories(group);
        std::ofstream(from.selfCgroup) << "4:memory:/box\n3:cpuset:/\n0::/\n";
        std::ofstream(group / "memory.limit_in_bytes") << limit << "\n";
        std::ofstream(group / "memory.usage_in_bytes") << usage << "\n";
        std::ofstream(group / "memory.stat") << "cache 5\nrss 7\ninactive_file 3\ntotal_inactive_file " << inactiveFile
                                             << "\n";
    }
};

}  // namespace

TEST(MemoryWatch, TheLevelIsTheLowerOfMemAvailableAndTheCgroupsRoom) {
    using P = std::optional<Memory::Pressure>;
    const P none, warning = Memory::Pressure::warning, critical = Memory::Pressure::critical;
    struct Case {
        const char* what;
        std::function<void(FakeMachine&)> make;
        P level;
    } cases[] = {
        // 17 of 24 GB to be had: a machine at ease whatever its tasks wait for.
        {"plenty available", [](FakeMachine& m) { m.meminfo(24'000'000, 17'000'000); }, none},
        {"a tenth short", [](FakeMachine& m) { m.meminfo(24'000'000, 2'000'000); }, warning},
        {"a twentieth short", [](FakeMachine& m) { m.meminfo(24'000'000, 1'000'000); }, critical},
        // A group that has read files sits near its limit with its page cache.
        {"v2 limit filled by page cache",
         [](FakeMachine& m) {
             m.meminfo(24'000'000, 17'000'000);
             m.v2(std::to_string(8 * GiB), 8 * GiB - GiB / 8, 6 * GiB);
         },
         none},
        {"v2 limit filled by use",
         [](FakeMachine& m) {
             m.meminfo(24'000'000, 17'000'000);
             m.v2(std::to_string(8 * GiB), 8 * GiB - GiB / 8, 0);
         },
         critical},
        {"v2 without a limit",
         [](FakeMachine& m) {
             m.meminfo(24'000'000, 17'000'000);
             m.v2("max", 20 * GiB, 0);
         },
         none},
        {"v1 limit nearly used",
         [](FakeMachine& m) {
             m.meminfo(24'000'000, 17'000'000);
             m.v1(4 * GiB, 4 * GiB - 3 * GiB / 10, 0);
         },
         warning},
        {"v1 without a limit",
         [](FakeMachine& m) {
             m.meminfo(24'000'000, 17'000'000);
             m.v1(9223372036854771712LL, 20 * GiB, 0);
         },
         none},
        // The machine shorter than the group's room: MemAvailable counts.
        {"machine shorter than the group",
         [](FakeMachine& m) {
             m.meminfo(24'000'000, 500'000);
             m.v2(std::to_string(8 * GiB), GiB, 0);
         },
         warning},
    };
    for (const auto& c : cases) {
        FakeMachine m;
        c.make(m);
        EXPECT_EQ(Memory::PressureWatch::levelNow(m.from), c.level) << c.what;
    }
}

// The kernel's stall triggers only make the watch look sooner: a look with
// memory to spare reports nothing, and a real shortage is reported once.
TEST(MemoryWatch, AStallWithMemoryToSpareIsNoPressure) {
    FakeMachine m;
    m.meminfo(24'000'000, 17'000'000);
    std::mutex lock;
    std::vector<Memory::Pressure> seen;
    // A poll far apart: every look here is one the test asks for.
    Memory::PressureWatch watch(m.from, 3600);
    watch.start([&](Memory::Pressure p) {
        std::lock_guard hold(lock);
        seen.push_back(p);
    });
    auto lookAndWait = [&] {
        const long before = watch.looks();
        watch.lookNow();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
        while (watch.looks() == before && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_GT(watch.looks(), before) << "the watch did not look";
    };
    lookAndWait();
    lookAndWait();
    {
        std::lock_guard hold(lock);
        EXPECT_TRUE(seen.empty());
    }
    m.meminfo(24'000'000, 600'000);
    lookAndWait();
    lookAndWait();
    watch.stop();
    std::lock_guard hold(lock);
    EXPECT_EQ(seen, std::vector<Memory::Pressure>{Memory::Pressure::critical});
}
