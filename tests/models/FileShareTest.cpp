// How callers address the maker's file share.

#include "models/FileShare.h"

#include "platform/UserDefaults.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

using namespace derodedo;
using derodedo::testing::TempDir;

namespace {

// Each address has a host of its own, so a resulting URL shows which field it was built from.
ShareConfig config() {
    ShareConfig c;
    c.defaultHost = "share.example";
    c.modelEndpoint = "https://models.example/model";
    c.dropEndpoint = "https://drops.example/drop";
    return c;
}

}  // namespace

TEST(FileShare, TheHostIsTheUsersElseTheBuilds) {
    TempDir dir;
    UserDefaults defaults(dir / "d.json");
    EXPECT_EQ(FileShare::host(defaults, config()), "share.example");
    // An empty string counts as unset and falls back to the build's host; the number 42 below does
    // the same because it is not a string.
    defaults.set(FileShare::hostKey, "");
    EXPECT_EQ(FileShare::host(defaults, config()), "share.example");
    defaults.set(FileShare::hostKey, 42);
    EXPECT_EQ(FileShare::host(defaults, config()), "share.example");
    defaults.set(FileShare::hostKey, "cloud.mine.example");
    EXPECT_EQ(FileShare::host(defaults, config()), "cloud.mine.example");
}

// "MERIDOCK" leads to the model endpoint and "lanterby" to the drop endpoint, whatever the host
// is. Other tokens lead to the public WebDAV path on the given host.
TEST(FileShare, TokensChooseTheEndpoint) {
    struct Case {
        std::string base;
        std::string name;
        std::optional<std::string> url;
    };
    const ShareConfig c = config();
    // Names are encoded piece by piece: the slash in "20250101-1200/DustDetector.zip" stays, while
    // the blank in "note 1.txt" becomes %20. An empty piece, as in "a//b" or the empty name, gives
    // no URL. Nor does an empty configuration, which has no endpoint to build on.
    const std::vector<Case> table = {
        {FileShare::modelBase(c, "h.example", "MERIDOCK"), "manifest.json", "https://models.example/model/manifest.json"},
        {FileShare::modelBase(c, "h.example", "MERIDOCK"), "20250101-1200/DustDetector.zip",
         "https://models.example/model/20250101-1200/DustDetector.zip"},
        {FileShare::modelBase(c, "h.example", "AbC123"), "manifest.json.sig",
         "https://h.example/public.php/dav/files/AbC123/manifest.json.sig"},
        {FileShare::dropBase(c, "h.example", "lanterby"), "bundle-1.bin", "https://drops.example/drop/bundle-1.bin"},
        {FileShare::dropBase(c, "h.example", "XyZ"), "note 1.txt", "https://h.example/public.php/dav/files/XyZ/note%201.txt"},
        {FileShare::modelBase(c, "h.example", "MERIDOCK"), "a//b", std::nullopt},
        {FileShare::modelBase(c, "h.example", "MERIDOCK"), "", std::nullopt},
        {FileShare::modelBase(ShareConfig{}, "h.example", "MERIDOCK"), "manifest.json", std::nullopt},
    };
    for (const auto& t : table) EXPECT_EQ(FileShare::fileURL(t.base, t.name), t.url) << t.base << " " << t.name;
}

TEST(FileShare, EveryRequestCarriesBasicAuthorisationAndTheXhrHeader) {
    // The password contains a colon on purpose. Basic authorisation splits at the first colon
    // only, so "pa:ss" must go through unaltered.
    const auto headers = FileShare::headers("MERIDOCK", "pa:ss");
    ASSERT_EQ(headers.size(), 2u);
    EXPECT_EQ(headers[0].name, "Authorization");
    EXPECT_EQ(headers[0].value, "Basic TUVSSURPQ0s6cGE6c3M=");  // MERIDOCK:pa:ss
    EXPECT_EQ(headers[1].name, "X-Requested-With");
    EXPECT_EQ(headers[1].value, "XMLHttpRequest");
    // An empty password still keeps the colon after the token.
    EXPECT_EQ(FileShare::basicAuthorization("lanterby", ""), "Basic bGFudGVyYnk6");  // lanterby:
}
