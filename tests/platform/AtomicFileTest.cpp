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
