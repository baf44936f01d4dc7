#pragma once
// Collects the debug log's lines while it exists, so a test can check what a
// decision wrote there. Lines logged on any thread are kept.

#include "platform/DebugLog.h"

#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace derodedo::testing {

class LogCapture {
public:
    LogCapture() = default;
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<std::string> lines() const {
        std::lock_guard guard(lock_);
        return lines_;
    }
    // How many lines contain `part`.
    std::size_t count(std::string_view part) const {
        std::lock_guard guard(lock_);
        std::size_t n = 0;
        for (const auto& line : lines_)
            if (line.find(part) != std::string::npos) ++n;
        return n;
    }
    bool contains(std::string_view part) const { return count(part) > 0; }
    // Every line, one per row, for a failure message.
    std::string text() const {
        std::lock_guard guard(lock_);
        std::string all;
        for (const auto& line : lines_) all.append(line).append("\n");
        return all;
    }
    void clear() {
        std::lock_guard guard(lock_);
        lines_.clear();
    }

private:
    mutable std::mutex lock_;
    std::vector<std::string> lines_;
    // Last, so it is removed before the lines go.
    debuglog::CaptureSink sink_{[this](const std::string& line) {
        std::lock_guard guard(lock_);
        lines_.push_back(line);
    }};
};

}  // namespace derodedo::testing
