// The small static parts: the walk of In, turn decisions, the overlay and
// box fractions, originals and their moves, output names.

#include "HotFolderRig.h"

#include "platform/AtomicFile.h"
#include "platform/Paths.h"
#include "rawdng/DNGRepair.h"

#include <fcntl.h>
#include <cmath>
#include <ctime>
#include <fstream>
#include <map>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include "Scratch.h"

using derodedo::testing::scratchRemoveAll;

namespace derodedo {
namespace {

using testing::Rig;
using testing::writeFile;
namespace fs = std::filesystem;

std::set<std::string> listed(const fs::path& in, const fs::path& out,
                             const std::optional<std::vector<std::string>>& watched,
                             const std::set<std::string>& outputs = {}) {
    std::set<std::string> names;
    for (const auto& e : HotFolderEngine::scan(in, out, watched, outputs))
        names.insert(fs::relative(e.url, in).string());
    return names;
}

TEST(HotFolderScan, WalksWhatIsWatchedAndNothingOfItsOwn) {
    testing::TempDir dir;
    const fs::path in = dir / "In";
    for (const char* f : {"top.tif", "SCAN.TIF", "raw.DNG", ".hidden.tif", "notes.txt", "x.nef", "Roll1/a.tif",
                          "Roll1/sub/b.tif", "Roll10/c.tif", "Roll2/d.tif", "A/x.tif", "A/B/y.tif", "A/C/z.tif",
                          "_completed/e.tif", "_completed copy 2/e.tif", "_qc 3/e.tif", "Roll1/_needs_review/e.tif",
                          "_completed2/f.tif", "_qc-old/g.tif", "Out/o.tif", ".dot/h.tif"})
        writeFile(in / f, "x");
    ::mkfifo((in / "pipe.tif").c_str(), 0644);
    const fs::path out = in / "Out";
    const std::set<std::string> base = {"top.tif", "SCAN.TIF", "raw.DNG"};
    auto with = [&](std::set<std::string> more) {
        more.insert(base.begin(), base.end());
        return more;
    };
    EXPECT_EQ(listed(in, out, std::nullopt),
              with({"Roll1/a.tif", "Roll1/sub/b.tif", "Roll10/c.tif", "Roll2/d.tif", "A/x.tif", "A/B/y.tif",
                    "A/C/z.tif", "_completed2/f.tif", "_qc-old/g.tif"}));
    EXPECT_EQ(listed(in, out, std::vector<std::string>{"Roll1"}), with({"Roll1/a.tif", "Roll1/sub/b.tif"}));
    EXPECT_EQ(listed(in, out, std::vector<std::string>{"Roll1/."}), with({"Roll1/a.tif"}));
    EXPECT_EQ(listed(in, out, std::vector<std::string>{"/."}), base);
    EXPECT_EQ(listed(in, out, std::vector<std::string>{}), base);
    EXPECT_EQ(listed(in, out, std::vector<std::string>{"A/B"}), with({"A/B/y.tif"}));
    // Out reached through a link into In is left out too.
    fs::create_directory_symlink(out, dir / "OutLink");
    EXPECT_FALSE(listed(in, dir / "OutLink", std::nullopt).count("Out/o.tif"));
    EXPECT_TRUE(HotFolderEngine::scan(dir / "missing", out, std::nullopt).empty());
    // Out = In, or In inside Out: the scans are walked, the engine's own
    // outputs are not.
    const std::set<std::string> outputs = {(in / "Roll1" / "a.tif").string()};
    EXPECT_EQ(listed(in, in, std::vector<std::string>{"Roll1"}, outputs), with({"Roll1/sub/b.tif"}));
    EXPECT_EQ(listed(in, dir.path(), std::vector<std::string>{"Roll1"}, outputs), with({"Roll1/sub/b.tif"}));
    // An output written into In while Out was In stays one after Out moved
    // elsewhere: it is never repaired again as a scan.
    EXPECT_EQ(listed(in, dir / "Elsewhere", std::vector<std::string>{"Roll1"}, outputs), with({"Roll1/sub/b.tif"}));
    // A hand export is passed over while unchanged.
    const std::string stamp = *HotFolderEngine::fileStamp(in / "top.tif");
    HotFolderEngine::handExportsLedger = [&] {
        return std::map<std::string, std::string>{{fs::weakly_canonical(in / "top.tif").string(), stamp}};
    };
    EXPECT_FALSE(listed(in, out, std::nullopt).count("top.tif"));
    writeFile(in / "top.tif", "changed");
    EXPECT_TRUE(listed(in, out, std::nullopt).count("top.tif"));
    HotFolderEngine::handExportsLedger = nullptr;
}

// A killed Overwrite leaves its whole repaired copy beside the original as a
// temporary: the next pass over the folder removes it, since its writer no
// longer runs, whatever its age. One whose writer runs (this process) stays.
TEST(HotFolderScan, APassRemovesTheTemporaryOfAWriterThatIsGone) {
    testing::TempDir dir;
    const fs::path in = dir / "In";
    writeFile(in / "Roll1" / "OW.tif", "the original");
    const fs::path mine = atomicfile::temporaryBeside(in / "Roll1" / "mine.tif");
    writeFile(mine, "still being written");
    int made[2];
    ASSERT_EQ(::pipe(made), 0);
    const pid_t writer = ::fork();
    if (writer == 0) {
        const fs::path t = atomicfile::temporaryBeside(in / "Roll1" / "OW.tif");
        std::ofstream(t) << "a whole repaired copy";
        const std::string name = t.filename().string();
        [[maybe_unused]] auto n = ::write(made[1], name.data(), name.size());
        ::_exit(0);
    }
    ::close(made[1]);
    char name[512] = {};
    [[maybe_unused]] auto n = ::read(made[0], name, sizeof name - 1);
    ::close(made[0]);
    ::waitpid(writer, nullptr, 0);
    const fs::path left = in / "Roll1" / name;
    ASSERT_TRUE(fs::exists(left)) << left;
    // A user's file named as that writer would name one, but for the check
    // only this program's names carry, is the user's.
    const std::string leftName = left.filename().string();
    const std::size_t mark = leftName.find(".tmp-");
    const std::string writerPart = leftName.substr(mark, leftName.size() - 36 - mark);  // ".tmp-<writer>-"
    const fs::path letter = in / "Roll1" / (".letter.odt" + writerPart + "0F3A5C2E-9B1D-4E7F-8A6B-1C2D3E4F5A6B");
    writeFile(letter, "the user's letter");
    EXPECT_EQ(listed(in, dir / "Out", std::nullopt), (std::set<std::string>{"Roll1/OW.tif"}));
    EXPECT_FALSE(fs::exists(left));
    EXPECT_TRUE(fs::exists(letter)) << letter;
    EXPECT_TRUE(fs::exists(mine));
    EXPECT_TRUE(fs::exists(in / "Roll1" / "OW.tif"));
}

TEST(HotFolderScan, CopiesSweepsAndNames) {
    testing::TempDir dir;
    const fs::path in = dir / "In";
    writeFile(in / "_completed" / "roll" / "scan-2.TIF", "x");
    EXPECT_TRUE(HotFolderEngine::copyExists(in / "roll" / "scan.tif", in, "_completed"));
    EXPECT_FALSE(HotFolderEngine::copyExists(in / "roll" / "other.tif", in, "_completed"));
    EXPECT_FALSE(HotFolderEngine::copyExists(in / "roll" / "scan.tif", in, "_needs_review"));
    // Only empty, old, own-made roll folders go.
    for (const char* d : {"old", "young", "full", "_qc 2", ".h/x"}) fs::create_directories(in / d);
    writeFile(in / "full" / ".keep", "x");
    writeFile(in / "old" / ".DS_Store", "x");
    auto age = [](const fs::path& p, int seconds) {
        struct timespec t[2] = {{time(nullptr) - seconds, 0}, {time(nullptr) - seconds, 0}};
        ::utimensat(AT_FDCWD, p.c_str(), t, 0);
    };
    for (const char* d : {"old", "full", "_qc 2", ".h/x"}) age(in / d, 660);
    age(in / "young", 540);
    std::vector<std::string> all;
    for (const char* d : {"old", "young", "full", "_qc 2", ".h/x"}) all.push_back((in / d).string());
    all.push_back(in.string());
    EXPECT_EQ(HotFolderEngine::sweepEmptyFolders(all, in, {}), std::vector<std::string>{(in / "old").string()});
    EXPECT_FALSE(fs::exists(in / "old"));
    // Out equal to In with no suffix: the output gets "_cleaned".
    EXPECT_EQ(HotFolderEngine::expectedOutput(in / "roll01.TIF", in, in, "tif", ""), in / "roll01_cleaned.tif");
    EXPECT_EQ(HotFolderEngine::expectedOutput(in / "r" / "a.tif", in, dir / "Out", "jpg", "_x"),
              dir / "Out" / "r" / "a_x.jpg");
}

TEST(HotFolderTurns, FacesRollsAndHolds) {
    Rig rig;
    auto& e = *rig.engine;
    using G = HotFolderEngine::Guess;
    const fs::path roll = rig.in / "roll12";
    // Own faces always win and vote for the roll.
    EXPECT_EQ(e.turnDecision(roll / "r_01.tif", G{90, 1}), (HotFolderEngine::TurnDecision{false, 90, "by its faces"}));
    EXPECT_EQ(e.turnDecision(roll / "r_02.tif", G{90, 1}).degrees, 90);
    // Two votes are never a consensus.
    EXPECT_TRUE(e.turnDecision(roll / "r_03.tif", std::nullopt).hold);
    e.turnDecision(roll / "r_04.tif", G{90, 1});
    e.turnDecision(roll / "r_05.tif", G{0, 1});
    EXPECT_TRUE(e.turnDecision(roll / "r_06.tif", std::nullopt).hold) << "3 of 4 is not above 85 %";
    for (int i = 7; i < 10; ++i) e.turnDecision(roll / ("r_0" + std::to_string(i) + ".tif"), G{90, 1});
    EXPECT_EQ(e.turnDecision(roll / "r_03.tif", std::nullopt),
              (HotFolderEngine::TurnDecision{false, 90, "followed the roll"}));
    // A faceless frame of an undecided roll goes as scanned after a minute.
    const fs::path other = rig.in / "other" / "x_1.tif";
    EXPECT_TRUE(e.turnDecision(other, std::nullopt).hold);
    rig.loop.advance(30);
    EXPECT_TRUE(e.turnDecision(other, std::nullopt).hold);
    rig.loop.advance(31);
    EXPECT_EQ(e.turnDecision(other, std::nullopt),
              (HotFolderEngine::TurnDecision{false, 0, "roll undecided, as scanned"}));
    EXPECT_TRUE(e.heldStart(other));
    // Face guesses are cached per version of the file.
    e.rememberFaceGuess(other, "1|2", std::nullopt);
    EXPECT_TRUE(e.faceGuess(other, "1|2").has_value());
    EXPECT_FALSE(e.faceGuess(other, "1|3").has_value());
}

TEST(HotFolderOverlay, BlocksRingsNotesAndFractions) {
    struct Case {
        int w, h, ow, oh;
    };
    for (const Case& c : std::vector<Case>{{6000, 4000, 1200, 800}, {6001, 4000, 1000, 666}, {1000, 800, 1000, 800}}) {
        std::vector<std::uint8_t> rgba(static_cast<std::size_t>(c.w) * c.h * 4, 10);
        std::vector<float> prob(static_cast<std::size_t>(c.w) * c.h, 0);
        const auto o = HotFolderEngine::overlayRGBA(rgba.data(), c.w, c.h, prob.data(), 0.5f, 1200);
        EXPECT_EQ(o.w, c.ow);
        EXPECT_EQ(o.h, c.oh);
    }
    std::vector<std::uint8_t> rgba(20 * 10 * 4, 10);
    std::vector<float> prob(20 * 10, 0);
    prob[1 * 20 + 3] = 0.9f;  // one marked pixel inside block (0, 1) at step 2
    prob[5 * 20 + 5] = 0.5f;  // exactly the threshold: not marked
    auto o = HotFolderEngine::overlayRGBA(rgba.data(), 20, 10, prob.data(), 0.5f, 10);
    ASSERT_EQ(o.w, 10);
    EXPECT_EQ(o.rgba[(0 * 10 + 1) * 4], 190);
    EXPECT_EQ(o.rgba[(2 * 10 + 2) * 4], 10);

    std::vector<std::uint8_t> pic(1200 * 800 * 4, 0);
    HotFolderEngine::ring({{100, 100, 119, 119}}, pic, 1200, 800, 2400, 1600);
    auto yellow = [&](int x, int y) { return pic[(static_cast<std::size_t>(y) * 1200 + x) * 4] == 255; };
    EXPECT_TRUE(yellow(44, 44));
    EXPECT_TRUE(yellow(65, 50));
    EXPECT_TRUE(yellow(46, 50));
    EXPECT_FALSE(yellow(47, 50));
    EXPECT_FALSE(yellow(66, 50));
    EXPECT_FALSE(yellow(43, 50));
    std::vector<std::uint8_t> edge(100 * 100 * 4, 0);
    HotFolderEngine::ring({{0, 40, 10, 60}, {1, 2, 3}}, edge, 100, 100, 100, 100);
    EXPECT_EQ(edge[(50 * 100 + 0) * 4], 0) << "the left band lies outside and is not drawn";
    EXPECT_EQ(edge[(34 * 100 + 5) * 4], 255);

    EXPECT_EQ(HotFolderEngine::lookNote(0), "");
    EXPECT_EQ(HotFolderEngine::lookNote(1), " -- 1 repair skipped (second look: part of the picture)");
    EXPECT_EQ(HotFolderEngine::lookNote(2), " -- 2 repairs skipped (second look: part of the picture)");
    using B = std::vector<double>;
    auto near = [](const B& a, const B& b) {
        for (std::size_t i = 0; i < 4; ++i)
            if (std::abs(a[i] - b[i]) > 1e-9) return false;
        return true;
    };
    EXPECT_TRUE(near(HotFolderEngine::fractions({{0, 0, 99, 49}}, 1000, 500, 90)[0], B{0.9, 0, 0.1, 0.1}));
    EXPECT_TRUE(near(HotFolderEngine::fractions({{0, 0, 99, 49}}, 1000, 500, -90)[0], B{0, 0.9, 0.1, 0.1}));
    EXPECT_TRUE(HotFolderEngine::fractions({{0, 0, 9, 9}}, 0, 10, 0).empty());
}

TEST(HotFolderOriginals, MovesNeverReplace) {
    testing::TempDir dir;
    const fs::path in = dir / "In";
    writeFile(in / "roll12" / "night" / "a.tif", "one");
    auto first = HotFolderEngine::archive(in / "roll12" / "night" / "a.tif", in, "_completed");
    ASSERT_TRUE(first);
    EXPECT_EQ(*first, in / "_completed" / "roll12" / "night" / "a.tif");
    writeFile(in / "roll12" / "night" / "a.tif", "two");
    auto second = HotFolderEngine::archive(in / "roll12" / "night" / "a.tif", in, "_completed");
    ASSERT_TRUE(second);
    EXPECT_EQ(second->stem().string().rfind("a-", 0), 0u);
    writeFile(dir / "x", "x");
    writeFile(dir / "y", "y");
    std::string error;
    EXPECT_FALSE(HotFolderEngine::moveNoReplace(dir / "x", dir / "y", &error));
    EXPECT_EQ(error, "exists");
    std::ifstream y(dir / "y");
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(y)), std::istreambuf_iterator<char>()), "y");
}

TEST(HotFolderOriginals, RemovalGoesToTheTrashAfterAFullReadBack) {
    testing::TempDir dir;
    writeFile(dir / "scan.tif", "pixels");
    ASSERT_TRUE(HotFolderEngine::removeOriginal(dir / "scan.tif"));
    EXPECT_FALSE(fs::exists(dir / "scan.tif"));
    // In the home trash when it shares the file's volume; the scratch home
    // outlives runs, so earlier runs' files may hold the plain name.
    const fs::path info = paths::dataHome() / "Trash" / "info";
    bool named = false;
    std::error_code ec;
    for (fs::directory_iterator it(info, ec), end; !ec && it != end; it.increment(ec)) {
        std::ifstream in(it->path());
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        named = named || text.find("Path=" + (dir / "scan.tif").string() + "\n") != std::string::npos;
    }
    if (fs::exists(info)) {
        EXPECT_TRUE(named);
    }
    // A truncated output does not read back.
    writeFile(dir / "bad.jpg", testing::wholeJPEG(40));
    EXPECT_FALSE(HotFolderEngine::readsBack(dir / "bad.jpg", 10, 10));
}

// The trash is the file manager's: originals of one name from two folders
// both land in the home trash, each with the info file that puts it back;
// one on a volume that offers no trash (a tmpfs such as /dev/shm) stays
// where it is, with the reason, and no trash folder is made there.
TEST(HotFolderOriginals, TheTrashIsTheFileManagersAndAVolumeWithoutOneKeepsTheFile) {
    auto readFile = [](const fs::path& p) {
        std::ifstream in(p);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    };
    testing::TempDir dir;
    writeFile(dir / "a" / "twin.tif", "first");
    writeFile(dir / "b" / "twin.tif", "second");
    std::string why;
    ASSERT_TRUE(HotFolderEngine::removeOriginal(dir / "a" / "twin.tif", &why)) << why;
    ASSERT_TRUE(HotFolderEngine::removeOriginal(dir / "b" / "twin.tif", &why)) << why;
    const fs::path trash = paths::dataHome() / "Trash";
    std::map<std::string, std::string> held;  // original path -> what the trash holds under its name
    for (const auto& e : fs::directory_iterator(trash / "info")) {
        const std::string info = readFile(e.path());
        const auto at = info.find("\nPath=");
        if (at == std::string::npos) continue;
        const std::string original = info.substr(at + 6, info.find('\n', at + 6) - at - 6);
        const std::string name = e.path().filename().string();
        held[original] = readFile(trash / "files" / name.substr(0, name.size() - std::string(".trashinfo").size()));
    }
    EXPECT_EQ(held[(dir / "a" / "twin.tif").string()], "first");
    EXPECT_EQ(held[(dir / "b" / "twin.tif").string()], "second");

    struct stat shm {}, home {};
    if (::stat("/dev/shm", &shm) != 0 || ::stat(paths::home().c_str(), &home) != 0 || shm.st_dev == home.st_dev ||
        ::access("/dev/shm", W_OK) != 0)
        return;  // no second volume to try here
    const fs::path volume = derodedo::testing::makeScratchFolder("derodedo-trash-", "/dev/shm"), scan = volume / "scan.tif";
    writeFile(scan, "pixels");
    why.clear();
    EXPECT_FALSE(HotFolderEngine::removeOriginal(scan, &why));
    EXPECT_EQ(why, "its disk has no Trash you may use");
    EXPECT_EQ(readFile(scan), "pixels");
    EXPECT_FALSE(fs::exists("/dev/shm/.Trash-" + std::to_string(::getuid())));
    scratchRemoveAll(volume);
}

// Hiding "_qc" rewrites the file manager's ".hidden" list in In whole,
// through a new file, keeping the user's own lines.
TEST(HotFolderOriginals, TheHiddenListIsReplacedWholeNeverCutInPlace) {
    testing::TempDir dir;
    fs::create_directories(dir / "_qc");
    writeFile(dir / ".hidden", "mine\n");
    auto inode = [&] {
        struct stat st {};
        ::stat((dir / ".hidden").c_str(), &st);
        return st.st_ino;
    };
    const auto before = inode();
    HotFolderEngine::setQCVisible(false, dir.path());
    std::ifstream hidden(dir / ".hidden");
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(hidden)), std::istreambuf_iterator<char>()), "mine\n_qc\n");
    EXPECT_NE(inode(), before);
    std::size_t others = 0;
    for (const auto& e : fs::directory_iterator(dir.path())) others += e.path().filename() != ".hidden" && e.path().filename() != "_qc";
    EXPECT_EQ(others, 0u) << "no temporary is left";
}

TEST(HotFolderOriginals, PolarityMarksAndRawPayloadsFollowTheFile) {
    UserDefaults::standard().remove("hotPolarityOwned");
    HotPolarity::set("/scans/./a.dng", true);
    EXPECT_TRUE(HotPolarity::owns("/scans/a.dng"));
    HotPolarity::set("/scans/a.dng", true);
    EXPECT_EQ(UserDefaults::standard().stringArray("hotPolarityOwned")->size(), 1u);
    for (int i = 0; i < 2000; ++i) HotPolarity::set("/scans/f" + std::to_string(i) + ".dng", true);
    EXPECT_FALSE(HotPolarity::owns("/scans/a.dng")) << "the oldest mark goes first";
    EXPECT_EQ(UserDefaults::standard().stringArray("hotPolarityOwned")->size(), 2000u);

    testing::TempDir dir;
    const fs::path from = dir / "In" / "r.dng", to = dir / "In" / "_completed" / "r.dng";
    writeFile(DNGRepair::polarityFile(from), "positive");
    writeFile(DNGRepair::viewFile(to), "stale view");
    HotPolarity::set(from, true);
    HotFolderEngine::moveRawPayloads(from, to);
    EXPECT_FALSE(fs::exists(DNGRepair::polarityFile(from)));
    EXPECT_TRUE(fs::exists(DNGRepair::polarityFile(to)));
    EXPECT_TRUE(fs::exists(DNGRepair::viewFile(to))) << "no view of the old name: the new one stays";
    EXPECT_FALSE(HotPolarity::owns(from));
    EXPECT_FALSE(HotPolarity::owns(to)) << "after a move the choice counts as the user's";
    HotFolderEngine::dropRawPayloads(to);
    EXPECT_FALSE(fs::exists(DNGRepair::polarityFile(to)));
    // The setting is written only where the user made no choice.
    HotFolderEngine::applyRawPolarity(from, "positive");
    EXPECT_EQ(DNGRepair::polarityChoice(from), DNGRepair::Polarity::positive);
    EXPECT_TRUE(HotPolarity::owns(from));
    HotFolderEngine::applyRawPolarity(from, std::nullopt);
    EXPECT_FALSE(DNGRepair::polarityChoice(from));
    writeFile(DNGRepair::polarityFile(from), "negative");
    HotFolderEngine::applyRawPolarity(from, "positive");
    EXPECT_EQ(DNGRepair::polarityChoice(from), DNGRepair::Polarity::negative);
}

}  // namespace
}  // namespace derodedo
