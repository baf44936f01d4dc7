#include "platform/Paths.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <string>

namespace fs = std::filesystem;

namespace derodedo {
namespace {

// A relative HOME, XDG folder or TMPDIR names no fixed place: each is
// ignored, as the XDG rules have it for theirs, and said in one line.
TEST(Paths, ARelativeHomeOrFolderIsIgnoredAndSaid) {
    struct Case {
        const char* variable;
        fs::path (*folder)();
    };
    for (const Case& c : {Case{"HOME", paths::home}, Case{"XDG_DATA_HOME", paths::dataHome},
                          Case{"XDG_STATE_HOME", paths::stateHome}, Case{"XDG_RUNTIME_DIR", paths::runtimeHome},
                          Case{"TMPDIR", paths::temporary}}) {
        testing::ScopedEnv relative(c.variable, "started/here");
        const fs::path folder = c.folder();
        EXPECT_TRUE(folder.empty() || folder.is_absolute()) << c.variable << ": " << folder;
        const auto lines = paths::ignoredFolders();
        ASSERT_EQ(lines.size(), 1u) << c.variable;
        EXPECT_EQ(lines[0].rfind(std::string(c.variable) + " is \"started/here\", not an absolute path: ignored", 0), 0u)
            << lines[0];
    }
    EXPECT_TRUE(paths::ignoredFolders().empty());
}

}  // namespace
}  // namespace derodedo
