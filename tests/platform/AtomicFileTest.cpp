#include "platform/AtomicFile.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <regex>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using derodedo::testing::scratchRemove;

namespace fs = std::filesystem;
using derodedo::testing::TempDir;
namespace atomicfile = derodedo::atomicfile;

namespace {
std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}
std::size_t entries(const fs::path& dir) {
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}
}  // namespace

TEST(AtomicFile, TemporaryNameFormat) {
    auto t = atomicfile::temporaryBeside("/a/b/scan.tif");
    EXPECT_EQ(t.parent_path(), fs::path("/a/b"));
    // The writer: this machine's boot and namespace, this process's pid and
    // its start time.
    const std::string pid = std::to_string(::getpid());
    EXPECT_TRUE(std::regex_match(t.filename().string(),
                                 std::regex(R"(\.scan\.tif\.tmp-[0-9a-f]{8}\.)" + pid +
                                            R"(\.[0-9]+-[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12})")))
        << t;
}

TEST(AtomicFile, ALongNameIsWrittenThoughItsTemporaryWouldNotFit) {
    TempDir dir;
    // 250 bytes, and 244 bytes of two-byte letters: the name fits the file
    // system, the name with the temporary's marks would not.
    const std::string accents = [] {
        std::string s;
        for (int i = 0; i < 120; ++i) s += "\u00e9";
        return s;
    }();
    for (const std::string& name : {std::string(246, 'a') + ".tif", accents + ".tif"}) {
        const fs::path dest = dir / name;
        const fs::path t = atomicfile::temporaryBeside(dest);
        EXPECT_LE(t.filename().string().size(), 255u);
        EXPECT_TRUE(atomicfile::isTemporaryName(t.filename().string()));
        // The cut copy of the name ends on a whole letter.
        const std::string made = t.filename().string();
        const std::string kept = made.substr(0, made.rfind(".tmp-"));
        EXPECT_TRUE(kept.ends_with("a") || kept.ends_with("\u00e9")) << kept;
        ASSERT_TRUE(atomicfile::write(dest, std::string("whole"))) << name.size();
        EXPECT_EQ(slurp(dest), "whole");
        EXPECT_EQ(entries(dir.path()), 1u);
        scratchRemove(dest);
    }
}

TEST(AtomicFile, ReplacesAndKeepsPermissionBits) {
    TempDir dir;
    auto dest = dir / "f.json";
    ASSERT_TRUE(atomicfile::write(dest, std::string("old")));
    ASSERT_EQ(::chmod(dest.c_str(), 0640), 0);
    ASSERT_TRUE(atomicfile::write(dest, std::string("new")));
    EXPECT_EQ(slurp(dest), "new");
    struct stat st {};
    ASSERT_EQ(::stat(dest.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    EXPECT_EQ(entries(dir.path()), 1u);
}

TEST(AtomicFile, FailureLeavesOldFileAndNoTemporary) {
    TempDir dir;
    auto dest = dir / "d";
    fs::create_directory(dest);  // a folder in the way: rename must fail
    fs::create_directory(dest / "keep");
    EXPECT_FALSE(atomicfile::write(dest, std::string("x")));
    EXPECT_TRUE(fs::is_directory(dest / "keep"));
    EXPECT_EQ(entries(dir.path()), 1u);
    EXPECT_FALSE(atomicfile::write(dir / "missing-folder" / "f", std::string("x")));
}

namespace {
void writeFile(const fs::path& p, const std::string& text = "x") { std::ofstream(p, std::ios::binary) << text; }
}  // namespace

namespace {
// A pid no process has: a child's, reaped.
pid_t endedPid() {
    const pid_t pid = ::fork();
    if (pid == 0) ::_exit(0);
    ::waitpid(pid, nullptr, 0);
    return pid;
}
// This process's world as its temporaries name it (naming one sweeps `dir`).
std::string ownWorld(const fs::path& dir) {
    const std::string name = atomicfile::temporaryBeside(dir / "x").filename().string();
    const auto at = name.find(".tmp-") + 5;
    return name.substr(at, name.find('.', at) - at);
}
const std::string someUUID = "0F3A5C2E-9B1D-4E7F-8A6B-1C2D3E4F5A6B";
}  // namespace

// Only this program's temporaries go: its own hidden names, whose UUID checks
// the rest of the name, regular files of this user, untouched for the age
// asked; nothing else in the folder. A name that only looks like ours (an
// older one, one whose check fails) is a user's file, kept even when its
// writer is gone, except in a folder only we write into. A file's status
// time cannot be set back, so what is old enough is asked with an age of
// zero, and the default age keeps what a writer may still be writing.
TEST(AtomicFile, StaleTemporariesGoAndNothingElse) {
    // Another machine's writer: it cannot be judged, so only age tells.
    const std::string far = "0123abcd.1.1";
    TempDir scratch;
    const std::string gone = ownWorld(scratch.path()) + "." + std::to_string(endedPid()) + ".1";
    struct Case {
        std::string name;
        bool folder;
        bool goes;       // from any folder
        bool goesInOwn;  // from a folder only we write into
    };
    const std::vector<Case> cases = {
        {atomicfile::temporaryName("scan.tif", far), false, true, true},
        {atomicfile::temporaryName("session.json", far), false, true, true},
        {".report.pdf.tmp-" + someUUID, false, false, true},                    // older: a user's elsewhere
        {".budget.ods.tmp-" + far + "-" + someUUID, false, false, true},        // its check fails
        {".letter.odt.tmp-" + gone + "-" + someUUID, false, false, true},       // and its writer is gone
        {"scan.tif.tmp-" + someUUID, false, false, false},                      // not hidden
        {".scan.tif.tmp-0f3a5c2e-9b1d-4e7f-8a6b-1c2d3e4f5a6b", false, false, false},  // lower case
        {".scan.tif.tmp-" + someUUID.substr(1), false, false, false},           // too short
        {".scan.tif.tmp-" + someUUID + "x", false, false, false},
        {".tmp-" + someUUID, false, false, false},  // no file name before it
        {atomicfile::temporaryName("dir", far), true, false, false},  // a folder
        {"scan.tif", false, false, false},
        {".hidden", false, false, false},
    };
    for (const bool own : {false, true}) {
        TempDir dir;
        for (const auto& c : cases) {
            if (c.folder)
                fs::create_directory(dir / c.name);
            else
                writeFile(dir / c.name);
        }
        // A link by our name to a file elsewhere stays, and so does that file.
        TempDir elsewhere;
        writeFile(elsewhere / "target");
        const std::string link = atomicfile::temporaryName("link.tif", far);
        fs::create_symlink(elsewhere / "target", dir / link);

        // Freshly written: the default age keeps them all, but in our own
        // folder the one whose writer is gone.
        const fs::path goneOne = dir / cases[4].name;
        EXPECT_EQ(atomicfile::removeStaleTemporaries(dir.path(), {.ownFolder = own}), own ? 1u : 0u);
        for (const auto& c : cases) EXPECT_EQ(fs::exists(dir / c.name), !own || dir / c.name != goneOne) << c.name;

        atomicfile::removeStaleTemporaries(dir.path(), {.minAge = std::chrono::seconds{0}, .ownFolder = own});
        for (const auto& c : cases) EXPECT_EQ(fs::exists(dir / c.name), !(own ? c.goesInOwn : c.goes)) << c.name << own;
        EXPECT_TRUE(fs::is_symlink(dir / link));
        EXPECT_TRUE(fs::exists(elsewhere / "target"));
    }
}

// A destination the caller names like a temporary (a user's output named
// so, another writer's temporary) is not this process's to fill in place: it
// is written whole beside it and renamed, and is a finished file no sweep
// takes. The file it replaces is never truncated: a link to it keeps it.
TEST(AtomicFile, ADestinationNamedLikeATemporaryIsWrittenAsAnyOther) {
    TempDir dir;
    const std::string gone = ownWorld(dir.path()) + "." + std::to_string(endedPid()) + ".1";
    for (const std::string& name : {".out.tif.tmp-" + someUUID, ".out.tif.tmp-" + gone + "-" + someUUID,
                                    atomicfile::temporaryName("out.tif", "0123abcd.1.1")}) {
        const fs::path dest = dir / name, kept = dir / "kept";
        writeFile(dest, "the user's");
        fs::create_hard_link(dest, kept);
        EXPECT_NE(atomicfile::stagingFor(dest), dest) << name;
        ASSERT_TRUE(atomicfile::write(dest, std::string("the result"))) << name;
        EXPECT_EQ(slurp(dest), "the result");
        EXPECT_EQ(slurp(kept), "the user's") << name;
        EXPECT_EQ(entries(dir.path()), 2u);
        if (name.starts_with(".out.tif.tmp-0123abcd")) {
            scratchRemove(dest);  // truly ours, from another machine: age alone may take it
        } else {
            atomicfile::removeStaleTemporaries(dir.path(), {.minAge = std::chrono::seconds{0}});
            EXPECT_EQ(slurp(dest), "the result") << name;
            scratchRemove(dest);
        }
        scratchRemove(kept);
    }
}

TEST(AtomicFile, TemporaryNamesAreTheOnesItMakes) {
    EXPECT_TRUE(atomicfile::isTemporaryName(atomicfile::temporaryBeside("/a/scan.tif").filename().string()));
    EXPECT_TRUE(atomicfile::isTemporaryName(atomicfile::temporaryBeside("/a/.x").filename().string()));
    EXPECT_FALSE(atomicfile::isTemporaryName("scan.tif"));
    EXPECT_FALSE(atomicfile::isTemporaryName(""));
}

namespace {
// A process that names a temporary in `dir` and writes it, then waits for
// `hold` to close (or ends at once without one). Its pid.
pid_t writerChild(const fs::path& dir, int hold = -1) {
    int ready[2];
    if (::pipe(ready) != 0) return -1;
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(ready[0]);
        const fs::path t = atomicfile::temporaryBeside(dir / "scan.tif");
        writeFile(t, "half a scan");
        [[maybe_unused]] auto n = ::write(ready[1], "x", 1);
        char c;
        if (hold >= 0) [[maybe_unused]] auto m = ::read(hold, &c, 1);
        ::_exit(0);
    }
    ::close(ready[1]);
    char c;
    [[maybe_unused]] auto n = ::read(ready[0], &c, 1);
    ::close(ready[0]);
    return pid;
}
std::vector<std::string> temporariesIn(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir))
        if (atomicfile::isTemporaryName(e.path().filename().string())) names.push_back(e.path().filename().string());
    return names;
}
}  // namespace

// A temporary whose writer no longer runs goes at the next sweep, however
// new it is; one whose writer still runs stays (this process's own, a live
// child's), and so does a new one whose writer cannot be judged (an older
// name, another machine or boot). A child killed but not yet reaped writes
// nothing either.
TEST(AtomicFile, ATemporaryGoesOnceItsWriterIsGoneWhateverItsAge) {
    TempDir dir;
    // Named first: naming one sweeps the folder, here while it is empty (and
    // the children, forked after, know it as swept).
    const fs::path mine = atomicfile::temporaryBeside(dir / "mine.tif");
    writeFile(mine);
    const pid_t ended = writerChild(dir.path());
    ASSERT_GT(ended, 0);
    ::waitpid(ended, nullptr, 0);
    std::string endedName;
    for (const auto& name : temporariesIn(dir.path()))
        if (name.starts_with(".scan.tif")) endedName = name;
    EXPECT_NE(endedName.find("." + std::to_string(ended) + "."), std::string::npos) << endedName;
    const std::string uuid = "0F3A5C2E-9B1D-4E7F-8A6B-1C2D3E4F5A6B";
    const std::string older = ".old.tif.tmp-" + uuid, foreign = atomicfile::temporaryName("far.tif", "0123abcd.1.1");
    writeFile(dir / older);
    writeFile(dir / foreign);
    int hold[2];
    ASSERT_EQ(::pipe(hold), 0);
    const pid_t living = writerChild(dir.path(), hold[0]);
    ASSERT_GT(living, 0);
    ASSERT_EQ(temporariesIn(dir.path()).size(), 5u);

    EXPECT_EQ(atomicfile::removeStaleTemporaries(dir.path()), 1u);
    EXPECT_FALSE(fs::exists(dir / endedName));
    EXPECT_TRUE(fs::exists(mine));
    EXPECT_TRUE(fs::exists(dir / older));
    EXPECT_TRUE(fs::exists(dir / foreign));
    EXPECT_EQ(temporariesIn(dir.path()).size(), 4u);
    // Nor does asking no age take a temporary whose writer runs, even in a
    // folder only we write into.
    atomicfile::removeStaleTemporaries(dir.path(), {.minAge = std::chrono::seconds{0}, .ownFolder = true});
    EXPECT_TRUE(fs::exists(mine));
    EXPECT_EQ(temporariesIn(dir.path()).size(), 2u);

    // Killed, and not yet reaped by its parent: a zombie writes nothing.
    ::kill(living, SIGKILL);
    for (int i = 0; i < 5000 && temporariesIn(dir.path()).size() == 2u; ++i) {
        atomicfile::removeStaleTemporaries(dir.path());
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(temporariesIn(dir.path()).size(), 1u);
    ::waitpid(living, nullptr, 0);
    ::close(hold[0]);
    ::close(hold[1]);
    EXPECT_TRUE(fs::exists(mine));
}

// A write whose destination is already a temporary (a raw render filling
// the copy's temporary) writes it in place: one temporary, never one of a
// temporary.
TEST(AtomicFile, AWriteIntoATemporaryMakesNoTemporaryOfItsOwn) {
    TempDir dir;
    const fs::path t = atomicfile::temporaryBeside(dir / "copy.dng");
    EXPECT_EQ(atomicfile::stagingFor(t), t);
    EXPECT_NE(atomicfile::stagingFor(dir / "copy.dng"), dir / "copy.dng");
    ASSERT_TRUE(atomicfile::write(t, std::string("first")));
    ASSERT_TRUE(atomicfile::write(t, std::string("whole")));
    EXPECT_EQ(slurp(t), "whole");
    EXPECT_EQ(entries(dir.path()), 1u);
    ASSERT_TRUE(atomicfile::commitNoReplace(t, dir / "copy.dng"));
    EXPECT_EQ(slurp(dir / "copy.dng"), "whole");
    EXPECT_EQ(entries(dir.path()), 1u);
}
