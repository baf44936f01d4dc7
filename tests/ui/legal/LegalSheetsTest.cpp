// The Markdown blocks, and the legal sheets on real widgets over a window
// with the presenter, on documents of the test's own.

#include "SheetsFixture.h"

#include "app/state/LegalDocs.h"
#include "ui/legal/LegalSheets.h"
#include "ui/legal/AcknowledgementsView.h"
#include "ui/legal/MarkdownDoc.h"
#include "ui/legal/PrivacyPane.h"
#include "ui/theme/Chrome.h"
#include "platform/DebugLog.h"
#include "platform/Dispatch.h"
#include "storage/RepairCache.h"
#include "ui/window/ModalFront.h"
#include "ui/window/OpenPanel.h"
#include "ui/window/SheetPresenter.h"

#include <QAction>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QUrl>

#include <cstdlib>
#include <fstream>
#include "Scratch.h"

using derodedo::testing::scratchRemove;

namespace derodedo::testing {
namespace {

namespace fs = std::filesystem;
using ui::MarkdownDoc;
using K = MarkdownDoc::Kind;

// A marker starts a block, a plain line joins the open paragraph or bullet with a space, and a
// blank line ends it: "- one\ncontinued" gives one bullet, "one continued". Headings and bullets
// need a space after the marker and headings stop at three signs, so "#Title" and "####  Deep" are
// plain text. Three dashes are enough for a rule and the rest of that line is dropped.
// Neighbouring quote lines stay separate blocks. The first number of a block is its place in the
// list.
TEST(MarkdownBlocks, LinesBecomeBlocksByTheirMarkers) {
    struct Case {
        std::string text;
        std::vector<MarkdownDoc::Block> blocks;
    } cases[] = {
        {"- one\ncontinued\n\nplain\n> quote\n* two",
         {{0, K::bullet, "one continued"}, {1, K::para, "plain"}, {2, K::quote, "quote"}, {3, K::bullet, "two"}}},
        {"#Title\n####  Deep\n-item", {{0, K::para, "#Title ####  Deep -item"}}},
        {"----\n--- end", {{0, K::rule, ""}, {1, K::rule, ""}}},
        {"  # One  \n## Two\n### Three", {{0, K::h1, "One"}, {1, K::h2, "Two"}, {2, K::h3, "Three"}}},
        {"a\nb\n- c\n> q1\n> q2",
         {{0, K::para, "a b"}, {1, K::bullet, "c"}, {2, K::quote, "q1"}, {3, K::quote, "q2"}}},
        {"1. numbered\n```\ncode\n```", {{0, K::para, "1. numbered ``` code ```"}}},
        {"", {}},
        {"\n\n\t\n", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(MarkdownDoc::blocks(c.text), c.blocks) << c.text;
}

// Escaping also covers what stands inside a mark: the code text and the & in a link's address.
// Marks that do not pair up stay as typed, as in "2 * 3 * 4 and **open", and so does a link to a
// bare page name.
TEST(MarkdownBlocks, InlineMarksAreDrawnAndEverythingElseEscaped) {
    struct Case {
        std::string text;
        QString html;
    } cases[] = {
        {"**strong** and *em*", "<b>strong</b> and <i>em</i>"},
        {"`a<b>`", "<code>a&lt;b&gt;</code>"},
        {"[site](https://example.org/x?a=1&b=2)", "<a href=\"https://example.org/x?a=1&amp;b=2\">site</a>"},
        {"[relative](page.html) stays", "[relative](page.html) stays"},
        {"2 * 3 * 4 and **open", "2 * 3 * 4 and **open"},
        {"<script>", "&lt;script&gt;"},
    };
    for (const auto& c : cases) EXPECT_EQ(MarkdownDoc::inlineHtml(c.text), c.html) << c.text;
}

// Gives each test a resource folder of its own holding two short documents with known editions,
// 2025-03-01 for the terms and 2025-02-14 for the privacy notice, so the expected texts do not
// change with the shipped ones.
class LegalSheetsTest : public WindowTest {
protected:
    TempDir res;
    // Empty when the variable was not set, in which case TearDown unsets it again instead of
    // setting it to an empty string.
    std::optional<std::string> oldResources;
    std::shared_ptr<AppState> s;
    std::unique_ptr<QWidget> window;
    std::unique_ptr<ui::SheetPresenter> presenter;
    // Counts the runs of afterTermsAccepted, the work held back until the terms are accepted.
    int held = 0;
    int quits = 0;

    // The folder and its documents are in place before the state and the presenter exist, so
    // whatever they read from then on is the test's copy.
    void SetUp() override {
        WindowTest::SetUp();
        if (const char* r = std::getenv("DERODEDO_RESOURCES")) oldResources = r;
        ::setenv("DERODEDO_RESOURCES", res.path().c_str(), 1);
        // The date may follow other words, as here, or stand alone on its line, as in the notice
        // below. Both are read as the edition.
        writeDoc(LegalDoc::terms, "# Terms of Use\nLast updated 2025-03-01\n\nUse it **well**.\n\n- one\n- two\n");
        writeDoc(LegalDoc::privacy, "# Privacy Notice\n2025-02-14\n\n> Your scans stay here.\n");
        LegalDocs::detail::resetWarning();
        s = make();
        window = std::make_unique<QWidget>();
        window->resize(1000, 760);
        // Stands in for the application's quit entry. It counts and closes nothing, so a test can
        // go on after quitting.
        auto* quit = new QAction("Quit", window.get());
        quit->setObjectName("Quit");
        window->addAction(quit);
        QObject::connect(quit, &QAction::triggered, [this] { ++quits; });
        ui::registerLegalSheets();
        presenter = std::make_unique<ui::SheetPresenter>(s, window.get());
        window->show();
    }
    // The presenter goes before the window it was given. The environment is put back last, once
    // nothing of the test can still read it.
    void TearDown() override {
        presenter.reset();
        window.reset();
        WindowTest::TearDown();
        if (oldResources) ::setenv("DERODEDO_RESOURCES", oldResources->c_str(), 1);
        else ::unsetenv("DERODEDO_RESOURCES");
    }
    // Replaces the whole document, so a test can change one after SetUp; LegalDoc::privacy goes to
    // legal-privacy.md. The unnamed stream closes at the end of the statement, so the file is
    // complete on return.
    void writeDoc(LegalDoc d, const std::string& text) {
        std::ofstream(res / (legalDocID(d) + ".md"), std::ios::binary) << text;
    }
    // Null both when no sheet is up and when the current one is of another kind.
    ui::TermsGateView* gate() { return qobject_cast<ui::TermsGateView*>(presenter->currentSheet()); }
    // The work to be held is set before the flag, so it is there however soon the gate is
    // answered. The sheet appears once pump has run the event loop.
    void raiseGate() {
        s->afterTermsAccepted = [this] { ++held; };
        s->showTermsGate = true;
        pump();
    }
};

TEST_F(LegalSheetsTest, TheGateIgnoresEscapeAndCloseAndAcceptsOnReturnInOrder) {
    raiseGate();
    ASSERT_TRUE(gate());
    EXPECT_EQ(gate()->titleLabel()->text(), "Before you start");
    // Both editions come from the date lines of the documents written in SetUp.
    EXPECT_EQ(gate()->footerLabel()->text(), "Terms version 2025-03-01 \u00b7 Privacy notice version 2025-02-14");

    QTest::keyClick(gate(), Qt::Key_Escape);
    gate()->close();
    pump();
    ASSERT_TRUE(gate()) << "neither Escape nor close dismisses it";
    EXPECT_TRUE(s->showTermsGate.get());

    // The stored key is there by the time the held services run.
    std::optional<std::string> storedWhenHeldRan;
    // Replaces the counting callback from raiseGate, so it has to count for itself. It reads the
    // store at the moment it runs: if the key were stored afterwards, storedWhenHeldRan would
    // still be empty.
    s->afterTermsAccepted = [&] {
        ++held;
        storedWhenHeldRan = LegalDocs::acceptedVersion(*store);
    };
    QTest::keyClick(gate(), Qt::Key_Return);
    pump();
    EXPECT_FALSE(gate());
    EXPECT_FALSE(s->showTermsGate.get());
    EXPECT_EQ(held, 1);
    // The key joins the two editions, terms first: 2025-03-01|2025-02-14.
    EXPECT_EQ(storedWhenHeldRan, LegalDocs::acceptanceKey());
    EXPECT_FALSE(LegalDocs::needsAcceptance(*store));
    EXPECT_FALSE(s->afterTermsAccepted) << "run once, then cleared";
}

// On a bare X server nothing keeps a dialog over its window: the gate takes
// the top and the focus whenever its window is brought forward (a start
// that hands over files does so), and the window names what it waits for.
TEST_F(LegalSheetsTest, TheGateStaysOnTopWithTheFocusAndTheWindowSaysWhatItWaitsFor) {
    raiseGate();
    ASSERT_TRUE(gate());
    // The window system reports activation later, through the event loop, so the focus has to be
    // waited for.
    EXPECT_TRUE(spin([&] { return QApplication::activeWindow() == gate(); }, 120));
    EXPECT_EQ(presenter->waitingText().toStdString(),
              "Waiting for the window \u201cTerms of Use\u201d\nAnswer it to go on. Clicking here brings it to the front.");
    savePng(window.get(), "terms-gate-waiting-window");

    window->raise();
    window->activateWindow();
    EXPECT_TRUE(spin([&] { return QApplication::activeWindow() == gate(); }, 120)) << "a click on the window";
    UIHooks hooks;
    // Asking for the main window to come forward must still end with the gate active, as it does
    // when the window is activated directly.
    ui::installWindowHooks(hooks, [this] { return window.get(); });
    hooks.bringToFront();
    EXPECT_TRUE(spin([&] { return QApplication::activeWindow() == gate(); }, 120)) << "an open request";
    // The window's parts find it too (the presenter sits on an inner one).
    auto* inner = new QWidget(window.get());
    EXPECT_EQ(ui::modalOver(inner), gate());
    // Ctrl+Q quits from the gate as from every window.
    QTest::keyClick(gate(), Qt::Key_Q, Qt::ControlModifier);
    pump();
    EXPECT_EQ(quits, 1);

    // The quit action above only counted, so the gate is still up for Return to accept.
    QTest::keyClick(gate(), Qt::Key_Return);
    pump();
    EXPECT_FALSE(gate());
    // Once the gate is answered, the window must take back both the text and the veil over its
    // content.
    EXPECT_TRUE(presenter->waitingText().isEmpty());
    EXPECT_FALSE(presenter->waitingVeil()->isVisible());
}

TEST_F(LegalSheetsTest, AChangedEditionSaysSoAndQuitStoresNothing) {
    // The terms' edition is old and the notice's is current: one difference is enough to ask
    // again. Because an earlier acceptance is stored, the title speaks of a change instead of a
    // first start.
    store->set(LegalDocs::acceptedVersionKey, "2024-01-01|2025-02-14");
    raiseGate();
    ASSERT_TRUE(gate());
    EXPECT_EQ(gate()->titleLabel()->text(), "The terms have changed");
    QTest::mouseClick(gate()->quitButton(), Qt::LeftButton);
    pump();
    EXPECT_EQ(quits, 1) << "the application's one quit entry";
    EXPECT_EQ(held, 0);
    // Quitting must leave the old key as it was, so that it still differs from the current
    // editions at the next start.
    EXPECT_EQ(LegalDocs::acceptedVersion(*store), "2024-01-01|2025-02-14");
    EXPECT_TRUE(gate()) << "quitting is the quit flow's to finish";
    savePng(gate(), "terms-gate-changed");
}

TEST_F(LegalSheetsTest, TheDocumentSheetShowsItsEditionOrTheStandIn) {
    s->showLegalDoc = LegalDoc::terms;
    pump();
    auto* view = qobject_cast<ui::LegalDocView*>(presenter->currentSheet());
    ASSERT_TRUE(view);
    EXPECT_EQ(view->versionLabel()->text(), "version 2025-03-01");
    EXPECT_EQ(view->size(), QSize(640, 560));
    savePng(view, "legal-terms");
    QTest::keyClick(view, Qt::Key_Return);
    pump();
    // Closing the sheet also clears the request in the state. Left set, it would keep asking for a
    // sheet that is gone.
    EXPECT_FALSE(s->showLegalDoc.get());

    // Removed before the sheet is asked for, so the document cannot be read. The sheet has to open
    // all the same, with a text that says so.
    scratchRemove(res / "legal-privacy.md");
    s->showLegalDoc = LegalDoc::privacy;
    pump();
    view = qobject_cast<ui::LegalDocView*>(presenter->currentSheet());
    ASSERT_TRUE(view);
    EXPECT_EQ(view->versionLabel()->text(), "version unreadable");
    // The body is made of several labels, so their texts are joined before the sentence is looked
    // for.
    QStringList shown;
    for (auto* l : view->body()->widget()->findChildren<QLabel*>()) shown << l->text();
    EXPECT_TRUE(shown.join('\n').contains("This build could not read its copy of the privacy notice")) << shown.join('\n').toStdString();
}

TEST_F(LegalSheetsTest, ScreenshotOfTheFirstGate) {
    // Puts the shipped terms in place of the short ones, so the picture shows a text of real
    // length. The stream iterators copy each byte, white space included. The privacy notice stays
    // the test's own.
    writeDoc(LegalDoc::terms, [] {
        std::ifstream in(fs::path(DERODEDO_SOURCE_RESOURCES) / "legal-terms.md");
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }());
    raiseGate();
    ASSERT_TRUE(gate());
    savePng(gate(), "terms-gate-first");
}

TEST(PrivacyPaneSizes, CountsAndBytesInWordsOrNothingYet) {
    struct Case {
        std::int64_t files, bytes;
        QString text;
    } cases[] = {
        {0, 0, "nothing yet"},
        {0, 500, "nothing yet"},
        {1, 2048, "1 file \u00b7 2.0 kB"},
        {3, 0, "3 files \u00b7 0 bytes"},
        {1200, 3'500'000'000, "1200 files \u00b7 3.5 GB"},
    };
    for (const auto& c : cases) {
        LegalDocs::LocalStore store{.files = c.files, .bytes = c.bytes};
        EXPECT_EQ(ui::PrivacyPane::sizeText(store), c.text) << c.files << " " << c.bytes;
    }
}

// Adds a data folder of the test's own, so the pane measures files put there and not those of
// whoever runs the tests.
class PrivacyPaneTest : public LegalSheetsTest {
protected:
    std::optional<std::string> oldData;
    fs::path app;
    // The addresses handed to the file manager, in the order they were asked for.
    QStringList revealed;

    // The variable is changed after the base has made the state but before a pane exists, so the
    // pane's walk already sees the new folder.
    void SetUp() override {
        LegalSheetsTest::SetUp();
        if (const char* d = std::getenv("XDG_DATA_HOME")) oldData = d;
        ::setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
        app = dir / "data" / "Derodedo";
    }
    // The base goes first, so the presenter and the window are gone before the data folder changes
    // back.
    void TearDown() override {
        LegalSheetsTest::TearDown();
        if (oldData) ::setenv("XDG_DATA_HOME", oldData->c_str(), 1);
        else ::unsetenv("XDG_DATA_HOME");
    }
    // Makes missing folders on the way. The size is exact, so the tests can add sizes up, and 0
    // gives an empty file that still counts as one.
    static void put(const fs::path& p, std::size_t bytes) {
        fs::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << std::string(bytes, 'x');
    }
    // Returns a pane whose first measurement is done, so its size labels can be read at once. The
    // window is its parent, but the test owns it: the pane has to be destroyed before TearDown
    // destroys the window.
    std::unique_ptr<ui::PrivacyPane> openPane() {
        auto pane = std::make_unique<ui::PrivacyPane>(s, window.get());
        // With a parent it would otherwise be drawn inside that window; the flag makes it a window
        // of its own.
        pane->setWindowFlag(Qt::Window);
        derodedoChrome(pane.get());  // as the Settings window wears it
        // Both routes are replaced, so a click opens nothing on the desktop. The yes given here
        // means the folder route is not needed.
        pane->setRevealRoutes({.showItems = [this](const QStringList& uris, std::function<void(bool)> answered) {
                                   revealed << uris;
                                   answered(true);
                               },
                               .openFolder = [](const QUrl&) { return true; }});
        pane->resize(560, 760);
        // Set up before show, which starts the walk, so the signal cannot be missed.
        QSignalSpy measured(pane.get(), &ui::PrivacyPane::storesMeasured);
        pane->show();
        // An ASSERT would not compile in a function that returns a value. On failure the test goes
        // on with a pane that has not been measured.
        EXPECT_TRUE(spin([&] { return !measured.isEmpty(); })) << "the walk on the pool came back";
        return pane;
    }
};

// The rows are the session, the repair cache, the corrections and the log, in that order. The
// session row comes to 300 bytes because the 5000 hidden ones are left out, and the cache row to
// 40 + 0 bytes in 2 files.
TEST_F(PrivacyPaneTest, RowsCountEachStoreOnceAndShowOnlyWhatExists) {
    put(app / "sessions.json", 300);
    put(app / ".hidden-notes", 5000);
    put(RepairCache::directory() / "a.tif", 40);
    put(RepairCache::directory() / "b.tif", 0);
    auto pane = openPane();
    ASSERT_EQ(pane->stores().size(), 4u);
    EXPECT_EQ(pane->sizeLabel(0)->text(), "1 file \u00b7 300 bytes") << "hidden files and the cache are not the session's";
    EXPECT_EQ(pane->sizeLabel(1)->text(), "2 files \u00b7 40 bytes");
    EXPECT_EQ(pane->sizeLabel(2)->text(), "nothing yet") << "no corrections folder";
    // A row whose folder does not exist has no button at all, so showButton gives null.
    EXPECT_FALSE(pane->showButton(2));
    EXPECT_EQ(pane->stores()[3].url, fs::path(dlogPath())) << "the log this run writes";

    ASSERT_TRUE(pane->showButton(1));
    QTest::mouseClick(pane->showButton(1), Qt::LeftButton);
    // The folder itself is shown, not the files in it.
    EXPECT_EQ(revealed, QStringList{QUrl::fromLocalFile(QString::fromStdString(RepairCache::directory().string())).toString()});

    // Files written while the pane is open show the next time it comes on screen.
    put(app / "corrections" / "c.bin", 9);
    pump();
    // The file is on disk by now, but no walk has run since the pane was shown.
    EXPECT_EQ(pane->sizeLabel(2)->text(), "nothing yet");
    pane->hide();
    // A fresh spy, so the wait is for the second walk and not met by the first.
    QSignalSpy measured(pane.get(), &ui::PrivacyPane::storesMeasured);
    pane->show();
    ASSERT_TRUE(spin([&] { return !measured.isEmpty(); }));
    EXPECT_EQ(pane->sizeLabel(2)->text(), "1 file \u00b7 9 bytes");
    // Still 300 after a second walk: each walk replaces the earlier figures and does not add to
    // them.
    EXPECT_EQ(pane->sizeLabel(0)->text(), "1 file \u00b7 300 bytes");
    savePng(pane.get(), "privacy-pane");
}

TEST_F(PrivacyPaneTest, TheAcceptanceLineNamesBothEditionsOnlyOnceAccepted) {
    auto pane = openPane();
    EXPECT_TRUE(pane->acceptanceLabel()->isHidden());
    // Stores the two editions without the time of acceptance, which accept records as well.
    store->set(LegalDocs::acceptedVersionKey, "2025-03-01|2025-02-14");
    // The line is renewed when the pane is shown. It is checked straight after show, so it cannot
    // depend on the walk having come back.
    pane->hide();
    pane->show();
    EXPECT_TRUE(pane->acceptanceLabel()->isHidden()) << "a key without its time says nothing";

    LegalDocs::accept(*store);
    pane->hide();
    pane->show();
    const QString line = pane->acceptanceLabel()->text();
    EXPECT_FALSE(pane->acceptanceLabel()->isHidden());
    // The time of acceptance differs from run to run, so only the words around it are compared.
    EXPECT_TRUE(line.startsWith("You accepted terms version 2025-03-01 and privacy notice version 2025-02-14 on ")) << line.toStdString();
    EXPECT_TRUE(line.endsWith('.'));
    // Lets events left by the repeated hiding and showing arrive while the pane still exists.
    pump();
}

TEST_F(PrivacyPaneTest, TheNoticeButtonOpensTheSheetAndClosingItLeavesThePane) {
    auto pane = openPane();
    const QString before = pane->sizeLabel(0)->text();
    QTest::mouseClick(pane->privacyButton(), Qt::LeftButton);
    pump();
    // The button sits in the pane, but the sheet comes from the presenter over the main window;
    // the two meet in showLegalDoc.
    auto* view = qobject_cast<ui::LegalDocView*>(presenter->currentSheet());
    ASSERT_TRUE(view);
    // The two documents carry different dates, so this also proves that the notice was opened and
    // not the terms.
    EXPECT_EQ(view->versionLabel()->text(), "version 2025-02-14");
    QTest::keyClick(view, Qt::Key_Return);
    pump();
    EXPECT_FALSE(s->showLegalDoc.get());
    EXPECT_EQ(pane->stores().size(), 4u);
    EXPECT_EQ(pane->sizeLabel(0)->text(), before);
}

// The pane is destroyed at the end of the inner block with no event loop run in between, so its
// walk may still be going. A result that reached for the pane afterwards would touch freed memory.
TEST_F(PrivacyPaneTest, APaneClosedBeforeItsWalkReturnsIsLeftAlone) {
    for (int i = 0; i < 20; ++i) put(app / "many" / std::to_string(i), 10);
    {
        ui::PrivacyPane pane(s, window.get());
        pane.setWindowFlag(Qt::Window);
        pane.show();
    }
    // Waits until the jobs have ended; the pump after it then delivers whatever they posted.
    // Without both steps the test could finish before a late result arrived.
    EXPECT_TRUE(spin([] { return dispatch::busyJobs() == 0; }));
    pump();
}

// Covers files that are missing, damaged or of the wrong shape. Each has to give an empty list or
// the fallback text, without an exception.
TEST(AcknowledgementsFiles, RowsAndNoticesOrTheirFallbacks) {
    TempDir d;
    using V = ui::AcknowledgementsView;
    // Returns the path so that a call can be handed straight to a reader. The stream is closed by
    // then, so the reader finds all the bytes.
    auto put = [&](const std::string& name, const std::string& bytes) {
        std::ofstream(d / name, std::ios::binary) << bytes;
        return d / name;
    };
    // No file, JSON that breaks off, and valid JSON whose top level is a list instead of an object
    // all count as no credits.
    EXPECT_TRUE(V::readCredits(d / "absent.json").shipped.empty());
    EXPECT_TRUE(V::readCredits(put("broken.json", "{\"shipped\": [")).shipped.empty());
    EXPECT_TRUE(V::readCredits(put("list.json", "[1, 2]")).shipped.empty());
    const auto credits = V::readCredits(put("rows.json", R"({"shipped": [
        {"name": "zlib", "holder": "Copyright Jean-loup Gailly and Mark Adler", "license": "Zlib",
         "url": "https://zlib.net/", "note": "Compression.", "sources": ["zlib"]},
        {"holder": "nameless"}, {"name": "  "}, 7,
        {"name": "Bare"}],
        "tools": "Trained elsewhere."})"));
    // Two of the five entries remain. A missing name, a name of blanks and a bare number are
    // skipped without losing "Bare", which follows them.
    ASSERT_EQ(credits.shipped.size(), 2u) << "entries without a name are passed over";
    EXPECT_EQ(credits.shipped[0], (V::Component{"zlib", "Copyright Jean-loup Gailly and Mark Adler", "Zlib", "https://zlib.net/", "Compression."}));
    // A name is enough; the other fields stay empty.
    EXPECT_EQ(credits.shipped[1], (V::Component{"Bare", {}, {}, {}, {}}));
    EXPECT_EQ(credits.toolsCredit, "Trained elsewhere.");

    const QString fallback = "The license texts could not be read from the app bundle.";
    // The text must be valid UTF-8 from end to end. The sign c2 a9 passes, a9 alone is no
    // character, and e2 80 is the start of a three-byte one. An empty file is valid and shows as
    // empty, not as the fallback.
    struct Case {
        std::string bytes;
        QString shown;
    } cases[] = {
        {"\xc2\xa9 2022 Someone\n", QString::fromUtf8("\xc2\xa9 2022 Someone\n")},
        {"", ""},
        {"Latin-1 \xa9 2022\n", fallback},
        {"cut short \xe2\x80", fallback},
    };
    for (const auto& c : cases) EXPECT_EQ(V::readNotices(put("notices.txt", c.bytes)), c.shown) << c.bytes;
    EXPECT_EQ(V::readNotices(d / "absent.txt"), fallback);
    // A folder under the file's name exists but cannot be read as text, so it has to end in the
    // fallback too.
    fs::create_directories(d / "folder.txt");
    EXPECT_EQ(V::readNotices(d / "folder.txt"), fallback);
}

// The resource folder starts with the two legal documents and nothing else, so each test supplies
// the credits and notices it needs, written by hand or copied from the source tree.
class AcknowledgementsTest : public LegalSheetsTest {
protected:
    ui::AcknowledgementsView* sheet() { return qobject_cast<ui::AcknowledgementsView*>(presenter->currentSheet()); }
    // Throws when the source file is missing, which fails the test here instead of leaving the
    // sheet to show its fallback.
    void copyResource(const std::string& name) {
        fs::copy_file(fs::path(DERODEDO_SOURCE_RESOURCES) / name, res / name, fs::copy_options::overwrite_existing);
    }
};

TEST_F(AcknowledgementsTest, BlocksKeepTheirOrderLongNoticesScrollInPlaceAndReturnCloses) {
    std::ofstream(res / "acknowledgements.json") << R"({"shipped": [
        {"name": "libtiff", "holder": "Copyright Sam Leffler and others", "license": "Hylafax",
         "url": "https://libtiff.gitlab.io/libtiff/", "note": "Reads TIFF."},
        {"name": "Odd", "holder": "Someone", "license": "MIT", "url": "not a url", "note": "No link."}],
        "tools": "Tools."})";
    {
        // The inner block closes the stream, so all 4000 lines are on disk before the sheet reads
        // them.
        std::ofstream notices(res / "ThirdPartyNotices.txt");
        for (int i = 0; i < 4000; ++i) notices << "Licence line " << i << " of the texts that ship.\n";
    }
    s->showAcknowledgements = true;
    pump();
    auto* view = sheet();
    ASSERT_TRUE(view);
    EXPECT_EQ(view->width(), 460);
    // The order is the sheet's own, not the JSON's: name, holder, note, license, then the address
    // as a link.
    EXPECT_EQ(view->blockLines(0), (QStringList{"libtiff", "Copyright Sam Leffler and others", "Reads TIFF.", "Hylafax",
                                                "<a href=\"https://libtiff.gitlab.io/libtiff/\">https://libtiff.gitlab.io/libtiff/</a>"}));
    EXPECT_EQ(view->blockLines(1), (QStringList{"Odd", "Someone", "No link.", "MIT"})) << "no link for an address that is none";

    // The texts scroll inside the sheet; the title, the intro and Done stay put.
    const QPoint donePlace = view->doneButton()->mapTo(view, QPoint());
    EXPECT_EQ(view->scrollArea()->height(), 300);
    auto* notices = view->notices();
    EXPECT_TRUE(notices->document()->toPlainText().startsWith("Licence line 0 of"));
    // A range above zero means the text scrolls within its own box and has not stretched the
    // content around it.
    EXPECT_GT(notices->verticalScrollBar()->maximum(), 0);
    // There are two scroll bars, one inside the other: the sheet's area and the notices. Both go
    // to their end before the button's place is compared.
    view->scrollArea()->verticalScrollBar()->setValue(view->scrollArea()->verticalScrollBar()->maximum());
    notices->verticalScrollBar()->setValue(notices->verticalScrollBar()->maximum());
    pump();
    EXPECT_EQ(view->doneButton()->mapTo(view, QPoint()), donePlace);
    // Selectable and copyable, never editable.
    EXPECT_TRUE(notices->isReadOnly());
    EXPECT_TRUE(notices->textInteractionFlags() & Qt::TextSelectableByMouse);
    notices->selectAll();
    EXPECT_TRUE(notices->textCursor().selectedText().contains("Licence line 3999"));

    QTest::keyClick(view, Qt::Key_Return);
    pump();
    EXPECT_FALSE(sheet());
    EXPECT_FALSE(s->showAcknowledgements.get());
}

TEST_F(AcknowledgementsTest, WithoutTheNoticesTheSheetStillOpensAndSaysSo) {
    // The notices are left out on purpose: the credits must still show when the other file cannot
    // be read.
    copyResource("acknowledgements.json");
    s->showAcknowledgements = true;
    pump();
    ASSERT_TRUE(sheet());
    EXPECT_EQ(sheet()->notices()->toPlainText(), "The license texts could not be read from the app bundle.");
    // value(0) gives an empty string for an empty list, so a missing block fails the comparison
    // instead of stopping the run.
    EXPECT_EQ(sheet()->blockLines(0).value(0), "Qt 6");
}

TEST_F(AcknowledgementsTest, ScreenshotWithTheShippedCredits) {
    copyResource("acknowledgements.json");
    copyResource("ThirdPartyNotices.txt");
    s->showAcknowledgements = true;
    pump();
    ASSERT_TRUE(sheet());
    savePng(sheet(), "acknowledgements");
    // The notices lie below the credits, so the second picture is taken with the area scrolled to
    // its end.
    sheet()->scrollArea()->verticalScrollBar()->setValue(sheet()->scrollArea()->verticalScrollBar()->maximum());
    pump();
    savePng(sheet(), "acknowledgements-texts");
}

}  // namespace
}  // namespace derodedo::testing
