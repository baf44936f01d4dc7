// The hot folder end to end, with real folders, the speck test model and the
// real pipeline: a writer process drops scans in chunks (one paused
// mid-file, one JPEG whole but held open, one in a sub-folder that is not
// watched, a dusty one), beside a corrupt TIFF and a header claiming an
// absurd size. Each mode of delivery (keep, remove, overwrite) must end with
// one output per scan, the dusty one set aside, the bad ones listed once and
// left byte for byte as they were.

#include "HotFolderRig.h"

#include "detection/DetectionEngine.h"
#include "imaging/ScanImage.h"
#include "platform/graphics/ImageFile.h"
#include "TestSupport.h"

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>


using derodedo::testing::eventDeadline;

namespace derodedo {
namespace {

using testing::Rig;
using testing::writeFile;
namespace fs = std::filesystem;
using AfterRepair = HotFolderEngine::AfterRepair;
constexpr int W = 160, H = 120;
constexpr std::int64_t GiB = 1024LL * 1024 * 1024;

// A smooth frame; `specks` dark dots on it.
std::string encoded(gfx::FileType type, int specks) {
    std::vector<std::uint8_t> rgba(static_cast<std::size_t>(W) * H * 4);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            auto* p = &rgba[(static_cast<std::size_t>(y) * W + x) * 4];
            p[0] = static_cast<std::uint8_t>(120 + x / 8), p[1] = static_cast<std::uint8_t>(110 + y / 8), p[2] = 100,
            p[3] = 255;
        }
    for (int i = 0; i < specks; ++i) {
        const int cx = 8 + (i * 37) % (W - 16), cy = 8 + (i * 53) % (H - 16);
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx) {
                auto* p = &rgba[(static_cast<std::size_t>(cy + dy) * W + cx + dx) * 4];
                p[0] = p[1] = p[2] = 10;
            }
    }
    auto image = ScanImage::makeCGImage(rgba, W, H);
    const testing::TempDir scratch;
    const fs::path tmp = scratch / "scan";
    gfx::EncodeSettings settings;
    settings.type = type;
    settings.tiffCompression = 1;
    EXPECT_TRUE(gfx::encodeImageFile(*image, tmp, settings));
    std::ifstream in(tmp, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return bytes;
}

// A little-endian TIFF whose one IFD has the given (tag, type, count, value)
// entries and whose strip data is `data` bytes of noise.
std::string tiffWith(const std::vector<std::array<std::uint32_t, 4>>& entries, std::size_t data) {
    std::string b = "II";
    auto u16 = [&](std::uint32_t v) { b += char(v & 255), b += char(v >> 8 & 255); };
    auto u32 = [&](std::uint32_t v) { u16(v & 0xFFFF), u16(v >> 16); };
    u16(42);
    u32(static_cast<std::uint32_t>(8 + data));
    for (std::size_t i = 0; i < data; ++i) b += char(i * 7);
    u16(static_cast<std::uint32_t>(entries.size()));
    for (const auto& e : entries) u16(e[0]), u16(e[1]), u32(e[2]), u32(e[3]);
    u32(0);
    return b;
}

// The writer: drops each file in chunks, as a scanner or a copy over a
// slow link would, from a process of its own.
struct Drop {
    fs::path to;
    std::string bytes;
    double pauseMidway = 0;  // seconds the half-written file stays open
    double holdOpen = 0;     // seconds the whole file stays open
};

pid_t startWriter(std::vector<Drop> drops) {
    const pid_t pid = ::fork();
    if (pid != 0) return pid;
    // Only plain system calls from here on: this is a fork of a threaded
    // process.
    for (const auto& d : drops) {
        const int fd = ::open(d.to.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0) ::_exit(1);
        const std::size_t half = d.bytes.size() / 2;
        for (std::size_t at = 0; at < d.bytes.size();) {
            const std::size_t chunk = std::min<std::size_t>(4096, d.bytes.size() - at);
            if (::write(fd, d.bytes.data() + at, chunk) != static_cast<ssize_t>(chunk)) ::_exit(2);
            at += chunk;
            if (d.pauseMidway > 0 && at >= half && at - chunk < half) ::usleep(static_cast<useconds_t>(d.pauseMidway * 1e6));
            ::usleep(2000);
        }
        if (d.holdOpen > 0) ::usleep(static_cast<useconds_t>(d.holdOpen * 1e6));
        ::close(fd);
    }
    ::_exit(0);
}

std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The real pipeline on the speck model, delivering in `mode`.
void realPipeline(HotFolderEngine& e, AfterRepair mode) {
    e.pipeline = HotFolderEngine::repairPipeline();
    e.makeEngines = [] {
        return HotFolderEngine::Engines{
            std::make_shared<DetectionEngine>(fs::path(DERODEDO_TEST_MODELS) / "speck_detector.pt"), nullptr};
    };
    e.estimateOverride = nullptr;
    e.memoryOverride = [] { return 64 * GiB; };
    e.secondLook = false;
    e.exportFormat = OutputFormat::automatic;
    e.setAfterRepair(mode);
}

// Passes until `done` holds.
bool passesUntil(Rig& rig, const std::function<bool()>& done) {
    const auto end = std::chrono::steady_clock::now() + eventDeadline;
    while (!done() && std::chrono::steady_clock::now() < end) rig.advance(1.0, 0.25);
    return done();
}

std::size_t occurrences(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

class HotFolderEndToEnd : public ::testing::TestWithParam<AfterRepair> {};

TEST_P(HotFolderEndToEnd, EveryScanEndsOnceAndBadOnesStay) {
    const AfterRepair mode = GetParam();
    Rig rig;
    testing::LogCapture log;
    auto& e = *rig.engine;
    realPipeline(e, mode);
    e.laneCountOverride = [] { return 2; };
    e.reviewPercent = 0.5;
    e.inputFolder = rig.in;
    e.outputFolder = rig.out;
    if (mode == AfterRepair::remove) e.setRemoveConfirmedFor(rig.in.lexically_normal().string());
    e.watchedFolders = std::vector<std::string>{"Roll"};
    fs::create_directories(rig.in / "Roll");
    fs::create_directories(rig.in / "Other");

    const std::string corrupt = tiffWith({{273, 4, 1, 8}, {279, 4, 1, 64}}, 64);
    // 100,000 × 100,000 pixels claimed, a few bytes present.
    const std::string absurd =
        tiffWith({{256, 4, 1, 100000}, {257, 4, 1, 100000}, {258, 3, 1, 8}, {262, 3, 1, 1}, {273, 4, 1, 8},
                  {277, 3, 1, 1}, {278, 4, 1, 100000}, {279, 4, 1, 64}},
                 64);
    writeFile(rig.in / "corrupt.tif", corrupt);
    writeFile(rig.in / "absurd.tif", absurd);
    const pid_t writer = startWriter({
        {rig.in / "paused.tif", encoded(gfx::FileType::tiff, 2), 1.5, 0},
        {rig.in / "held.jpg", encoded(gfx::FileType::jpeg, 0), 0, 2.5},
        {rig.in / "Roll" / "sub.tif", encoded(gfx::FileType::tiff, 1), 0, 0},
        {rig.in / "Other" / "unwatched.tif", encoded(gfx::FileType::tiff, 0), 0, 0},
        {rig.in / "dusty.tif", encoded(gfx::FileType::tiff, 60), 0, 0},
    });
    ASSERT_GT(writer, 0);
    e.start();
    rig.settle();
    ASSERT_TRUE(e.isRunning.get());

    const int good = 3;
    auto finished = [&] {
        return e.processedCount.get() == good && e.flaggedFiles->size() == 1 && e.failedFiles->size() == 2;
    };
    const auto end = std::chrono::steady_clock::now() + eventDeadline;
    while (!finished() && std::chrono::steady_clock::now() < end) rig.advance(1.0, 0.25);
    int status = 0;
    ::waitpid(writer, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ASSERT_TRUE(finished()) << log.text();
    // A few more passes change nothing.
    rig.advance(20, 0.5);
    e.stop();
    rig.settle();
    HotFolderEngine::waitForLedgerWrites();

    EXPECT_EQ(e.processedCount.get(), good);
    for (const char* name : {"paused.tif", "held.jpg", "sub.tif", "dusty.tif", "corrupt.tif", "absurd.tif"})
        EXPECT_EQ(log.count(std::string("hotfolder: processing ") + name), 1u) << name;
    EXPECT_EQ(log.count("unwatched.tif"), 0u);
    EXPECT_TRUE(fs::exists(rig.in / "Other" / "unwatched.tif"));
    // Outputs: one per scan, whole.
    const std::vector<std::pair<fs::path, fs::path>> scans = {
        {rig.in / "paused.tif", rig.out / "paused.tif"},
        {rig.in / "held.jpg", rig.out / "held.jpg"},
        {rig.in / "Roll" / "sub.tif", rig.out / "Roll" / "sub.tif"}};
    for (const auto& [source, output] : scans) {
        const fs::path written = mode == AfterRepair::replace ? source : output;
        auto image = gfx::decodeImageFile(written);
        ASSERT_TRUE(image) << written;
        EXPECT_EQ(image->width(), std::size_t(W));
        switch (mode) {
            case AfterRepair::keep: {
                const fs::path rel = fs::relative(source, rig.in);
                EXPECT_TRUE(fs::exists(rig.in / "_completed" / rel)) << rel;
                EXPECT_FALSE(fs::exists(source));
                break;
            }
            case AfterRepair::remove: EXPECT_FALSE(fs::exists(source)); break;
            case AfterRepair::replace: EXPECT_FALSE(fs::exists(output)); break;
        }
    }
    std::size_t outputs = 0;
    for (auto it = fs::recursive_directory_iterator(rig.out); it != fs::recursive_directory_iterator(); ++it)
        outputs += it->is_regular_file();
    EXPECT_EQ(outputs, mode == AfterRepair::replace ? 0u : 3u) << "no twins";
    // The dusty one is set aside, the bad ones stay as they were.
    EXPECT_EQ(e.flaggedFiles->front(), rig.in / "_needs_review" / "dusty.tif");
    EXPECT_EQ(read(rig.in / "corrupt.tif"), corrupt);
    EXPECT_EQ(read(rig.in / "absurd.tif"), absurd);
    EXPECT_EQ(e.failReason->at(rig.in / "absurd.tif"), "The scan is too large to repair on this computer.");
    EXPECT_EQ(e.failReason->at(rig.in / "corrupt.tif"), "Couldn't open corrupt.tif\u2014its picture could not be read");
    const std::string qc = read(rig.in / "_qc" / "log.csv");
    auto lines = [&](const std::string& part) { return occurrences(qc, part); };
    EXPECT_EQ(lines(",corrupt.tif,"), 1u) << qc;
    EXPECT_EQ(lines(",absurd.tif,"), 1u) << qc;
    EXPECT_EQ(lines(",dusty.tif,"), 1u) << qc;
    EXPECT_EQ(lines(mode == AfterRepair::replace ? ",OVERWROTE original" : ",repaired"), 3u) << qc;
    // The ledgers parse; a moved or removed source has left the ledger.
    auto state = nlohmann::json::parse(read(rig.store / "hotfolder-state.json"));
    EXPECT_TRUE(state.is_object());
    EXPECT_FALSE(state.contains((rig.in / "dusty.tif").string()));
    auto owners = nlohmann::json::parse(read(rig.store / "hotfolder-outputs.json"));
    EXPECT_EQ(owners.size(), 3u);
}

INSTANTIATE_TEST_SUITE_P(Modes, HotFolderEndToEnd,
                         ::testing::Values(AfterRepair::keep, AfterRepair::remove, AfterRepair::replace),
                         [](const auto& info) { return HotFolderEngine::rawValue(info.param); });

}  // namespace
}  // namespace derodedo

namespace derodedo {
namespace {

// Every roll starts at 001.tif: a new scan under a name already delivered
// gets a name of its own, and the first roll's output stays as it was.
TEST(HotFolderDelivery, AnotherScanUnderAnEarlierNameNeverReplacesItsOutput) {
    Rig rig;
    testing::LogCapture log;
    auto& e = *rig.engine;
    realPipeline(e, AfterRepair::keep);
    writeFile(rig.in / "001.tif", encoded(gfx::FileType::tiff, 1));
    rig.watch();
    ASSERT_TRUE(passesUntil(rig, [&] { return e.processedCount.get() == 1; })) << log.text();
    const std::string first = read(rig.out / "001.tif");
    ASSERT_FALSE(first.empty());

    writeFile(rig.in / "001.tif", encoded(gfx::FileType::tiff, 3));
    ASSERT_TRUE(passesUntil(rig, [&] { return e.processedCount.get() == 2; })) << log.text();
    EXPECT_EQ(read(rig.out / "001.tif"), first);
    ASSERT_TRUE(fs::exists(rig.out / "001-1.tif"));
    EXPECT_NE(read(rig.out / "001-1.tif"), first);
    EXPECT_EQ(log.count("001.tif belongs to an earlier 001.tif\u2014writing 001-1.tif instead"), 1u);
}

// "TIFF (16-bit)" writes 16 bits whatever the scan held; "Same as original"
// keeps the scan's own depth and format.
TEST(HotFolderDelivery, TheTIFFChoiceWritesSixteenBits) {
    struct Case {
        OutputFormat format;
        gfx::FileType source;
        const char* in;
        const char* out;
        bool deep;
    };
    for (const Case& c : {Case{OutputFormat::tiff, gfx::FileType::png, "a.png", "a.tif", true},
                          Case{OutputFormat::tiff, gfx::FileType::tiff, "b.tif", "b.tif", true},
                          Case{OutputFormat::automatic, gfx::FileType::png, "c.png", "c.png", false},
                          Case{OutputFormat::automatic, gfx::FileType::tiff, "d.tif", "d.tif", false}}) {
        SCOPED_TRACE(c.in);
        Rig rig;
        testing::LogCapture log;
        auto& e = *rig.engine;
        realPipeline(e, AfterRepair::keep);
        e.exportFormat = c.format;
        writeFile(rig.in / c.in, encoded(c.source, 1));
        rig.watch();
        ASSERT_TRUE(passesUntil(rig, [&] { return e.processedCount.get() == 1; })) << log.text();
        const ScanImage written = ScanImage::load(rig.out / c.out);
        EXPECT_EQ(written.bitDepth(), c.deep ? 16 : 8);
        EXPECT_EQ(written.width, static_cast<std::size_t>(W));
    }
}

// Out may be In itself: the outputs land beside the scans, named apart, and
// are never taken for new scans.
TEST(HotFolderDelivery, OutEqualToInDeliversBesideTheScans) {
    Rig rig;
    testing::LogCapture log;
    auto& e = *rig.engine;
    realPipeline(e, AfterRepair::keep);
    e.nameSuffix = "";
    writeFile(rig.in / "Roll" / "a.tif", encoded(gfx::FileType::tiff, 1));
    e.inputFolder = rig.in;
    e.outputFolder = rig.in;
    e.start();
    ASSERT_TRUE(passesUntil(rig, [&] { return e.processedCount.get() == 1; })) << log.text();
    EXPECT_TRUE(fs::exists(rig.in / "Roll" / "a_cleaned.tif"));
    EXPECT_TRUE(fs::exists(rig.in / "_completed" / "Roll" / "a.tif"));
    rig.advance(20, 0.5);
    EXPECT_EQ(e.processedCount.get(), 1);
    EXPECT_EQ(log.count("processing a_cleaned.tif"), 0u);
}

// Removal moves an original to the Trash or leaves it: where no Trash takes
// it, it stays in In and the quality log and the frame say why. The quality
// line is written only once the original is dealt with, so a kill before
// that never leaves a line for a delivery that is made again.
TEST(HotFolderDelivery, AnOriginalNoTrashTakesStaysAndSaysWhy) {
    Rig rig;
    testing::LogCapture log;
    auto& e = *rig.engine;
    realPipeline(e, AfterRepair::remove);
    std::optional<std::string> qcAtRemoval;
    HotFolderEngine::trashOverride = [&](const fs::path&, std::string* why) {
        qcAtRemoval = read(rig.in / "_qc" / "log.csv");
        *why = "its disk has no Trash you may use";
        return false;
    };
    struct Restore {
        ~Restore() { HotFolderEngine::trashOverride = nullptr; }
    } restore;
    const std::string bytes = encoded(gfx::FileType::tiff, 1);
    e.setRemoveConfirmedFor(rig.in.lexically_normal().string());
    writeFile(rig.in / "a.tif", bytes);
    rig.watch();
    ASSERT_TRUE(passesUntil(rig, [&] { return e.processedCount.get() == 1; })) << log.text();
    EXPECT_TRUE(read(rig.in / "a.tif") == bytes) << "the original stays as it was";
    EXPECT_TRUE(fs::exists(rig.out / "a.tif"));
    ASSERT_TRUE(qcAtRemoval);
    EXPECT_EQ(qcAtRemoval->find(",a.tif,"), std::string::npos);
    const std::string qc = read(rig.in / "_qc" / "log.csv");
    EXPECT_EQ(occurrences(qc, ",a.tif,"), 1u) << qc;
    EXPECT_EQ(occurrences(qc, ",repaired · original kept in In: its disk has no Trash you may use\n"), 1u) << qc;
    ASSERT_FALSE(e.recentFrames->empty());
    EXPECT_EQ(e.recentFrames->front().note, "Original kept in In: its disk has no Trash you may use");
    rig.advance(20, 0.5);
    EXPECT_EQ(log.count("hotfolder: processing a.tif"), 1u) << "a kept original is not taken again";
}

// A folder's own scans, there before removing originals was confirmed for
// it as In, are the user's: they are repaired and kept in _completed, also
// when their time is touched after the answer, and only the scans dropped
// since go to the Trash, one under an old scan's name included. A
// confirmation that does not know what lay in In (an earlier build's, which
// kept only its moment) is asked again.
TEST(HotFolderDelivery, RemovalTakesOnlyScansDroppedSinceItWasConfirmed) {
    Rig rig;
    testing::LogCapture log;
    auto& e = *rig.engine;
    realPipeline(e, AfterRepair::remove);
    std::vector<fs::path> trashed;
    const fs::path trash = rig.dir / "Trash";
    fs::create_directories(trash);
    HotFolderEngine::trashOverride = [&](const fs::path& url, std::string*) {
        trashed.push_back(url);
        fs::rename(url, trash / url.filename());
        return true;
    };
    struct Restore {
        ~Restore() { HotFolderEngine::trashOverride = nullptr; }
    } restore;
    const std::string own = encoded(gfx::FileType::tiff, 1);
    writeFile(rig.in / "mine.tif", own);
    writeFile(rig.in / "001.tif", own);
    for (const char* name : {"mine.tif", "001.tif"})
        fs::last_write_time(rig.in / name, fs::file_time_type::clock::now() - std::chrono::hours(1));

    e.inputFolder = rig.in;
    UserDefaults::standard().set("hotRemoveConfirmedFor", rig.in.lexically_normal().string());
    UserDefaults::standard().set("hotRemoveConfirmedAt", static_cast<std::int64_t>(0));
    EXPECT_TRUE(e.removeNeedsConfirming()) << "an answer that does not know what lay in In";
    e.setRemoveConfirmedFor(rig.in.lexically_normal().string());
    EXPECT_FALSE(e.removeNeedsConfirming());
    fs::last_write_time(rig.in / "mine.tif", fs::file_time_type::clock::now() + std::chrono::minutes(1));
    // A new scan takes an old one's name, as every roll's first frame does.
    writeFile(rig.dir / "001.tif", encoded(gfx::FileType::tiff, 3));
    fs::rename(rig.dir / "001.tif", rig.in / "001.tif");
    writeFile(rig.in / "dropped.tif", encoded(gfx::FileType::tiff, 2));
    rig.watch();
    ASSERT_TRUE(passesUntil(rig, [&] { return e.processedCount.get() == 3; })) << log.text();
    std::sort(trashed.begin(), trashed.end());
    EXPECT_EQ(trashed, (std::vector<fs::path>{rig.in / "001.tif", rig.in / "dropped.tif"}));
    EXPECT_TRUE(read(rig.in / "_completed" / "mine.tif") == own);
    EXPECT_TRUE(fs::exists(rig.out / "mine.tif"));
    EXPECT_TRUE(fs::exists(rig.out / "dropped.tif"));
    EXPECT_EQ(log.count("hotfolder: mine.tif was in In before removing originals was confirmed for it; it is kept in "
                        "_completed, not sent to the Trash"),
              1u);

    // Another folder as In: nothing of it is taken before it is confirmed.
    rig.engine->stop();
    rig.settle();
    const fs::path other = rig.dir / "Other";
    fs::create_directories(other);
    writeFile(other / "theirs.tif", own);
    e.inputFolder = other;
    EXPECT_TRUE(e.removeNeedsConfirming());
    e.start();
    ASSERT_TRUE(passesUntil(rig, [&] { return fs::exists(other / "_completed" / "theirs.tif"); })) << log.text();
    EXPECT_EQ(trashed.size(), 2u);
    EXPECT_TRUE(read(other / "_completed" / "theirs.tif") == own);
}

}  // namespace
}  // namespace derodedo
