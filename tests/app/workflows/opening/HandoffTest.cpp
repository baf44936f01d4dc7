// The drop file a host writes before it opens files with us, the Photoshop
// sidecar, and the tables of what hosts said: in virtual wall-clock time,
// on real files in a store of the test's own.

#include "SessionFixture.h"

#include "app/workflows/opening/Handoff.h"
#include "rawdng/DNGRepair.h"

#include <fstream>

using namespace derodedo;
using namespace derodedo::testing;
namespace fs = std::filesystem;

namespace {

// A whole number of seconds, so casting it to a file time loses nothing. Doubles of this size are
// still finer than a microsecond, which keeps an age of 899.9 apart from 900.
constexpr double kNow = 1'800'000'000.0;

// Handoff and the DNGRepair hooks are static and outlive a single test, so the fixture clears them
// around each one and replaces the clock with a fixed time.
class HandoffTest : public SessionTest {
protected:
    void SetUp() override {
        SessionTest::SetUp();
        Handoff::resetForTesting();
        Handoff::setClock([] { return kNow; });
        files = dir.path() / "host";
        fs::create_directories(files);
        // Renders are accepted from this folder in the store, while the handed-over images lie
        // outside it under "host".
        looks = store_ / "handoff-looks";
        fs::create_directories(looks);
    }
    void TearDown() override {
        // An empty function takes the fixed clock out again, so later tests in the same process do
        // not run at kNow.
        Handoff::setClock({});
        Handoff::resetForTesting();
        // These hooks are filled once a request has come. Left set, they would go on answering for
        // this test's files in tests that know nothing of hand-offs.
        DNGRepair::hostCropLookup.reset();
        DNGRepair::hostLookLookup.reset();
        DNGRepair::hostRenderLookup.reset();
        DNGRepair::rearmHostLook.reset();
        SessionTest::TearDown();
    }

    static void write(const fs::path& p, const std::string& text) {
        fs::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << text;
    }
    // The drop file as a host writes it: header, time stamp, file lines;
    // written `age` seconds ago by the test's clock.
    void drop(const std::string& header, const std::string& stamp, const std::vector<std::string>& lines,
              const std::string& eol = "\n", double age = 0) {
        std::string text = header + eol + stamp + eol;
        for (const auto& l : lines) text += l + eol;
        write(Handoff::dropURL(), text);
        // The file's own time is set as well as the stamp inside it, since both are judged. Unless
        // a test passes an age, the file counts as written right now.
        setTime(Handoff::dropURL(), static_cast<std::int64_t>(kNow - age));
    }
    static std::string stamp(double age) {
        std::ostringstream out;
        // Fixed notation is needed: by default a stream would print 1.8e+09 and the age would be
        // lost in the rounding.
        out.precision(17);
        out << std::fixed << (kNow - age);
        std::string s = out.str();
        return s;
    }
    // Asking also reads and consumes the drop file, so each request needs a drop of its own before
    // the claim.
    std::set<std::string> claim(const std::vector<fs::path>& urls) { return Handoff::roundTripPaths(urls); }

    fs::path files, looks;
};

}  // namespace

TEST_F(HandoffTest, TheDropFileCountsOnlyFreshAndWellFormedAndIsAlwaysConsumed) {
    const fs::path raw = files / "a.dng";
    struct Case {
        const char* what;
        std::string stampLine;
        std::string eol;
        bool claimed;
        double fileAge = 0;
    };
    // The age limit is exclusive: 899.9 seconds pass and 900 do not. A stamp may lie 50 seconds
    // ahead but not 61, and the stamp line must hold the number alone, without a blank or a
    // carriage return.
    const std::vector<Case> cases{
        {"899.9 s old", stamp(899.9), "\n", true},
        {"exactly 900 s old", stamp(900), "\n", false},
        {"a host clock a little ahead", stamp(-50), "\n", true},
        // A stamp far ahead would never age: a planted or broken drop file.
        {"from far in the future", "9999999999", "\n", false},
        {"beyond the clocks' slack", stamp(-61), "\n", false},
        // The stamp says now, the file itself was written two days ago.
        {"a fresh stamp in an old file", stamp(1), "\n", false, 2 * 86400},
        {"a fresh stamp in a file of 899 s", stamp(1), "\n", true, 899},
        {"a leading blank", " " + stamp(10), "\n", false},
        {"CR LF line ends", stamp(10), "\r\n", false},
        {"not a number", "yesterday", "\n", false},
    };
    for (const auto& c : cases) {
        // Without the reset, a claim from an earlier case would still answer for a.dng and hide a
        // refusal in this one.
        Handoff::resetForTesting();
        drop("lightroom", c.stampLine, {raw.string()}, c.eol, c.fileAge);
        // The raw is never created on disk, so a claim rests on the path named in the drop file
        // and not on the image being there.
        EXPECT_EQ(claim({raw}).size(), c.claimed ? 1u : 0u) << c.what;
        EXPECT_EQ(Handoff::host(raw).has_value(), c.claimed) << c.what;
        EXPECT_FALSE(fs::exists(Handoff::dropURL())) << c.what;
    }
    // A header and a time stamp but no file line claims nothing.
    drop("lightroom", stamp(1), {});
    EXPECT_TRUE(claim({raw}).empty());
    EXPECT_FALSE(fs::exists(Handoff::dropURL()));
}

TEST_F(HandoffTest, HeaderColumnsAndCrops) {
    // A line holds path, crop, copy and render, separated by tabs. An empty column keeps its
    // place, so a render without crop or copy comes after three tabs.
    const fs::path a = files / "a.dng", b = files / "b.dng", c = files / "c.dng", d = files / "d.dng";
    const fs::path render = looks / "a-render.jpg";
    write(render, "jpeg bytes");
    // Capitals and the doubled blank in the header make no difference: the host is stored in lower
    // case and the second word still asks for auto-clean.
    drop("Lightroom  AutoClean", stamp(5),
         {a.string() + "\t\t\t" + render.string(),                  // render only
          b.string() + "\t0, 0, 1, 1, 2.5",                           // whole frame: no crop
          c.string() + "\t 0.1 , 0.05, 0.9 , 0.95 \t/out/c-fixed.DNG",  // crop with angle 0, copy
          d.string() + "\t0.5,0,0.4,1"});                             // left beyond right: no crop
    // The unusable crop of the last file costs that file its crop but not its claim.
    EXPECT_EQ(claim({a, b, c, d}).size(), 4u);
    for (const auto& f : {a, b, c, d}) {
        EXPECT_EQ(Handoff::host(f), "lightroom");
        EXPECT_TRUE(Handoff::wantsAutoClean(f));
    }
    EXPECT_EQ(Handoff::render(a), render);
    EXPECT_FALSE(Handoff::crop(a));
    EXPECT_FALSE(Handoff::copy(a));
    EXPECT_FALSE(Handoff::crop(b));
    // The numbers are left, top, right and bottom as shares of the frame, with an optional angle
    // fifth. Blanks around them are ignored, so " 0.1 , 0.05, 0.9 , 0.95 " gives left 0.1 and
    // bottom 0.95.
    auto crop = Handoff::crop(c);
    ASSERT_TRUE(crop);
    EXPECT_DOUBLE_EQ(crop->left, 0.1);
    EXPECT_DOUBLE_EQ(crop->bottom, 0.95);
    EXPECT_DOUBLE_EQ(crop->angle, 0);
    EXPECT_EQ(Handoff::copy(c), fs::path("/out/c-fixed.DNG"));
    EXPECT_FALSE(Handoff::crop(d));
    // The raw loader's hooks answer from the tables once a request came.
    EXPECT_TRUE(DNGRepair::hostCropLookup(c));
    EXPECT_EQ(DNGRepair::hostRenderLookup(a), render);
}

TEST_F(HandoffTest, ALaterLineAddsOrReplacesButNeverRemoves) {
    const fs::path raw = files / "roll" / "f1.dng";
    const fs::path r1 = looks / "r1.jpg", r2 = looks / "r2.jpg";
    write(r1, "first");
    write(r2, "second");
    drop("lightroom autoclean", stamp(1), {raw.string() + "\t0.1,0.1,0.9,0.9\t/out/f1.dng\t" + r1.string()});
    claim({raw});
    // Taking the look here uses it up, so the second take at the end can succeed only if the new
    // render made it available again.
    EXPECT_EQ(Handoff::takeLook(raw), std::vector<std::uint8_t>({'f', 'i', 'r', 's', 't'}));
    drop("photoshop", stamp(1), {raw.string() + "\t\t\t" + r2.string()});
    claim({raw});
    EXPECT_EQ(Handoff::host(raw), "photoshop");
    // The second drop had empty crop and copy columns and no auto-clean word, yet what the first
    // one said still stands. Only the host and the render were given anew.
    EXPECT_TRUE(Handoff::crop(raw));
    EXPECT_EQ(Handoff::copy(raw), fs::path("/out/f1.dng"));
    EXPECT_TRUE(Handoff::wantsAutoClean(raw));
    // A new render is claimed again: its bytes are handed out once more.
    EXPECT_EQ(Handoff::takeLook(raw), std::vector<std::uint8_t>({'s', 'e', 'c', 'o', 'n', 'd'}));
}

TEST_F(HandoffTest, PathsFromThePeerAreKeptToTheirPlaces) {
    const fs::path raw = files / "a.dng";
    write(dir.path() / "elsewhere" / "secret.jpg", "not a render");
    // The link's own path lies inside the looks, so a check of the path text alone would accept
    // it. It has to be judged by where it leads.
    fs::create_symlink(dir.path() / "elsewhere" / "secret.jpg", looks / "link.jpg");
    struct Case {
        const char* what;
        std::string copy, render;
        bool copyKept, renderKept;
    };
    const std::vector<Case> cases{
        {"relative copy", "out/a.dng", "", false, false},
        {"copy not a DNG", "/out/a.tif", "", false, false},
        {"copy over the handed-over file", (files / "." / "a.dng").string(), "", false, false},
        {"absolute DNG copy", "/out/a-Derodedo.dng", "", true, false},
        {"render outside the looks", "", (dir.path() / "elsewhere" / "secret.jpg").string(), false, false},
        {"render linked out of the looks", "", (looks / "link.jpg").string(), false, false},
        {"render climbing out of the looks", "", (looks / ".." / "x.jpg").string(), false, false},
        {"render inside the looks", "", (looks / "a.jpg").string(), false, true},
    };
    for (const auto& c : cases) {
        // Later lines never remove a value, so without the reset the copy kept in the fourth case
        // would still be there in the fifth.
        Handoff::resetForTesting();
        drop("lightroom", stamp(1), {raw.string() + "\t\t" + c.copy + "\t" + c.render});
        // A refused copy or render drops just that column, and the file remains a round trip.
        EXPECT_EQ(claim({raw}).size(), 1u) << c.what;
        EXPECT_EQ(Handoff::copy(raw).has_value(), c.copyKept) << c.what;
        EXPECT_EQ(Handoff::render(raw).has_value(), c.renderKept) << c.what;
    }
}

TEST_F(HandoffTest, PathsMatchAfterDotsResolveButNotThroughLinks) {
    const fs::path real = files / "real" / "a.dng";
    write(real, "");
    fs::create_directory_symlink(files / "real", files / "linked");
    // This resolves to files/real/a.dng. The folder "x" does not exist, so the dots must be
    // resolved without it.
    drop("lightroom", stamp(1), {(files / "x" / ".." / "real" / "." / "a.dng").string()});
    // Both paths lead to the same file, but only the spelling the host named is claimed, and it
    // comes back in the form the caller passed.
    EXPECT_EQ(claim({real, files / "linked" / "a.dng"}), std::set<std::string>{real.string()});
}

TEST_F(HandoffTest, TheLookIsGivenOnceUntilRearmedAndRearmingDropsTheRenderView) {
    const fs::path raw = files / "a.dng";
    const fs::path render = looks / "a.jpg";
    write(render, "look");
    drop("lightroom", stamp(1), {raw.string() + "\t\t\t" + render.string()});
    claim({raw});
    EXPECT_TRUE(Handoff::takeLook(raw));
    EXPECT_FALSE(Handoff::takeLook(raw));
    EXPECT_TRUE(Handoff::look(raw));  // not consumed
    const fs::path record = DNGRepair::RenderView::file(raw);
    write(record, "{}");
    // Rearming deletes the record of the render view but must leave the render itself, because the
    // next take reads its bytes from there.
    Handoff::rearmLook(raw);
    EXPECT_FALSE(fs::exists(record));
    EXPECT_TRUE(fs::exists(render));
    EXPECT_TRUE(Handoff::takeLook(raw));
    // An unreadable render: logged, none given, and still taken.
    scratchRemove(render);
    // The take just above used up the look. Without rearming, the next one would return nothing
    // before trying the file, and the log line would not appear.
    Handoff::rearmLook(raw);
    EXPECT_FALSE(Handoff::takeLook(raw));
    EXPECT_TRUE(log.contains("handoff: the host's render for a.dng could not be read (a.jpg)"));
}

TEST_F(HandoffTest, PruningKeepsRendersInUseAndYoungOnes) {
    const double day = 86400;
    auto dated = [&](const std::string& name, double age) {
        write(looks / name, name);
        setTime(looks / name, static_cast<std::int64_t>(kNow - age));
    };
    // Two renders are equally old, so age cannot explain why one of them stays. The third is a day
    // old and in use by nobody, so its age alone keeps it.
    dated("named.jpg", 3 * day);
    dated("orphan.jpg", 3 * day);
    dated("young.jpg", 1 * day);
    // A render view with work on it names its render.
    const fs::path raw = files / "a.dng";
    DNGRepair::RenderView view;
    // A view names its render by file name alone, and pruning compares that with the names in the
    // looks folder.
    view.render = "named.jpg";
    view.map.cx = {50, 50, 0, 0, 0, 0, 0, 0, 0, 0};
    view.map.cy = {40, 0, 40, 0, 0, 0, 0, 0, 0, 0};
    view.map.renderW = 100;
    view.map.renderH = 80;
    DNGRepair::RenderView::write(view, raw);
    // Makes sure the view was stored and counts as in use. Otherwise a failure below could be
    // mistaken for a fault in the pruning.
    ASSERT_TRUE(DNGRepair::RenderView::rendersInUse().contains("named.jpg"));
    Handoff::pruneRenders();
    EXPECT_TRUE(fs::exists(looks / "named.jpg"));
    EXPECT_FALSE(fs::exists(looks / "orphan.jpg"));
    EXPECT_TRUE(fs::exists(looks / "young.jpg"));
    EXPECT_TRUE(log.contains("handoff: 1 old render(s) removed from handoff-looks"));
}

// A "handoff-looks" that is a link to a folder of the user's prunes nothing
// there, and in the store's own folder a link or a folder is no render: the
// user's old files and empty folders all stay.
TEST_F(HandoffTest, PruningNeverReachesTheUsersFilesThroughALink) {
    const double old = kNow - 30 * 86400.0;
    const fs::path user = dir.path() / "user";
    for (const char* name : {"taxes-2024.pdf", "photo.jpg"}) {
        write(user / name, "the user's");
        // At 30 days these files are well past the age at which an unused render goes, so age
        // would not protect them if pruning reached them.
        setTime(user / name, static_cast<std::int64_t>(old));
    }
    fs::create_directories(user / "empty");
    setTime(user / "empty", static_cast<std::int64_t>(old));
    auto userWhole = [&] {
        return fs::exists(user / "taxes-2024.pdf") && fs::exists(user / "photo.jpg") && fs::exists(user / "empty");
    };

    fs::create_symlink(user / "taxes-2024.pdf", looks / "linked.jpg");
    fs::create_directories(looks / "folder");
    setTime(looks / "folder", static_cast<std::int64_t>(old));
    write(looks / "orphan.jpg", "ours");
    setTime(looks / "orphan.jpg", static_cast<std::int64_t>(old));
    Handoff::pruneRenders();
    // The one plain old file must go. That shows the pruning did run, so the survival of the link
    // and the folder means something.
    EXPECT_FALSE(fs::exists(looks / "orphan.jpg"));
    EXPECT_TRUE(fs::is_symlink(looks / "linked.jpg"));
    EXPECT_TRUE(fs::is_directory(looks / "folder"));
    EXPECT_TRUE(userWhole());

    // The real folder is moved aside so that the link can take its name. Pruning now finds the
    // user's folder under the path it normally cleans.
    fs::rename(looks, store_ / "set-aside");
    fs::create_directory_symlink(user, looks);
    Handoff::pruneRenders();
    EXPECT_TRUE(userWhole());
    // The log covers both runs, so a count of one means that the second run removed nothing and
    // reported nothing.
    EXPECT_EQ(log.count("old render(s) removed from handoff-looks"), 1u) << log.text();
    EXPECT_TRUE(log.contains("handoff: 1 old render(s) removed from handoff-looks"));
}

TEST_F(HandoffTest, TheSidecarMakesAFreshPhotoshopExportARoundTrip) {
    const fs::path tif = files / "scan.tif", jpg = files / "scan.jpg";
    const fs::path record = files / "scan.json";
    struct Case {
        const char* what;
        std::string json;
        double age;
        bool roundTrip;
    };
    // The app name must match in lower case, unlike the header of a drop file, and unknown keys
    // are ignored. The age is that of the record file, with the same exclusive limit of 900
    // seconds, and a date a day ahead is refused.
    const std::vector<Case> cases{
        {"photoshop with its doc", R"({"app":"photoshop","doc":"Roll 3.psd","extra":1})", 10, true},
        {"capital P", R"({"app":"Photoshop","doc":"Roll 3.psd"})", 10, false},
        {"no doc", R"({"app":"photoshop"})", 10, false},
        {"not JSON", "photoshop", 10, false},
        {"left from an old hand-off", R"({"app":"photoshop","doc":"Roll 3.psd"})", 900, false},
        {"dated far ahead", R"({"app":"photoshop","doc":"Roll 3.psd"})", -86400, false},
    };
    // There is no drop file and no reset here. The second case counts 0 right after the first
    // counted 2, so a claim by sidecar is judged afresh at each request.
    for (const auto& c : cases) {
        write(record, c.json);
        setTime(record, static_cast<std::int64_t>(kNow - c.age));
        // Two images that differ only in their extension share one record.
        EXPECT_EQ(claim({tif, jpg}).size(), c.roundTrip ? 2u : 0u) << c.what;
    }
    // A file the drop file names is a round trip whatever its record says.
    write(record, "{");
    drop("photoshop", stamp(1), {tif.string()});
    EXPECT_EQ(claim({tif}).size(), 1u);
    // The broken record yields nothing when read, so the claim just above came from the drop file
    // alone.
    EXPECT_FALSE(Handoff::readSidecar(tif));
    // The record's name replaces the image's extension, and a name without one simply gets ".json"
    // added.
    EXPECT_EQ(Handoff::sidecarURL(files / "noext"), files / "noext.json");
}
