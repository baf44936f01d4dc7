// Whole files through the whole road, checked by other readers: each kind of
// raw scan opens through ScanImage::load, a repair made on its picture is
// written to a copy, and exiftool and LibRaw read what was written the way
// the undo record says.

#include "rawdng/DNGRepair.h"

#include "RawTestSupport.h"
#include "rawdng/RawScan.h"
#include "rawdng/RawUndo.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <set>
#include <sstream>

#ifdef DERODEDO_TEST_LIBRAW
#include <libraw/libraw.h>
#endif

using namespace derodedo;
using namespace derodedo::testing;

namespace {

// Runs a program without a shell and returns its exit code and standard output; standard error is
// not collected. The code is -1 when the pipe fails, when the program dies by a signal, or when it
// cannot be started. The parent closes its own write end first, or the read loop would never see
// the end of the output.
std::pair<int, std::string> run(const std::vector<std::string>& argv) {
    int fds[2];
    if (::pipe(fds) != 0) return {-1, {}};
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(fds[1], 1);
        ::close(fds[0]);
        ::close(fds[1]);
        // execvp takes mutable pointers and a closing null. The pointers refer to the strings in
        // `argv`, which outlive the call.
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    ::close(fds[1]);
    std::string out;
    char buf[4096];
    ssize_t n;
    while ((n = ::read(fds[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
    ::close(fds[0]);
    // Waiting comes after the output is drained: a child that fills the pipe blocks until someone
    // reads, and would never exit.
    int status = 0;
    ::waitpid(pid, &status, 0);
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return {code == 127 ? -1 : code, out};
}

bool haveExiftool() { return ::access("/usr/bin/exiftool", X_OK) == 0; }

// The warnings and errors exiftool's validation reports for a file, without
// its summary line. The undo record's private tag 65117 is unknown to exiftool,
// which notes every unknown IFD0 tag as a minor warning: that one note is the
// record's, and is left out.
std::set<std::string> validation(const fs::path& p) {
    // -a keeps repeated tags, without which only one of several warnings would be printed, and -s3
    // prints bare values without tag names.
    const auto [code, text] = run({"exiftool", "-validate", "-warning", "-error", "-a", "-s3", p.string()});
    std::set<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        // A summary such as "3 Warnings" contains " Warning" and is dropped, while a line that
        // opens with a bracket, such as "[minor] ...", is kept even if it contains that word.
        if (line.empty() || line == "OK" || (line.find(" Warning") != std::string::npos && line.front() != '[')) continue;
        // 0xfe5d is 65117 in hexadecimal.
        if (line == "[minor] Unknown IFD0 tag 0xfe5d") continue;
        lines.insert(line);
    }
    return lines;
}

// Whether exiftool reports the undo record's private tag.
bool notesTheRecord(const fs::path& p) {
    // Looks for the very note that validation() filters out, so the two together show that the
    // record is present and adds no other complaint.
    return run({"exiftool", "-validate", "-warning", "-a", "-s3", p.string()}).second.find("Unknown IFD0 tag 0xfe5d") !=
           std::string::npos;
}

// The stored raw samples as LibRaw reads them; none when it cannot.
std::optional<std::vector<std::uint16_t>> libRawSamples(const fs::path& p) {
#ifdef DERODEDO_TEST_LIBRAW
    libraw_data_t* lr = libraw_init(0);
    std::optional<std::vector<std::uint16_t>> out;
    // Unpacking needs an opened file, so the order of the two calls matters. If either fails,
    // `out` stays empty and the handle is still closed below.
    if (libraw_open_file(lr, p.c_str()) == LIBRAW_SUCCESS && libraw_unpack(lr) == LIBRAW_SUCCESS) {
        const std::size_t n = static_cast<std::size_t>(lr->sizes.raw_width) * lr->sizes.raw_height;
        if (lr->rawdata.raw_image) {
            out.emplace(lr->rawdata.raw_image, lr->rawdata.raw_image + n);
        } else if (lr->rawdata.color3_image) {
            out.emplace();
            for (std::size_t i = 0; i < n; ++i)
                for (int c = 0; c < 3; ++c) out->push_back(lr->rawdata.color3_image[i][c]);
        } else if (lr->rawdata.color4_image) {
            out.emplace();
            // The fourth channel is left out so that the list has three samples a pixel, like the
            // linear DNG it is compared with.
            for (std::size_t i = 0; i < n; ++i)
                for (int c = 0; c < 3; ++c) out->push_back(lr->rawdata.color4_image[i][c]);
        }
    }
    // Closing frees LibRaw's buffers, which is why the samples are copied out first.
    libraw_close(lr);
    return out;
#else
    (void)p;
    return std::nullopt;
#endif
}

DNGFile::Bytes tagOf(const fs::path& p, int t) {
    const DNGFile f = DNGFile::open(p);
    const auto e = f.ifd0()[t];
    // A missing tag and an empty one look the same here, so comparing two files also holds when
    // neither has the tag.
    return e ? f.bytes(*e) : DNGFile::Bytes{};
}

struct Kind {
    const char* name;
    RawFixture fixture;
    // When false, the samples DNGFile decodes from the source take the place of LibRaw's in the
    // comparison.
    bool libRawReadsSource;
};

// Adds a 16-byte digest and a private data block with another maker's section, so that the tests
// can see whether a repair and its revert leave both as they were.
RawFixture withIdentity(RawFixture s) {
    TiffBuilder b;
    s.extraIFD0.push_back(b.bytes(51111, ByteVec(16, 0x5D)));
    s.extraIFD0.push_back(b.bytes(50740, RawUndo::container({{bytesOf("MakN"), bytesOf("kept as it is")}})));
    return s;
}

class RealFiles : public ::testing::Test {
protected:
    // Loading a raw scan needs the loader in place. Repeated calls cost nothing, as installRaw()
    // does its work once per program.
    void SetUp() override { installRaw(); }
    TempDir dir;
};

}  // namespace

TEST_F(RealFiles, EachKindOfRawIsRepairedIntoAnAdjustableCopy) {
    const Kind kinds[] = {
        {"Bayer lossless JPEG", withIdentity(bayerFixture(600, 400, 256)), true},
        {"JPEG XL tiles", withIdentity(jxlFixture(600, 400, 256)), false},
        {"linear scanner", withIdentity(linearFixture(600, 400, 256)), true},
    };
    for (const Kind& k : kinds) {
        SCOPED_TRACE(k.name);
        // The first five characters differ between the three kinds, so their files do not
        // overwrite each other in the shared folder.
        const fs::path raw = saveDNG(dir, std::string(k.name).substr(0, 5) + ".dng", k.fixture);
        const ScanImage scan = ScanImage::load(raw);
        ASSERT_EQ(scan.width, 600u);
        ASSERT_TRUE(scan.rgba16);
        // Starting from the loaded picture itself keeps the pixels outside the specks equal to it,
        // so the specks are the whole repair.
        auto repaired = *scan.rgba16;
        paintSpecks(repaired, 600, 400, 12, 2, 20000);
        const fs::path copy = DNGRepair::copyURL(raw);
        const auto r = DNGRepair::render(raw, repaired, 600, 400, copy, std::nullopt, DNGRepair::viewFile(raw));
        ASSERT_GT(r.sitesWritten, 0);
        EXPECT_TRUE(DNGRepair::readsBack(copy, raw));

        const auto source = DNGFile::open(raw).samples();
        const auto rec = RawUndo::find(DNGFile::open(copy));
        ASSERT_TRUE(rec);
        EXPECT_TRUE(RawUndo::survivesLightroom(DNGFile::open(copy)));
        // The maker's section stays first with its data intact; the undo record has to go in
        // beside it.
        EXPECT_EQ(RawUndo::sections(tagOf(copy, 50740))->front().data, bytesOf("kept as it is"));
        std::set<std::int64_t> tiles;
        for (const std::int64_t i : rec->indices) {
            // From sample index to tile number: drop the channel, then split the pixel into row
            // and column. In the 600-wide Bayer scan with 256-pixel tiles, three across, index
            // 180520 is row 300, column 520, so tile 1 * 3 + 2 = 5.
            const std::int64_t q = i / source.layout.samples;
            tiles.insert((q / source.layout.width / source.layout.tileH) * source.layout.across +
                         (q % source.layout.width) / source.layout.tileW);
        }
        // JPEG XL raws are stored again whole, as lossless JPEG.
        if (k.fixture.compression != 52546) {
            // Tiles the repair did not touch must not be written again.
            EXPECT_EQ(static_cast<std::int64_t>(tiles.size()), r.tilesWritten);
        }

        const auto written = libRawSamples(copy);
        const auto original = k.libRawReadsSource ? libRawSamples(raw) : std::optional(source.values);
#ifdef DERODEDO_TEST_LIBRAW
        ASSERT_TRUE(written);
        ASSERT_TRUE(original);
        ASSERT_EQ(written->size(), original->size());
        std::vector<std::int64_t> differing;
        for (std::size_t i = 0; i < written->size(); ++i)
            if ((*written)[i] != (*original)[i]) differing.push_back(static_cast<std::int64_t>(i));
        // Both lists ascend, so they compare directly. LibRaw must see a change at each recorded
        // index and nowhere else.
        EXPECT_EQ(differing, rec->indices);
#endif
        if (haveExiftool()) {
            const auto before = validation(raw), after = validation(copy);
            // The check runs one way: a warning may disappear in the copy, but none may be added.
            for (const auto& w : after) EXPECT_TRUE(before.contains(w)) << "new: " << w;
            EXPECT_TRUE(notesTheRecord(copy));
        }

        const fs::path back = dir / (std::string(k.name).substr(0, 5) + "-back.dng");
        EXPECT_EQ(DNGRepair::revert(copy, back), static_cast<std::int64_t>(rec->indices.size()));
        // Compares decoded samples, not file bytes, since the storage may differ after a JPEG XL
        // source was written as lossless JPEG.
        EXPECT_EQ(DNGFile::open(back).samples().values, source.values);
#ifdef DERODEDO_TEST_LIBRAW
        EXPECT_EQ(libRawSamples(back), k.libRawReadsSource ? libRawSamples(raw) : libRawSamples(back));
#endif
        EXPECT_EQ(tagOf(back, 50781), tagOf(raw, 50781));
        EXPECT_EQ(tagOf(back, 51111), tagOf(raw, 51111));
        EXPECT_EQ(tagOf(back, 50740), tagOf(raw, 50740));
        if (haveExiftool()) {
            const auto before = validation(raw), after = validation(back);
            for (const auto& w : after) EXPECT_TRUE(before.contains(w)) << "new after revert: " << w;
            EXPECT_FALSE(notesTheRecord(back));
        }

        // Repaired again, the copy keeps one record to the first original.
        auto again = ScanImage::load(copy).rgba16;
        ASSERT_TRUE(again);
        auto more = *again;
        // paintSpecks places speck k by k and the picture size alone, so these 3 by 3 specks fall
        // inside the first three 5 by 5 ones. Samples already in the record change a second time,
        // which is the case the merge has to handle.
        paintSpecks(more, 600, 400, 3, 1, 50000);
        const fs::path second = DNGRepair::copyURL(raw);
        DNGRepair::render(copy, more, 600, 400, second, std::nullopt, DNGRepair::viewFile(copy));
        const fs::path first = dir / (std::string(k.name).substr(0, 5) + "-first.dng");
        // One revert must undo both repairs at once.
        DNGRepair::revert(second, first);
        EXPECT_EQ(DNGFile::open(first).samples().values, source.values);
        EXPECT_EQ(tagOf(first, 50781), tagOf(raw, 50781));
    }
}

TEST_F(RealFiles, AnotherMakersPrivateDataAndTheExiftoolView) {
    RawFixture s = bayerFixture(600, 400, 256);
    TiffBuilder b;
    const ByteVec theirs = bytesOf("Pentax private data, not in Adobe's form");
    s.extraIFD0.push_back(b.bytes(50740, theirs));
    const fs::path raw = saveDNG(dir, "other.dng", s);
    auto p = *ScanImage::load(raw).rgba16;
    paintSpecks(p, 600, 400, 4, 2, 20000);
    const fs::path copy = DNGRepair::copyURL(raw);
    DNGRepair::render(raw, p, 600, 400, copy, std::nullopt, DNGRepair::viewFile(raw));
    // A block that is not in Adobe's form cannot take a section, so it is kept byte for byte, and
    // the undo record is then reported as one that would not survive.
    EXPECT_EQ(tagOf(copy, 50740), theirs);
    EXPECT_FALSE(DNGRepair::undoSurvivesLightroom(copy));
    if (haveExiftool()) {
        const auto before = validation(raw), after = validation(copy);
        for (const auto& w : after) EXPECT_TRUE(before.contains(w)) << "new: " << w;
    }
}

TEST_F(RealFiles, AHostRenderOpensAndItsRepairIsCarriedBack) {
    // The two lookups are static and shared by the whole program. The destructor resets them even
    // when an ASSERT leaves the test early, or later tests would be handed this render.
    struct Hooks {
        ~Hooks() {
            DNGRepair::hostLookLookup.reset();
            DNGRepair::hostRenderLookup.reset();
        }
    } hooks;
    RawFixture s = bayerFixture(1600, 1200, 256);
    const fs::path raw = saveDNG(dir, "handed.dng", s);

    // The host's render: the display positive through a look, as a PNG in
    // the looks folder.
    const auto plain = DNGRepair::decode(raw, std::nullopt);
    auto shown = plain.neg.softPositive();
    knownLook().apply(shown.rgba, shown.rgba16);
    // PNG is lossless, so the render keeps the exact high bytes of the shown picture.
    const ByteVec png = encodedRGB(rgbOf(shown.rgba16), 1600, 1200, "png");
    fs::create_directories(DNGRepair::RenderView::looksDirectory());
    const fs::path render = DNGRepair::RenderView::looksDirectory() / "handed-render.png";
    writeBytes(render, png);
    // Captured by value, as the hook holds its own copy of the bytes. Both hooks answer with the
    // same picture for any path.
    DNGRepair::hostLookLookup.set([png](const fs::path&) { return std::optional<ByteVec>(png); });
    DNGRepair::hostRenderLookup.set([render](const fs::path&) { return std::optional<fs::path>(render); });

    const ScanImage scan = ScanImage::load(raw);
    // Shows that loading took the host's render and not a plain decode; the rest of the test
    // depends on it.
    ASSERT_TRUE(scan.rawRenderView);
    ASSERT_TRUE(DNGRepair::RenderView::read(raw));

    // A repair on the render, written through the render path.
    std::vector<std::uint8_t> rgba = *scan.rgba;
    // A dark 6 by 6 square over columns 800 to 805 and rows 600 to 605.
    for (int y = 600; y < 606; ++y)
        for (int x = 800; x < 806; ++x)
            for (std::size_t c = 0; c < 3; ++c) rgba[(static_cast<std::size_t>(y) * 1600 + static_cast<std::size_t>(x)) * 4 + c] = 10;
    const auto picture = ScanImage::makeCGImage(rgba, 1600, 1200, scan.colorSpace);
    const fs::path copy = DNGRepair::copyURL(raw);
    const auto r = DNGRepair::render(raw, picture, copy, std::nullopt);
    EXPECT_GT(r.maskedPixels, 0);
    EXPECT_GT(r.sitesWritten, 0);
    const auto rec = RawUndo::find(DNGFile::open(copy));
    ASSERT_TRUE(rec);
    // A Bayer raw has one sample a pixel, so the remainder by 1600 is the column and the quotient
    // the row. The margin of 10 allows for the square's own size and some spread, while a
    // misplaced repair still fails.
    for (const std::int64_t i : rec->indices) {
        EXPECT_NEAR(static_cast<double>(i % 1600), 803, 10);
        EXPECT_NEAR(static_cast<double>(i / 1600), 603, 10);
    }
#ifdef DERODEDO_TEST_LIBRAW
    EXPECT_TRUE(libRawSamples(copy));
#endif
}
