// Exact copies of unchanged images: when an export may copy the file, and
// the copy on real files, a full destination included.

#include "SessionFixture.h"

#include <sys/resource.h>
#include <sys/wait.h>

#include <csignal>

using namespace derodedo;
using namespace derodedo::testing;

namespace {

// The decision to copy is asked of the session, while the copying itself is a static call on two
// paths. Sources go under "src", so a destination folder beside it can reuse a source's name.
class VerbatimCopyTest : public SessionTest {
protected:
    // Byte i is the low eight bits of i * 31, so i = 9 gives 279 - 256 = 23. As 31 is odd, 256
    // bytes in a row are all different, and lost or shifted data shows in a comparison.
    std::filesystem::path writeBytes(const std::string& name, std::size_t n) {
        const auto p = dir.path() / "src" / name;
        std::filesystem::create_directories(p.parent_path());
        std::ofstream out(p, std::ios::binary);
        for (std::size_t i = 0; i < n; ++i) out.put(static_cast<char>(i * 31));
        return p;
    }
    // A file that cannot be opened reads as an empty string, so equality means something only
    // where one side is known to have content.
    static std::string readAll(const std::filesystem::path& p) {
        std::ifstream in(p, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    // For "a.tif" this looks for names beginning ".a.tif.tmp-" beside the destination. The
    // destination's folder must exist, or the iterator throws.
    static bool tempLeft(const std::filesystem::path& dst) {
        const std::string head = "." + dst.filename().string() + ".tmp-";
        for (const auto& e : std::filesystem::directory_iterator(dst.parent_path()))
            if (e.path().filename().string().rfind(head, 0) == 0) return true;
        return false;
    }
};

TEST_F(VerbatimCopyTest, OnlyAnImageWithNothingToApplyInItsOwnFormatIsCopied) {
    launch();
    struct Case {
        const char* file;
        OutputFormat format;
        int rotation;
        bool rotated;
        PrintSize::Mode print;
        bool expected;
    };
    const std::vector<Case> cases{
        {"A.JPEG", OutputFormat::jpeg, 0, false, PrintSize::Mode::keep, true},
        {"a.tif", OutputFormat::png, 0, false, PrintSize::Mode::keep, false},
        {"a.tiff", OutputFormat::automatic, 0, false, PrintSize::Mode::keep, true},
        {"a.tif", OutputFormat::automatic, 90, false, PrintSize::Mode::keep, true},
        {"a.tif", OutputFormat::automatic, 90, true, PrintSize::Mode::keep, false},
        {"a.tif", OutputFormat::automatic, 360, true, PrintSize::Mode::keep, true},
        {"a.tif", OutputFormat::automatic, 0, false, PrintSize::Mode::tag, false},
    };
    // No image file is written here, so the size is set by hand and the answer rests on the
    // document and the export settings alone.
    for (const auto& c : cases) {
        auto d = ImageDoc::make(dir.path() / c.file);
        d->width = 100;
        d->height = 80;
        d->rotation = c.rotation;
        s->exportFormat = c.format;
        s->exportRotated = c.rotated;
        s->exportPrintSize = PrintSize(c.print);
        EXPECT_EQ(s->canCopyVerbatim(*d), c.expected) << c.file << " " << c.rotation << " " << c.rotated;
    }
    // The last case left the print size at tag, which is enough to refuse a copy. Unless it is
    // reset, the refusals below would prove nothing about the edits.
    s->exportPrintSize = PrintSize();
    auto d = ImageDoc::make(dir.path() / "a.tif");
    d->width = 100;
    d->height = 80;
    d->adjust.exposure = 0.5f;
    EXPECT_FALSE(s->canCopyVerbatim(*d));
    // Each edit is undone before the next, so every refusal has a single cause.
    d->adjust = AdjustmentState();
    d->straighten = 1.0;
    EXPECT_FALSE(s->canCopyVerbatim(*d));
    d->straighten = 0.0;
    d->cropRect = gfx::Rect{0.1, 0.1, 0.5, 0.5};
    EXPECT_FALSE(s->canCopyVerbatim(*d));
}

TEST_F(VerbatimCopyTest, CopiesBytesAndModeAndNeverReplacesTheDestination) {
    const auto src = writeBytes("a.tif", 100000);
    ::chmod(src.c_str(), 0640);
    const auto out = dir.path() / "out";
    std::filesystem::create_directories(out);
    const auto dst = out / "a.tif";
    EXPECT_EQ(VerbatimCopyFacet::copyVerbatim(src, dst), std::nullopt);
    EXPECT_EQ(readAll(dst), readAll(src));
    struct stat st {};
    ::stat(dst.c_str(), &st);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    EXPECT_FALSE(tempLeft(dst));

    // Ten bytes against 100000: had the second copy replaced the first, the comparison with src
    // below would fail.
    const auto other = writeBytes("b.tif", 10);
    const auto result = VerbatimCopyFacet::copyVerbatim(other, dst);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->rfind("could not be copied—", 0), 0u);
    EXPECT_EQ(readAll(dst), readAll(src));  // kept
    EXPECT_FALSE(tempLeft(dst));

    EXPECT_TRUE(VerbatimCopyFacet::copyVerbatim(dir.path() / "missing.tif", out / "m.tif"));
    EXPECT_FALSE(std::filesystem::exists(out / "m.tif"));
    EXPECT_FALSE(tempLeft(out / "m.tif"));
}

TEST_F(VerbatimCopyTest, AFullDestinationGivesACopiedShortTextAndLeavesNothing) {
    const auto src = writeBytes("big.tif", 300000);
    const auto out = dir.path() / "full";
    std::filesystem::create_directories(out);
    const auto dst = out / "big.tif";
    const auto report = dir.path() / "report.txt";
    // The file size limit holds for a whole process, so it is lowered in a child and the test's
    // own process keeps its limit.
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // Writing past the limit raises SIGXFSZ, which by default ends the process. Ignored, it
        // lets the write fail with an error that the copy can report.
        std::signal(SIGXFSZ, SIG_IGN);
        // The limit stands in for a full disk: of 300000 bytes the first 100000 fit, which gives
        // the numbers in the expected text.
        rlimit lim{100000, 100000};
        ::setrlimit(RLIMIT_FSIZE, &lim);
        auto r = VerbatimCopyFacet::copyVerbatim(src, dst);
        lim = {RLIM_INFINITY, RLIM_INFINITY};
        ::setrlimit(RLIMIT_FSIZE, &lim);
        // The temporary stream is closed at the end of this statement. That matters because _exit
        // flushes no buffers.
        std::ofstream(report) << r.value_or("none");
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // The child exits with 0 whatever the copy returned. This check only rules out death by a
    // signal, and the result itself comes through the report file.
    ASSERT_TRUE(WIFEXITED(status));
    const std::string text = readAll(report);
    EXPECT_EQ(text, "copied short (100000 of 300000 bytes)—the destination may be full");
    EXPECT_FALSE(std::filesystem::exists(dst));
    EXPECT_FALSE(tempLeft(dst));
}

}  // namespace
