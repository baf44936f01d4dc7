/*
 * Checks the log by what child processes leave behind: a case prepares a folder, runChild() starts
 * this binary again with a chosen environment, and DebugLogChild.Act performs the named action
 * there. Results come back through files, either the log itself or an output file whose path
 * travels in a DLOG_ variable. The last case needs no child, since it reads its lines from a
 * LogCapture in the test process.
 */
#include "platform/DebugLog.h"

#include "LogCapture.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <regex>
#include <spawn.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

using derodedo::testing::scratchRemove;

extern char** environ;

namespace fs = std::filesystem;
using derodedo::testing::TempDir;

// The log decides its path and the test-host switch once per process, so
// every case runs in a fresh child: this test binary re-run with one filter.
namespace {

// A file that cannot be opened reads as an empty string, so a missing log shows up as a failed
// text check.
std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// An absent optional leaves the variable out of the child's environment, while an empty string
// sets it to nothing. The fallback case depends on that difference.
struct Child {
    Child(std::string action, std::optional<std::string> logPath, bool underTest = false,
          std::optional<std::string> stateHome = std::nullopt)
        : action(std::move(action)), logPath(std::move(logPath)), underTest(underTest),
          stateHome(std::move(stateHome)) {}
    std::string action;
    std::optional<std::string> logPath;  // DERODEDO_LOG; empty string allowed
    bool underTest;
    std::optional<std::string> stateHome;
};

// The ASSERT macros need a void function, and a failure in here returns only from this helper: the
// calling test still goes on to its own checks.
void runChild(const Child& c) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        std::string kv(*e);
        // Settings inherited from the outer run must not reach the child. A GTEST_ variable for
        // sharding, for instance, could leave its single test unrun, and the child would still
        // exit with 0. Other variables pass through, which is how the DLOG_ output paths arrive.
        if (kv.rfind("DERODEDO_TEST_HOST=", 0) == 0 || kv.rfind("DERODEDO_LOG=", 0) == 0 ||
            kv.rfind("XDG_STATE_HOME=", 0) == 0 || kv.rfind("GTEST_", 0) == 0)
            continue;
        env.push_back(kv);
    }
    env.push_back("DLOG_CHILD_ACTION=" + c.action);
    if (c.logPath) env.push_back("DERODEDO_LOG=" + *c.logPath);
    if (c.underTest) env.push_back("DERODEDO_TEST_HOST=1");
    if (c.stateHome) env.push_back("XDG_STATE_HOME=" + *c.stateHome);
    // These pointers lead into the strings of `env`, so that vector must be complete by now:
    // another push_back could move the strings. The closing null ends the list for posix_spawn.
    std::vector<char*> envp;
    for (auto& s : env) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::string self = fs::read_symlink("/proc/self/exe");
    std::string filter = "--gtest_filter=DebugLogChild.Act";
    char* argv[] = {self.data(), filter.data(), nullptr};
    pid_t pid;
    ASSERT_EQ(posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv, envp.data()), 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // A failed check in the child gives a nonzero exit code and a fatal signal gives no normal
    // exit, so both surface here.
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

}  // namespace

// Runs only inside a child started above.
TEST(DebugLogChild, Act) {
    const char* a = std::getenv("DLOG_CHILD_ACTION");
    // In an ordinary run of the whole suite no action is set, and this case steps aside.
    if (!a) GTEST_SKIP() << "helper for the DebugLog tests";
    std::string action = a;
    using derodedo::dlog;
    if (action == "one") {
        dlog("first line");
    } else if (action == "two-with-delete") {
        dlog("before");
        scratchRemove(derodedo::dlogPath());
        dlog("after");
    } else if (action == "newline") {
        dlog("top\nbottom");
    } else if (action == "threads") {
        auto spam = [](char c) {
            for (int i = 0; i < 500; ++i) dlog(std::string(200, c));
        };
        std::thread t1(spam, 'a'), t2(spam, 'b');
        t1.join();
        t2.join();
    } else if (action == "capture") {
        // Both captures live for "first", but the inner one ends with its block before "second" is
        // logged, so only the outer one receives that line.
        derodedo::testing::LogCapture outer;
        {
            derodedo::testing::LogCapture inner;
            dlog("first");
            // The temporary stream is flushed and closed at the end of the statement, so the
            // parent finds the whole text once the child has exited.
            std::ofstream(std::getenv("DLOG_INNER_OUT")) << inner.text();
        }
        dlog("second");
        std::ofstream(std::getenv("DLOG_OUTER_OUT")) << outer.text();
    } else if (action == "path") {
        std::ofstream(std::getenv("DLOG_PATH_OUT")) << derodedo::dlogPath();
        // Asking for the path is not enough for the parent's check that the file exists; a line
        // has to be logged as well.
        dlog("x");
    }
}

TEST(DebugLog, FirstLineCreatesThePrivateFileWithTheTimeStamp) {
    TempDir dir;
    auto log = dir / "d.log";
    runChild(Child{"one", log.string()});
    // regex_match must cover the whole text, so this also proves that the file holds exactly one
    // line.
    EXPECT_TRUE(std::regex_match(slurp(log), std::regex(R"([0-2][0-9]:[0-5][0-9]:[0-5][0-9] first line\n)")));
    struct stat st {};
    ASSERT_EQ(::stat(log.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(DebugLog, SilentUnderTheTestHost) {
    TempDir dir;
    auto log = dir / "d.log";
    runChild(Child{"one", log.string(), /*underTest=*/true});
    EXPECT_FALSE(fs::exists(log));
}

TEST(DebugLog, EmptyOverrideFallsBackToTheStateFolder) {
    TempDir dir;
    auto out = dir / "path.txt";
    // runChild() copies the environment at the time of the call, so the variable is set before it
    // and removed after it, to keep it from later children.
    setenv("DLOG_PATH_OUT", out.c_str(), 1);
    runChild(Child{"path", std::string(""), false, (dir / "state").string()});
    unsetenv("DLOG_PATH_OUT");
    auto expected = dir / "state" / "Derodedo" / "derodedo-cli.log";
    EXPECT_EQ(slurp(out), expected.string());
    EXPECT_TRUE(fs::exists(expected));
}

TEST(DebugLog, DeletedLogIsRecreatedByTheNextLine) {
    TempDir dir;
    auto log = dir / "d.log";
    runChild(Child{"two-with-delete", log.string()});
    std::string s = slurp(log);
    // The first line went with the deleted file; finding it would mean the deletion never took
    // place.
    EXPECT_EQ(s.find("before"), std::string::npos);
    EXPECT_NE(s.find("after"), std::string::npos);
}

TEST(DebugLog, EmbeddedLineFeedIsWrittenUnchanged) {
    TempDir dir;
    auto log = dir / "d.log";
    runChild(Child{"newline", log.string()});
    EXPECT_TRUE(std::regex_match(slurp(log), std::regex(R"(\d\d:\d\d:\d\d top\nbottom\n)")));
}

// The log of our own state folder is moved aside above 20,000,000 bytes,
// over its own older generation. A file named by DERODEDO_LOG is the user's
// choice, and its ".1" sibling may be the user's too: neither is moved or
// replaced, the line is appended.
TEST(DebugLog, RotatesOnlyItsOwnLogAndOnlyAboveTwentyMillionBytes) {
    struct Case {
        bool named;
        std::uintmax_t size;
        bool rotates;
    };
    for (Case c : {Case{false, 20'000'001, true}, Case{false, 20'000'000, false}, Case{true, 20'000'001, false}}) {
        TempDir dir;
        const fs::path log = c.named ? dir / "mine.txt" : dir / "state" / "Derodedo" / "derodedo-cli.log";
        fs::path older = log;
        older += ".1";
        fs::create_directories(log.parent_path());
        std::ofstream(log).put('x');
        // Extends the one-byte file with zero bytes to the exact size, so the test need not write
        // twenty million bytes itself.
        fs::resize_file(log, c.size);
        std::ofstream(older) << "previous generation";
        runChild(Child{"one", c.named ? std::optional(log.string()) : std::nullopt, false, (dir / "state").string()});
        if (c.rotates) {
            EXPECT_EQ(fs::file_size(older), c.size);
            // The new log holds one line only: 9 characters of time and blank plus "first line"
            // and its line feed make 20 bytes. The old content, still at its exact size, is now
            // the ".1" file.
            EXPECT_LT(fs::file_size(log), 40u);
        } else {
            EXPECT_EQ(slurp(older), "previous generation") << c.named;
            // Without rotation the line lands at the end, so 20,000,000 bytes grow to 20,000,020.
            EXPECT_GT(fs::file_size(log), c.size) << c.named;
        }
    }
}

// A link planted under the name of our own log leads the lines nowhere: the
// file it names stays as it was. A link the user named by DERODEDO_LOG is
// the user's choice of file, and its target takes the lines.
TEST(DebugLog, ALinkUnderTheLogsNameIsNotFollowedUnlessTheUserNamedIt) {
    for (const bool named : {false, true}) {
        TempDir dir;
        const fs::path user = dir / "notes.txt";
        std::ofstream(user) << "the user's\n";
        const fs::path log = named ? dir / "chosen.log" : dir / "state" / "Derodedo" / "derodedo-cli.log";
        fs::create_directories(log.parent_path());
        fs::create_symlink(user, log);
        runChild(Child{"one", named ? std::optional(log.string()) : std::nullopt, false, (dir / "state").string()});
        const std::string text = slurp(user);
        EXPECT_EQ(text.find("first line") != std::string::npos, named) << named << text;
        // rfind with position 0 tests for a prefix: even when the link is followed, the user's
        // text stays and the line comes after it.
        EXPECT_EQ(text.rfind("the user's\n", 0), 0u) << named;
    }
}

TEST(DebugLog, LinesFromTwoThreadsNeverMix) {
    TempDir dir;
    auto log = dir / "d.log";
    runChild(Child{"threads", log.string()});
    std::ifstream in(log);
    std::string line;
    int count = 0;
    // Either 200 times a or 200 times b after the time: one foreign letter, a cut line or two
    // joined lines fail the match.
    std::regex whole(R"(\d\d:\d\d:\d\d (a{200}|b{200}))");
    while (std::getline(in, line)) {
        ++count;
        EXPECT_TRUE(std::regex_match(line, whole)) << line.substr(0, 40);
    }
    EXPECT_EQ(count, 1000);
}

TEST(DebugLog, CapturedUnderTheTestHostWithTheFileUntouched) {
    TempDir dir;
    auto log = dir / "d.log";
    setenv("DLOG_INNER_OUT", (dir / "inner.txt").c_str(), 1);
    setenv("DLOG_OUTER_OUT", (dir / "outer.txt").c_str(), 1);
    runChild(Child{"capture", log.string(), /*underTest=*/true});
    unsetenv("DLOG_INNER_OUT");
    unsetenv("DLOG_OUTER_OUT");
    EXPECT_FALSE(fs::exists(log));
    // Nested captures both see a line; a removed one sees no more.
    EXPECT_EQ(slurp(dir / "inner.txt"), "first\n");
    EXPECT_EQ(slurp(dir / "outer.txt"), "first\nsecond\n");
}

TEST(DebugLog, CaptureKeepsEveryLineFromManyThreads) {
    derodedo::testing::LogCapture capture;
    std::vector<std::thread> threads;
    for (char c : {'a', 'b', 'c', 'd'})
        threads.emplace_back([c] {
            for (int i = 0; i < 250; ++i) derodedo::dlog(std::string(50, c));
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(capture.lines().size(), 1000u);
    // A count by content shows that no thread's lines were lost or garbled, which the total of 4 x
    // 250 = 1000 alone would not.
    for (char c : {'a', 'b', 'c', 'd'}) EXPECT_EQ(capture.count(std::string(50, c)), 250u) << c;
}
