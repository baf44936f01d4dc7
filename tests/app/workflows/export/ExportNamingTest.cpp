// File names from name slots, destinations and presets.

#include "SessionFixture.h"

#include "app/workflows/export/NameSlots.h"

#include <nlohmann/json.hpp>

using namespace derodedo;
using namespace derodedo::testing;

namespace {

namespace fs = std::filesystem;
using K = NameSlot::Kind;

// Gives the fixed moment the {date} slot is tested with. Months count from 0, so 2 is March, and
// years count from 1900. mktime reads the fields as local time; noon keeps a clock change of an
// hour from moving the day.
std::time_t march5() {
    std::tm t{};
    t.tm_year = 2026 - 1900;
    t.tm_mon = 2;
    t.tm_mday = 5;
    t.tm_hour = 12;
    return std::mktime(&t);
}

TEST(NameSlotsStem, TemplatesGiveTheirStems) {
    const fs::path e004 = "/Scans/Roll 12/E004.tif";
    // These fields are given but empty, so their slots vanish from the name. That differs from a
    // field missing from the map, whose slot stays in the name as written.
    const std::map<std::string, std::string> fields{{"order", ""}, {"client", ""}, {"clientid", ""}, {"twin", ""}};
    struct Case {
        const char* templ;
        fs::path source;
        // index is the frame's place in the run, counted from 0, and count is the run's length:
        // index 1 of 3 gives "02" for a plain {n}.
        std::int64_t index, count;
        std::map<std::string, std::string> fields;
        const char* stem;
    };
    // The last number of a run sets the width for all of it: {n=95} over 10 frames ends at 104, so
    // the first is "095", while {n=7} over 3 ends at 9 and needs one digit. A plain {n} has at
    // least two digits, and zeros written in the start count towards the width. Repeated
    // separators left by the template or an empty slot shrink to one, but a double underscore in
    // the source's own name is kept. A stem with nothing left falls back to the source's name.
    const std::vector<Case> cases{
        {"{name}_cleaned", e004, 0, 1, fields, "E004_cleaned"},
        {"{name}_{order}_{n}", "/Scans/Roll 12/E005.tif", 1, 3, fields, "E005_02"},
        {"{order}-{name}", e004, 0, 1, {{"order", " A/17: "}}, "A17-E004"},
        {"{name}", "/Scans/roll__01.tif", 0, 1, fields, "roll__01"},
        {"{date} {name}", e004, 0, 1, fields, "2026-03-05 E004"},
        {"{folder}_{n}", e004, 0, 1, fields, "Roll 12_01"},
        {"{n=7}", e004, 2, 3, fields, "9"},
        {"{n=7}", e004, 0, 5, fields, "07"},
        {"{n=0001}", e004, 11, 12, fields, "0012"},
        {"{n=95}", e004, 0, 10, fields, "095"},
        {"{n=95}", e004, 9, 10, fields, "104"},
        {"{n}", e004, 99, 100, fields, "100"},
        {"{n}", e004, 0, 9, fields, "01"},
        {"___", e004, 0, 1, fields, "E004"},
        {"{order}", e004, 0, 1, fields, "E004"},
        {".{name}", e004, 0, 1, fields, "E004"},
        {"{client}", e004, 0, 1, {}, "{client}"},  // fields not given stay literal
        {"a--b__c-_d", e004, 0, 1, fields, "a-b_c-_d"},
        // A start that is not plain ASCII digits counts from 1 (Arabic-Indic five).
        {"{n=\u0665}", e004, 1, 3, fields, "2"},
        // Beyond the 64-bit range, and a run that would leave it: from 1.
        {"{n=99999999999999999999}", e004, 0, 2, fields, "00000000000000000001"},
        {"{n=9223372036854775807}", e004, 1, 2, fields, "0000000000000000002"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(NameSlots::exportStem(c.templ, c.source, c.index, c.count, c.fields, march5()), c.stem) << c.templ;
}

TEST(NameSlotsStem, ControlCharactersSlashesAndColonsNeverReachTheName) {
    // The literal is split after \x01 because a hex escape takes every hex digit that follows, and
    // "d" would become part of it. The zero-width space U+200B goes too.
    EXPECT_EQ(NameSlots::sanitizeTemplate("a/b:c\x01" "d\u200Be"), "abcde");
    // Letters are dropped before the cut to eight digits, so they use up none of the length.
    EXPECT_EQ(NameSlots::sequenceDigits("12ab345678901"), "12345678");
    // The leading tab, ideographic space and space go. The newline at the end is not trimmed, and
    // it shields the blanks before it.
    EXPECT_EQ(NameSlots::trimBlanks("\t\u3000 x y \u00A0\n"), "x y \u00A0\n");
}

TEST(NameSlotsParse, TemplatesBecomeFourSlots) {
    struct Case {
        const char* templ;
        std::vector<NameSlot> slots;
    };
    // An unknown {foo} is plain text and joins the text before it. When a template has more pieces
    // than slots, the fourth slot takes the whole remainder as text, so {date} and {twin} in the
    // last row are no longer slots of their own.
    const std::vector<Case> cases{
        {"{name}{name}_{foo}", {{K::name, ""}, {K::name, ""}, {K::text, "_{foo}"}, {}}},
        {"{name}_cleaned", {{K::name, ""}, {K::text, "_cleaned"}, {}, {}}},
        {"{n=0001}-{date}", {{K::n, "0001"}, {K::text, "-"}, {K::date, ""}, {}}},
        {"{name}_{client}_{date}_{twin}", {{K::name, ""}, {K::text, "_"}, {K::client, ""}, {K::text, "_{date}_{twin}"}}},
    };
    for (const auto& c : cases) {
        const auto slots = NameSlots::slotsFrom(c.templ);
        EXPECT_EQ(slots, c.slots) << c.templ;
        // Going back to a template must give the same string, so folding the remainder into text
        // loses nothing.
        EXPECT_EQ(templateFor(slots), c.templ) << c.templ;
    }
    // An empty start reads as the plain sequence.
    EXPECT_EQ(NameSlots::slotsFrom("{n=}")[0], (NameSlot{K::n, ""}));
}

class ExportSettingsTest : public SessionTest {};

TEST_F(ExportSettingsTest, StoredSlotsOfTheWrongShapeFallBackToTheTemplate) {
    // Three slots are stored where four are needed, so the whole list is refused rather than
    // filled up. Stored values have to be set before launch() for the session to start from them.
    store->setData("nameSlots", [] {
        std::string t = R"([{"kind":"name","text":""},{"kind":"text","text":"x"},{"kind":"none","text":""}])";
        return std::vector<std::uint8_t>(t.begin(), t.end());
    }());
    store->set("exportNameTemplate", "{order}-{name}");
    launch();
    EXPECT_EQ(s->nameSlots.get(), (std::vector<NameSlot>{{K::order, ""}, {K::text, "-"}, {K::name, ""}, {}}));
}

TEST_F(ExportSettingsTest, OldSuffixBecomesATextSlot) {
    store->set("exportSuffix", "_fixed");
    launch();
    EXPECT_EQ(s->nameSlots.get(), (std::vector<NameSlot>{{K::name, ""}, {K::text, "_fixed"}, {}, {}}));
    // No scan is opened here; the example still has a name to show.
    EXPECT_EQ(s->exportNameExample(), "E004_fixed.tif");
}

TEST_F(ExportSettingsTest, OneBadPresetIsSkippedNotTheWholeList) {
    // The middle entry has a name and nothing else. Its neighbours must survive in their order,
    // which puts B at index 1.
    const std::string stored =
        R"([{"name":"A","destination":"beside","keepSubfolders":true,"format":"jpeg","slots":[]},)"
        R"({"name":"broken"},)"
        R"({"name":"B","destination":"folder","keepSubfolders":false,"format":"tiff","slots":[]}])";
    store->setData("exportPresets", std::vector<std::uint8_t>(stored.begin(), stored.end()));
    launch();
    ASSERT_EQ(s->exportPresets->size(), 2u);
    EXPECT_EQ(s->exportPresets.get()[1].name, "B");
    EXPECT_TRUE(log.contains("skipped a stored preset"));
}

TEST_F(ExportSettingsTest, PresetsSaveApplyEditAndDelete) {
    launch();
    s->orderNumber = "ORD-1";
    s->exportFixedFolder = dir.path();
    s->saveExportPreset("  Client delivery\t");
    ASSERT_EQ(s->exportPresets->size(), 1u);
    EXPECT_EQ(s->exportPresetName.get(), "Client delivery");
    // Edited is judged by comparing the present settings with the preset, not by a flag that a
    // change sets: putting the format back below makes it false again.
    EXPECT_FALSE(s->exportPresetEdited());
    s->exportFormat = OutputFormat::jpeg;
    EXPECT_TRUE(s->exportPresetEdited());
    s->exportFormat = OutputFormat::automatic;
    EXPECT_FALSE(s->exportPresetEdited());
    s->saveExportPreset("   ");  // blank: nothing
    s->saveExportPreset("Other");
    // Saving under a name already in use keeps its place, so the list stays at two and this one is
    // still first.
    s->saveExportPreset("Client delivery");  // replaced in place
    ASSERT_EQ(s->exportPresets->size(), 2u);
    EXPECT_EQ(s->exportPresets.get()[0].name, "Client delivery");

    // A preset without folder or print size clears the folder and reads as edited.
    ExportPreset old{"Old", "ask", std::nullopt, false, "png", NameSlots::slotsFrom("{name}"), std::nullopt};
    // Set to something other than the default, so that the check below shows that applying the
    // preset resets it.
    s->exportPrintSize = PrintSize(PrintSize::Mode::resize, 600, 4.0);
    s->exportPresets = {old};
    s->applyExportPreset(old);
    EXPECT_EQ(s->exportDestination.get(), ExportDestination::ask);
    EXPECT_EQ(s->exportFixedFolder.get(), std::nullopt);
    EXPECT_EQ(s->exportPrintSize.get(), PrintSize());
    EXPECT_EQ(s->exportFormat.get(), OutputFormat::png);
    EXPECT_TRUE(s->exportPresetEdited());
    // The order number is not part of a preset, so applying one leaves it alone.
    EXPECT_EQ(s->orderNumber.get(), "ORD-1");
    // Deleting the preset in use drops its name but leaves the settings it had applied.
    s->deleteExportPreset("Old");
    EXPECT_EQ(s->exportPresetName.get(), std::nullopt);
    EXPECT_EQ(s->exportFormat.get(), OutputFormat::png);
}

TEST_F(ExportSettingsTest, DestinationsResolveBesideRememberedOrChosen) {
    std::vector<UIHooks::FolderRequest> asked;
    std::optional<std::string> pick;
    // The chooser answers before it returns, so got can be checked right after each call. pick is
    // captured by reference: empty means cancelled, and a later assignment changes the next
    // answer.
    ui.chooseFolder = [&](const UIHooks::FolderRequest& r, std::function<void(std::optional<std::string>)> chosen) {
        asked.push_back(r);
        chosen(pick);
    };
    launch();
    const auto a = ImageDoc::make(dir.path() / "roll" / "a" / "x.tif");
    const auto b = ImageDoc::make(dir.path() / "roll" / "b" / "y.tif");
    std::optional<ExportNamingFacet::Destination> got;
    auto keep = [&](std::optional<ExportNamingFacet::Destination> d) { got = d; };

    s->exportDestination = ExportDestination::beside;
    s->resolveExportDestination("Export", {a, b}, keep);
    ASSERT_TRUE(got);
    EXPECT_TRUE(got->beside);
    // The two scans lie in roll/a and roll/b, so the folder given is the nearest one holding both.
    EXPECT_EQ(got->folder, dir.path() / "roll");
    EXPECT_TRUE(asked.empty());

    s->exportDestination = ExportDestination::folder;
    s->resolveExportDestination("Export", {a}, keep);  // nothing remembered, chooser cancelled
    // got still held the previous destination, so this also shows that a cancel calls back with
    // nothing rather than not at all.
    EXPECT_FALSE(got);
    EXPECT_EQ(s->exportFixedFolder.get(), std::nullopt);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].message, "Choose a folder for the exported files");

    // The remembered folder has to exist on disk, or the user is asked again, as happens further
    // down once it is removed.
    fs::create_directories(dir.path() / "out");
    s->exportFixedFolder = dir.path() / "out";
    s->resolveExportDestination("Export", {a}, keep);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->folder, dir.path() / "out");
    EXPECT_TRUE(log.contains("(folder, folder set)"));
    EXPECT_EQ(asked.size(), 1u);

    scratchRemove(dir.path() / "out");
    pick = (dir.path() / "new").string();
    s->exportFormat = OutputFormat::jpeg;
    s->resolveExportDestination("Export", {a}, keep);
    EXPECT_EQ(s->statusMessage.get(), "The export folder isn't there any more\u2014choose one.");
    EXPECT_EQ(asked.back().message, "Choose a folder for the exported JPEGs");
    // The new choice replaces the remembered folder that was gone.
    EXPECT_EQ(s->exportFixedFolder.get(), dir.path() / "new");

    // Two subfolders sharing a file name meet in one flat folder.
    EXPECT_EQ(ExportNamingFacet::exportURL(a->url, dir.path() / "roll", "/out", false, "f", "tif", false),
              fs::path("/out/f.tif"));
    // With the fourth argument true the file goes into the source's own folder, and "/out" is
    // ignored.
    EXPECT_EQ(ExportNamingFacet::exportURL(a->url, dir.path() / "roll", "/out", true, "f", "tif"),
              dir.path() / "roll" / "a" / "f.tif");
}

}  // namespace
