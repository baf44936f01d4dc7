/*
 * Appends twice to one file in a temporary folder, checking that the first call creates it for its
 * owner alone and the second adds after the existing bytes.
 */
#include "platform/AppendFile.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>

namespace derodedo {
namespace {

std::string contents(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

TEST(AppendFileTest, CreatesPrivatelyThenKeepsEarlierBytesInFront) {
    testing::TempDir dir;
    const auto file = dir / "signals.jsonl";
    EXPECT_TRUE(appendToFile(file, "one\n"));
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    // st_mode also carries the file type, so the mask leaves just the permission bits to compare.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_TRUE(appendToFile(file, "two\n"));
    EXPECT_EQ(contents(file), "one\ntwo\n");
    // A missing folder loses the bytes quietly.
    EXPECT_FALSE(appendToFile(dir / "absent" / "x.log", "lost"));
}

}  // namespace
}  // namespace derodedo
