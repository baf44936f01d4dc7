// Addresses are formed by the URL parser: appended parts are encoded, and a
// base that would send the request elsewhere than it reads is refused.

#include "platform/net/Url.h"

#include <gtest/gtest.h>

using namespace derodedo;

TEST(Url, AppendsEachComponentEncodedAsOneLevel) {
    struct Case {
        std::string base;
        std::vector<std::string> parts;
        std::string expected;
    };
    const std::vector<Case> table = {
        {"https://share.example/model", {"manifest.json"}, "https://share.example/model/manifest.json"},
        {"https://share.example/model/", {"v1", "m.zip"}, "https://share.example/model/v1/m.zip"},
        {"https://share.example", {"x"}, "https://share.example/x"},
        {"https://h.example:8443/public.php/dav/files/tok", {"a b", "\xc3\xbc", "a/b", "?#%"},
         "https://h.example:8443/public.php/dav/files/tok/a%20b/%c3%bc/a%2fb/%3f%23%25"},
        {"https://127.0.0.1:4443/model", {"20250101-1200", "DustDetector.zip"},
         "https://127.0.0.1:4443/model/20250101-1200/DustDetector.zip"},
    };
    for (const auto& c : table) EXPECT_EQ(net::formURL(c.base, c.parts).value_or("(none)"), c.expected) << c.base;
}

TEST(Url, RefusesBasesThatAreNotPlainHttpsAddresses) {
    for (const char* base : {"", "https://", "http://share.example/model", "ftp://share.example/x",
                             "https://user:pass@share.example/x", "https://token@share.example/x",
                             "https://share.example/x?token=1", "https://share.example/x#frag",
                             "https://exa mple.com/x", "https:///public.php/dav/files/tok", "https:/share.example/x",
                             "share.example/model", "HTTPS://share.example/x", "https://share.example\\@evil.example/x"})
        EXPECT_FALSE(net::formURL(base, {"manifest.json"})) << base;
}
