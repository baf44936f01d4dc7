#pragma once
// The machine's memory and the process's share of it, and a watch that
// reports when memory runs short. Read from /proc and the cgroup files, so a
// process confined to a container sees the memory it may really use.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

namespace derodedo::Memory {

// Where the figures are read; tests point them at files of their own.
struct Sources {
    std::filesystem::path meminfo = "/proc/meminfo";
    std::filesystem::path selfCgroup = "/proc/self/cgroup";
    std::filesystem::path cgroupRoot = "/sys/fs/cgroup";
    std::filesystem::path smapsRollup = "/proc/self/smaps_rollup";
    std::filesystem::path pressure = "/proc/pressure/memory";
};

// Installed memory in bytes: MemTotal, or the cgroup's memory limit when it
// is lower. 0 when neither can be read.
std::int64_t physical();
std::int64_t physical(const Sources& from);

// The process's proportional share of the memory it touches (Pss), in
// bytes; 0 when the system does not tell.
std::int64_t footprint();
std::int64_t footprint(const Sources& from);

// Memory that can still be had without swapping, in bytes: MemAvailable,
// or the room left under the cgroup limit when that is less (the limit less
// what the group uses beyond its reclaimable page cache). None when it
// cannot be read.
std::optional<std::int64_t> available(const Sources& from = {});

// bytes / 1,048,576 as "%.0f MB".
std::string mb(std::int64_t bytes);

enum class Pressure { warning, critical };

// Watches for memory pressure on a thread of its own and calls the handler
// there with each rise in level: below 10 % of the memory available a
// warning, below 5 % critical. It looks every `pollSeconds`, and at once
// when the kernel reports tasks stalled on memory (where it lets this
// process set pressure-stall triggers); a stall with memory to spare is not
// reported.
class PressureWatch {
public:
    using Handler = std::function<void(Pressure)>;

    explicit PressureWatch(Sources from = {}, double pollSeconds = 2.0);
    ~PressureWatch();  // stops and joins the thread
    PressureWatch(const PressureWatch&) = delete;
    PressureWatch& operator=(const PressureWatch&) = delete;

    void start(Handler handler);
    void stop();
    // Whether the kernel's stall triggers are in use (known once started).
    bool usesTriggers() const { return usesTriggers_.load(); }
    // Asks for a look before the next poll, as a stall does.
    void lookNow();
    // How many looks the watch has taken.
    long looks() const { return looks_.load(); }

    // The level for an available share of the total; none above 10 %.
    static std::optional<Pressure> levelFor(std::int64_t available, std::int64_t total);
    // The level the memory is at now.
    static std::optional<Pressure> levelNow(const Sources& from = {});

private:
    void run(int triggerFd);
    void look(std::optional<Pressure>& last);

    Sources from_;
    double pollSeconds_;
    Handler handler_;
    std::atomic<bool> stopping_{false};
    std::atomic<bool> usesTriggers_{false};
    std::atomic<bool> lookAsked_{false};
    std::atomic<long> looks_{0};
    std::thread thread_;
};

}  // namespace derodedo::Memory
