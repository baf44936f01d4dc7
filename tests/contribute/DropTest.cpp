/*
 * Checks the steps an upload goes through before anything is sent: choosing the target URL,
 * redacting log text, tidying the contact and deriving the machine's id. The URL depends on the
 * token and on the ShareConfig in force, which the tests swap with ShareConfig::Replace. The text
 * helpers are checked as plain input and output pairs.
 */
#include "contribute/Drop.h"

#include "models/ShareConfig.h"
#include "platform/UserDefaults.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <fstream>

namespace derodedo {
namespace {

TEST(DropTest, TargetsFollowTheToken) {
    ShareConfig c;
    c.dropEndpoint = "https://drop.example.org/drop";
    ShareConfig::Replace config(c);
    // This token goes to the configured endpoint and the host plays no part; another token goes to
    // the host's WebDAV folder. With an empty config the same token has no target, even though a
    // valid host is given.
    EXPECT_EQ(Drop::putURL("share.example.net", "lanterby", "a.json.enc"), "https://drop.example.org/drop/a.json.enc");
    EXPECT_EQ(Drop::putURL("share.example.net", "T0k", "a.json.enc"),
              "https://share.example.net/public.php/dav/files/T0k/a.json.enc");
    EXPECT_EQ(Drop::putURL("", "T0k", "a.json.enc"), std::nullopt);
    EXPECT_EQ(Drop::putURL("bad host/x?y", "T0k", "a"), std::nullopt);

    ShareConfig::Replace none{ShareConfig{}};
    EXPECT_EQ(Drop::putURL("share.example.net", "lanterby", "a.json.enc"), std::nullopt);
    EXPECT_FALSE(Drop::configured("share.example.net", "T0k"));  // no key either
    EXPECT_FALSE(Drop::sealed(std::string_view("x")));
}

TEST(DropTest, RedactionTakesPathsThenFileNames) {
    // A path ends at a space, so "a b.tif" leaves "b.tif" to be caught as a file name. Digits
    // after the dot do not make an extension, which spares 2.5 and 0.5s, while "e.g" does look
    // like a name. The last case shows that a path needs no leading slash and that accented
    // letters count.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"Saved /Users/x/a b.tif", "Saved <path> <file>"},
        {"scan_0012.dng done", "<file> done"},
        {"version 2.5 ok", "version 2.5 ok"},
        {"0.5s", "0.5s"},
        {"report.jsonl.enc", "<file>"},
        {"e.g.", "<file>."},
        {"née/çà Ünï.tiff", "<path> <file>"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(Drop::redactForUpload(in), out) << in;
}

TEST(DropTest, ContactsLoseControlsAndBlanksAndStayShort) {
    EXPECT_EQ(Drop::sanitizeContact("a\tb\nc"), "abc");
    EXPECT_EQ(Drop::sanitizeContact("  me@example.org \u2028 "), "me@example.org");
    EXPECT_EQ(Drop::sanitizeContact("   "), "");
    EXPECT_EQ(Drop::sanitizeContact("x\u200By"), "xy");  // zero-width space is a format character
    EXPECT_EQ(Drop::sanitizeContact(std::string(200, 'q')), std::string(120, 'q'));
    // 121 flags: each is one character of two code points; the cut never splits one.
    std::string flags;
    for (int i = 0; i < 121; ++i) flags += "\U0001F1F3\U0001F1F1";
    // A flag takes 8 bytes in UTF-8, so 968 bytes must become 960. A limit of 120 bytes would keep
    // 15 flags, and one of 120 code points 60.
    EXPECT_EQ(Drop::sanitizeContact(flags).size(), flags.size() / 121 * 120);
}

TEST(DropTest, HardwareIdIsStableAndHidesTheMachineId) {
    testing::TempDir dir;
    UserDefaults defaults(dir / "defaults.json");
    const std::string id = Drop::hardwareMachineID(defaults);
    EXPECT_EQ(id.size(), 16u);
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(Drop::hardwareMachineID(defaults), id);
    std::ifstream raw("/etc/machine-id");
    std::string machineId;
    // Skipped where the file cannot be read. The search would catch an id that is merely a piece
    // cut from the machine id.
    if (raw >> machineId && !machineId.empty()) {
        EXPECT_EQ(machineId.find(id), std::string::npos);
    }
}

}  // namespace
}  // namespace derodedo
