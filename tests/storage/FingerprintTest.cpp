/*
 * Checks how SessionStore reads a file's size, modification time and file number, and how it uses
 * them to fill session records and to find a renamed file. The tests write real files into the
 * inherited temporary folder and compare file numbers with a direct stat call. Readings also stay
 * in a cache that cachedStamp looks up and that statRecords can fall back on when time runs out,
 * so the order of writes and reads inside a test matters.
 */
#include "StoreTestSupport.h"
#include "storage/SessionStore.h"

#include <sys/stat.h>

namespace derodedo {
namespace {

namespace SS = SessionStore;
namespace fs = std::filesystem;

class Fingerprints : public testing::StoreTest {
protected:
    fs::path scan(const std::string& name, const std::string& content = "pixels") {
        fs::path p = tmp.path() / "roll" / name;
        fs::create_directories(p.parent_path());
        writeFile(p, content);
        return p;
    }
    static std::int64_t inode(const fs::path& p) {
        // Zeroed first, so a path that stat cannot read gives 0 and not garbage.
        struct stat st {};
        ::stat(p.c_str(), &st);
        return static_cast<std::int64_t>(st.st_ino);
    }
};

TEST_F(Fingerprints, ReadsSizeDateAndNumber) {
    fs::path p = scan("a.tif", "12345");
    setModified(p, 1'700'000'000.25);
    auto fp = SS::fingerprint(p);
    EXPECT_EQ(fp.size, 5);
    ASSERT_TRUE(fp.modified);
    // Doubles near 1.7e9 lie about 2.4e-7 apart, so 1e-6 allows a few rounding steps and still
    // proves that the quarter second survived.
    EXPECT_NEAR(fp.modified->unixSeconds(), 1'700'000'000.25, 1e-6);
    EXPECT_EQ(SS::fileID(p), inode(p));
    EXPECT_EQ(SS::fingerprint(tmp.path() / "gone.tif"), SS::Fingerprint{});
    EXPECT_FALSE(SS::fileID(tmp.path() / "gone.tif"));
}

TEST_F(Fingerprints, StatRecordsFillsTheFirstRecords) {
    fs::path a = scan("a.tif", "aa"), b = scan("b.tif", "bbb");
    SS::Session s;
    for (const auto& p : {a.string(), a.string(), (tmp.path() / "missing.tif").string(), b.string()}) {
        SS::DocRecord r;
        r.path = p;
        s.docs.push_back(r);
    }
    s.docs[3].fileSize = 77;  // a missing-file record keeps what it carried
    EXPECT_EQ(SS::statRecords(s, 0, std::nullopt), s);
    for (std::optional<double> deadline : {std::optional<double>{}, std::optional<double>{5.0}}) {
        // The count of 3 stops before docs[3], so that record keeps the planted 77 although b.tif
        // exists with 3 bytes.
        auto out = SS::statRecords(s, 3, deadline);
        EXPECT_EQ(out.docs[0].fileSize, 2);
        EXPECT_EQ(out.docs[1].fileSize, 2);
        EXPECT_EQ(out.docs[0].fileID, out.docs[1].fileID);
        EXPECT_EQ(out.docs[0].fileID, inode(a));
        EXPECT_FALSE(out.docs[2].fileSize);
        EXPECT_FALSE(out.docs[2].fileModified);
        EXPECT_FALSE(out.docs[2].fileID);
        EXPECT_EQ(out.docs[3].fileSize, 77);
    }
    auto cached = SS::cachedStamp(a.string());
    ASSERT_TRUE(cached);
    EXPECT_EQ(cached->size, 2);
    EXPECT_FALSE(SS::cachedStamp("/never/read.tif"));
}

TEST_F(Fingerprints, LateFilesAtQuitTakeTheLastReading) {
    fs::path a = scan("late.tif", "xyz");
    SS::stamp(a.string());  // an earlier save read it
    writeFile(a, "longer now");
    SS::Session s;
    SS::DocRecord r;
    r.path = a.string();
    s.docs.push_back(r);
    r.path = (tmp.path() / "never-read.tif").string();
    s.docs.push_back(r);
    auto out = SS::statRecords(s, 2, 0.0);  // nothing can answer in no time
    // Size 3 is the cached "xyz" and 10 the rewritten text, so the size tells which reading was
    // used.
    if (out.docs[0].fileSize == 3) {
        EXPECT_FALSE(out.docs[1].fileSize);  // never read before: no statistics
    } else {
        EXPECT_EQ(out.docs[0].fileSize, 10);  // a job happened to answer first
    }
}

TEST_F(Fingerprints, RenamedFileIsFoundByNumberAndSize) {
    fs::path a = scan("frame1.tif", "content");
    const std::int64_t id = inode(a);
    fs::path renamed = a.parent_path() / "Frame 1 final.TIFF";
    fs::rename(a, renamed);
    // Also 7 bytes long but with another number, so a match on size alone would be ambiguous.
    scan("other.png", "zzzzzzz");
    scan("notes.txt");
    EXPECT_EQ(SS::fileRenamed(a, id, 7), renamed);
    EXPECT_FALSE(SS::fileRenamed(a, id, 8));             // the number was reused by another file
    EXPECT_FALSE(SS::fileRenamed(a, id, std::nullopt));  // nothing to check the number against
    // Number and size still fit; only the extension has changed, and that is enough to refuse it.
    fs::rename(renamed, a.parent_path() / "frame1.txt");
    EXPECT_FALSE(SS::fileRenamed(a, id, 7));
    fs::create_directories(tmp.path() / "elsewhere");
    // The old name, number and size, but in another folder: the search stays in the folder of the
    // old path.
    fs::rename(a.parent_path() / "frame1.txt", tmp.path() / "elsewhere" / "frame1.tif");
    EXPECT_FALSE(SS::fileRenamed(a, id, 7));
    EXPECT_FALSE(SS::fileRenamed(tmp.path() / "no-folder" / "x.tif", id, 7));
}

}  // namespace
}  // namespace derodedo
