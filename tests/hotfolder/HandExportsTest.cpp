/*
 * Exercises a ledger, kept in a settings store, that maps the canonical path of a recorded file to
 * a stamp of its size and modification time. The tests use real files in temporary folders,
 * because stamps come from the file system. A companion list holds the paths with the latest
 * recorded last, and the cap test expects its head to be dropped.
 */
#include "hotfolder/HandExports.h"

#include "TestSupport.h"
#include "platform/UserDefaults.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <fcntl.h>
#include <sys/stat.h>

namespace derodedo {
namespace {

namespace fs = std::filesystem;

void writeFile(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

void setTime(const fs::path& p, long sec, long nsec) {
    // The access time is left alone; only the modification time is set.
    timespec ts[2] = {{0, UTIME_OMIT}, {sec, nsec}};
    ::utimensat(AT_FDCWD, p.c_str(), ts, 0);
}

TEST(HandExports, StampIsSizeAndWholeMilliseconds) {
    testing::TempDir dir;
    const fs::path f = dir.path() / "a.tif";
    writeFile(f, std::string(2048, 'x'));
    // 1 s plus 500,999,999 ns is 1500.999999 ms, and the stamp must cut this to 1500, not round it
    // to 1501.
    setTime(f, 1, 500'999'999);
    EXPECT_EQ(HandExports::stamp(f), "2048|1500");
    EXPECT_EQ(HandExports::stamp(dir.path() / "missing.tif"), std::nullopt);
    EXPECT_EQ(HandExports::stamp(dir.path()), std::nullopt);
}

TEST(HandExports, RecordingAgainMovesThePathToTheEndWithTheNewStamp) {
    testing::TempDir dir;
    UserDefaults store(dir.path() / "defaults.json");
    const fs::path a = dir.path() / "a.tif", b = dir.path() / "b.tif";
    writeFile(a, "one");
    writeFile(b, "two");
    HandExports::record(a, store);
    HandExports::record(b, store);
    // Grows the file from three bytes to six, so the stamp differs even if both writes fall in the
    // same millisecond.
    writeFile(a, "longer");
    HandExports::record(a, store);
    const auto ledger = HandExports::all(store);
    ASSERT_EQ(ledger.size(), 2u);
    EXPECT_EQ(ledger.at(fs::canonical(a).string()), HandExports::stamp(a));
    EXPECT_EQ(store.stringArray("handExports2.order"),
              (std::vector<std::string>{fs::canonical(b).string(), fs::canonical(a).string()}));
    // With no file there is no stamp, so the ledger must stay at two entries.
    HandExports::record(dir.path() / "missing.tif", store);
    EXPECT_EQ(HandExports::all(store).size(), 2u);
}

TEST(HandExports, LinkedPathsMeetAndBadLedgersStartOver) {
    testing::TempDir dir;
    UserDefaults store(dir.path() / "defaults.json");
    fs::create_directories(dir.path() / "real");
    const fs::path f = dir.path() / "real" / "x.jpg";
    writeFile(f, "x");
    fs::create_directory_symlink(dir.path() / "real", dir.path() / "link");
    // A number where a stamp string belongs must make the ledger read as empty.
    store.setJSON("handExports2", nlohmann::json{{"/old", 5}});
    EXPECT_TRUE(HandExports::all(store).empty());
    HandExports::record(dir.path() / "link" / "x.jpg", store);
    const auto ledger = HandExports::all(store);
    ASSERT_EQ(ledger.size(), 1u);  // the bad entry went with the rewrite
    EXPECT_TRUE(ledger.contains(fs::canonical(f).string()));
}

TEST(HandExports, TheOldestLeaveBeyondTheCap) {
    testing::TempDir dir;
    UserDefaults store(dir.path() / "defaults.json");
    const fs::path f = dir.path() / "f.tif";
    writeFile(f, "x");
    // A full ledger of older paths, then one more file.
    nlohmann::json ledger = nlohmann::json::object();
    std::vector<std::string> order;
    for (std::size_t i = 0; i < HandExports::cap; ++i) {
        const std::string p = "/gone/" + std::to_string(i);
        ledger[p] = "1|1";
        order.push_back(p);
    }
    store.setJSON("handExports2", ledger);
    // The JSON object sorts its keys, so /gone/10 comes before /gone/2 there; the order of
    // recording needs this separate list.
    store.setStringArray("handExports2.order", order);
    HandExports::record(f, store);
    const auto all = HandExports::all(store);
    EXPECT_EQ(all.size(), HandExports::cap);
    // cap + 1 paths are one too many, so /gone/0, the head of the list, goes.
    EXPECT_FALSE(all.contains("/gone/0"));
    EXPECT_TRUE(all.contains("/gone/1"));
    const auto kept = store.stringArray("handExports2.order").value();
    EXPECT_EQ(kept.size(), HandExports::cap);
    EXPECT_EQ(kept.back(), fs::canonical(f).string());
}

}  // namespace
}  // namespace derodedo
