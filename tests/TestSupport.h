#pragma once
// Small helpers shared by the tests.

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "Scratch.h"

namespace derodedo::testing {

// How long a test waits for work on other threads (a load, a detection, a
// write landing) before it gives up. Far beyond what a machine busy with
// other builds and runs needs: reaching it means a hang, not a slow machine.
inline constexpr std::chrono::seconds eventDeadline{300};
// The same for Qt's waits, which count milliseconds.
inline constexpr int eventDeadlineMs = 300'000;

// Sets an environment variable (or, given no value, unsets it) for its
// lifetime, then puts the old state back.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) previous_ = old;
        if (value)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    }
    ScopedEnv(const char* name, const std::string& value) : ScopedEnv(name, value.c_str()) {}
    ~ScopedEnv() {
        if (previous_)
            ::setenv(name_.c_str(), previous_->c_str(), 1);
        else
            ::unsetenv(name_.c_str());
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string name_;
    std::optional<std::string> previous_;
};

// A fresh folder under the test's scratch area, removed when it goes out of
// scope. Tests of one executable may run in parallel, so each makes its own.
// When no folder can be made the test fails there: it never borrows one.
class TempDir {
public:
    TempDir() : path_(makeScratchFolder("t-")) {}
    ~TempDir() { scratchRemoveAll(path_); }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

}  // namespace derodedo::testing
