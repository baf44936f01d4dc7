// The tests' one way to delete, tried on decoys: what it refuses stays
// whole, what it takes is only inside the folders it made.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <spawn.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "HttpsServer.h"
#include "Scratch.h"
#include "TestSupport.h"

extern char** environ;

namespace fs = std::filesystem;
using namespace derodedo::testing;

namespace {

// A folder with a file and a sub-folder holding a file: what a careless
// delete would take.
struct Decoy {
    explicit Decoy(const fs::path& at) : folder(at) {
        fs::create_directories(folder / "sub");
        std::ofstream(folder / "file") << "mine";
        std::ofstream(folder / "sub" / "deeper") << "mine too";
    }
    bool whole() const {
        return fs::is_regular_file(folder / "file") && fs::is_regular_file(folder / "sub" / "deeper");
    }
    fs::path folder;
};

std::string identity(const fs::path& folder) {
    struct stat st {};
    ::stat(folder.c_str(), &st);
    return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
}

// Runs this binary again on one disabled test with `env` added; its exit
// status.
int runChild(const std::string& test, const std::vector<std::string>& env) {
    std::vector<std::string> all = env;
    for (char** e = environ; *e; ++e) {
        const std::string v = *e;
        if (!v.starts_with("DERODEDO_TEST_SCRATCH")) all.push_back(v);
    }
    std::vector<char*> envp;
    for (auto& v : all) envp.push_back(v.data());
    envp.push_back(nullptr);
    std::string self = fs::read_symlink("/proc/self/exe").string();
    std::string filter = "--gtest_filter=" + test, disabled = "--gtest_also_run_disabled_tests";
    char* argv[] = {self.data(), filter.data(), disabled.data(), nullptr};
    pid_t pid = 0;
    if (posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv, envp.data()) != 0) return -1;
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace

TEST(Scratch, RefusesEverythingItDidNotMakeAndLeavesItWhole) {
    TempDir area;
    fs::create_directories(area / "root");
    ScopedEnv root("DERODEDO_TEST_SCRATCH", (area / "root").string());
    ScratchFolders folders;  // this test's own record, apart from the process's
    const fs::path made = folders.make("m-");
    const Decoy outside(area / "decoy");
    const Decoy besideMade(area / "root" / "beside");
    std::string unrecorded = (area / "root" / "raw-XXXXXX").string();
    ASSERT_TRUE(::mkdtemp(unrecorded.data()));
    const Decoy inUnrecorded(fs::path(unrecorded) / "d");
    fs::create_symlink(outside.folder, made / "to-folder");
    fs::create_symlink(outside.folder / "file", made / "to-file");
    // A made folder swapped for a symlink to the decoy after it was recorded.
    const fs::path swapped = folders.make("s-");
    folders.remove(swapped);
    fs::create_symlink(outside.folder, swapped);

    const std::vector<std::pair<std::string, fs::path>> refused = {
        {"empty", ""},
        {"relative", "decoy/file"},
        {"a parent step back out", made / ".." / ".." / "decoy"},
        {"a parent step that stays inside", made / "x" / ".." / "y"},
        {"outside every made folder", outside.folder},
        {"a file outside", outside.folder / "file"},
        {"the scratch root itself", area / "root"},
        {"beside a made folder in the root", besideMade.folder},
        {"a folder made by mkdtemp but not recorded", unrecorded},
        {"a symlink to a folder", made / "to-folder"},
        {"a symlink to a file", made / "to-file"},
        {"through a symlinked folder", made / "to-folder" / "sub"},
        {"a file through a symlinked folder", made / "to-folder" / "file"},
        {"a made folder replaced", swapped / "sub"},
        {"a missing path outside", area / "never-made"},
    };
    for (const auto& [name, path] : refused) {
        SCOPED_TRACE(name);
        EXPECT_THROW(folders.removeAll(path), ScratchRefusal);
        EXPECT_THROW(folders.remove(path), ScratchRefusal);
    }
    EXPECT_TRUE(outside.whole());
    EXPECT_TRUE(besideMade.whole());
    EXPECT_TRUE(inUnrecorded.whole());
    EXPECT_TRUE(fs::is_symlink(made / "to-folder"));
}

TEST(Scratch, TheRootAndTheLexicalRefusalsComeBeforeAnyLook) {
    // Checked without a remove: were the check wrong, nothing would go.
    for (const fs::path& path : {fs::path("/"), fs::path("//"), fs::path("/."), fs::path(""), fs::path("tmp")})
        EXPECT_THROW(scratch_detail::located(path), ScratchRefusal) << path;
}

TEST(Scratch, RemovesInsideWhatItMadeAndNeverFollowsALink) {
    TempDir area;
    fs::create_directories(area / "root");
    ScopedEnv root("DERODEDO_TEST_SCRATCH", (area / "root").string());
    ScratchFolders folders;
    const fs::path made = folders.make("m-");
    const Decoy outside(area / "decoy");
    const Decoy inside(made / "tree");
    fs::create_symlink(outside.folder, made / "tree" / "link");

    EXPECT_TRUE(folders.remove(made / "tree" / "file"));
    EXPECT_FALSE(folders.remove(made / "tree" / "file"));  // nothing left there
    EXPECT_EQ(folders.removeAll(made / "never-there"), 0u);
    EXPECT_GT(folders.removeAll(made / "tree" / "."), 0u);
    EXPECT_FALSE(fs::exists(made / "tree"));
    EXPECT_TRUE(outside.whole());
    EXPECT_GT(folders.removeAll(made), 0u);
    EXPECT_FALSE(fs::exists(made));
    EXPECT_EQ(folders.removeAll(made), 0u);  // gone already: nothing to refuse
}

TEST(Scratch, AHandedDownFolderMayBeEmptiedButNotTaken) {
    TempDir handed;
    const Decoy inside(handed / "d");
    ScopedEnv path("DERODEDO_TEST_SCRATCH", handed.path().string());
    {
        ScopedEnv wrong("DERODEDO_TEST_SCRATCH_ID", "1:1");
        ScratchFolders child;
        child.adoptHandedDown();
        EXPECT_FALSE(child.handedDown());
        EXPECT_THROW(child.removeAll(inside.folder), ScratchRefusal);
    }
    ScopedEnv id("DERODEDO_TEST_SCRATCH_ID", identity(handed.path()));
    ScratchFolders child;
    child.adoptHandedDown();
    ASSERT_TRUE(child.handedDown());
    EXPECT_THROW(child.removeAll(handed.path()), ScratchRefusal);
    EXPECT_GT(child.removeAll(inside.folder), 0u);
    EXPECT_TRUE(fs::is_directory(handed.path()));
}

// When no folder can be made under the scratch root, a TempDir fails the
// test: it does not fall back to the system's temporary folder and empty it.
TEST(TempDir, WithNoRoomForAFolderFailsInsteadOfTakingTheTemporaryFolder) {
    TempDir area;
    const Decoy temporary(area / "tmpdir");
    ScopedEnv tmpdir("TMPDIR", temporary.folder.string());
    // A root whose every new entry's path is longer than the system takes:
    // mkdtemp fails there as on a full disk, for root too.
    fs::path full = area.path();
    while (full.string().size() + 1 + 200 + 1 + 50 < 4090) full /= std::string(200, 'd');
    full /= std::string(4090 - full.string().size() - 1, 'e');
    fs::create_directories(full);
    ScopedEnv root("DERODEDO_TEST_SCRATCH", full.string());
    EXPECT_ANY_THROW(TempDir{});
    EXPECT_TRUE(temporary.whole());
}

// The child: makes the test certificates, then leaves normally.
TEST(HttpsServerChild, DISABLED_MakeTheCertificates) { EXPECT_TRUE(fs::exists(HttpsServer::caFile())); }

TEST(HttpsServer, TheCertificateFolderGoesWithTheProcess) {
    TempDir handed;
    const Decoy decoy(handed / "decoy");
    ASSERT_EQ(runChild("HttpsServerChild.DISABLED_MakeTheCertificates",
                       {"DERODEDO_TEST_SCRATCH=" + handed.path().string(),
                        "DERODEDO_TEST_SCRATCH_ID=" + identity(handed.path())}),
              0);
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(handed.path())) left.push_back(e.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{"decoy"});
    EXPECT_TRUE(decoy.whole());
}
