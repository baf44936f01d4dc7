#include "platform/BuildInfo.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>

using namespace derodedo;

// State kept per build is keyed on these, so the id must tell builds apart:
// a commit (or "nogit") and the configure time, with no blank that would
// split a stored "build count" pair.
TEST(BuildInfo, VersionAndAnIdStampedAtConfigure) {
    const std::string version(buildinfo::projectVersion());
    const std::string id(buildinfo::buildID());
    EXPECT_TRUE(std::regex_match(version, std::regex(R"(\d+\.\d+\.\d+)"))) << version;
    EXPECT_TRUE(std::regex_match(id, std::regex(R"(([0-9a-f]{4,40}|nogit)-\d{8}T\d{6}Z)"))) << id;
}
