/*
 * Follows document thumbnails from the request to the settled result and checks the state left on
 * the document. A test creates a TestLoop, calls makeThumbnail, turns the loop until thumbInFlight
 * clears, and then reads the picture, rotation, crop and failure fields. Pictures of raw files
 * come from a provider shared by the whole process, which ProviderScope installs for one test and
 * removes afterwards. The loop has to exist before the request, since finished decodes post their
 * results to it. The last test calls the graphics layer's makeThumbnail directly, without a
 * document.
 */
#include "document/ImageDoc.h"

#include "DocTestSupport.h"
#include "LogCapture.h"
#include "TestSupport.h"
#include "document/RawThumbnails.h"
#include "document/ThumbnailGate.h"
#include "platform/graphics/ImageThumbnail.h"

#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <thread>

using derodedo::testing::eventDeadline;

using namespace derodedo;
using derodedo::testing::makePicture;
using derodedo::testing::TempDir;
using derodedo::testing::TestLoop;
using derodedo::testing::writePicture;

namespace {

// A ramp along x, shifted by 40 per channel and wrapping at 256: x = 250 in channel 1 gives 290 %
// 256 = 34. Rows are all alike. The values stay below 256 for 16-bit pictures too, which are
// therefore almost black.
std::uint16_t mid(std::size_t x, std::size_t, int c) { return static_cast<std::uint16_t>((x + 40 * c) % 256); }

// Holds after success and failure alike, and also before any request, so tests check the outcome
// separately.
bool thumbnailSettled(const ImageDoc& d) { return !d.thumbInFlight; }

// Removes the raw provider again when a test ends.
struct ProviderScope {
    explicit ProviderScope(RawThumbnails::Provider p) {
        RawThumbnails::install(std::make_shared<const RawThumbnails::Provider>(std::move(p)));
    }
    ~ProviderScope() { RawThumbnails::install(nullptr); }
};

// Waits until no thumbnail decode is running, then runs what they posted.
void settleGate(TestLoop& loop) {
    // A discarded result changes nothing on the document that a test could wait for, so this
    // watches the count of running decodes instead. The queue is run after the wait, because
    // running it earlier would miss what the last decode posts. The deadline keeps a stuck decode
    // from hanging the test.
    const auto deadline = std::chrono::steady_clock::now() + eventDeadline;
    while (ThumbnailGate::shared().active() > 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    loop.runPending();
}

}  // namespace

TEST(DocThumbnailTest, AJpegThumbnailTakesItsOrientation) {
    TempDir dir;
    const auto path = dir / "turned.jpg";
    ASSERT_TRUE(writePicture(*makePicture(800, 600, 8, mid), path, gfx::FileType::jpeg, 6));

    TestLoop loop;
    // Orientation 6 means a turn of 90 degrees. A user rotation of 90, equal to the file's own,
    // ends as 0, while 180 stays as it is.
    for (auto [user, expectedUser] : {std::pair{90, 0}, {180, 180}}) {
        auto d = ImageDoc::make(path);
        d->rotation = user;
        d->makeThumbnail();
        // Read before the loop is turned, so makeThumbnail itself must have set both.
        EXPECT_TRUE(d->thumbInFlight);
        EXPECT_EQ(d->thumbDecodes, 1);
        d->makeThumbnail();  // already in flight
        EXPECT_EQ(d->thumbDecodes, 1);
        ASSERT_TRUE(loop.runUntil([&] { return thumbnailSettled(*d); }));
        ASSERT_TRUE(d->thumbnail.get());
        // 800 x 600 shrinks to 320 x 240 in its stored shape; the turn is reported through
        // exifRotation and not applied to the pixels.
        EXPECT_EQ(d->thumbnail.get()->width(), 320u);
        EXPECT_EQ(d->thumbnail.get()->height(), 240u);
        EXPECT_EQ(d->exifRotation.get(), 90);
        EXPECT_EQ(d->rotation.get(), expectedUser);
        EXPECT_FALSE(d->loadFailed.get());
        d->makeThumbnail();  // there is one: nothing to do
        EXPECT_EQ(d->thumbDecodes, 1);
    }
}

TEST(DocThumbnailTest, UnreadableFilesAreMarkedFailed) {
    TempDir dir;
    // The temporary stream closes at the end of the statement, so the text is on disk before the
    // decode starts. The second name is never created, which covers a file that cannot be opened.
    std::ofstream(dir / "notes.jpg") << "not a picture at all";
    TestLoop loop;
    for (const char* name : {"notes.jpg", "missing.tif"}) {
        auto d = ImageDoc::make(dir / name);
        d->makeThumbnail();
        ASSERT_TRUE(loop.runUntil([&] { return thumbnailSettled(*d); }));
        EXPECT_TRUE(d->loadFailed.get()) << name;
        EXPECT_FALSE(d->thumbnail.get());
        d->makeThumbnail();  // failed documents are not asked again
        EXPECT_EQ(d->thumbDecodes, 1);
    }
}

// A TIFF cut short (a copy that stopped, a card pulled out) has no picture:
// its thumbnail fails like its load, and says why, rather than showing the
// grey of the strips that are not there.
TEST(DocThumbnailTest, ATruncatedTiffIsMarkedDamaged) {
    TempDir dir;
    for (const int bits : {8, 16}) {
        const auto path = dir / ("cut" + std::to_string(bits) + ".tif");
        ASSERT_TRUE(writePicture(*makePicture(900, 700, bits, mid), path, gfx::FileType::tiff));
        // writePicture stores TIFFs uncompressed, so the 8-bit pixels alone take 900 x 700 x 4 =
        // 2,520,000 bytes and the 16-bit ones twice that. Half the file cannot hold them.
        std::filesystem::resize_file(path, std::filesystem::file_size(path) / 2);
        TestLoop loop;
        derodedo::testing::LogCapture log;
        auto d = ImageDoc::make(path);
        d->makeThumbnail();
        ASSERT_TRUE(loop.runUntil([&] { return thumbnailSettled(*d); }));
        EXPECT_TRUE(log.contains("thumb: FAILED " + path.filename().string() +
                                 ": no thumbnail: its TIFF data could not be decoded"))
            << log.text();
        EXPECT_FALSE(d->thumbnail.get()) << bits;
        EXPECT_TRUE(d->loadFailed.get()) << bits;
        EXPECT_EQ(d->loadTrouble, ImageDoc::LoadTrouble::damaged) << bits;
    }
}

TEST(DocThumbnailTest, RawFilesWithoutTheRawSubsystemFailOnce) {
    TestLoop loop;
    derodedo::testing::LogCapture log;
    auto d = ImageDoc::make("/scans/neg.dng");
    d->makeThumbnail();
    // The loop has not been turned, so the failure is set within makeThumbnail itself, before a
    // decode is counted.
    EXPECT_FALSE(d->thumbInFlight);
    EXPECT_EQ(d->thumbDecodes, 0);
    EXPECT_TRUE(d->loadFailed.get());
    EXPECT_FALSE(d->thumbnail.get());
    // Redraws ask again; nothing more is tried or said.
    d->makeThumbnail();
    d->makeThumbnail();
    EXPECT_EQ(log.count("thumb: FAILED neg.dng: no raw thumbnail provider is installed"), 1u) << log.text();
    // The wider search also catches a second message with different wording.
    EXPECT_EQ(log.count("thumb:"), 1u) << log.text();
    d->refreshRawThumbnail(ScanImage{});
    EXPECT_FALSE(d->thumbnail.get());
}

// A raw that is there but does not read (no raw image in it, a mutant) is
// damaged, as a TIFF would be; only one that is not there is missing.
TEST(DocThumbnailTest, ARawThatIsThereAndDoesNotReadIsDamaged) {
    TempDir dir;
    std::ofstream(dir / "mutant.dng") << "II*\0 no raw image here";
    RawThumbnails::Provider p;
    // Fails for both names without looking at the path, so the difference between damaged and
    // missing cannot come from the provider.
    p.rawThumbnail = [](const std::filesystem::path&, int) -> std::optional<RawThumbnails::RawThumb> {
        return std::nullopt;
    };
    ProviderScope scope(std::move(p));
    TestLoop loop;
    for (const auto& [name, trouble] : {std::pair{"mutant.dng", ImageDoc::LoadTrouble::damaged},
                                        std::pair{"gone.dng", ImageDoc::LoadTrouble::missing}}) {
        auto d = ImageDoc::make(dir / name);
        d->makeThumbnail();
        ASSERT_TRUE(loop.runUntil([&] { return thumbnailSettled(*d); })) << name;
        EXPECT_TRUE(d->loadFailed.get()) << name;
        EXPECT_EQ(d->loadTrouble, trouble) << name;
    }
}

TEST(DocThumbnailTest, HostRendersSetTheCellAspectWithinLimits) {
    TestLoop loop;
    struct Case {
        // The aspect is width over height held between 0.4 and 2.5: 400 / 100 = 4 becomes 2.5, 30
        // / 100 = 0.3 becomes 0.4, and 300 / 200 = 1.5 passes unchanged.
        std::size_t w, h;
        double aspect;
    } cases[] = {{400, 100, 2.5}, {30, 100, 0.4}, {1000, 1, 2.5}, {300, 200, 1.5}};
    for (const auto& c : cases) {
        auto picture = makePicture(c.w, c.h, 8, mid);
        RawThumbnails::Provider p;
        p.hostRenderThumbnail = [picture](const std::filesystem::path&, int) { return picture; };
        ProviderScope scope(std::move(p));
        auto d = ImageDoc::make("/scans/neg.dng");
        // Set beforehand to show that a host render resets the rotation to 0.
        d->exifRotation = 90;
        d->makeThumbnail();
        ASSERT_TRUE(loop.runUntil([&] { return thumbnailSettled(*d); }));
        EXPECT_EQ(d->thumbnail.get(), picture);
        EXPECT_EQ(d->exifRotation.get(), 0);
        ASSERT_TRUE(d->headerAspect.get());
        EXPECT_DOUBLE_EQ(*d->headerAspect.get(), c.aspect) << c.w << "x" << c.h;
    }
}

TEST(DocThumbnailTest, ARawResultOfADroppedRequestIsDiscarded) {
    TestLoop loop;
    // The two results differ in picture, orientation, crop and angle, so a mixture of them would
    // show.
    auto late = makePicture(30, 20, 8, mid), current = makePicture(20, 30, 8, mid);
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<int> calls{0};
    RawThumbnails::Provider p;
    p.rawThumbnail = [&](const std::filesystem::path&, int) -> std::optional<RawThumbnails::RawThumb> {
        // fetch_add returns the old count, so the first call sees 0 and waits for the promise,
        // while the second returns at once. The lambda refers to locals of the test, which must
        // outlive both calls.
        if (calls.fetch_add(1) == 0) {
            released.wait();
            return RawThumbnails::RawThumb{late, 6, gfx::Rect{0.1, 0.1, 0.5, 0.5}, 2};
        }
        return RawThumbnails::RawThumb{current, 8, gfx::Rect{0.2, 0.2, 0.5, 0.5}, -1};
    };
    ProviderScope scope(std::move(p));

    auto d = ImageDoc::make("/scans/neg.dng");
    d->makeThumbnail();
    while (calls.load() == 0) std::this_thread::yield();  // the first request is decoding
    // The wait above makes sure the first request has taken call 0. Without it the second request
    // could become the one that blocks.
    d->dropRawThumbnail();
    EXPECT_FALSE(d->thumbInFlight);
    d->makeThumbnail();
    // The first decode is still blocked here, so this succeeds only if the second can run beside
    // it.
    ASSERT_TRUE(loop.runUntil([&] { return d->thumbnail.get() != nullptr; }));
    EXPECT_EQ(d->thumbnail.get(), current);
    EXPECT_EQ(d->exifRotation.get(), 270);
    ASSERT_TRUE(d->cropRect.get());
    EXPECT_EQ(d->cropRect.get()->x, 0.2);
    EXPECT_EQ(d->straighten.get(), -1);

    // Lets the late result through after the newer one is in place. Were it applied, the rotation
    // would change from 270 to 90.
    release.set_value();
    settleGate(loop);
    EXPECT_EQ(d->thumbnail.get(), current);
    EXPECT_EQ(d->exifRotation.get(), 270);
}

TEST(DocThumbnailTest, ARawCropIsTakenOnlyWhenTheUserHasNone) {
    TestLoop loop;
    RawThumbnails::Provider p;
    auto picture = makePicture(30, 20, 8, mid);
    p.rawThumbnail = [picture](const std::filesystem::path&, int) {
        return std::optional<RawThumbnails::RawThumb>(RawThumbnails::RawThumb{picture, 1, gfx::Rect{0.1, 0.1, 0.5, 0.5}, 2});
    };
    p.rawStripPicture = [](const ScanImage&, int) { return makePicture(8, 6, 8, mid); };
    ProviderScope scope(std::move(p));

    auto touched = ImageDoc::make("/scans/neg.dng");
    // cropRect is still empty at this point, so it is the flag, not an existing rectangle, that
    // keeps the provider's crop and its angle of 2 out.
    touched->cropTouched = true;
    touched->makeThumbnail();
    ASSERT_TRUE(loop.runUntil([&] { return thumbnailSettled(*touched); }));
    EXPECT_EQ(touched->thumbnail.get(), picture);
    EXPECT_FALSE(touched->cropRect.get());
    EXPECT_EQ(touched->straighten.get(), 0);

    // The strip picture of a loaded raw view replaces it.
    touched->refreshRawThumbnail(ScanImage{});
    // Waits for the picture to change; the width of 8 then tells the strip picture from the
    // 30-pixel one.
    ASSERT_TRUE(loop.runUntil([&] { return touched->thumbnail.get() != picture; }));
    EXPECT_EQ(touched->thumbnail.get()->width(), 8u);
}

TEST(DocThumbnailTest, ReducedDecodesOfEveryFormatKeepSizeAndColour) {
    TempDir dir;
    auto flat = [](std::size_t, std::size_t, int c) -> std::uint16_t { return c == 0 ? 200 : c == 1 ? 100 : 50; };
    // These are the 8-bit values times 257, as in 200 x 257 = 51400, so reducing to 8 bits gives
    // the same colours as flat.
    auto flat16 = [](std::size_t, std::size_t, int c) -> std::uint16_t { return c == 0 ? 51400 : c == 1 ? 25700 : 12850; };
    // The longer side becomes 320 and the other follows rounded: 500 x 320 / 700 = 228.6 gives
    // 229. JPEG is lossy and gets a wider tolerance.
    struct Case {
        const char* name;
        gfx::FileType type;
        int bits;
        std::size_t w, h, tw, th;
        int tolerance;
    } cases[] = {
        {"a.tif", gfx::FileType::tiff, 16, 700, 500, 320, 229, 1},
        {"b.png", gfx::FileType::png, 8, 500, 700, 229, 320, 1},
        {"c.jpg", gfx::FileType::jpeg, 8, 1000, 450, 320, 144, 3},
        {"d.jpg", gfx::FileType::jpeg, 8, 200, 100, 200, 100, 3},  // already small: full size
    };
    for (const auto& c : cases) {
        const auto path = dir / c.name;
        ASSERT_TRUE(writePicture(*makePicture(c.w, c.h, c.bits, c.bits == 16 ? flat16 : flat), path, c.type));
        const auto t = gfx::makeThumbnail(path, 320);
        ASSERT_TRUE(t.image) << c.name;
        EXPECT_EQ(t.image->width(), c.tw) << c.name;
        EXPECT_EQ(t.image->height(), c.th) << c.name;
        EXPECT_EQ(t.image->bitsPerComponent(), 8u);
        // Samples the middle pixel, stepping by bytesPerRow because rows may be longer than four
        // bytes per pixel.
        const std::uint8_t* p = t.image->bytes() + (c.th / 2) * t.image->bytesPerRow() + (c.tw / 2) * 4;
        EXPECT_NEAR(p[0], 200, c.tolerance) << c.name;
        EXPECT_NEAR(p[1], 100, c.tolerance) << c.name;
        EXPECT_NEAR(p[2], 50, c.tolerance) << c.name;
        EXPECT_EQ(p[3], 255);
    }

    std::ofstream(dir / "x.tif") << "neither TIFF nor anything else";
    const auto unknown = gfx::makeThumbnail(dir / "x.tif", 320);
    EXPECT_TRUE(unknown.opened);
    EXPECT_EQ(unknown.status, -3);
    EXPECT_EQ(gfx::noThumbnailReason(unknown), "it is not a TIFF, JPEG or PNG picture");
    // The first three bytes are a JPEG signature, so the file is recognised and then fails in
    // decoding. That gives -4, where unrecognised content gives -3.
    std::ofstream(dir / "y.jpg") << "\xFF\xD8\xFF truncated";
    const auto broken = gfx::makeThumbnail(dir / "y.jpg", 320);
    EXPECT_EQ(broken.status, -4);
    EXPECT_EQ(gfx::noThumbnailReason(broken), "its JPEG data could not be decoded");
    EXPECT_FALSE(gfx::makeThumbnail(dir / "none.jpg", 320).opened);
}
