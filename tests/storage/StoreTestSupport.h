#pragma once
// A fresh session store per test: the data folder points at a scratch folder,
// so the store lives in <scratch>/Derodedo.

#include "TestSupport.h"
#include "storage/FileOps.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <vector>

namespace derodedo::testing {

class StoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        ::setenv("XDG_DATA_HOME", tmp.path().c_str(), 1);
        store = tmp.path() / "Derodedo";
        std::filesystem::create_directories(store);
    }

    std::filesystem::path storeFile(const std::string& name) const { return store / name; }

    static void writeFile(const std::filesystem::path& p, const std::string& text) {
        std::ofstream(p, std::ios::binary) << text;
    }
    static void writeBytes(const std::filesystem::path& p, const std::vector<std::uint8_t>& b) {
        std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), static_cast<long>(b.size()));
    }
    static std::string readFile(const std::filesystem::path& p) {
        auto b = storefs::readAll(p);
        return b ? std::string(b->begin(), b->end()) : std::string("<missing>");
    }
    // A file of `size` bytes that takes no room on disk.
    static void sparseFile(const std::filesystem::path& p, std::int64_t size) {
        { std::ofstream(p, std::ios::binary); }
        std::filesystem::resize_file(p, static_cast<std::uintmax_t>(size));
    }
    // Sets the modification time to `unixSeconds`.
    static void setModified(const std::filesystem::path& p, double unixSeconds) {
        timespec ts[2];
        ts[0].tv_sec = 0;
        ts[0].tv_nsec = UTIME_OMIT;
        ts[1].tv_sec = static_cast<time_t>(unixSeconds);
        ts[1].tv_nsec = static_cast<long>((unixSeconds - static_cast<double>(ts[1].tv_sec)) * 1e9);
        ::utimensat(AT_FDCWD, p.c_str(), ts, 0);
    }

    TempDir tmp;
    std::filesystem::path store;
};

// While alive, no file of this process may grow past `bytes` (root included):
// the way to make a write fail in a test.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        ::getrlimit(RLIMIT_FSIZE, &old_);
        previousHandler_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit r = old_;
        r.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &r);
    }
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &old_);
        std::signal(SIGXFSZ, previousHandler_);
    }

private:
    rlimit old_{};
    void (*previousHandler_)(int) = nullptr;
};

}  // namespace derodedo::testing
