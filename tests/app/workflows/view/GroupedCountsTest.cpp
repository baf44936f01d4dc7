// Counts in the alerts, grouped as the user's locale writes them: a table
// of the C library's conventions (separators of one and of several bytes,
// the Indian lakh grouping, a grouping that stops), and the environment's
// "C" and POSIX, which group nothing.

#include "app/state/AppState.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <optional>
#include <string>

using derodedo::ViewFacet;

namespace {

struct Grouping {
    const char* locale;  // the locale whose conventions the row copies
    const char* separator;
    std::string grouping;
    std::int64_t n;
    const char* expected;
};

// Sets LC_ALL for the scope, then puts back what was there.
class ScopedLocaleEnv {
public:
    explicit ScopedLocaleEnv(const char* value) {
        if (const char* old = std::getenv("LC_ALL")) old_ = old;
        ::setenv("LC_ALL", value, 1);
    }
    ~ScopedLocaleEnv() {
        if (old_)
            ::setenv("LC_ALL", old_->c_str(), 1);
        else
            ::unsetenv("LC_ALL");
    }

private:
    std::optional<std::string> old_;
};

}  // namespace

TEST(GroupedCountsTest, DigitsAreGroupedByTheLocalesSeparatorAndSizes) {
    const std::string threes = "\3\3", lakh = "\3\2", once{'\3', static_cast<char>(CHAR_MAX)};
    const Grouping rows[] = {
        {"C", "", "", 1234567, "1234567"},
        {"en_US", ",", threes, 0, "0"},
        {"en_US", ",", threes, 999, "999"},
        {"en_US", ",", threes, 1000, "1,000"},
        {"en_US", ",", threes, 1234567, "1,234,567"},
        {"en_US", ",", threes, -1234567, "-1,234,567"},
        {"en_US", ",", threes, INT64_MIN, "-9,223,372,036,854,775,808"},
        {"de_DE", ".", threes, 25000, "25.000"},
        {"fr_FR", "\u202F", threes, 1234567, "1\u202F234\u202F567"},  // three bytes, kept whole
        {"de_CH", "\u2019", threes, 10000, "10\u2019000"},
        {"en_IN", ",", lakh, 123456789, "12,34,56,789"},
        {"en_IN", ",", lakh, 1000, "1,000"},
        {"stops", ",", once, 123456789, "123456,789"},
        {"no sizes", ",", "", 123456, "123456"},
        {"size 0", ",", std::string(1, '\0'), 123456, "123456"},
    };
    for (const auto& r : rows)
        EXPECT_EQ(ViewFacet::grouped(r.n, r.separator, r.grouping), r.expected) << r.locale << " " << r.n;
}

TEST(GroupedCountsTest, TheCAndPosixLocalesAndAnUnknownOneGroupNothing) {
    for (const char* name : {"C", "POSIX", "C.UTF-8", "xx_NOWHERE.UTF-8"}) {
        ScopedLocaleEnv env(name);
        EXPECT_EQ(ViewFacet::grouped(1234567), "1234567") << name;
        EXPECT_EQ(ViewFacet::grouped(-1000), "-1000") << name;
    }
}
