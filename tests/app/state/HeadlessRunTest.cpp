// A run without a window: settings stored beforehand, three scans written
// and opened, one selected, the threshold moved with two selected, Z held,
// the brush resized and the name slots edited. Every turn of the main loop
// that changed something brings exactly one notification, idle turns none,
// and a second object starts from what the first left.

#include "StateFixture.h"

#include "imaging/ScanImage.h"
#include "platform/graphics/ColorSpace.h"
#include "TestSupport.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <thread>

using namespace derodedo;
using namespace derodedo::testing;

class HeadlessRunTest : public StateTest {};

TEST_F(HeadlessRunTest, ARollIsOpenedAndWorkedOnWithOneNotificationPerTurnThatChangedSomething) {
    store->set("defaultSensitivity", 0.4);
    store->set("brushRadiusAdd", 10.0);
    store->set("filmstripPosition", "right");
    store->set("exportFormat", "tiff");
    std::string slots =
        R"([{"kind":"name","text":""},{"kind":"text","text":"-"},{"kind":"n","text":"1"},{"kind":"none","text":""}])";
    store->setData("nameSlots", {slots.begin(), slots.end()});

    std::vector<std::filesystem::path> scans;
    std::vector<std::uint8_t> pixels(64 * 48 * 4, 128);
    auto picture = gfx::Image::copying(64, 48, 64 * 4, gfx::PixelFormat{}, gfx::ColorSpace::sRGB(), pixels.data(),
                                       pixels.size());
    for (const char* name : {"frame1.tif", "frame2.tif", "frame3.tif"}) {
        scans.push_back(dir / name);
        ScanImage::write(picture, scans.back(), std::nullopt, nullptr, std::nullopt, std::nullopt, std::nullopt);
        ASSERT_TRUE(std::filesystem::exists(scans.back()));
    }

    auto canvas = std::make_shared<int>(1);
    auto s = make();
    s->canvasWindow = canvas;
    EXPECT_EQ(s->filmstripPosition.get(), FilmstripPosition::right);
    EXPECT_EQ(s->exportNameTemplate.get(), "{name}_cleaned");  // nothing stored: built from the suffix
    EXPECT_EQ(s->nameSlots->at(2).text, "1");

    int notifications = 0;
    auto sub = s->observe([&] { ++notifications; });
    int turnsWithChanges = 0;
    auto seen = s->changeCount();
    loop.onTurn = [&] {
        if (s->changeCount() != seen) ++turnsWithChanges;
        seen = s->changeCount();
    };
    auto key = [&](KeyEventType type, const std::string& chars, std::uint16_t code) {
        KeyEvent e;
        e.type = type;
        e.characters = chars;
        e.code = code;
        e.keyWindow = canvas;
        mainloop::post([s, e] { s->keyMonitor(e); });
    };

    mainloop::post([&] { s->add(scans); });
    loop.settle();
    ASSERT_EQ(s->docs->size(), 3u);
    auto docs = s->docs.get();

    mainloop::post([&] { s->select(docs[0]->id); });
    loop.settle();
    EXPECT_EQ(docs[0]->threshold, 0.4);
    EXPECT_EQ(s->threshold.get(), 0.4);

    auto waitForLoad = [&] {
        for (const auto end = std::chrono::steady_clock::now() + eventDeadline;
             s->loadingImage.get() && std::chrono::steady_clock::now() < end;) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            loop.settle();
        }
    };
    // The click makes the second image current and loads it; once loaded, an
    // image without a detection takes the default sensitivity, so the slider
    // is moved after that, as a person would move it.
    mainloop::post([&] { s->click(docs[1]->id, KeyModifiers{.shift = true}); });
    loop.settle();
    waitForLoad();
    mainloop::post([&] { s->threshold = 0.3; });
    loop.settle();
    EXPECT_EQ(s->selectedIDs->size(), 2u);
    EXPECT_EQ(docs[0]->threshold, 0.3);
    EXPECT_EQ(docs[1]->threshold, 0.3);
    EXPECT_EQ(docs[2]->threshold, 0.5);

    // The images load on workers; once they have, the session save lands and
    // then nothing happens.
    waitForLoad();
    // Workers (the scopes of the shown image among them) report back in their
    // own time, late on a loaded machine: wait until half a second passes
    // with nothing new.
    auto settleWorkers = [&] {
        using clock = std::chrono::steady_clock;
        const auto deadline = clock::now() + eventDeadline;
        auto quietSince = clock::now();
        int last = notifications;
        while (clock::now() - quietSince < std::chrono::milliseconds(500) && clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            loop.settle();
            if (notifications != last) {
                last = notifications;
                quietSince = clock::now();
            }
        }
    };
    settleWorkers();
    int saves = 0;
    s->onSaved = [&](const WriteBackFacet::SavedNote& n) { saves += n.kind == WriteBackFacet::SavedNote::Kind::manifest; };
    loop.advance(5);
    SessionStore::saveQueue().drain();
    EXPECT_EQ(saves, 1);
    // Timers armed by the loads may start more background work; let it end.
    for (int round = 0; round < 5; ++round) {
        const int n = notifications;
        loop.advance(5);
        settleWorkers();
        if (notifications == n) break;
    }
    int before = notifications;
    loop.advance(30);
    EXPECT_EQ(notifications, before);

    s->tool = Tool::add;
    loop.settle();
    key(KeyEventType::keyDown, "z", keycode::z);
    loop.settle();
    EXPECT_EQ(s->tool.get(), Tool::zoom);
    loop.advance(0.6);
    key(KeyEventType::keyUp, "z", keycode::z);
    loop.settle();
    EXPECT_EQ(s->tool.get(), Tool::add);

    key(KeyEventType::keyDown, "]", 30);
    loop.settle();
    EXPECT_EQ(s->brushRadius.get(), 12.5);

    mainloop::post([&] {
        s->nameSlots = {{NameSlot::Kind::order, ""}, {NameSlot::Kind::text, "_"}, {NameSlot::Kind::name, ""}, {}};
    });
    loop.settle();
    EXPECT_EQ(s->exportNameTemplate.get(), "{order}_{name}");

    before = notifications;
    loop.advance(60);
    EXPECT_EQ(notifications, before);
    EXPECT_GT(turnsWithChanges, 5);
    EXPECT_EQ(notifications, turnsWithChanges);

    auto next = reopened();
    auto second = AppState::make(*next, environment());
    EXPECT_EQ(second->brushRadius.get(), 12.5);
    EXPECT_EQ(second->exportNameTemplate.get(), "{order}_{name}");
    EXPECT_EQ(nlohmann::json(second->nameSlots.get()), nlohmann::json(s->nameSlots.get()));
    EXPECT_EQ(second->filmstripPosition.get(), FilmstripPosition::right);
    EXPECT_EQ(second->defaultSensitivity.get(), 0.4);
    EXPECT_EQ(second->exportFormat->rawValue(), "tiff");
    EXPECT_EQ(second->tool.get(), Tool::hand);  // every run starts with the hand
    EXPECT_EQ(next->text("crashCtxTool"), "Add");
    EXPECT_TRUE(second->docs->empty());
}
