/*
 * Tests the JSON-backed settings store: the kinds it keeps, its lenient readers, what it does with
 * a damaged file, and when changes reach the disk. A set changes the value in memory at once; the
 * file follows from a background writer, from flush, or from the store's destructor. Tests of
 * persistence therefore end one store's scope or flush it, then open a second store on the same
 * path or parse the file directly. Those that wait for the background writer poll for the file up
 * to a deadline. Each test has a temporary folder of its own, so no settings carry over.
 */
#include "platform/UserDefaults.h"
#include "platform/DefaultsChanges.h"

#include "LogCapture.h"
#include "TestSupport.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <sys/stat.h>
#include <string>
#include <thread>
#include <vector>

using derodedo::testing::eventDeadline;

using derodedo::UserDefaults;
using derodedo::testing::TempDir;

TEST(UserDefaults, KeepsKindsAcrossAReload) {
    TempDir dir;
    auto file = dir / "defaults.json";
    {
        UserDefaults d(file);
        d.set("flag", false);
        d.set("count", 3);
        d.set("ratio", 0.5);
        d.set("name", "lzw");
        d.setData("blob", {0, 1, 2, 250, 255});
        d.setStringArray("list", {"a", "b"});
        d.setJSON("dict", nlohmann::json{{"k", 1}});
    }  // destruction writes what is pending
    // A second store on the same path has nothing but the file to go by, so the kinds checked
    // below must have survived the JSON.
    UserDefaults d(file);
    EXPECT_EQ(d.kind("flag"), UserDefaults::Kind::boolean);
    // A stored false and a missing key both read as false through boolean; kind and storedBool
    // tell them apart.
    EXPECT_EQ(d.storedBool("flag"), false);
    EXPECT_EQ(d.kind("count"), UserDefaults::Kind::integer);
    EXPECT_EQ(d.integer("count"), 3);
    EXPECT_EQ(d.kind("ratio"), UserDefaults::Kind::real);
    // 0.5 has no exact integer, so the strict reader gives nothing rather than a truncated 0.
    EXPECT_EQ(d.storedInteger("ratio"), std::nullopt);
    EXPECT_DOUBLE_EQ(d.real("ratio"), 0.5);
    EXPECT_EQ(d.text("name"), "lzw");
    EXPECT_EQ(d.data("blob"), (std::vector<std::uint8_t>{0, 1, 2, 250, 255}));
    EXPECT_EQ(d.stringArray("list"), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(d.jsonValue("dict")->at("k"), 1);
    EXPECT_EQ(d.kind("missing"), UserDefaults::Kind::missing);
    EXPECT_FALSE(d.boolean("missing"));
    EXPECT_EQ(d.integer("missing"), 0);
    EXPECT_EQ(d.text("missing"), std::nullopt);
}

TEST(UserDefaults, LenientReadersConvertLikeThePlatform) {
    TempDir dir;
    UserDefaults d(dir / "d.json");
    d.set("one", std::int64_t{1});
    d.set("yes", "YES");
    d.set("numText", "42");
    d.set("t", true);
    EXPECT_TRUE(d.boolean("one"));
    EXPECT_TRUE(d.boolean("yes"));
    EXPECT_EQ(d.integer("numText"), 42);
    EXPECT_EQ(d.integer("t"), 1);
    EXPECT_EQ(d.text("one"), "1");
    // Leniency stops at data: plain text is not taken for bytes.
    EXPECT_EQ(d.data("yes"), std::nullopt);
}

// A damaged settings file starts the user with defaults, but is kept aside
// under its own name with the log saying so; the next write makes a new one.
TEST(UserDefaults, ADamagedFileIsKeptAsideAndTheStoreStartsEmpty) {
    // Broken syntax, an array and a string that are valid JSON but no object, an empty file, and
    // an object cut short: each counts as damaged.
    for (const std::string& damaged : {std::string("{not json"), std::string("[1, 2]"), std::string("\"text\""),
                                      std::string(), std::string("{\"k\": 1,")}) {
        SCOPED_TRACE(damaged);
        TempDir dir;
        auto file = dir / "defaults.json";
        // The temporary stream closes at the end of this statement, so the bytes are on file
        // before the store opens it.
        std::ofstream(file, std::ios::binary) << damaged;
        // Must be in place before the store is made, because the damage is found and logged while
        // it loads.
        derodedo::testing::LogCapture log;
        UserDefaults d(file);
        EXPECT_FALSE(d.has("k"));
        std::vector<std::filesystem::path> aside;
        for (const auto& e : std::filesystem::directory_iterator(dir.path()))
            if (e.path().filename().string().starts_with("defaults.corrupt-")) aside.push_back(e.path());
        ASSERT_EQ(aside.size(), 1u);
        EXPECT_EQ(aside[0].extension(), ".json");
        std::ifstream in(aside[0], std::ios::binary);
        // Compared byte for byte: the damaged file is moved aside unaltered, so whatever it held
        // can still be recovered by hand.
        EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), {}), damaged);
        EXPECT_TRUE(log.contains("settings: defaults.json could not be read; kept as " + aside[0].filename().string()))
            << (log.lines().empty() ? "" : log.lines().back());
        // The original name is free again, so this write makes a fresh file there, which the next
        // store reads without trouble.
        d.set("k", 2);
        ASSERT_TRUE(d.flush());
        UserDefaults again(file);
        EXPECT_EQ(again.integer("k"), 2);
    }
    // A sound file stays where it is.
    TempDir dir;
    std::ofstream(dir / "defaults.json") << "{\"k\": 3}";
    UserDefaults d(dir / "defaults.json");
    EXPECT_EQ(d.integer("k"), 3);
    // One entry means that no copy was set aside and that loading alone left nothing else in the
    // folder.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

TEST(UserDefaults, WritesBehindWithoutAnExplicitFlush) {
    TempDir dir;
    // The folder "sub" does not exist yet; the store has to make it before it can write.
    auto file = dir / "sub" / "defaults.json";
    UserDefaults d(file);
    d.set("k", 7);
    for (const auto end = std::chrono::steady_clock::now() + eventDeadline;
         !std::filesystem::exists(file) && std::chrono::steady_clock::now() < end;)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(std::filesystem::exists(file));
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    // Settings may be private, so only the owner may read or write the file.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// Held (the terms of use not yet accepted), a store keeps its changes in
// memory: neither a flush nor its end makes the file; released, what was
// changed meanwhile is written behind.
TEST(UserDefaults, HeldWritesMakeNoFileUntilReleased) {
    TempDir dir;
    const auto file = dir / "sub" / "defaults.json";
    {
        UserDefaults d(file);
        d.holdWrites(true);
        d.set("k", 7);
        // A flush while held reports success although nothing is written; callers cannot take true
        // as proof that a file exists.
        EXPECT_TRUE(d.flush());
        EXPECT_EQ(d.integer("k"), 7);
    }
    // Looks at the folder, not just the file: a held store must not even create the directory.
    EXPECT_FALSE(std::filesystem::exists(file.parent_path()));
    UserDefaults d(file);
    d.holdWrites(true);
    d.set("k", 8);
    // No flush follows, so the file can only come from the background writer picking up the change
    // made while held.
    d.holdWrites(false);
    for (const auto end = std::chrono::steady_clock::now() + eventDeadline;
         !std::filesystem::exists(file) && std::chrono::steady_clock::now() < end;)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(std::filesystem::exists(file));
    std::ifstream in(file);
    EXPECT_EQ(nlohmann::json::parse(in, nullptr, false).value("k", -1), 8);
}

TEST(UserDefaults, ConcurrentReadsAndWrites) {
    TempDir dir;
    UserDefaults d(dir / "d.json");
    std::thread writer([&] {
        for (int i = 0; i < 2000; ++i) d.set("n", i);
    });
    // Below anything the reader can see: a key not yet set reads as 0, the same as the writer's
    // first value, so the start of the race cannot look like a step back.
    std::int64_t last = -1;
    bool monotone = true;
    for (int i = 0; i < 2000; ++i) {
        auto v = d.integer("n");
        // The single writer only counts up, so a smaller value than the last one read would mean a
        // stale read.
        if (v < last) monotone = false;
        last = v;
    }
    // Joined before the final read, so that 1999 is certain to have been set.
    writer.join();
    EXPECT_TRUE(monotone);
    EXPECT_EQ(d.integer("n"), 1999);
}

// The writer behind and a flush may write at once; whichever writes last
// must hold the newer values, or a flush (the one at quit, say) is undone by
// an older write landing after it.
TEST(UserDefaults, AFlushIsNeverOvertakenByAnOlderWriteBehind) {
    TempDir dir;
    const auto file = dir / "d.json";
    UserDefaults d(file);
    // Long enough for the writer behind to wake a few times.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(1600);
    for (int i = 0; std::chrono::steady_clock::now() < end; ++i) {
        d.set("n", i);
        // The file is read right after each flush and must hold exactly i. An older snapshot
        // landing late, say i - 1 from the background writer, would fail the check.
        ASSERT_TRUE(d.flush());
        std::ifstream in(file);
        const auto saved = nlohmann::json::parse(in, nullptr, false);
        ASSERT_EQ(saved.value("n", -1), i);
    }
}

TEST(UserDefaults, TextThatIsNotUTF8IsWrittenWithoutEndingTheProgram) {
    derodedo::testing::TempDir dir;
    auto file = dir / "defaults.json";
    {
        derodedo::UserDefaults store(file);
        // The bytes ff and fe occur nowhere in valid UTF-8, and the JSON library by default throws
        // when asked to serialise such text. File names on Linux may contain them, so a path can
        // bring them in.
        store.set("exportFixedFolder", std::string("/scans/\xff\xfe-roll"));
        store.set("orderNumber", "A-17");
        EXPECT_TRUE(store.flush());
    }
    derodedo::UserDefaults again(file);
    EXPECT_EQ(again.text("orderNumber"), "A-17");
    ASSERT_TRUE(again.text("exportFixedFolder"));
    // Only the readable start is required to survive; what the two bad bytes turn into is left
    // open.
    EXPECT_EQ(again.text("exportFixedFolder")->rfind("/scans/", 0), 0u);
}

TEST(UserDefaults, ChangesAreToldToTheirOwnStoresWatchersUntilTakenBack) {
    TempDir dir;
    UserDefaults a(dir / "a.json");
    UserDefaults b(dir / "b.json");
    std::vector<std::string> seen;
    // The callback reads the store it is told about, so the change must be in place before the
    // call and the store must allow reads from within it. The suffix records what it found: " in"
    // after a set, " gone" after a remove.
    const int id = derodedo::defaults::onChange(a, [&](const std::string& key) {
        seen.push_back(key + (a.has(key) ? " in" : " gone"));
    });
    a.set("fillScreenTitleBar", true);
    a.set("name", "lzw");
    a.setStringArray("list", {"x"});
    // Same kind of change in another store; it must not reach the watcher of a.
    b.set("other", 1);
    a.remove("name");
    derodedo::defaults::removeOnChange(id);
    a.set("late", 2);
    EXPECT_EQ(seen, (std::vector<std::string>{"fillScreenTitleBar in", "name in", "list in", "name gone"}))
        << "told after the value is in, only for its own store, and not after being taken back";
}
