// The legal documents read from a resources folder of the test's own, the
// acceptance in a settings file of its own, and the stores on a temporary
// tree.

#include "app/state/LegalDocs.h"
#include "platform/DebugLog.h"
#include "platform/UserDefaults.h"
#include "storage/RepairCache.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

using derodedo::testing::scratchRemove;

namespace derodedo::testing {
namespace {

namespace fs = std::filesystem;

// Sets an environment variable for the life of the object and puts the former state back on
// destruction. Only the name's pointer is kept, so the name must outlive the object; the string
// literals used here do.
class Env {
public:
    Env(const char* name, const std::string& value) : name_(name) {
        // The old value is copied before setenv runs, because the pointer from getenv may no
        // longer be valid once the variable changes.
        if (const char* old = std::getenv(name)) previous_ = old;
        ::setenv(name, value.c_str(), 1);
    }
    ~Env() { previous_ ? (void)::setenv(name_, previous_->c_str(), 1) : (void)::unsetenv(name_); }

private:
    const char* name_;
    // Empty means the variable did not exist, which leads the destructor to unset it instead of
    // setting an empty value.
    std::optional<std::string> previous_;
};

// Replaces the whole file, creating its parent folders first. Binary mode keeps bytes such as \xff
// as given, and the temporary stream closes at the end of the statement, so the file is complete
// when the caller goes on.
void write(const fs::path& p, const std::string& bytes) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
}

// Member order matters: dir comes first because the variables and the settings file take their
// paths from it, and it is destroyed last. The sink comes after the mutex and the list it writes
// to, so it is gone before they are.
class LegalDocsTest : public ::testing::Test {
protected:
    TempDir dir;
    Env resources{"DERODEDO_RESOURCES", (dir / "res").string()};
    Env data{"XDG_DATA_HOME", (dir / "data").string()};
    UserDefaults defaults{dir / "defaults.json"};
    std::mutex m;
    std::vector<std::string> lines;
    debuglog::CaptureSink sink{[this](const std::string& l) {
        std::lock_guard lock(m);
        lines.push_back(l);
    }};

    void SetUp() override {
        // The unreadable-document warning is logged once per run, so it is armed again here for
        // each test to count its own.
        LegalDocs::detail::resetWarning();
        setDoc(LegalDoc::terms, "# Terms of Use\nLast updated 2025-03-01\n\nText.\n");
        setDoc(LegalDoc::privacy, "# Privacy Notice\n2025-02-14\n");
    }
    void setDoc(LegalDoc d, const std::string& bytes) { write(dir / "res" / (legalDocID(d) + ".md"), bytes); }
    void removeDoc(LegalDoc d) { scratchRemove(dir / "res" / (legalDocID(d) + ".md")); }
    // Counts whole lines equal to the text, not lines that merely contain it.
    std::size_t logged(const std::string& text) {
        std::lock_guard lock(m);
        return static_cast<std::size_t>(std::count(lines.begin(), lines.end(), text));
    }
};

TEST(LegalDocsVersion, TakesTheFirstDateOfTheSecondNonEmptyLineElseThatLineTrimmed) {
    // Fifty characters are cut to 40. In the case with accents, 39 x's and two two-byte letters
    // make 41 characters; 40 are kept, so the first accented letter stays whole, where a cut at 40
    // bytes would split it.
    const std::string long50(50, 'x');
    struct Case {
        std::string text, version;
    } cases[] = {
        {"# T\nLast updated 2025-03-01 (second edition)\n", "2025-03-01"},
        {"# T\n\n\nv 2025-03-01 and 2024-01-02\n", "2025-03-01"},
        {"2025-01-01\nno date here\n2025-09-09\n", "no date here"},
        {"# T\n\t  Effective on signing  \n", "Effective on signing"},
        {"# T\n" + long50 + "\n", std::string(40, 'x')},
        {"# T\n" + std::string(39, 'x') + "\u00e9\u00e9\n", std::string(39, 'x') + "\u00e9"},  // cut by character
        {"# T\n   \n", "unreadable"},  // a line of spaces is a line, but names nothing
        {"# only one line\n\n\n", "unreadable"},
        {"", "unreadable"},
    };
    // In the third case the date on the first line is passed over, and the second line has none,
    // so that line is the version even though a date follows on the third.
    for (const auto& c : cases) EXPECT_EQ(LegalDocs::versionOf(c.text), c.version) << c.text;
}

TEST(LegalDocsVersion, DescribesAStoredKey) {
    EXPECT_EQ(LegalDocs::describe("2025-03-01|2025-02-14"),
              "terms version 2025-03-01 and privacy notice version 2025-02-14");
    EXPECT_EQ(LegalDocs::describe("2025-03-01"), "terms version 2025-03-01");
    // Only a key of exactly two parts is split between the documents; three parts are shown whole
    // as the terms version.
    EXPECT_EQ(LegalDocs::describe("a|b|c"), "terms version a|b|c");
    // Empty parts are dropped before counting, which leaves a and b.
    EXPECT_EQ(LegalDocs::describe("|a||b|"), "terms version a and privacy notice version b");
}

TEST_F(LegalDocsTest, AcceptanceHoldsUntilEitherEditionChanges) {
    EXPECT_TRUE(LegalDocs::isFirstAcceptance(defaults));
    EXPECT_TRUE(LegalDocs::needsAcceptance(defaults));
    EXPECT_FALSE(LegalDocs::acceptedAt(defaults));

    LegalDocs::accept(defaults);
    // The key is the terms version, a bar, then the privacy version, so a change in either one
    // makes the stored key differ.
    EXPECT_EQ(LegalDocs::acceptedVersion(defaults), "2025-03-01|2025-02-14");
    EXPECT_TRUE(LegalDocs::acceptedAt(defaults));
    EXPECT_FALSE(LegalDocs::needsAcceptance(defaults));
    EXPECT_FALSE(LegalDocs::isFirstAcceptance(defaults));
    EXPECT_EQ(logged("terms: accepted version 2025-03-01|2025-02-14"), 1u);

    // New wording under the same dates changes nothing; a new date does.
    setDoc(LegalDoc::terms, "# Terms of Use\nLast updated 2025-03-01\n\nOther text.\n");
    EXPECT_FALSE(LegalDocs::needsAcceptance(defaults));
    setDoc(LegalDoc::privacy, "# Privacy Notice\n2025-06-30\n");
    EXPECT_TRUE(LegalDocs::needsAcceptance(defaults));
    // An outdated acceptance is still an acceptance: it is needed again, but it is not the first.
    EXPECT_FALSE(LegalDocs::isFirstAcceptance(defaults));

    // A time of 0 is no time.
    defaults.set(LegalDocs::acceptedAtKey, 0.0);
    EXPECT_FALSE(LegalDocs::acceptedAt(defaults));
}

TEST_F(LegalDocsTest, AnUnreadableDocumentHoldsEverythingAndNoStoredKeyUnlocksIt) {
    struct Case {
        const char* name;
        std::function<void()> spoil;
    } cases[] = {
        {"privacy notice missing", [this] { removeDoc(LegalDoc::privacy); }},
        {"terms not UTF-8", [this] { setDoc(LegalDoc::terms, "# Terms\n2025-03-01 \xff\xfe\n"); }},
        {"terms overlong UTF-8", [this] { setDoc(LegalDoc::terms, "# Terms\n2025-03-01 \xc0\xaf\n"); }},
        {"privacy without an edition line", [this] { setDoc(LegalDoc::privacy, "# Privacy Notice\n"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Called by hand to write both good documents again and re-arm the warning, so one case's
        // damage does not reach the next.
        SetUp();
        defaults.remove(LegalDocs::acceptedVersionKey);
        c.spoil();
        EXPECT_FALSE(LegalDocs::allReadable());
        // Whatever key was stored, the one a spoiled pair would make included.
        for (const std::string& key : {LegalDocs::acceptanceKey(), std::string("2025-03-01|2025-02-14")}) {
            defaults.set(LegalDocs::acceptedVersionKey, key);
            EXPECT_TRUE(LegalDocs::needsAcceptance(defaults));
        }
        LegalDocs::accept(defaults);
        // The loop above left this key stored last. Finding it unchanged shows that accept wrote
        // nothing over it.
        EXPECT_EQ(LegalDocs::acceptedVersion(defaults), "2025-03-01|2025-02-14") << "accepting is refused";
        EXPECT_EQ(logged("terms: a bundled document is unreadable\u2014launch services held"), 1u) << "once per run";
        // Taken only after logged has returned, since that locks the same mutex and std::mutex
        // cannot be locked twice by one thread.
        std::lock_guard lock(m);
        lines.clear();
    }
}

TEST_F(LegalDocsTest, AnUnreadableDocumentShowsItsStandInWithTheSupportAddress) {
    removeDoc(LegalDoc::privacy);
    EXPECT_EQ(LegalDocs::version(LegalDoc::privacy), "unreadable");
    const std::string t = LegalDocs::text(LegalDoc::privacy);
    // rfind with position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(t.rfind("# Privacy Notice\n\nThis build could not read its copy of the privacy notice. Please write to ", 0),
              0u);
    EXPECT_NE(t.find('@'), std::string::npos);
    // A stand-in never names an edition of its own.
    setDoc(LegalDoc::terms, "\xff");
    // The replacement text has a second non-empty line of its own, which versionOf would accept as
    // an edition; the version must therefore not be derived from that text.
    EXPECT_EQ(LegalDocs::version(LegalDoc::terms), "unreadable");
    EXPECT_EQ(LegalDocs::text(LegalDoc::terms).rfind("# Terms of Use\n\n", 0), 0u);
}

TEST(LegalDocsDoc, RawValuesRoundTrip) {
    for (LegalDoc d : LegalDocs::allDocs()) EXPECT_EQ(LegalDocs::fromRaw(legalDocID(d)), d);
    EXPECT_FALSE(LegalDocs::fromRaw("legal-other"));
    EXPECT_FALSE(LegalDocs::fromRaw(""));
}

TEST_F(LegalDocsTest, StoresCountTheirOwnFilesOnly) {
    const fs::path app = dir / "data" / "Derodedo";
    write(app / "sessions.json", std::string(100, 'a'));
    write(app / "edits" / "one.bin", std::string(10, 'b'));
    write(app / "edits" / "empty.bin", "");
    write(app / ".hidden", std::string(1000, 'c'));
    write(app / ".cache" / "inside", std::string(1000, 'c'));
    write(RepairCache::directory() / "k.tif", std::string(30, 'd'));
    write(RepairCache::directory() / "deeper" / "k2.tif", std::string(5, 'd'));
    fs::create_symlink(dir / "res", app / "link-to-elsewhere");

    // The order matters below: application data, repair cache, corrections, log.
    auto stores = LegalDocs::localStoreList();
    ASSERT_EQ(stores.size(), 4u);
    for (auto& s : stores) LegalDocs::measure(s);
    EXPECT_EQ(stores[0].files, 4);  // the link counts as a file of no size and is not followed
    // 100 bytes of sessions.json, 10 of one.bin and none for the empty file and the link. The
    // hidden file and the hidden folder are left out of both totals.
    EXPECT_EQ(stores[0].bytes, 110);
    EXPECT_EQ(stores[1].files, 2);
    EXPECT_EQ(stores[1].bytes, 35);
    EXPECT_EQ(stores[2].files, 0) << "no corrections folder";
    EXPECT_FALSE(stores[2].exists());
    EXPECT_EQ(stores[3].url, fs::path(dlogPath())) << "the log this run writes";

    write(app / "corrections" / "a.bin", std::string(7, 'e'));
    LegalDocs::measure(stores[0]);
    LegalDocs::measure(stores[2]);
    // Still 4 after a second measure: the counts are replaced, not added to, and the new
    // corrections file belongs to its own store alone.
    EXPECT_EQ(stores[0].files, 4);
    EXPECT_EQ(stores[2].files, 1);
    EXPECT_EQ(stores[2].bytes, 7);
}

TEST_F(LegalDocsTest, AFileStoreIsOneFile) {
    // The same object is measured before and after the file appears, so the result follows the
    // disk at each call.
    LegalDocs::LocalStore log{.name = "log", .url = dir / "x.log"};
    LegalDocs::measure(log);
    EXPECT_FALSE(log.exists());
    write(dir / "x.log", std::string(2048, 'l'));
    LegalDocs::measure(log);
    EXPECT_EQ(log.files, 1);
    EXPECT_EQ(log.bytes, 2048);
}

}  // namespace
}  // namespace derodedo::testing
