#include "platform/faces/FaceFinder.h"

#include "platform/faces/FaceFixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <numbers>
#include <thread>

namespace derodedo::faces {
namespace {

using derodedo::testing::loadFaceFixture;
using derodedo::testing::RGBAPicture;
using derodedo::testing::turnedClockwise;

std::optional<std::vector<FaceLandmarks>> landmarksOf(const RGBAPicture& p, Orientation o) {
    return FaceFinder::landmarks(p.rgba.data(), std::size_t(p.width), std::size_t(p.height), std::size_t(p.width) * 4, o);
}

TEST(FaceFinder, FindsTheUprightFaceAndBothEyes) {
    const RGBAPicture face = loadFaceFixture();
    ASSERT_GT(face.width, 0);
    ASSERT_TRUE(FaceFinder::available());
    auto found = landmarksOf(face, Orientation::up);
    ASSERT_TRUE(found);
    ASSERT_EQ(found->size(), 1u);
    const FaceLandmarks& f = found->front();
    // The face fills the middle of the crop (origin lower-left).
    EXPECT_NEAR(f.box.x + f.box.width / 2, 0.53, 0.1);
    EXPECT_NEAR(f.box.y + f.box.height / 2, 0.5, 0.1);
    ASSERT_TRUE(f.leftEye && f.rightEye);
    for (const auto* eye : {&*f.leftEye, &*f.rightEye}) {
        ASSERT_EQ(eye->size(), 4u);
        double minX = 1, maxX = 0, minY = 1, maxY = 0;
        for (const NormPoint& p : *eye) {
            minX = std::min(minX, p.x), maxX = std::max(maxX, p.x);
            minY = std::min(minY, p.y), maxY = std::max(maxY, p.y);
        }
        // Eyes sit in the upper half of the face box and are wider than tall.
        EXPECT_GT(minY, 0.45);
        EXPECT_LT(maxY, 0.85);
        EXPECT_GT(maxX - minX, maxY - minY);
    }
    // The subject's left eye is on the picture's right.
    EXPECT_GT((*f.leftEye)[0].x, 0.5);
    EXPECT_LT((*f.rightEye)[0].x, 0.5);
}

TEST(FaceFinder, LandmarksFollowTheOrientationHint) {
    const RGBAPicture turned = turnedClockwise(loadFaceFixture());
    // Turned a quarter clockwise, the face stands upright only when the viewer
    // turns the picture back: EXIF "left" (8).
    auto upright = landmarksOf(turned, Orientation::up);
    ASSERT_TRUE(upright);
    EXPECT_TRUE(upright->empty());
    auto left = landmarksOf(turned, Orientation::left);
    ASSERT_TRUE(left);
    ASSERT_EQ(left->size(), 1u);
    EXPECT_TRUE(left->front().leftEye && left->front().rightEye);
}

TEST(FaceFinder, RectanglesGiveTheRollThatStandsTheFaceUpright) {
    RGBAPicture p = loadFaceFixture();
    // Quarter turns clockwise applied to the picture, and the roll expected.
    const double expected[4] = {0, -std::numbers::pi / 2, std::numbers::pi, std::numbers::pi / 2};
    for (int q = 0; q < 4; ++q) {
        SCOPED_TRACE(q);
        auto faces = FaceFinder::rectangles(p.rgba.data(), std::size_t(p.width), std::size_t(p.height),
                                            std::size_t(p.width) * 4);
        ASSERT_TRUE(faces);
        ASSERT_EQ(faces->size(), 1u);
        const FaceRect& f = faces->front();
        ASSERT_TRUE(f.roll);
        EXPECT_NEAR(*f.roll, expected[q], 1e-9);
        EXPECT_GT(f.confidence, 0.5);
        EXPECT_LE(f.confidence, 1.0);
        EXPECT_GT(f.box.width, 0.4);
        p = turnedClockwise(p);
    }
}

// Searched and found to hold none, a long strip too (which the search's
// scaling would bring to no rows).
TEST(FaceFinder, FlatPictureHasNoFaces) {
    for (const auto& [w, h] : {std::pair{200, 200}, {100000, 16}, {16, 100000}}) {
        SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
        RGBAPicture flat{w, h, std::vector<std::uint8_t>(std::size_t(w) * h * 4, 128)};
        auto found = landmarksOf(flat, Orientation::up);
        ASSERT_TRUE(found);
        EXPECT_TRUE(found->empty());
        auto rects = FaceFinder::rectangles(flat.rgba.data(), std::size_t(w), std::size_t(h), std::size_t(w) * 4);
        ASSERT_TRUE(rects);
        EXPECT_TRUE(rects->empty());
    }
}

TEST(FaceFinder, MissingCascadesMeanTheSearchCannotRun) {
    // Only cascades of the folder set now serve a search.
    ::setenv("DERODEDO_CASCADES", "/nonexistent-cascade-folder", 1);
    const RGBAPicture face = loadFaceFixture();
    bool available = true, ran = true, rectsRan = true;
    std::thread([&] {
        available = FaceFinder::available();
        ran = landmarksOf(face, Orientation::up).has_value();
        rectsRan = FaceFinder::rectangles(face.rgba.data(), std::size_t(face.width), std::size_t(face.height),
                                          std::size_t(face.width) * 4)
                       .has_value();
    }).join();
    ::unsetenv("DERODEDO_CASCADES");
    EXPECT_FALSE(available);
    EXPECT_FALSE(ran);
    EXPECT_FALSE(rectsRan);
}

TEST(FaceFinder, SearchesOnManyThreadsShareTheirCascadesOneAtATime) {
    // Each cascade pair holds its search scratch for good: the worker pool's
    // threads, each searching once in turn, leave one pair, not one each.
    RGBAPicture flat{1024, 683, std::vector<std::uint8_t>(std::size_t{1024} * 683 * 4, 128)};
    ASSERT_TRUE(landmarksOf(flat, Orientation::up));
    const int before = FaceFinder::cascadePairs();
    std::mutex turn;
    std::vector<std::thread> threads;
    std::atomic<int> searched{0};
    std::atomic<bool> release{false};
    for (int t = 0; t < 6; ++t)
        threads.emplace_back([&] {
            {
                std::lock_guard one(turn);
                landmarksOf(flat, Orientation::up);
            }
            ++searched;
            while (!release) std::this_thread::yield();  // alive, as a pool thread stays
        });
    while (searched < 6) std::this_thread::yield();
    EXPECT_EQ(FaceFinder::cascadePairs(), before);
    release = true;
    for (auto& t : threads) t.join();
}

}  // namespace
}  // namespace derodedo::faces
