#pragma once
// What the main thread is busy with, by name, for the stall watch to report;
// and a counter of refresh requests per call site that names the busiest
// ones when a refresh is asked for too often.

#include <cstddef>
#include <map>
#include <string>
#include <utility>

namespace derodedo {

namespace MainPhase {

// Names the main thread's current work (main thread).
void enter(const std::string& name);
// The name last entered (any thread).
std::string current();

// Runs `body` under `name`, then restores the previous name.
template <class F>
auto mark(const std::string& name, F&& body) {
    struct Restore {
        std::string previous;
        ~Restore() { enter(previous); }
    } restore{current()};
    enter(name);
    return std::forward<F>(body)();
}

}  // namespace MainPhase

// Counts requests per call site (main thread). At most every 10 s, when more
// than `limit` arrived since the last look, the busiest sites go to the debug
// log and counting starts again.
class RefreshCounter {
public:
    explicit RefreshCounter(std::string name, std::size_t limit = 30) : name_(std::move(name)), limit_(limit) {}
    void hit(const std::string& file, int line);

private:
    std::string name_;
    std::size_t limit_;
    std::map<std::string, std::size_t> sites_;
    std::size_t total_ = 0;
    double since_ = -1;
};

}  // namespace derodedo
