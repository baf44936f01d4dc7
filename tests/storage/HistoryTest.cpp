/*
 * Checks how SessionStore turns the current session into history entries and named sessions, along
 * with the helpers for names, sort order, thumbnails and the restore marker. Many tests write
 * session.json, sometimes with session.jpg beside it, then call archiveCurrent or saveNamed, which
 * work from those files, and inspect the resulting list. Each leaveSession replaces the last
 * manifest, so it has to come before the call that is meant to see it.
 */
#include "StoreTestSupport.h"
#include "platform/graphics/ImageFile.h"
#include "storage/SessionStore.h"

namespace derodedo {
namespace {

namespace SS = SessionStore;
namespace fs = std::filesystem;

// The records carry nothing but a path, and the files need not exist. Without a time savedAt stays
// unset, which ListingRules relies on.
SS::Session sessionOf(std::initializer_list<const char*> paths, std::optional<double> savedAt) {
    SS::Session s;
    for (const char* p : paths) {
        SS::DocRecord r;
        r.path = p;
        s.docs.push_back(r);
    }
    if (savedAt) s.savedAt = StoreDate::fromUnixSeconds(*savedAt);
    return s;
}

class History : public testing::StoreTest {
protected:
    // Puts a manifest in place as the last run would have left it.
    void leaveSession(const SS::Session& s) { writeFile(store / "session.json", *SS::encodeSession(s)); }
    std::vector<std::string> ids(const std::vector<SS::HistoryEntry>& entries) {
        std::vector<std::string> out;
        for (const auto& e : entries) out.push_back(e.id);
        return out;
    }
    // A small picture file of the given size, optionally with an orientation tag.
    fs::path picture(const std::string& name, std::size_t w, std::size_t h, std::optional<int> orientation = {}) {
        std::vector<std::uint8_t> px(w * h * 4, 255);
        for (std::size_t i = 0; i < w * h; ++i) px[4 * i] = static_cast<std::uint8_t>(i % w * 255 / w);
        auto image = gfx::Image::copying(w, h, w * 4, gfx::PixelFormat{}, gfx::ColorSpace::sRGB(), px.data(), px.size());
        gfx::EncodeSettings settings;
        settings.type = gfx::FileType::jpeg;
        settings.properties.orientation = orientation;
        fs::path p = tmp.path() / name;
        // EXPECT and not ASSERT: the fatal form returns without a value, which does not compile in
        // a function that returns a path.
        EXPECT_TRUE(gfx::encodeImageFile(*image, p, settings));
        return p;
    }
};

TEST_F(History, ArchiveMakesEntriesAndRefreshesTheSameList) {
    leaveSession(sessionOf({"/x/roll/a.tif", "/x/roll/b.tif", "/x/roll/c.tif"}, 1'700'000'000.5));
    writeFile(store / "session.jpg", "jpeg");
    SS::archiveCurrent(12);
    auto h = SS::history();
    ASSERT_EQ(h.size(), 1u);
    // The id is the saved time in milliseconds: 1700000000.5 s gives 1700000000500.
    EXPECT_EQ(h[0].id, "1700000000500.json");
    EXPECT_EQ(h[0].title, "a.tif + 2 more");
    EXPECT_EQ(h[0].folder, "roll");
    EXPECT_EQ(h[0].count, 3);
    ASSERT_TRUE(h[0].thumb);
    EXPECT_EQ(readFile(*h[0].thumb), "jpeg");

    // The same images again refresh that entry; another order makes a new one.
    leaveSession(sessionOf({"/x/roll/a.tif", "/x/roll/b.tif", "/x/roll/c.tif"}, 1'700'000'100.0));
    SS::archiveCurrent(12);
    h = SS::history();
    ASSERT_EQ(h.size(), 1u);
    EXPECT_EQ(h[0].id, "1700000000500.json");
    EXPECT_EQ(h[0].savedAt, StoreDate::fromUnixSeconds(1'700'000'100.0));
    leaveSession(sessionOf({"/x/roll/b.tif", "/x/roll/a.tif", "/x/roll/c.tif"}, 1'700'000'200.0));
    SS::archiveCurrent(12);
    // The refreshed entry kept its old id but counts as saved at 1700000100, so the one from
    // 1700000200 is listed first.
    EXPECT_EQ(ids(SS::history()), (std::vector<std::string>{"1700000200000.json", "1700000000500.json"}));
}

TEST_F(History, TrimKeepsTheNewest) {
    for (int i = 0; i < 12; ++i) {
        // Twelve entries one second apart with the same image list, which the listing does not
        // merge. With new.tif there are 13, so a limit of 12 drops one.
        SS::Session s = sessionOf({"/r/a.tif"}, 1'600'000'000.0 + i);
        writeFile(SS::historyDirectory() / (std::to_string(i) + ".json"), *SS::encodeSession(s));
    }
    leaveSession(sessionOf({"/r/new.tif"}, 1'700'000'000.0));
    SS::archiveCurrent(12);
    auto h = SS::history();
    ASSERT_EQ(h.size(), 12u);
    EXPECT_EQ(h.front().title, "new.tif");
    EXPECT_EQ(h.back().id, "1.json");  // the oldest ("0.json") went
    SS::archiveCurrent(0);
    EXPECT_TRUE(SS::history().empty());
}

TEST_F(History, ListingRules) {
    // No savedAt: the time comes from the name; unreadable and empty files are invisible.
    writeFile(SS::historyDirectory() / "1500000000000.json", *SS::encodeSession(sessionOf({"/a/one.tif"}, {})));
    writeFile(SS::historyDirectory() / "junk.json", "{");
    writeFile(SS::historyDirectory() / "empty.json", R"({"docs":[]})");
    // Readable and not empty, so it is the upper-case extension that keeps it off the list.
    writeFile(SS::historyDirectory() / "upper.JSON", *SS::encodeSession(sessionOf({"/a/x.tif"}, 1.0)));
    auto h = SS::history();
    ASSERT_EQ(h.size(), 1u);
    EXPECT_EQ(h[0].savedAt, StoreDate::fromUnixSeconds(1'500'000'000.0));
    EXPECT_EQ(h[0].title, "one.tif");
    EXPECT_FALSE(h[0].thumb);
    SS::clearHistory();
    EXPECT_TRUE(fs::exists(SS::historyDirectory() / "junk.json"));  // never listed, never cleared
    EXPECT_FALSE(fs::exists(SS::historyDirectory() / "1500000000000.json"));
}

TEST_F(History, NamedSessions) {
    EXPECT_FALSE(SS::saveNamed("Roll"));  // nothing to save
    leaveSession(sessionOf({"/p/a.tif"}, 5.0));
    writeFile(store / "session.jpg", "thumb");
    ASSERT_TRUE(SS::saveNamed("a/b"));
    // Names are compared by slug: a/b and a:b both become a-b, so they share one session and one
    // picture.
    EXPECT_TRUE(SS::savedNameExists("a:b"));
    EXPECT_EQ(readFile(SS::savedDirectory() / "a-b.jpg"), "thumb");
    leaveSession(sessionOf({"/p/a.tif", "/p/b.tif"}, 6.0));
    ASSERT_TRUE(SS::saveNamed("a:b"));  // same slug: replaces
    ASSERT_TRUE(SS::saveNamed("Roll 10"));
    ASSERT_TRUE(SS::saveNamed("roll 9"));
    auto saved = SS::savedSessions();
    std::vector<std::string> titles;
    for (const auto& e : saved) titles.push_back(e.title);
    // Digits compare as numbers and case is ignored; plain byte order would put "Roll 10" first.
    EXPECT_EQ(titles, (std::vector<std::string>{"a-b", "roll 9", "Roll 10"}));
    EXPECT_EQ(saved[0].count, 2);
    EXPECT_GT(saved[0].savedAt, StoreDate::fromUnixSeconds(6.0));  // saved now
    auto loaded = SS::loadHistory(saved[0]);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->docs.size(), 2u);
    SS::forgetSaved(saved[0]);
    EXPECT_FALSE(SS::savedNameExists("a-b"));
    EXPECT_FALSE(fs::exists(SS::savedDirectory() / "a-b.jpg"));
}

// Each replaced character gives its own dash, with no merging: a//b becomes a--b. The trailing tab
// turns into a dash and stays, while the leading spaces are trimmed. A name with nothing left
// becomes Untitled.
TEST(SessionNames, SlugTable) {
    struct Case {
        std::string name, want;
    } cases[] = {
        {"Roll 12: best/final", "Roll 12- best-final"},
        {"  ", "Untitled"},
        {"", "Untitled"},
        {"/x", "-x"},
        {"a//b", "a--b"},
        {"a\\b*c?d\"e<f>g|h", "a-b-c-d-e-f-g-h"},
        {"line\nbreak", "line-break"},
        {"  padded\t", "padded-"},
        {"soft\u00ADhyphen", "soft-hyphen"},
        {std::string(100, 'x'), std::string(80, 'x')},
    };
    for (const auto& c : cases) EXPECT_EQ(SS::slug(c.name), c.want) << c.name;
    // 80 user-perceived characters: an accent stays with its letter.
    std::string accented;
    // The accent is a separate two-byte code point, so each visible letter takes 3 bytes and 80 of
    // them take 240. Cutting at 80 bytes or 80 code points would fail here.
    for (int i = 0; i < 90; ++i) accented += "e\xCC\x81";
    EXPECT_EQ(SS::slug(accented).size(), 80u * 3);
}

TEST(SessionNames, NaturalOrderAndMenuIcon) {
    EXPECT_LT(SS::naturalCompare("roll 9", "Roll 10"), 0);
    EXPECT_EQ(SS::naturalCompare("A", "a"), 0);
    // 2 and 02 count as the same number, so b against c decides.
    EXPECT_LT(SS::naturalCompare("a2b", "a02c"), 0);
    EXPECT_GT(SS::naturalCompare("b", "a100"), 0);
    // At a height of 22 the width follows the picture's shape within limits: 300 by 200 gives 33,
    // 2:1 would need 44 but stops at 38, and 1:2 would need 11 but is held at 22. A height of 0
    // has no shape and gets width 30.
    auto wide = SS::menuIconSize(256, 128), tall = SS::menuIconSize(128, 256), none = SS::menuIconSize(10, 0);
    EXPECT_EQ(wide.width, 38);
    EXPECT_EQ(wide.height, 22);
    EXPECT_EQ(tall.width, 22);
    EXPECT_EQ(none.width, 30);
    EXPECT_EQ(SS::menuIconSize(300, 200).width, 33);
}

TEST_F(History, ThumbnailIsSmallTurnedAndAtomic) {
    fs::path landscape = picture("wide.jpg", 600, 400);
    SS::bakeThumb(landscape, SS::currentThumbURL());
    auto props = gfx::readImageProperties(SS::currentThumbURL());
    ASSERT_TRUE(props);
    EXPECT_EQ(props->pixelWidth, 256u);
    // The longer side becomes 256, and 400 * 256 / 600 = 170.67 rounds to 171.
    EXPECT_EQ(props->pixelHeight, 171u);

    // Orientation 6 asks for a quarter turn on display, so the thumbnail must come out upright,
    // with its sides swapped.
    fs::path turned = picture("turned.jpg", 600, 400, 6);
    SS::bakeThumb(turned, store / "t.jpg");
    props = gfx::readImageProperties(store / "t.jpg");
    ASSERT_TRUE(props);
    EXPECT_EQ(props->pixelWidth, 171u);
    EXPECT_EQ(props->pixelHeight, 256u);

    // A source that cannot be read leaves the previous picture.
    writeFile(tmp.path() / "broken.jpg", "not a jpeg");
    SS::bakeThumb(tmp.path() / "broken.jpg", SS::currentThumbURL());
    EXPECT_EQ(gfx::readImageProperties(SS::currentThumbURL())->pixelWidth, 256u);
    for (const auto& e : fs::directory_iterator(store))
        EXPECT_EQ(e.path().filename().string().find(".tmp-"), std::string::npos) << e.path();
}

TEST_F(History, RestoreMarker) {
    EXPECT_FALSE(SS::lastRestoreCrashed());
    SS::endRestore();  // nothing to remove: no complaint
    // From here until endRestore the answer is true, so a restore that never reaches its end goes
    // on reading as crashed.
    SS::beginRestore();
    EXPECT_TRUE(SS::lastRestoreCrashed());
    SS::endRestore();
    EXPECT_FALSE(SS::lastRestoreCrashed());
}

}  // namespace
}  // namespace derodedo
