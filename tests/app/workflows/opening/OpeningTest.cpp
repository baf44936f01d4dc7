// Opening files and folders: the folder walk and its order, the large-open
// question, the status and selection, the round trip a hand-off begins,
// Overwrite Mode and the Lightroom plug-in refresh. Real temporary trees,
// virtual time, alerts scripted.

#include "SessionFixture.h"
#include "UsageRecorder.h"

#include "app/workflows/opening/Handoff.h"
#include "platform/Paths.h"

#include <ctime>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

using namespace derodedo;
using namespace derodedo::testing;
namespace fs = std::filesystem;

namespace {

// Most tests here drive a whole session through s->add and read back its documents, status line
// and alerts. Handoff's state is reached through static calls, so it is cleared before and after
// each test; otherwise one test's hand-off could show up in the next. A test calls launch()
// itself, after it has filled the store or set a hook it needs at start.
class OpeningTest : public SessionTest {
protected:
    void SetUp() override {
        SessionTest::SetUp();
        Handoff::resetForTesting();
        ui.bringToFront = [this] { ++fronts; };
    }
    // The reverse of SetUp: Handoff is cleared while the base fixture is still up.
    void TearDown() override {
        Handoff::resetForTesting();
        SessionTest::TearDown();
    }
    // Makes an empty file, with its parent folders, and returns the path so callers can collect
    // it. That is enough where only the name and place count; tests that wait for a picture to
    // load use writeScan instead.
    static fs::path touch(const fs::path& p) {
        fs::create_directories(p.parent_path());
        std::ofstream(p) << "";
        return p;
    }
    // Keeps the order it is given, so comparing the result checks the order of the walk as well as
    // its contents.
    std::vector<std::string> names(const std::vector<fs::path>& paths, const fs::path& under) {
        std::vector<std::string> out;
        for (const auto& p : paths) out.push_back(p.lexically_relative(under).string());
        return out;
    }
    // A drop file naming `files`, written now.
    void drop(const std::string& header, const std::vector<fs::path>& files) {
        // The header line comes first, then the time in whole seconds, then one path per line. The
        // header can carry a request after the sender's word: "lightroom autoclean" starts Auto
        // Clean, plain "lightroom" does not.
        std::string text = header + "\n" + std::to_string(std::time(nullptr)) + "\n";
        for (const auto& f : files) text += f.string() + "\n";
        fs::create_directories(Handoff::dropURL().parent_path());
        std::ofstream(Handoff::dropURL()) << text;
    }
    // The names run f0.tif to f(n-1).tif without padding, and the list is returned in that numeric
    // order.
    std::vector<fs::path> folderOf(int n, const fs::path& at) {
        std::vector<fs::path> made;
        for (int i = 0; i < n; ++i) made.push_back(touch(at / ("f" + std::to_string(i) + ".tif")));
        return made;
    }
    // Times the window was asked to come forward. The request arrives from the event loop, so
    // tests call loop.settle() before they trust this number.
    int fronts = 0;
};

}  // namespace

TEST_F(OpeningTest, FoldersOpenInTheFileManagersOrderAndSkipTheHotFoldersOwn) {
    const fs::path root = dir.path() / "roll";
    // Thirteen files, of which six are kept. Left out are the .heic and .txt files, the hidden
    // file, the one in a hidden folder, and those in _completed, _qc and _needs_review. The last
    // two folders sit deeper in the tree, so the names must be skipped at every level and not just
    // at the top.
    for (const char* f : {"a/frame 10.tif", "a/frame 9.tif", "b.tif", "SCAN.TIF", "scan.Dng", "scan.heic",
                          "notes.txt", ".hidden.tif", ".dot/in.tif", "_completed/x.tif", "deep/er/_qc/y.tif",
                          "deep/_needs_review/z.tif", "deep/er/kept.jpeg"})
        touch(root / f);
    // A link loop and a link to a folder elsewhere are not followed.
    fs::create_directory_symlink(root, root / "a" / "loop");
    // Following the link to this folder would add out/o.tif to the list.
    touch(dir.path() / "outside" / "o.tif");
    fs::create_directory_symlink(dir.path() / "outside", root / "out");
    // Digits compare as numbers and case is ignored. By plain bytes "frame 10" would come before
    // "frame 9", and SCAN.TIF before everything else; here scan.Dng precedes SCAN.TIF because d
    // sorts before t. Folders are sorted in among the files by name: b.tif stands between a/ and
    // deep/.
    EXPECT_EQ(names(OpeningFacet::imagesUnder(root), root),
              (std::vector<std::string>{"a/frame 9.tif", "a/frame 10.tif", "b.tif", "deep/er/kept.jpeg", "scan.Dng",
                                        "SCAN.TIF"}));
    // A folder that does not exist gives an empty list and no exception.
    EXPECT_TRUE(OpeningFacet::imagesUnder(dir.path() / "missing").empty());
}

TEST_F(OpeningTest, ManyImagesFromFoldersAskFirst) {
    launch();
    const fs::path big = dir.path() / "big", small = dir.path() / "small";
    // The two folders sit on either side of the limit: 400 images ask, 399 do not.
    folderOf(400, big);
    folderOf(399, small);
    // 399 from a folder: no question.
    s->add({small});
    EXPECT_TRUE(alerts->shown.empty());
    EXPECT_EQ(s->docs->size(), 399u);
    EXPECT_EQ(s->statusMessage.get(), "399 images loaded");

    // 400: asked, declined, nothing changes.
    alerts->script.push_back(answer(1));
    s->add({big});
    // The reply has to be queued before add is called, because add asks, takes the answer and acts
    // on it before it returns. The answer is the button's index, here 1 for Cancel.
    ASSERT_EQ(alerts->shown.size(), 1u);
    EXPECT_EQ(alerts->shown[0].message, "Open 400 images?");
    // Two separate counts: the 400 found in the folder now, and the 399 opened before. Only the
    // first decides whether to ask, as the next test shows with nothing open.
    EXPECT_EQ(alerts->shown[0].informativeText,
              "That folder contains 400 images, including everything in its subfolders, and 399 are already open. "
              "Opening them all takes a while and uses a lot of memory.");
    EXPECT_EQ(alerts->shown[0].buttons, (std::vector<std::string>{"Open All", "Cancel"}));
    EXPECT_EQ(s->docs->size(), 399u);
    EXPECT_EQ(s->statusMessage.get(), "399 images loaded");

    alerts->script.push_back(answer(0));
    s->add({big});
    // 399 + 400 = 799. Both folders hold files named f0.tif, f1.tif and so on, so documents are
    // told apart by full path and not by file name.
    EXPECT_EQ(s->docs->size(), 799u);
}

TEST_F(OpeningTest, TheQuestionCountsWhatIsAlreadyOpen) {
    const fs::path big = dir.path() / "big";
    auto inBig = folderOf(400, big);
    struct Case {
        int open;
        const char* ending;
    };
    // Each count of open images needs its own wording: with 0 the sentence simply ends, 1 takes
    // "is", 3 takes "are".
    for (const Case c : {Case{0, "."}, Case{1, ", and 1 is already open."}, Case{3, ", and 3 are already open."}}) {
        launch();
        std::vector<fs::path> first;
        for (int i = 0; i < c.open; ++i) first.push_back(touch(dir.path() / "one" / ("o" + std::to_string(i) + ".tif")));
        s->add(first);
        // The alerts outlive the session of each pass, so they are emptied here; the size check
        // below then counts this pass's question alone.
        alerts->shown.clear();
        alerts->script.push_back(answer(1));
        s->add({big});
        ASSERT_EQ(alerts->shown.size(), 1u);
        EXPECT_EQ(alerts->shown[0].informativeText,
                  std::string("That folder contains 400 images, including everything in its subfolders") + c.ending +
                      " Opening them all takes a while and uses a lot of memory.");
        // Work still queued gets to finish while its session exists; only then is the session
        // destroyed, and the next pass launches a new one.
        drain();
        s.reset();
    }
    // The same 400 given one by one never ask.
    launch();
    alerts->shown.clear();
    // The limit applies to what folders yield. Files named one at a time were each chosen, so
    // their number does not matter.
    s->add(inBig);
    EXPECT_TRUE(alerts->shown.empty());
    EXPECT_EQ(s->docs->size(), 400u);
}

TEST_F(OpeningTest, OrdinaryOpensSelectCountAndLeaveTheDropFile) {
    launch();
    auto a = writeScan("a.tif"), b = writeScan("b.tif"), c = writeScan("c.tif");
    // The text file lies in the same folder as the scans. It is named outright here and reported;
    // further down it is only met inside the folder and passed over silently.
    touch(dir.path() / "scans" / "notes.txt");
    // With an open request this drop file would turn a.tif into a hand-off. The add below is a
    // plain one, so the file must neither be read nor removed.
    drop("lightroom", {a});
    s->add({a, b, dir.path() / "scans" / "notes.txt"});
    EXPECT_EQ(openNames(), (std::vector<std::string>{"a.tif", "b.tif"}));
    // With nothing on screen, the first image opened becomes the current one. Later plain opens
    // leave the selection where it is.
    EXPECT_EQ(s->current()->name(), "a.tif");
    EXPECT_EQ(s->statusMessage.get(),
              "2 images loaded. \u201cnotes.txt\u201d was skipped: Derodedo opens TIFF, JPEG, PNG and DNG images.");
    EXPECT_TRUE(fs::exists(Handoff::dropURL()));  // no open request: not read
    EXPECT_FALSE(s->current()->viaOpenEvent);

    s->add({c});
    EXPECT_EQ(s->current()->name(), "a.tif");
    // The status gives the total now open, not the number just added: one file joined two.
    EXPECT_EQ(s->statusMessage.get(), "3 images loaded");

    // Nothing new: neither status nor selection changes.
    s->statusMessage = "kept";
    // The folder holds the three open scans and notes.txt. Nothing is added, and an unsupported
    // file found inside a folder that does hold images earns no message, so the text set above
    // survives.
    s->add({dir.path() / "scans"});
    EXPECT_EQ(s->statusMessage.get(), "kept");
    EXPECT_EQ(s->docs->size(), 3u);

    // The hot folder's road selects the file, open or not.
    s->openAndShow({b});
    // A plain add of b.tif would have left a.tif on screen; openAndShow selects the file even
    // though it was open already.
    EXPECT_EQ(s->current()->name(), "b.tif");
    // Lets anything queued run first, so the zero below means that no request to come forward was
    // made, not that one is still waiting.
    loop.settle();
    EXPECT_EQ(fronts, 0);
}

// An open that passes something over says what and why, whether or not
// anything else opened; one that only meets images already open says nothing.
TEST_F(OpeningTest, WhatAnOpenPassesOverIsNamedWithTheReason) {
    launch();
    const fs::path root = dir.path() / "mixed";
    const fs::path scan = writeScan("kept.tif");
    // A single skipped item is named, several of one kind are only counted, and files and folders
    // each get a sentence of their own. A folder counts as empty when it holds nothing that can be
    // opened: "empty" has a readme.md inside, "bare" has nothing at all.
    touch(root / "notes.txt");
    touch(root / "photo.heic");
    touch(root / "empty" / "readme.md");
    fs::create_directories(root / "bare");
    const std::string kinds = "Derodedo opens TIFF, JPEG, PNG and DNG images.";
    struct Case {
        std::vector<fs::path> urls;
        std::string status;
    } cases[] = {
        {{root / "notes.txt"}, "\u201cnotes.txt\u201d was skipped: " + kinds},
        {{root / "notes.txt", root / "photo.heic"}, "2 files were skipped: " + kinds},
        {{root / "empty"}, "\u201cempty\u201d has no TIFF, JPEG, PNG or DNG images inside it."},
        {{root / "empty", root / "bare"}, "2 folders have no TIFF, JPEG, PNG or DNG images inside them."},
        {{root / "photo.heic", root / "bare"},
         "\u201cphoto.heic\u201d was skipped: " + kinds + " \u201cbare\u201d has no TIFF, JPEG, PNG or DNG images inside it."},
        {{scan, root / "notes.txt"}, "1 image loaded. \u201cnotes.txt\u201d was skipped: " + kinds},
    };
    for (const auto& c : cases) {
        // Documents and selection are cleared by hand, so each case starts from an empty session
        // without a new launch. The marker text proves that the status was really written by this
        // open.
        s->docs = {};
        s->currentID = std::nullopt;
        s->statusMessage = "before";
        s->add(c.urls);
        EXPECT_EQ(s->statusMessage.get(), c.status) << c.urls.front();
    }
    // Images already open and nothing passed over: the status line stays.
    s->statusMessage = "before";
    // Relies on the last case of the loop, which left kept.tif open.
    s->add({scan});
    EXPECT_EQ(s->statusMessage.get(), "before");
}

TEST_F(OpeningTest, AFileManagerOpenRequestIsOrdinaryAndComesForward) {
    launch();
    auto a = writeScan("a.tif");
    // The second argument marks an open request from outside. With no drop file naming a.tif it
    // remains an ordinary open: the session goes on being saved and the document is not marked as
    // handed over.
    s->add({a}, true);
    EXPECT_TRUE(s->persistSession);
    EXPECT_FALSE(s->current()->viaOpenEvent);
    EXPECT_EQ(fronts, 0);  // after the documents are in place
    loop.settle();
    EXPECT_EQ(fronts, 1);

    // Handed to a window that shows another image, a file is shown: appended
    // at the end of the filmstrip out of sight would look like nothing happened.
    auto b = writeScan("b.tif");
    s->add({b});
    ASSERT_EQ(s->current()->name(), "a.tif");
    auto c = writeScan("c.tif");
    s->add({c}, true);
    EXPECT_EQ(s->current()->name(), "c.tif");
    EXPECT_EQ(s->statusMessage.get(), "3 images loaded");
    // Handed again while open, it is shown again and the window comes forward.
    s->add({b}, true);
    EXPECT_EQ(s->current()->name(), "b.tif");
    EXPECT_EQ(s->docs->size(), 3u);
    loop.settle();
    // One request for each of a.tif, c.tif and the second b.tif makes three. The plain add of
    // b.tif in between asks for nothing.
    EXPECT_EQ(fronts, 3);
    // An ordinary open keeps the image on screen.
    s->add({writeScan("d.tif")});
    EXPECT_EQ(s->current()->name(), "b.tif");
}

TEST_F(OpeningTest, AHandOffSetsTheSessionAsideAndShowsItAlone) {
    launch();
    std::vector<fs::path> ordinary;
    for (int i = 0; i < 5; ++i) ordinary.push_back(writeScan("o" + std::to_string(i) + ".tif"));
    s->add(ordinary);
    s->threshold = 0.42;
    auto handed = writeScan("handed.tif", 64, 48, {{10, 10}}, 128, dir.path() / "lr");

    // Only handed.tif is named in the drop file, while the open request below also carries o0.tif.
    // Each file is judged on its own, so one request yields a handed-over document and an ordinary
    // one.
    drop("lightroom", {handed});
    s->add({handed, ordinary[0]}, true);
    EXPECT_TRUE(log.contains("handoff: a session of 5 open frame(s) set aside for the round trip"));
    EXPECT_TRUE(s->sessionSetAsideByRoundTrip);
    // The slider's value is kept apart from the documents, so the end of the round trip can put it
    // back.
    EXPECT_EQ(s->sliderBeforeRoundTrip, 0.42);
    // Saving is off from here on, so the stored manifest keeps describing the five frames while
    // only two are open.
    EXPECT_FALSE(s->persistSession);
    EXPECT_TRUE(s->sessionInitialized);
    // The file already open in the set-aside session opens again, ordinary.
    EXPECT_EQ(openNames(), (std::vector<std::string>{"handed.tif", "o0.tif"}));
    EXPECT_TRUE(s->docs->at(0)->viaOpenEvent);
    EXPECT_FALSE(s->docs->at(1)->viaOpenEvent);
    EXPECT_EQ(s->current()->name(), "handed.tif");
    EXPECT_EQ(s->statusMessage.get(), "Opened handed.tif for editing\u2014repair, then Save & Return (\u2318S)");
    // The hand-off uses up the drop file, so a later open request cannot take it for its own.
    EXPECT_FALSE(fs::exists(Handoff::dropURL()));
    EXPECT_FALSE(s->autoCleaning.get());
    ASSERT_TRUE(pump([&] { return !s->loadingImage.get(); }));

    // A second hand-off joins; a hand-off that never opened is dropped.
    const fs::path gone = dir.path() / "lr" / "gone.tif";
    drop("lightroom", {gone});
    s->add({gone}, true);
    ASSERT_TRUE(pump([&] { return docNamed("gone.tif") && docNamed("gone.tif")->loadFailed.get(); }));
    auto next = writeScan("next.tif", 64, 48, {{10, 10}}, 128, dir.path() / "lr");
    drop("lightroom autoclean", {next});
    s->add({next}, true);
    EXPECT_TRUE(log.contains("handoff: 1 frame(s) that never opened dropped before the new hand-off"));
    // handed.tif and o0.tif stay, gone.tif has been dropped, and next.tif goes to the end. A
    // hand-off during a round trip adds to it and does not start another.
    EXPECT_EQ(openNames(), (std::vector<std::string>{"handed.tif", "o0.tif", "next.tif"}));
    EXPECT_TRUE(s->autoCleaning.get());  // asked for by the drop file
    s->cancelAutoClean();
    // Canceling does not stop the run at once, so both the run and the loading are waited out
    // before more files are opened.
    ASSERT_TRUE(pump([&] { return !s->autoCleaning.get() && !s->loadingImage.get(); }));
    // Three hand-offs, but only the first found an ordinary session to set aside. Doing it again
    // would put the round trip's own images in that session's place.
    EXPECT_EQ(log.count("set aside for the round trip"), 1u);

    // An ordinary open joins the round trip's window: the set-aside session
    // is still waiting, and its manifest is not written over.
    s->add({writeScan("later.tif")});
    EXPECT_FALSE(s->persistSession);
    EXPECT_TRUE(s->sessionSetAsideByRoundTrip);
}

TEST_F(OpeningTest, AHandOffIntoAnEmptySessionSetsNothingAside) {
    store->set("autoCleanOnOpen", true);
    launch();
    auto handed = writeScan("handed.tif", 64, 48, {{10, 10}}, 128, dir.path() / "ps");
    // No drop file here: the JSON beside the image, with the same name but for its extension, is
    // what marks the open as a hand-off.
    std::ofstream(dir.path() / "ps" / "handed.json") << R"({"app":"photoshop","doc":"Untitled-1"})";
    s->add({handed}, true);
    EXPECT_FALSE(s->sessionSetAsideByRoundTrip);
    // Nothing was open, so there is no session to come back to and no slider value to remember.
    EXPECT_FALSE(s->sliderBeforeRoundTrip);
    EXPECT_TRUE(s->current()->viaOpenEvent);
    EXPECT_TRUE(s->autoCleaning.get());  // the setting, not requested
    s->cancelAutoClean();
    ASSERT_TRUE(pump([&] { return !s->autoCleaning.get() && !s->loadingImage.get(); }));
}

// The panel starts at home with nothing open, then in the folder of the
// roll on screen: never in the folder the program was started from.
TEST_F(OpeningTest, TheOpenPanelOpensWhatWasChosen) {
    std::string message;
    fs::path startFolder;
    // Stands in for the panel. It records what was asked for and answers within the same call, so
    // the images are open as soon as openPanel returns.
    ui.openPanel = [&](const UIHooks::OpenRequest& r, std::function<void(std::vector<std::string>)> chosen) {
        message = r.message;
        startFolder = r.startFolder;
        chosen({(dir.path() / "scans").string()});
    };
    launch();
    writeScan("a.tif");
    writeScan("b.tif");
    s->openPanel();
    EXPECT_EQ(message, "Choose images, or select a folder to open every image inside it, subfolders included. "
                       "Double-click a folder to look inside instead.");
    EXPECT_EQ(startFolder, paths::home());
    EXPECT_EQ(openNames(), (std::vector<std::string>{"a.tif", "b.tif"}));
    // The same folder is chosen again and its images are already open, so this call matters only
    // for the start folder, now that of the first document.
    s->openPanel();
    EXPECT_EQ(startFolder, s->docs->front()->url.parent_path());
}

TEST_F(OpeningTest, OverwriteModeAsksToTurnOnAndIsNeverCarriedOver) {
    std::vector<std::string> usage;
    UsageRecorder recorder{usage};
    // Stored before launch, as if the last run had ended with the mode on.
    store->set("overwriteMode", true);
    launch();
    EXPECT_FALSE(s->overwriteMode.get());
    // Read through a reopened store, so the reset must have been stored and not just made in the
    // running session.
    EXPECT_FALSE(reopened()->boolean("overwriteMode"));
    EXPECT_TRUE(log.contains("overwrite: was on at last quit\u2014reset to off for this launch"));
    // The notice comes about two seconds after launch. At 1.9 it must not be there yet; 0.2 more
    // makes 2.1 and it must be.
    loop.advance(1.9);
    // rfind with position 0 can match only at the very start, so a result other than 0 means that
    // the status does not begin with this text.
    EXPECT_NE(s->statusMessage.get().rfind("Overwrite Mode was on", 0), 0u);
    loop.advance(0.2);
    EXPECT_EQ(s->statusMessage.get(), "Overwrite Mode was on when you last quit\u2014it starts off every launch. Turn "
                                      "it back on in Settings \u25B8 Export.");

    alerts->script.push_back(answer(1));
    s->setOverwriteMode(true);
    ASSERT_EQ(alerts->shown.size(), 1u);
    EXPECT_EQ(alerts->shown[0].message, "Turn on Overwrite Mode?");
    EXPECT_FALSE(s->overwriteMode.get());
    // A declined question leaves no trace: the mode stays off and no use is counted.
    EXPECT_TRUE(usage.empty());

    alerts->script.push_back(answer(0));
    s->setOverwriteMode(true);
    EXPECT_TRUE(s->overwriteMode.get());
    EXPECT_TRUE(reopened()->boolean("overwriteMode"));
    EXPECT_EQ(s->statusMessage.get(), "OVERWRITE MODE\u2014exports replace original files.");
    EXPECT_TRUE(log.contains("overwrite: mode turned ON\u2014exports now REPLACE originals"));

    // On while on, and off while off: never asked, always stored and counted.
    s->setOverwriteMode(true);
    s->setOverwriteMode(false);
    s->setOverwriteMode(false);
    // The two questions are the declined one and the accepted one. The four counted uses are the
    // accepted turn-on, the repeat while on, and both turn-offs.
    EXPECT_EQ(alerts->shown.size(), 2u);
    EXPECT_EQ(usage, (std::vector<std::string>{"overwrite.enabled", "overwrite.enabled", "overwrite.disabled",
                                               "overwrite.disabled"}));
    EXPECT_EQ(s->statusMessage.get(), "Overwrite mode off\u2014exports write copies again.");
}

TEST_F(OpeningTest, TheLaunchNoticeWaitsOutAQuickTurnOnAndAQuietLaunchSaysNothing) {
    store->set("overwriteMode", true);
    launch();
    // Turned on before the launch notice is due. The notice would say that the mode is off, so it
    // has to give way once that is no longer true.
    s->setOverwriteMode(true);
    loop.advance(3);
    EXPECT_EQ(s->statusMessage.get(), "OVERWRITE MODE\u2014exports replace original files.");
    drain();
    s.reset();
    // The first launch logged its own "overwrite:" lines, which would fail the check at the end.
    log.clear();
    // Turning the mode on above stored it as on, so it has to be set back for the quiet launch.
    store->set("overwriteMode", false);
    launch();
    loop.advance(3);
    EXPECT_FALSE(log.contains("overwrite:"));
}

namespace {

// These tests need no session: refreshLightroomPlugin is static and takes the application's copy
// and the Modules folder, both placed in a temporary tree here.
class PluginRefreshTest : public ::testing::Test {
protected:
    TempDir dir;
    // Members are initialized in the order they are declared, so dir has to stay above these
    // paths, and modules before installed.
    fs::path app = dir / "app.lrplugin", modules = dir / "Modules", installed = modules / "Derodedo.lrplugin";
    LogCapture log;

    static void put(const fs::path& p, const std::string& text) {
        fs::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << text;
    }
    void SetUp() override {
        put(app / "Info.lua", "return {}");
        put(app / "Handoff.lua", "-- writes the drop file");
    }
    void refresh() { OpeningFacet::refreshLightroomPlugin({app, modules}); }
    // A missing file reads as an empty string, so comparing with real text also proves that the
    // file is there.
    std::string read(const fs::path& p) {
        std::ifstream in(p);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
};

}  // namespace

TEST_F(PluginRefreshTest, NeverInstallsAndLeavesAnIdenticalCopy) {
    // Without a Modules folder there is nothing to refresh, and the call must not create one.
    refresh();
    EXPECT_FALSE(fs::exists(modules));
    fs::create_directories(modules);
    fs::copy(app, installed, fs::copy_options::recursive);
    // Hidden files are left out of the comparison. If this one counted, the copies would differ
    // and the folder would be replaced by one without it, so its survival shows that nothing was
    // touched.
    put(installed / ".DS_Store", "hidden and different");
    refresh();
    EXPECT_TRUE(fs::exists(installed / ".DS_Store"));
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(PluginRefreshTest, ADifferentCopyIsReplacedThroughNewAndOld) {
    struct Case {
        const char* what;
        std::function<void()> change;
    };
    // Each change makes the installed copy differ in one way. The extra file is empty, so the
    // digest has to take in names as well as contents to notice it.
    const std::vector<Case> cases{
        {"content", [&] { put(installed / "Info.lua", "return {1}"); }},
        {"missing file", [&] { scratchRemove(installed / "Handoff.lua"); }},
        {"extra file", [&] { put(installed / "Old.lua", ""); }},
    };
    for (const auto& c : cases) {
        // Each case starts from an exact copy, so the change it makes is the sole difference.
        scratchRemoveAll(modules);
        fs::create_directories(modules);
        fs::copy(app, installed, fs::copy_options::recursive);
        c.change();
        // Remains of an earlier refresh that did not finish. They must not block this one, nor may
        // "stale" end up in the installed plug-in, which the digest check below would catch.
        put(modules / "Derodedo.lrplugin.new" / "stale", "");
        put(modules / "Derodedo.lrplugin.old" / "stale", "");
        put(modules / "Other.lrplugin" / "Info.lua", "untouched");
        log.clear();
        refresh();
        EXPECT_EQ(OpeningFacet::pluginDigest(installed), OpeningFacet::pluginDigest(app)) << c.what;
        EXPECT_FALSE(fs::exists(modules / "Derodedo.lrplugin.new")) << c.what;
        EXPECT_FALSE(fs::exists(modules / "Derodedo.lrplugin.old")) << c.what;
        EXPECT_EQ(read(modules / "Other.lrplugin" / "Info.lua"), "untouched") << c.what;
        EXPECT_TRUE(log.contains("lrplugin: Modules copy refreshed from the app bundle")) << c.what;
    }
}

TEST_F(PluginRefreshTest, AFailingCopyLeavesTheInstalledFolder) {
    fs::create_directories(modules);
    fs::copy(app, installed, fs::copy_options::recursive);
    // The contents must differ, or refresh would find nothing to do and never reach the copy that
    // is meant to fail.
    put(installed / "Info.lua", "installed");
    // A pipe in the application's copy cannot be copied, even by root.
    ASSERT_EQ(::mkfifo((app / "pipe").c_str(), 0600), 0);
    // Copying the pipe is an error for std::filesystem. The installed folder may give way only to
    // a complete new copy, so it must come through the failure unchanged.
    refresh();
    EXPECT_EQ(read(installed / "Info.lua"), "installed");
    EXPECT_TRUE(log.contains("lrplugin: could not refresh the Modules copy: "));
    // With the pipe gone, the second half can fail for one reason only: the read-only folder.
    scratchRemove(app / "pipe");

    if (::geteuid() == 0) GTEST_SKIP() << "root writes into a read-only folder";
    // The first failure logged the same line, which would otherwise satisfy the last check by
    // itself.
    log.clear();
    // Read and execute without write: the installed copy can still be listed and compared, but
    // nothing can be created or renamed beside it.
    fs::permissions(modules, fs::perms::owner_read | fs::perms::owner_exec);
    refresh();
    // Write permission comes back before the checks, so the temporary tree can be removed even
    // when one of them fails.
    fs::permissions(modules, fs::perms::owner_all);
    EXPECT_EQ(read(installed / "Info.lua"), "installed");
    EXPECT_TRUE(log.contains("lrplugin: could not refresh the Modules copy: "));
}
