// The rules the window's bars build their texts by: the custom ratio field's
// format, filter and reading; the clone readout; the status bar's numbers;
// the watching chip's account; the export bar's button titles; the crop
// size and angle.

#include "ui/window/BarTexts.h"
#include "ui/window/RatioField.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace derodedo;
using namespace derodedo::ui;

namespace {

// The text goes back through filtered and parse, so it must hold nothing they would drop.
// Fractions keep six significant digits, so 123.4567891 becomes 123.457, and trailing zeros go.
// Zero, negative and non-finite values give an empty field.
TEST(BarsRatioFieldTest, FormatsWithoutExponentOrIntegerCast) {
    const double inf = std::numeric_limits<double>::infinity();
    const struct {
        double value;
        const char* text;
    } rows[] = {
        {16, "16"},
        {2.5, "2.5"},
        {2.0 / 3.0, "0.666667"},
        {0, ""},
        {-3, ""},
        {std::nan(""), ""},
        {inf, ""},
        {1.5, "1.5"},
        {297, "297"},
        // "%g" would write 1e+06 and 1.23457e+06: the filter would leave 106
        // and 1.2345706 for the next commit to read.
        {1e6, "1000000"},
        {1234567.5, "1234568"},
        {0.00001234, "0.00001234"},
        {0.000012345678, "0.0000123457"},
        // Whole values past 2^63 are printed from the double itself.
        {1e19, "10000000000000000000"},
        {std::ldexp(1.0, 64), "18446744073709551616"},
        {123.4567891, "123.457"},
    };
    for (const auto& r : rows) EXPECT_EQ(RatioField::format(r.value).toStdString(), r.text) << r.value;
}

// Comma and point share one place: the first of either stays as typed and later ones go, so
// "3.5,2" becomes 3.52. This is not the tone panel's filter, which drops commas and keeps a
// leading minus; a ratio has no sign.
TEST(BarsRatioFieldTest, FilterKeepsDigitsAndTheFirstSeparator) {
    const struct {
        const char* typed;
        const char* kept;
    } rows[] = {
        {"16", "16"},          {"1,5", "1,5"},    {"3.5.2", "3.52"},  {"3.5,2", "3.52"}, {"a1 -2", "12"},
        {"1e+06", "106"},      {"", ""},          {",5", ",5"},       {"+7", "7"},
        {"\u0661\u0662", ""},  // Arabic-Indic digits are not ASCII digits
        {"1 000 000", "1000000"},
    };
    for (const auto& r : rows)
        EXPECT_EQ(RatioField::filtered(QString::fromUtf8(r.typed)).toStdString(), r.kept) << r.typed;
}

// The whole text has to be a number, with either separator. One side of the separator may be
// empty, as in "5." and ".5", but not both. Zero is refused in every spelling because a ratio
// cannot use it, and "1.2.3" is refused here although the filter would have shortened it.
TEST(BarsRatioFieldTest, ParseTakesOnlyPositiveFiniteDecimals) {
    const struct {
        const char* text;
        std::optional<double> value;
    } rows[] = {
        {"1,5", 1.5},     {"1.5", 1.5},   {"007", 7.0},  {"5.", 5.0},      {".5", 0.5}, {"", std::nullopt},
        {".", std::nullopt}, {"0", std::nullopt}, {"0.000", std::nullopt}, {"1.2.3", std::nullopt},
        {"12a", std::nullopt}, {"-4", std::nullopt},
        {"10000000000000000000", 1e19},
        // Hundreds of digits overflow: refused, no infinite ratio.
        {"1000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
         "0000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
         "0000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
         "000000",
         std::nullopt},
    };
    for (const auto& r : rows) EXPECT_EQ(RatioField::parse(QString::fromUtf8(r.text)), r.value) << r.text;
}

// The value is held to the range first, then multiplied by 100 and rounded, so 0.125 is 12.5 and
// reads 13%. NaN compares with nothing and still has to give a number; it takes the lower end,
// here 5%.
TEST(BarsTextsTest, CloneReadoutRoundsHalvesAwayAndClampsFirst) {
    const struct {
        double value, lo, hi;
        const char* text;
    } rows[] = {
        {0.25, 0, 1, "25%"},
        {0.125, 0, 1, "13%"},
        {0.05, 0.05, 1, "5%"},
        {1.0, 0.05, 1, "100%"},
        // Stored by hand outside the slider: held to its ends, never an
        // out-of-range conversion.
        {1e300, 0, 1, "100%"},
        {-1e300, 0.05, 1, "5%"},
        {std::numeric_limits<double>::infinity(), 0, 1, "100%"},
        {std::nan(""), 0.05, 1, "5%"},
    };
    for (const auto& r : rows) EXPECT_EQ(bars::percentText(r.value, r.lo, r.hi), r.text) << r.value;
}

TEST(BarsTextsTest, StatusFormats) {
    const struct {
        double zoom;
        // The number of decimals is chosen from the unrounded value: 9.96 is below 10 and keeps
        // its decimal, giving 10.0%, while 10.04 is not and reads 10%.
        const char* text;
    } zooms[] = {{7.5, "7.5%"}, {9.96, "10.0%"}, {10, "10%"}, {10.04, "10%"}, {250, "250%"}, {0.04, "0.0%"}};
    for (const auto& z : zooms) EXPECT_EQ(bars::zoomText(z.zoom), z.text) << z.zoom;
    // NaN is not below 10, so it gets the form without decimals. Only the missing point is
    // checked, because the spelling of NaN is up to the C library.
    EXPECT_EQ(bars::zoomText(std::nan("")).find('.'), std::string::npos);  // the no-decimal format
    EXPECT_EQ(bars::maskedText(0.125), "masked 0.125%");
    EXPECT_EQ(bars::maskedText(0), "masked 0.000%");
    // A total of 0 is raised to 1, so that a progress shown before the batch is counted still has
    // a range to fill.
    EXPECT_EQ(bars::progressTotal(0), 1);
    EXPECT_EQ(bars::progressTotal(1), 1);
    EXPECT_EQ(bars::progressTotal(2), 2);
    EXPECT_EQ(bars::counted("%lld of %lld", 0, 0), "0 of 0");
    EXPECT_EQ(bars::counted("%lld selected", 2), "2 selected");
}

// The four values are the folder's name, then the images done, open here and to review. The done
// count is shown even at 0, while the other two pieces disappear at 0 along with their separators.
TEST(BarsTextsTest, WatchingChipPieces) {
    EXPECT_EQ(bars::watchingLabel({"Scans In", 0, 0, 0}), "Watching Scans In \u00b7 0 done");
    EXPECT_EQ(bars::watchingLabel({"In", 12, 2, 3}),
              "Watching In \u00b7 12 done \u00b7 2 open here, left for you \u00b7 3 to review");
    EXPECT_EQ(bars::watchingLabel({"In", 1, 0, 1}), "Watching In \u00b7 1 done \u00b7 1 to review");
    // An empty name leaves its two spaces in place; the text is not closed up.
    EXPECT_EQ(bars::watchingLabel({"", 4, 0, 0}), "Watching  \u00b7 4 done");
}

// The word All needs every open image selected and more than one of them: 5 of 5 says All, 1 of 1
// keeps the plain title. With nothing selected the plain title stays as well, without a 0.
TEST(ExportBarTest, TitleForms) {
    const struct {
        bool overwrite;
        std::int64_t selected, open;
        const char* title;
    } rows[] = {
        {false, 1, 5, "Export\u2026"},          {false, 2, 5, "Export 2\u2026"},
        {false, 5, 5, "Export All\u2026"},      {false, 1, 1, "Export\u2026"},
        {false, 0, 0, "Export\u2026"},          {false, 3, 5, "Export 3\u2026"},
        {true, 1, 5, "Save (Overwrite)\u2026"}, {true, 2, 5, "Overwrite 2\u2026"},
        {true, 5, 5, "Overwrite All\u2026"},    {true, 1, 1, "Save (Overwrite)\u2026"},
    };
    for (const auto& r : rows)
        EXPECT_EQ(bars::exportTitle(r.overwrite, r.selected, r.open), r.title) << r.selected << "/" << r.open;
    // The round trip is asked first and wins over overwrite mode when both are set.
    EXPECT_EQ(bars::exportForm(true, true), bars::ExportForm::roundTrip);
    EXPECT_EQ(bars::exportForm(false, true), bars::ExportForm::overwrite);
    EXPECT_EQ(bars::exportForm(false, false), bars::ExportForm::export_);
}

// Sizes are cut, not rounded, so 1234.9 reads 1234 and the text never claims a pixel that is not
// whole.
TEST(CropBarTest, SizeAndAngleTexts) {
    EXPECT_EQ(bars::cropSizeText(1234.9, 800.2), "1234 \u00d7 800");
    // NaN becomes 0 and huge values stop at 9.2e18, just under the largest 64-bit integer of about
    // 9.22e18, so the conversion to a whole number stays in range.
    EXPECT_EQ(bars::cropSizeText(std::nan(""), 1e30), "0 \u00d7 9200000000000000000");
    // The plus is written out, so that the direction of a turn can be read without comparing it
    // with a negative one.
    EXPECT_EQ(bars::angleText(3), "+3.0\u00b0");
    EXPECT_EQ(bars::angleText(-0.5), "-0.5\u00b0");
}

TEST(ToolStripTest, LabelsAndTooltips) {
    EXPECT_EQ(bars::toolLabel(Tool::add), "Brush");
    EXPECT_EQ(bars::toolLabel(Tool::lint), "Lasso");
    EXPECT_EQ(bars::toolLabel(Tool::clone), "Clone");
    EXPECT_EQ(bars::toolTip(Tool::hand), "Hand (H)");
    // The button that reads Lasso names the tool its option bar calls Dedu Rariv.
    EXPECT_EQ(bars::toolTip(Tool::lint).rfind("Lasso\u2014Dedu Rariv (L), the dust lasso: loop", 0), 0u);
    EXPECT_EQ(bars::toolTip(Tool::add), "Brush\u2014Add (B)");
    EXPECT_TRUE(bars::toolTipLocalized(Tool::line));
    EXPECT_EQ(bars::toolTip(Tool::line).rfind("Scratch (K)\u2014draw along", 0), 0u);
    // The accessible name puts the key behind a comma instead of in brackets as the tooltip does.
    EXPECT_EQ(bars::toolAccessibleName(Tool::hand), "Hand, H");
    // No count means the whole set of images, and a count names that many.
    EXPECT_EQ(bars::autoRotateTitle(std::nullopt), "Auto-Rotate All");
    EXPECT_EQ(bars::autoRotateTitle(3), "Auto-Rotate 3");
}

}  // namespace
