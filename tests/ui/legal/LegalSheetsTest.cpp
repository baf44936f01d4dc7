// The Markdown blocks, and the legal sheets on real widgets over a window
// with the presenter, on documents of the test's own.

#include "SheetsFixture.h"

#include "app/state/LegalDocs.h"
#include "ui/legal/LegalSheets.h"
#include "ui/legal/MarkdownDoc.h"
#include "ui/window/SheetPresenter.h"

#include <QAction>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include <cstdlib>
#include <fstream>

namespace derodedo::testing {
namespace {

namespace fs = std::filesystem;
using ui::MarkdownDoc;
using K = MarkdownDoc::Kind;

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

class LegalSheetsTest : public WindowTest {
protected:
    TempDir res;
    std::optional<std::string> oldResources;
    std::shared_ptr<AppState> s;
    std::unique_ptr<QWidget> window;
    std::unique_ptr<ui::SheetPresenter> presenter;
    int held = 0;
    int quits = 0;

    void SetUp() override {
        WindowTest::SetUp();
        if (const char* r = std::getenv("DERODEDO_RESOURCES")) oldResources = r;
        ::setenv("DERODEDO_RESOURCES", res.path().c_str(), 1);
        writeDoc(LegalDoc::terms, "# Terms of Use\nLast updated 2025-03-01\n\nUse it **well**.\n\n- one\n- two\n");
        writeDoc(LegalDoc::privacy, "# Privacy Notice\n2025-02-14\n\n> Your scans stay here.\n");
        LegalDocs::detail::resetWarning();
        s = make();
        window = std::make_unique<QWidget>();
        window->resize(1000, 760);
        auto* quit = new QAction("Quit", window.get());
        quit->setObjectName("Quit");
        window->addAction(quit);
        QObject::connect(quit, &QAction::triggered, [this] { ++quits; });
        ui::registerLegalSheets();
        presenter = std::make_unique<ui::SheetPresenter>(s, window.get());
        window->show();
    }
    void TearDown() override {
        presenter.reset();
        window.reset();
        WindowTest::TearDown();
        if (oldResources) ::setenv("DERODEDO_RESOURCES", oldResources->c_str(), 1);
        else ::unsetenv("DERODEDO_RESOURCES");
    }
    void writeDoc(LegalDoc d, const std::string& text) {
        std::ofstream(res / (legalDocID(d) + ".md"), std::ios::binary) << text;
    }
    ui::TermsGateView* gate() { return qobject_cast<ui::TermsGateView*>(presenter->currentSheet()); }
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
    EXPECT_EQ(gate()->footerLabel()->text(), "Terms version 2025-03-01 \u00b7 Privacy notice version 2025-02-14");

    QTest::keyClick(gate(), Qt::Key_Escape);
    gate()->close();
    pump();
    ASSERT_TRUE(gate()) << "neither Escape nor close dismisses it";
    EXPECT_TRUE(s->showTermsGate.get());

    // The stored key is there by the time the held services run.
    std::optional<std::string> storedWhenHeldRan;
    s->afterTermsAccepted = [&] {
        ++held;
        storedWhenHeldRan = LegalDocs::acceptedVersion(*store);
    };
    QTest::keyClick(gate(), Qt::Key_Return);
    pump();
    EXPECT_FALSE(gate());
    EXPECT_FALSE(s->showTermsGate.get());
    EXPECT_EQ(held, 1);
    EXPECT_EQ(storedWhenHeldRan, LegalDocs::acceptanceKey());
    EXPECT_FALSE(LegalDocs::needsAcceptance(*store));
    EXPECT_FALSE(s->afterTermsAccepted) << "run once, then cleared";
}

TEST_F(LegalSheetsTest, AChangedEditionSaysSoAndQuitStoresNothing) {
    store->set(LegalDocs::acceptedVersionKey, "2024-01-01|2025-02-14");
    raiseGate();
    ASSERT_TRUE(gate());
    EXPECT_EQ(gate()->titleLabel()->text(), "The terms have changed");
    QTest::mouseClick(gate()->quitButton(), Qt::LeftButton);
    pump();
    EXPECT_EQ(quits, 1) << "the application's one quit entry";
    EXPECT_EQ(held, 0);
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
    EXPECT_FALSE(s->showLegalDoc.get());

    fs::remove(res / "legal-privacy.md");
    s->showLegalDoc = LegalDoc::privacy;
    pump();
    view = qobject_cast<ui::LegalDocView*>(presenter->currentSheet());
    ASSERT_TRUE(view);
    EXPECT_EQ(view->versionLabel()->text(), "version unreadable");
    QStringList shown;
    for (auto* l : view->body()->widget()->findChildren<QLabel*>()) shown << l->text();
    EXPECT_TRUE(shown.join('\n').contains("This build could not read its copy of the privacy notice")) << shown.join('\n').toStdString();
}

TEST_F(LegalSheetsTest, ScreenshotOfTheFirstGate) {
    writeDoc(LegalDoc::terms, [] {
        std::ifstream in(fs::path(DERODEDO_SOURCE_RESOURCES) / "legal-terms.md");
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }());
    raiseGate();
    ASSERT_TRUE(gate());
    savePng(gate(), "terms-gate-first");
}

}  // namespace
}  // namespace derodedo::testing
