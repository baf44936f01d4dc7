/*
 * Checks how vetoed marks are built from parallel lists of statistics, how scores become bytes,
 * and how SessionStore keeps marks in one JSON file per key. The file tests share a fixture that
 * gives a fresh store folder and builds small marks from a number. Saves are compared with the
 * exact text on disk.
 */
#include "StoreTestSupport.h"
#include "storage/SessionStore.h"
#include "storage/VetoedMark.h"

#include <cmath>

namespace derodedo {
namespace {

namespace SS = SessionStore;

// The shape of the second look's statistics, as the detection engines fill it.
struct Stats {
    std::vector<std::vector<int>> vetoedBoxes;
    std::vector<std::vector<int>> vetoedPixels;
    std::vector<std::vector<float>> vetoedScores;
};

TEST(VetoedMarks, FromSecondLookStatistics) {
    EXPECT_TRUE(VetoedMark::from(Stats{}).empty());
    Stats s;
    // The third box has no pixel or score list to go with it, so only two marks may come out.
    s.vetoedBoxes = {{1, 2, 3, 4}, {5, 6, 7, 8}, {9, 9, 9, 9}};
    s.vetoedPixels = {{10, 11}, {12}};
    s.vetoedScores = {{0.0f, 0.5f}, {0.998f}};
    auto marks = VetoedMark::from(s);
    ASSERT_EQ(marks.size(), 2u);
    EXPECT_EQ(marks[0].box, (std::vector<std::int64_t>{1, 2, 3, 4}));
    EXPECT_EQ(marks[0].px, (std::vector<std::int32_t>{10, 11}));
    EXPECT_EQ(marks[0].sc, (std::vector<std::uint8_t>{0, 128}));
    EXPECT_EQ(marks[1].sc, (std::vector<std::uint8_t>{254}));
    EXPECT_EQ(marks[0].whole, true);
    EXPECT_FALSE(marks[0].confirmed);
    EXPECT_FALSE(marks[0].laidRim);

    // Scores scale by 255 and round: 0.5 gives 127.5 and so 128, 0.998 gives 254.49 and so 254.
    // Values outside 0 to 1 are clamped, and NaN must give 255.
    struct Case {
        float score;
        std::uint8_t byte;
    } cases[] = {{0.0f, 0}, {0.5f, 128}, {0.998f, 254}, {1.0f, 255}, {1.2f, 255}, {-0.3f, 0}, {NAN, 255}};
    for (const auto& c : cases) EXPECT_EQ(VetoedMark::scoreByte(c.score), c.byte) << c.score;

    // A mark with no answer must differ from one answered false, although both test as false.
    VetoedMark a = marks[0], b = marks[0];
    b.confirmed = false;
    EXPECT_NE(a, b);
}

class VetoedFiles : public testing::StoreTest {
protected:
    const std::string key = SS::key("/r/slide.tif");
    std::filesystem::path file() const { return store / (key + ".vetoed"); }
    static VetoedMark mark(int i) {
        VetoedMark m;
        m.box = {i, i, i + 1, i + 2};
        m.px = {i, i + 1};
        m.sc = {0, 255};
        return m;
    }
};

TEST_F(VetoedFiles, SaveLoadByteExactAndSizeChecked) {
    VetoedMark answered = mark(2);
    answered.confirmed = false;
    answered.whole = true;
    answered.laidRim = std::vector<std::int32_t>{7, 8};
    std::vector<VetoedMark> marks{mark(1), answered};
    SS::saveVetoed(marks, 4000, 3000, key);
    // Fields left unset are not written: mark(1) has only box, px and sc, while the answered mark
    // also carries its false.
    const std::string text = readFile(file());
    EXPECT_EQ(text, R"({"w":4000,"h":3000,"marks":[{"box":[1,1,2,3],"px":[1,2],"sc":[0,255]},)"
                    R"({"box":[2,2,3,4],"px":[2,3],"sc":[0,255],"confirmed":false,"whole":true,"laidRim":[7,8]}]})");
    EXPECT_EQ(SS::loadVetoed(key, 4000, 3000), marks);
    EXPECT_TRUE(SS::loadVetoed(key, 3000, 4000).empty());
    SS::saveVetoed(SS::loadVetoed(key, 4000, 3000), 4000, 3000, key);
    EXPECT_EQ(readFile(file()), text);

    SS::saveVetoed({}, 4000, 3000, key);
    EXPECT_FALSE(std::filesystem::exists(file()));
    EXPECT_TRUE(SS::loadVetoed(key, 4000, 3000).empty());
}

TEST_F(VetoedFiles, DamagedFilesLoadAsNone) {
    // Each text breaks one rule. 2147483648 is one more than a 32-bit pixel index can hold, and
    // 256 one more than a score byte can.
    const char* texts[] = {
        R"({"w":1,"h":1})",
        R"({"w":"1","h":1,"marks":[]})",
        R"({"w":1,"h":1,"marks":[{"box":[],"px":[]}]})",
        R"({"w":1,"h":1,"marks":[{"box":[],"px":[2147483648],"sc":[]}]})",
        R"({"w":1,"h":1,"marks":[{"box":[],"px":[],"sc":[256]}]})",
        R"({"w":1,"h":1,"marks":[{"box":[],"px":[],"sc":[],"whole":1}]})",
        R"({"w":1,"h":1,"marks":[)",
        "",
    };
    for (const char* t : texts) {
        writeFile(file(), t);
        EXPECT_TRUE(SS::loadVetoed(key, 1, 1).empty()) << t;
    }
    // A null flag counts as unset and an unknown key is skipped, so this mark still loads.
    writeFile(file(), R"({"w":1,"h":1,"marks":[{"box":[],"px":[],"sc":[],"whole":null,"extra":3}]})");
    auto marks = SS::loadVetoed(key, 1, 1);
    ASSERT_EQ(marks.size(), 1u);
    EXPECT_FALSE(marks[0].whole);
}

TEST_F(VetoedFiles, OrderedSavesEndWithTheLastAnswer) {
    for (int n = 1; n <= 3; ++n) {
        std::vector<VetoedMark> marks;
        for (int i = 0; i < n; ++i) marks.push_back(mark(i));
        SS::saveVetoedInOrder(marks, 10, 10, key);
    }
    // Wait for the ordered saves before loading; the file must then hold the last list, with three
    // marks.
    SS::drainVetoedWrites();
    EXPECT_EQ(SS::loadVetoed(key, 10, 10).size(), 3u);
}

}  // namespace
}  // namespace derodedo
