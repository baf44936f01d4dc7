#include "platform/AtomicFile.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <sys/stat.h>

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
    EXPECT_TRUE(std::regex_match(t.filename().string(),
                                 std::regex(R"(\.scan\.tif\.tmp-[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12})")))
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
        const std::string kept = t.filename().string().substr(0, t.filename().string().size() - 41);
        EXPECT_TRUE(kept.ends_with("a") || kept.ends_with("\u00e9")) << kept;
        ASSERT_TRUE(atomicfile::write(dest, std::string("whole"))) << name.size();
        EXPECT_EQ(slurp(dest), "whole");
        EXPECT_EQ(entries(dir.path()), 1u);
        fs::remove(dest);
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

// Only this program's temporaries go: its own hidden name pattern, regular
// files of this user, untouched for the age asked; nothing else in the
// folder. A file's status time cannot be set back, so what is old enough
// is asked with an age of zero, and the default age keeps what a writer
// may still be writing.
TEST(AtomicFile, StaleTemporariesGoAndNothingElse) {
    TempDir dir;
    const std::string uuid = "0F3A5C2E-9B1D-4E7F-8A6B-1C2D3E4F5A6B";
    struct Case {
        std::string name;
        bool folder;
        bool goes;
    };
    const std::vector<Case> cases = {
        {".scan.tif.tmp-" + uuid, false, true},
        {".session.json.tmp-" + uuid, false, true},
        {"scan.tif.tmp-" + uuid, false, false},                       // not hidden
        {".scan.tif.tmp-0f3a5c2e-9b1d-4e7f-8a6b-1c2d3e4f5a6b", false, false},  // not ours: lower case
        {".scan.tif.tmp-" + uuid.substr(1), false, false},           // too short
        {".scan.tif.tmp-" + uuid + "x", false, false},
        {".tmp-" + uuid, false, false},                              // no file name before it
        {".dir.tmp-" + uuid, true, false},                           // a folder
        {"scan.tif", false, false},
        {".hidden", false, false},
    };
    for (const auto& c : cases) {
        if (c.folder)
            fs::create_directory(dir / c.name);
        else
            writeFile(dir / c.name);
    }
    // A link by our name to a file elsewhere stays, and so does that file.
    TempDir elsewhere;
    writeFile(elsewhere / "target");
    fs::create_symlink(elsewhere / "target", dir / (".link.tif.tmp-" + uuid));

    // Freshly written: the default age keeps them all.
    EXPECT_EQ(atomicfile::removeStaleTemporaries(dir.path()), 0u);
    for (const auto& c : cases) EXPECT_TRUE(fs::exists(dir / c.name)) << c.name;

    EXPECT_EQ(atomicfile::removeStaleTemporaries(dir.path(), std::chrono::seconds{0}), 2u);
    for (const auto& c : cases) EXPECT_EQ(fs::exists(dir / c.name), !c.goes) << c.name;
    EXPECT_TRUE(fs::is_symlink(dir / (".link.tif.tmp-" + uuid)));
    EXPECT_TRUE(fs::exists(elsewhere / "target"));
}

TEST(AtomicFile, TemporaryNamesAreTheOnesItMakes) {
    EXPECT_TRUE(atomicfile::isTemporaryName(atomicfile::temporaryBeside("/a/scan.tif").filename().string()));
    EXPECT_TRUE(atomicfile::isTemporaryName(atomicfile::temporaryBeside("/a/.x").filename().string()));
    EXPECT_FALSE(atomicfile::isTemporaryName("scan.tif"));
    EXPECT_FALSE(atomicfile::isTemporaryName(""));
}
