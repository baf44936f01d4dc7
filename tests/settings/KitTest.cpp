// The texts every pane builds from counts, sizes and dates.

#include "settings/SettingsKit.h"

#include <QLocale>

#include <gtest/gtest.h>

using namespace derodedo::settings;

// Checks the text helpers under a fixed US English locale, set first because grouping depends on
// it: 1200 reads 1,200.
TEST(SettingsKitTest, CountsSizesAndDatesReadAsTheLocaleWritesThem) {
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    struct Case {
        std::int64_t n;
        const char* want;
    };
    for (const Case& c : {Case{0, "0 images"}, Case{1, "1 image"}, Case{2, "2 images"}, Case{1200, "1,200 images"}})
        EXPECT_EQ(counted(c.n, "image", "images").toStdString(), c.want);
    // Units are decimal: 2,400,000 / 1,000,000 = 2.4 MB, while 999 stays in bytes.
    EXPECT_EQ(sizeText(2'400'000).toStdString(), "2.4 MB");
    EXPECT_EQ(sizeText(999).toStdString(), "999 bytes");
    // A null date gives empty text.
    EXPECT_TRUE(dateText(QDateTime()).isEmpty());
    EXPECT_FALSE(dateText(QDateTime::currentDateTime()).isEmpty());
}
