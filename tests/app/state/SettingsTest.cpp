// Every stored setting: what each start value is with nothing stored, with
// a value of the wrong kind and with a stored value; that building writes
// nothing back; and that a value assigned, flushed and read again keeps its
// kind and starts the next object alike.

#include "StateFixture.h"

#include "platform/Paths.h"

#include <nlohmann/json.hpp>

#include <functional>
#include <map>
#include <sstream>
#include <vector>

using namespace derodedo;
using namespace derodedo::testing;

namespace {

// Formats through a stream, and the table's expected strings depend on that: a bool gives 0 or 1,
// and a double has at most six significant digits, so 120.0 reads as 120.
template <class T>
std::string text(const T& v) {
    std::ostringstream out;
    out << v;
    return out.str();
}

// One setting with its expected start value in three states of the store, and an assignment for
// the round trip. Values are compared as text so that settings of all types fit one table. Rows
// are filled by position, so a member added or moved here must be matched in every initialiser.
struct Row {
    std::string key;
    UserDefaults::Kind kind;                        // as assignments write it
    std::function<std::string(AppState&)> read;      // the field as text
    std::string absent;                              // nothing stored
    std::function<void(UserDefaults&)> storeWrong;   // a value of another kind
    std::string wrong;
    std::function<void(UserDefaults&)> storeGood;
    std::string good;
    std::function<void(AppState&)> assign;           // a new value through the field
};

using K = UserDefaults::Kind;

// A Boolean read as an object (a wrong kind gives the fallback) or typed (a
// text that is no number and no "yes" reads false).
Row boolRow(std::string key, std::function<Published<bool>&(AppState&)> field, bool fallback, bool objectRead) {
    auto read = [field](AppState& s) { return text(field(s).get()); };
    // For an object read the stored value is the opposite of the fallback, so that a result which
    // ignored the store would be noticed. The typed rows all fall back to false and store true.
    bool good = objectRead ? !fallback : true;
    return Row{key,
               K::boolean,
               read,
               text(fallback),
               [key](UserDefaults& d) { d.set(key, "maybe"); },
               text(objectRead ? fallback : false),
               [key, good](UserDefaults& d) { d.set(key, good); },
               text(good),
               [field](AppState& s) { field(s) = !field(s).get(); }};
}

// stored is what goes into the file and start is what the field must then hold; they differ where
// loading limits the value. The wrong kind is the text "12", which must give the fallback and not
// be parsed as a number.
Row realRow(std::string key, std::function<Published<double>&(AppState&)> field, double fallback, double stored,
            double start, double assigned) {
    return Row{key,
               K::real,
               [field](AppState& s) { return text(field(s).get()); },
               text(fallback),
               [key](UserDefaults& d) { d.set(key, "12"); },
               text(fallback),
               [key, stored](UserDefaults& d) { d.set(key, stored); },
               text(start),
               [field, assigned](AppState& s) { field(s) = assigned; }};
}

// Takes a reader that returns text, because many of these settings are enumerations or optionals
// in the state and only their stored form is a string. The value of the wrong kind is a Boolean.
Row textRow(std::string key, std::function<std::string(AppState&)> read, std::string fallback, std::string stored,
            std::string start, std::function<void(AppState&)> assign) {
    return Row{key,
               K::text,
               std::move(read),
               fallback,
               [key](UserDefaults& d) { d.set(key, true); },
               fallback,
               [key, stored](UserDefaults& d) { d.set(key, stored); },
               start,
               std::move(assign)};
}

// For settings held as a plain string, where whatever text is stored must come back unaltered.
// That includes chromeStyle, which keeps a text that names no style.
Row plainText(std::string key, std::function<Published<std::string>&(AppState&)> field, std::string fallback) {
    return textRow(
        key, [field](AppState& s) { return field(s).get(); }, fallback, "stored text", "stored text",
        [field](AppState& s) { field(s) = "assigned text"; });
}

// Makes an accessor for one field. The return type has to be spelled out: a lambda with a deduced
// type would drop the reference and return a copy, and assignments through it would not reach the
// state.
#define FIELD(T, name) [](AppState& s) -> Published<T>& { return s.name; }

// Builds the table anew for each caller. The tests store all rows in one file before building a
// state, so each expected value must hold with every other row stored as well, not just with its
// own key.
std::vector<Row> rows() {
    std::vector<Row> r;
    // Booleans read as objects.
    r.push_back(boolRow("penPressureBrush", FIELD(bool, penPressureBrush), true, true));
    r.push_back(boolRow("showOverlay", FIELD(bool, showOverlay), true, true));
    r.push_back(boolRow("showFenceSitters", FIELD(bool, showFenceSitters), false, true));
    r.push_back(boolRow("separateBrushSizes", FIELD(bool, separateBrushSizes), true, true));
    r.push_back(boolRow("keepSubfolders", FIELD(bool, keepSubfolders), true, true));
    r.push_back(boolRow("sessionBrowserAtLaunch", FIELD(bool, sessionBrowserAtLaunch), true, true));
    r.push_back(boolRow("devCaptureEnabled", FIELD(bool, devCaptureEnabled), true, true));
    r.push_back(boolRow("sendCrashReports", FIELD(bool, sendCrashReports), false, true));
    r.push_back(boolRow("contributeTrainingData", FIELD(bool, contributeTrainingData), false, true));
    r.push_back(boolRow("closeAfterSaveBack", FIELD(bool, closeAfterSaveBack), true, true));
    r.push_back(boolRow("autoCleanOnOpen", FIELD(bool, autoCleanOnOpen), false, true));
    r.push_back(boolRow("restoreSessionOnLaunch", FIELD(bool, restoreSessionOnLaunch), true, true));
    r.push_back(boolRow("removeScannerLines", FIELD(bool, removeScannerLines), false, true));
    r.push_back(boolRow("secondPass", FIELD(bool, secondPass), true, true));
    r.push_back(boolRow("midPassDetect", FIELD(bool, midPassDetect), true, true));
    r.push_back(boolRow("fineAutoDetect", FIELD(bool, fineAutoDetect), true, true));
    r.push_back(boolRow("verifierEnabled", FIELD(bool, verifierEnabled), true, true));
    r.push_back(boolRow("lintAskModel", FIELD(bool, lintAskModel), false, true));
    r.push_back(boolRow("autoRotateEnabled", FIELD(bool, autoRotateEnabled), true, true));
    r.push_back(boolRow("exportRotated", FIELD(bool, exportRotated), true, true));
    // Booleans with the typed read.
    r.push_back(boolRow("stickySensitivity", FIELD(bool, stickySensitivity), false, false));
    r.push_back(boolRow("hideHotFolder", FIELD(bool, hideHotFolder), false, false));
    r.push_back(boolRow("showNavigator", FIELD(bool, showNavigator), false, false));
    r.push_back(boolRow("detectOnSelect", FIELD(bool, detectOnSelect), false, false));
    r.push_back(boolRow("exportToSourceFolder", FIELD(bool, exportToSourceFolder), false, false));
    r.push_back(boolRow("fineDetect", FIELD(bool, fineDetect), false, false));
    r.push_back(boolRow("showFineToggle", FIELD(bool, showFineToggle), false, false));
    r.push_back(boolRow("detectSkipsExamined", FIELD(bool, detectSkipsExamined), false, false));
    r.push_back(boolRow("suppressMissingSheet", FIELD(bool, suppressMissingSheet), false, false));
    r.push_back(boolRow("cloneMatchTone", FIELD(bool, cloneMatchTone), false, false));
    r.push_back(boolRow("hideMarksOnRepair", FIELD(bool, hideMarksOnRepair), false, false));
    r.push_back(boolRow("syncLevelsAuto", FIELD(bool, syncLevelsAuto), false, false));
    r.push_back(boolRow("cropAutoFrame", FIELD(bool, cropAutoFrame), false, false));
    r.push_back(boolRow("cropRatioFlipped", FIELD(bool, cropRatioFlipped), false, false));

    // Integers.
    r.push_back(Row{"overlayColorChoice", K::integer, [](AppState& s) { return text(s.overlayColorChoice.get()); }, "0",
                    [](UserDefaults& d) { d.set("overlayColorChoice", "x"); }, "0",
                    [](UserDefaults& d) { d.set("overlayColorChoice", 3); }, "3",
                    [](AppState& s) { s.overlayColorChoice = 5; }});
    // The stored -3 starts as -3, so loading sets no lower limit on the count.
    r.push_back(Row{"sessionHistoryCount", K::integer, [](AppState& s) { return text(s.sessionHistoryCount.get()); },
                    "12", [](UserDefaults& d) { d.set("sessionHistoryCount", 12.5); }, "12",
                    [](UserDefaults& d) { d.set("sessionHistoryCount", -3); }, "-3",
                    [](AppState& s) { s.sessionHistoryCount = 4; }});
    // 127 has the seven lowest bits set; loading drops the one worth 64 and 63 remains. The same
    // number stored as text is a wrong kind and gives the default 14.
    r.push_back(Row{"syncOptions", K::integer, [](AppState& s) { return text(s.syncOptions->rawValue); }, "14",
                    [](UserDefaults& d) { d.set("syncOptions", "127"); }, "14",
                    [](UserDefaults& d) { d.set("syncOptions", 127); }, "63",
                    [](AppState& s) { s.syncOptions = SyncOptions{SyncOptions::detector | SyncOptions::crop}; }});

    // Reals.
    r.push_back(realRow("defaultSensitivity", FIELD(double, defaultSensitivity), 0.5, 0.02,
                        SensitivityFacet::floor(), 0.3));
    r.push_back(realRow("overlayOpacity", FIELD(double, overlayOpacity), 1.0, 0.4, 0.4, 0.6));
    // Key and field differ in name: brushRadiusAdd in the file starts brushRadius. A negative
    // value is taken as stored.
    r.push_back(realRow("brushRadiusAdd", FIELD(double, brushRadius), 12, -4, -4, 30));
    // The one row here where loading cuts down a value that is too large: 1000 becomes 300. The
    // lower limit, 92, has a case of its own further down.
    r.push_back(realRow("filmstripSize", FIELD(double, filmstripSize), 120, 1000, 300, 150));
    r.push_back(realRow("gridCellSize", FIELD(double, gridCellSize), 200, 500, 500, 150));
    r.push_back(realRow("cloneSoftness", FIELD(double, cloneSoftness), 0.25, 2.5, 2.5, 0.5));
    r.push_back(realRow("cloneOpacity", FIELD(double, cloneOpacity), 1.0, 0.3, 0.3, 0.7));
    // Neither the stored 0 nor the assigned 0.8 is above 1, so both stay clear of the start-up
    // step that turns a ratio such as 1.5 into 1/1.5 and sets the flipped flag.
    r.push_back(realRow("cropRatio", FIELD(double, cropRatio), -1, 0, 0, 0.8));
    r.push_back(realRow("cropCustomW", FIELD(double, cropCustomW), 16, 210, 210, 4));
    r.push_back(realRow("cropCustomH", FIELD(double, cropCustomH), 9, 297, 297, 5));

    // Texts.
    r.push_back(textRow(
        "exportFormat", [](AppState& s) { return s.exportFormat->rawValue(); }, "auto", "png", "png",
        [](AppState& s) { s.exportFormat = OutputFormat::tiff; }));
    // The stored "beside" equals the fallback, but it still proves something: the table also
    // stores a fixed folder, which alone would make the start value "folder". The explicit choice
    // has to win over it.
    r.push_back(textRow(
        "exportDestination", [](AppState& s) { return rawValue(s.exportDestination.get()); }, "beside", "beside",
        "beside", [](AppState& s) { s.exportDestination = ExportDestination::ask; }));
    // "none" is the table's own text for an empty optional; it is never stored.
    r.push_back(textRow(
        "exportFixedFolder",
        [](AppState& s) { return s.exportFixedFolder.get() ? s.exportFixedFolder->value().string() : "none"; },
        "none", "/scans/out", "/scans/out", [](AppState& s) { s.exportFixedFolder = std::filesystem::path("/x"); }));
    // With no template stored, the start value is {name} followed by the export suffix. The stored
    // "{n}" must win even though the table stores another suffix beside it.
    r.push_back(textRow(
        "exportNameTemplate", [](AppState& s) { return s.exportNameTemplate.get(); }, "{name}_cleaned", "{n}",
        "{n}", [](AppState& s) { s.exportNameTemplate = "{name}-{date}"; }));
    r.push_back(plainText("exportSuffix", FIELD(std::string, exportSuffix), "_cleaned"));
    r.push_back(plainText("orderNumber", FIELD(std::string, orderNumber), ""));
    r.push_back(plainText("clientName", FIELD(std::string, clientName), ""));
    r.push_back(plainText("clientID", FIELD(std::string, clientID), ""));
    r.push_back(plainText("twinCheck", FIELD(std::string, twinCheck), ""));
    r.push_back(textRow(
        "exportPresetName", [](AppState& s) { return s.exportPresetName.get().value_or("none"); }, "none", "Lab",
        "Lab", [](AppState& s) { s.exportPresetName = "Client"; }));
    r.push_back(textRow(
        "filmstripPosition", [](AppState& s) { return filmstrip::rawValue(s.filmstripPosition.get()); }, "left",
        "bottom", "bottom", [](AppState& s) { s.filmstripPosition = FilmstripPosition::top; }));
    r.push_back(plainText("modelUpdateToken", FIELD(std::string, modelUpdateToken), "MERIDOCK"));
    r.push_back(plainText("modelUpdatePassword", FIELD(std::string, modelUpdatePassword), ""));
    r.push_back(plainText("correctionUploadToken", FIELD(std::string, correctionUploadToken), "lanterby"));
    r.push_back(plainText("contributorContact", FIELD(std::string, contributorContact), ""));
    // Read and set through methods instead of a published field, so plainText does not fit.
    r.push_back(textRow(
        "crashContactEmail", [](AppState& s) { return s.crashContactEmail(); }, "", "me@example.org",
        "me@example.org", [](AppState& s) { s.setCrashContactEmail("you@example.org"); }));
    r.push_back(plainText("chromeStyle", FIELD(std::string, chromeStyle), "safelight"));
    r.push_back(textRow(
        "canvasShade", [](AppState& s) { return rawValue(s.canvasShade.get()); }, "standard", "midGray", "midGray",
        [](AppState& s) { s.canvasShade = CanvasShade::white; }));

    // Records stored as JSON data.
    r.push_back(Row{"exportPrintSize", K::data, [](AppState& s) { return s.exportPrintSize->toJSON(); },
                    PrintSize().toJSON(), [](UserDefaults& d) { d.set("exportPrintSize", "keep"); },
                    PrintSize().toJSON(),
                    [](UserDefaults& d) {
                        // The record goes in as the bytes of its JSON text. The kind is data and
                        // not text, which is why the plain string used as the wrong value gives
                        // the default record.
                        std::string j = PrintSize(PrintSize::Mode::resize, 600, 10, true).toJSON();
                        d.setData("exportPrintSize", {j.begin(), j.end()});
                    },
                    PrintSize(PrintSize::Mode::resize, 600, 10, true).toJSON(),
                    [](AppState& s) { s.exportPrintSize = PrintSize(PrintSize::Mode::tag, 240); }});
    r.push_back(Row{"nameSlots", K::data, [](AppState& s) { return nlohmann::json(s.nameSlots.get()).dump(); },
                    R"([{"kind":"name","text":""},{"kind":"text","text":"_cleaned"},{"kind":"none","text":""},{"kind":"none","text":""}])",
                    [](UserDefaults& d) { d.set("nameSlots", "name"); },
                    R"([{"kind":"name","text":""},{"kind":"text","text":"_cleaned"},{"kind":"none","text":""},{"kind":"none","text":""}])",
                    [](UserDefaults& d) {
                        // Differs from the default in its first three slots, so a load that fell
                        // back to the default list would be noticed.
                        std::string j =
                            R"([{"kind":"date","text":""},{"kind":"text","text":"-"},{"kind":"n","text":"7"},{"kind":"none","text":""}])";
                        d.setData("nameSlots", {j.begin(), j.end()});
                    },
                    R"([{"kind":"date","text":""},{"kind":"text","text":"-"},{"kind":"n","text":"7"},{"kind":"none","text":""}])",
                    [](AppState& s) {
                        s.nameSlots = {{NameSlot::Kind::order, ""}, {NameSlot::Kind::name, ""}, {}, {}};
                    }});
    r.push_back(Row{"exportPresets", K::data,
                    [](AppState& s) { return nlohmann::json(s.exportPresets.get()).dump(); }, "[]",
                    [](UserDefaults& d) { d.set("exportPresets", 3); }, "[]",
                    [](UserDefaults& d) {
                        // The members are in another order than in the expected text, because
                        // nlohmann::json sorts object keys by name: destination comes out before
                        // name.
                        std::string j =
                            R"([{"name":"Lab","destination":"beside","keepSubfolders":false,"format":"jpeg","slots":[]}])";
                        d.setData("exportPresets", {j.begin(), j.end()});
                    },
                    R"([{"destination":"beside","format":"jpeg","keepSubfolders":false,"name":"Lab","slots":[]}])",
                    [](AppState& s) {
                        // Sets a folder and a print size, which the stored sample above lacks, so
                        // the round trip covers a preset with these members too.
                        ExportPreset p;
                        p.name = "Client";
                        p.destination = "folder";
                        p.folder = "/out";
                        p.format = "png";
                        p.printSize = PrintSize(PrintSize::Mode::tag, 300);
                        s.exportPresets = {p};
                    }});
    return r;
}

}  // namespace

class StoredSettingsTest : public StateTest {};

// Builds a state three times over one store: empty, with all rows of the wrong kind, then with all
// rows good. Each state lives in its own block, so it is gone before the store is changed for the
// next.
TEST_F(StoredSettingsTest, AbsentWrongKindAndStoredValuesGiveTheStartValues) {
    auto table = rows();
    {
        auto s = make();
        for (const auto& row : table) EXPECT_EQ(row.read(*s), row.absent) << row.key << " absent";
    }
    for (const auto& row : table) row.storeWrong(*store);
    {
        auto s = make();
        for (const auto& row : table) EXPECT_EQ(row.read(*s), row.wrong) << row.key << " of the wrong kind";
    }
    // Every row overwrites its own wrong value, so nothing of the second pass is left in the
    // store.
    for (const auto& row : table) row.storeGood(*store);
    {
        auto s = make();
        for (const auto& row : table) EXPECT_EQ(row.read(*s), row.good) << row.key << " stored";
    }
}

TEST_F(StoredSettingsTest, BuildingWritesNothingButTheCropRatioMigration) {
    for (const auto& row : rows()) row.storeGood(*store);
    // These keys are not in the table but are read or handled at start too, so they are stored
    // before the file's bytes are taken.
    store->set("devDirectMode", true);
    store->set("devCorpusPath", "~/corpus");
    store->set("overwriteMode", false);
    // The theme's accent is stored by the start-up sequence, as the theme
    // sets it (here "stored text": no theme of the table).
    store->set("AppleAccentColor", std::int64_t{-1});
    // Must come after the last set above; a later one would change the file by itself and look
    // like a write by the state.
    std::string before = fileBytes();
    {
        auto s = make();
        // Runs the loop before comparing, so a write put off until later is caught as well. The
        // state is also destroyed before the bytes are read again.
        loop.advance(10);
    }
    EXPECT_EQ(fileBytes(), before);

    // A ratio above 1 with the flag off is the form that gets turned: 1.5 becomes 1/1.5, about
    // 0.667, and the flag goes on.
    store->set("cropRatio", 1.5);
    store->set("cropRatioFlipped", false);
    auto s = make();
    EXPECT_DOUBLE_EQ(s->cropRatio.get(), 1 / 1.5);
    EXPECT_TRUE(s->cropRatioFlipped.get());
    // The turned ratio is stored with the flag, so the next launch does not
    // turn it again.
    EXPECT_DOUBLE_EQ(*store->storedReal("cropRatio"), 1 / 1.5);
    // The user turns the frame back while the ratio stays at about 0.667. On the next start that
    // ratio is not above 1, so nothing is turned and the flag stays off.
    s->cropRatioFlipped = false;
    auto nextStore = reopened();
    auto next = AppState::make(*nextStore, environment());
    EXPECT_FALSE(next->cropRatioFlipped.get());
}

// Assigns every setting through its field, then opens the store a second time and checks two
// things: the kind under each key, and that a new state built from it reads the same.
TEST_F(StoredSettingsTest, AssignedValuesKeepTheirKindAndStartTheNextObjectAlike) {
    auto table = rows();
    auto s = make();
    for (const auto& row : table) row.assign(*s);
    store->set("showOverlay", s->showOverlay.get());  // the controls store it, not the property
    std::vector<std::string> assigned;
    // Read in a second pass, after the last assignment, so that a field which another assignment
    // changed is expected as it ended up.
    for (const auto& row : table) assigned.push_back(row.read(*s));

    auto again = reopened();
    // Asks the reopened store, so the kind checked is the one that survived being written and
    // read. A text row must not come back as data, nor an integer as a real.
    for (const auto& row : table) EXPECT_EQ(again->kind(row.key), row.kind) << row.key;
    auto second = AppState::make(*again, environment());
    // Runs by index because assigned is filled in table order and holds no keys.
    for (std::size_t i = 0; i < table.size(); ++i) {
        // "ask" is not a start destination; detector sync never survives a
        // launch; everything else starts as it was left.
        std::string expected = assigned[i];
        if (table[i].key == "exportDestination") expected = "folder";
        // The detector and crop options were assigned together; the detector part is dropped at
        // start, and 16 is what remains.
        if (table[i].key == "syncOptions") expected = "16";
        EXPECT_EQ(table[i].read(*second), expected) << table[i].key;
    }
}

TEST_F(StoredSettingsTest, TextsFallBackOnlyWhenNothingIsStoredAndOptionalsRemoveTheirKeys) {
    store->set("correctionUploadToken", "");
    // The padding must survive: loading neither trims the text nor takes it as missing.
    store->set("modelUpdateToken", "  padded  ");
    auto s = make();
    EXPECT_EQ(s->correctionUploadToken.get(), "");
    EXPECT_EQ(s->modelUpdateToken.get(), "  padded  ");

    // Both are given a value first, so that clearing them has a key to remove. An empty optional
    // is stored as the absence of its key, which the next start then reads as nothing chosen.
    s->exportPresetName = "Lab";
    s->exportFixedFolder = std::filesystem::path("/out");
    s->exportPresetName = std::nullopt;
    s->exportFixedFolder = std::nullopt;
    EXPECT_FALSE(store->has("exportPresetName"));
    EXPECT_FALSE(store->has("exportFixedFolder"));

    // Another part of the application writing the contact is seen at once.
    store->set("crashContactEmail", "elsewhere@example.org");
    EXPECT_EQ(s->crashContactEmail(), "elsewhere@example.org");
}

// Each case stores one or two keys and reads one field, often another than the key stored: a
// remembered folder sets the destination, and a suffix sets the name template.
TEST_F(StoredSettingsTest, StartValuesThatDependOnTheStoredFormOfOtherKeys) {
    struct Case {
        std::function<void(UserDefaults&)> store;
        std::function<std::string(AppState&)> read;
        std::string expected;
    };
    // Enumerations are matched by their exact stored text: "Top" with a capital is as unknown as
    // "middle", and both give the default position. For the film strip size, 50 is raised to the
    // lower limit of 92.
    std::vector<Case> cases{
        {[](UserDefaults& d) { d.set("filmstripSize", 50.0); }, [](AppState& s) { return text(s.filmstripSize.get()); }, "92"},
        {[](UserDefaults& d) { d.set("filmstripPosition", "Top"); },
         [](AppState& s) { return filmstrip::rawValue(s.filmstripPosition.get()); }, "left"},
        {[](UserDefaults& d) { d.set("filmstripPosition", "middle"); },
         [](AppState& s) { return filmstrip::rawValue(s.filmstripPosition.get()); }, "left"},
        {[](UserDefaults& d) { d.set("exportDestination", "ask"); },
         [](AppState& s) { return rawValue(s.exportDestination.get()); }, "folder"},
        // Nothing chosen yet: beside the originals, unless a folder is
        // remembered (kept from an earlier version or a preset).
        {[](UserDefaults& d) { d.set("exportFixedFolder", "/scans/out"); },
         [](AppState& s) { return rawValue(s.exportDestination.get()); }, "folder"},
        {[](UserDefaults& d) { d.set("exportDestination", "folder"); },
         [](AppState& s) { return rawValue(s.exportDestination.get()); }, "folder"},
        {[](UserDefaults& d) { d.set("exportFormat", "webp"); }, [](AppState& s) { return s.exportFormat->rawValue(); }, "auto"},
        {[](UserDefaults& d) { d.set("canvasShade", "black"); }, [](AppState& s) { return rawValue(s.canvasShade.get()); }, "standard"},
        {[](UserDefaults& d) { d.set("syncOptions", 64); }, [](AppState& s) { return text(s.syncOptions->rawValue); }, "0"},
        {[](UserDefaults& d) { d.set("exportSuffix", "-fixed"); }, [](AppState& s) { return s.exportNameTemplate.get(); }, "{name}-fixed"},
        {[](UserDefaults& d) {
             // A list of three slots is not filled up but replaced by the default list of four.
             // The reader joins the size and the second slot's text, hence "4_cleaned".
             std::string three = R"([{"kind":"name","text":""},{"kind":"n","text":""},{"kind":"none","text":""}])";
             d.setData("nameSlots", {three.begin(), three.end()});
         },
         [](AppState& s) { return text(s.nameSlots->size()) + s.nameSlots->at(1).text; }, "4_cleaned"},
        {[](UserDefaults& d) {
             // The path alone is not enough: with direct mode off, the stored corpus folder is
             // ignored.
             d.set("devDirectMode", false);
             d.set("devCorpusPath", "/corpus");
         },
         [](AppState& s) { return text(s.devCorpusBase.has_value()); }, "0"},
        {[](UserDefaults& d) {
             d.set("devDirectMode", true);
             d.set("devCorpusPath", "");
         },
         [](AppState& s) { return text(s.devCorpusBase.has_value()); }, "0"},
        {[](UserDefaults& d) {
             d.set("devDirectMode", true);
             // A leading ~ stands for the home folder and must be expanded when the state is
             // built, since file system calls do not do it.
             d.set("devCorpusPath", "~/corpus");
         },
         [](AppState& s) { return s.devCorpusBase->string(); }, (paths::home() / "corpus").string()},
        {[](UserDefaults& d) { d.set("cropRatio", 1.0); }, [](AppState& s) { return text(s.cropRatioFlipped.get()); }, "0"},
        {[](UserDefaults& d) { d.set("cropRatio", -2.0); }, [](AppState& s) { return text(s.cropRatio.get()); }, "-2"},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        // Every case has its own folder and store, so a key left by one cannot alter the start
        // value of the next. Both are declared before the state and therefore outlive it.
        TempDir caseDir;
        UserDefaults d(caseDir / "defaults.json");
        cases[i].store(d);
        auto s = AppState::make(d, environment());
        // The cases have no names, so the index tells which one failed.
        EXPECT_EQ(cases[i].read(*s), cases[i].expected) << "case " << i;
    }
}

namespace {

// A keyring in memory that the test can look into and switch off. Only write refuses while it is
// off; read still returns what the map holds.
class MemoryKeyring final : public SecretStore {
public:
    bool answers = true;
    std::map<std::string, std::string> secrets;
    bool available() override { return answers; }
    std::optional<std::string> read(const std::string& key) override {
        auto it = secrets.find(key);
        if (it == secrets.end()) return std::nullopt;
        return it->second;
    }
    bool write(const std::string& key, const std::string& value) override {
        // Refusing leaves the map as it was, and the false result is what tells the caller to keep
        // the password elsewhere.
        if (!answers) return false;
        secrets[key] = value;
        return true;
    }
};

}  // namespace

TEST_F(StoredSettingsTest, ThePasswordGoesToTheKeyringWhenOneAnswersAndLeavesNoCopyInTheFile) {
    store->set("modelUpdatePassword", "from the file");
    // Shared with the environment, so the test can still inspect the secrets and switch the
    // keyring off after the state has been built.
    auto keyring = std::make_shared<MemoryKeyring>();
    auto env = environment();
    env.keyring = keyring;
    auto s = AppState::make(*store, env);
    EXPECT_EQ(s->modelUpdatePassword.get(), "from the file");  // nothing in the keyring yet
    s->modelUpdatePassword = "s3cret";
    EXPECT_EQ(keyring->secrets["modelUpdatePassword"], "s3cret");
    // The copy that was in the file beforehand goes as well, not just the new password.
    EXPECT_FALSE(store->has("modelUpdatePassword"));
    // Searches the raw bytes of the file, so the password would be found under any key, not only
    // its own.
    EXPECT_EQ(fileBytes().find("s3cret"), std::string::npos);

    auto env2 = environment();
    env2.keyring = keyring;
    // The file no longer has the key, so the password read here can only have come from the
    // keyring.
    auto next = AppState::make(*store, env2);
    EXPECT_EQ(next->modelUpdatePassword.get(), "s3cret");

    // A keyring that stops answering: the file takes it.
    keyring->answers = false;
    next->modelUpdatePassword = "fallback";
    // With the write refused, the password is stored in the settings file under its usual key
    // instead of being lost.
    EXPECT_EQ(store->text("modelUpdatePassword"), "fallback");
}
