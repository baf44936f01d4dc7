#include "platform/GuardedDelete.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

namespace derodedo {
namespace {

void writeFile(const fs::path& p, const std::string& text = "x") { std::ofstream(p, std::ios::binary) << text; }

// A store with a real folder of ours and, beside it, a user's folder the
// links lead to.
struct Decoy {
    testing::TempDir dir;
    fs::path store = dir / "store";
    fs::path user = dir / "user";
    Decoy() {
        fs::create_directories(store / "own" / "deep");
        fs::create_directories(user / "photos");
        writeFile(store / "own" / "ours.tif");
        writeFile(store / "own" / "deep" / "ours.tif");
        writeFile(user / "taxes-2024.pdf");
        writeFile(user / "photos" / "photo.jpg");
        fs::create_directory_symlink(user, store / "linked");
        fs::create_symlink(user / "taxes-2024.pdf", store / "own" / "link.pdf");
        fs::create_directory_symlink(user / "photos", store / "own" / "photos");
    }
    bool userWhole() const {
        return fs::exists(user / "taxes-2024.pdf") && fs::exists(user / "photos" / "photo.jpg");
    }
};

// Whatever way a path is written, a delete reaches only a real file of the
// store's own folders: a link on the way, a link as the entry, a climb out
// and back, or a path outside the root takes nothing of the user's.
TEST(GuardedDelete, OnlyARealEntryBelowTheRootGoes) {
    struct Case {
        const char* path;
        bool removed;
    };
    for (const Case& c : {Case{"own/ours.tif", true}, Case{"own/deep/ours.tif", true},
                          Case{"linked/taxes-2024.pdf", false}, Case{"own/link.pdf", false},
                          Case{"own/photos/photo.jpg", false}, Case{"own/../linked/taxes-2024.pdf", false},
                          Case{"own/deep/../ours.tif", false}, Case{"own", false}, Case{"", false}}) {
        Decoy d;
        const fs::path path = *c.path ? d.store / c.path : d.store;
        EXPECT_EQ(guarded::removeFile(d.store, path), c.removed) << c.path;
        EXPECT_TRUE(d.userWhole()) << c.path;
        EXPECT_TRUE(fs::is_symlink(d.store / "own" / "link.pdf")) << c.path;
    }
    Decoy d;
    EXPECT_FALSE(guarded::removeFile(d.store / "own", d.user / "taxes-2024.pdf"));
    EXPECT_FALSE(guarded::removeFile(d.store, "own/ours.tif")) << "a relative path under an absolute root";
    EXPECT_TRUE(d.userWhole());
}

// Only plain steps below an absolute root that is not the file system's own
// count; a relative root or path would mean whatever folder the process
// stands in.
TEST(GuardedDelete, StepsCountOnlyBelowAnAbsoluteRootOtherThanTheTop) {
    using Steps = std::optional<std::vector<std::string>>;
    EXPECT_EQ(guarded::stepsBelow("/a/b", "/a/b/c/d"), Steps({"c", "d"}));
    EXPECT_EQ(guarded::stepsBelow("/a/b/", "/a/b/c"), Steps({"c"}));
    EXPECT_EQ(guarded::stepsBelow("/a/b", "/a/b"), Steps(std::vector<std::string>{}));
    for (const auto& [root, path] : std::vector<std::pair<fs::path, fs::path>>{
             {"/", "/etc/passwd"}, {"", "/a"}, {"/a", ""}, {"a", "a/b"}, {"/a", "a/b"}, {"a", "/a/b"},
             {"/a/b", "/a/bc"}, {"/a/b", "/a/b/../c"}, {"/a/b", "/a"}})
        EXPECT_EQ(guarded::stepsBelow(root, path), std::nullopt) << root << " " << path;
}

// A tree goes with everything in it, its links removed and not followed; a
// linked tree, or one reached through a link, is not emptied.
TEST(GuardedDelete, ATreeGoesWithoutFollowingItsLinks) {
    Decoy d;
    EXPECT_FALSE(guarded::removeTree(d.store, d.store / "linked"));
    EXPECT_FALSE(guarded::removeTree(d.store, d.store / "linked" / "photos"));
    EXPECT_FALSE(guarded::removeEmptyFolder(d.store, d.store / "own"));
    EXPECT_TRUE(d.userWhole());
    EXPECT_TRUE(guarded::removeTree(d.store, d.store / "own"));
    EXPECT_FALSE(fs::exists(fs::symlink_status(d.store / "own")));
    EXPECT_TRUE(d.userWhole());
    EXPECT_TRUE(fs::is_symlink(d.store / "linked"));
}

// A folder held open deletes in the folder it opened, even once a link to
// the user's folder has taken its name.
TEST(GuardedDelete, AFolderSwappedForALinkAfterItOpenedIsNotFollowed) {
    Decoy d;
    auto own = guarded::Folder::open(d.store, d.store / "own");
    ASSERT_TRUE(own);
    fs::rename(d.store / "own", d.store / "moved");
    fs::create_directory_symlink(d.user, d.store / "own");
    writeFile(d.user / "ours.tif", "the user's");
    EXPECT_TRUE(own->removeFile("ours.tif"));
    EXPECT_FALSE(own->removeFile("../user/taxes-2024.pdf"));
    EXPECT_TRUE(fs::exists(d.user / "ours.tif"));
    EXPECT_FALSE(fs::exists(d.store / "moved" / "ours.tif"));
    EXPECT_FALSE(guarded::Folder::open(d.store, d.store / "own"));
    EXPECT_TRUE(d.userWhole());
}

}  // namespace
}  // namespace derodedo
