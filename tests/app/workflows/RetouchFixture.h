#pragma once
// A real state over a scan of its own (8 or 16 bits, grey with dark specks),
// opened and selected, with the canvas's stroke calls made as it makes them.

#include "SessionFixture.h"
#include "UsageRecorder.h"

#include <array>
#include <cmath>
#include <functional>
#include <optional>

namespace derodedo::testing {

class RetouchTest : public SessionTest {
protected:
    void SetUp() override {
        SessionTest::SetUp();
        ui.pressedMouseButtons = [this] { return buttons; };
        ui.keyHeld = [this](std::uint16_t code) -> std::optional<bool> {
            return code == keycode::space ? std::optional<bool>(spaceHeld) : std::nullopt;
        };
        recorder.emplace(usage);
    }
    void TearDown() override {
        recorder.reset();
        SessionTest::TearDown();
    }

    // A w × h scan of grey `gray`, with 3 × 3 specks of 20 at the points;
    // 16-bit samples are the 8-bit ones × 257.
    std::filesystem::path writeScanDepth(const std::string& name, int w, int h, bool deep,
                                         std::vector<std::pair<int, int>> specks = {}, std::uint8_t gray = 128) {
        if (!deep) return writeScan(name, w, h, specks, gray);
        std::vector<std::uint16_t> px(static_cast<std::size_t>(w) * h * 4, static_cast<std::uint16_t>(gray * 257));
        for (std::size_t i = 3; i < px.size(); i += 4) px[i] = 65535;
        for (auto [x, y] : specks)
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx) {
                    const int X = x + dx, Y = y + dy;
                    if (X < 0 || Y < 0 || X >= w || Y >= h) continue;
                    const std::size_t i = (static_cast<std::size_t>(Y) * w + X) * 4;
                    px[i] = px[i + 1] = px[i + 2] = 20 * 257;
                }
        auto picture = gfx::Image::copying(
            static_cast<std::size_t>(w), static_cast<std::size_t>(h), static_cast<std::size_t>(w) * 8,
            gfx::PixelFormat{16, 64, gfx::AlphaInfo::premultipliedLast, gfx::ByteOrder::little16},
            gfx::ColorSpace::sRGB(), reinterpret_cast<const std::uint8_t*>(px.data()), px.size() * 2);
        const std::filesystem::path to = dir.path() / "scans" / name;
        std::filesystem::create_directories(to.parent_path());
        ScanImage::write(picture, to, std::nullopt, nullptr, std::nullopt, std::nullopt, std::nullopt);
        return to;
    }

    // An 8-bit scan whose pixel (x, y) has the colour `rgb(x, y)`.
    std::filesystem::path writePicture(const std::string& name, int w, int h,
                                       const std::function<std::array<std::uint8_t, 3>(int, int)>& rgb) {
        std::vector<std::uint8_t> px(static_cast<std::size_t>(w) * h * 4);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const auto c = rgb(x, y);
                const std::size_t i = (static_cast<std::size_t>(y) * w + x) * 4;
                px[i] = c[0], px[i + 1] = c[1], px[i + 2] = c[2], px[i + 3] = 255;
            }
        auto picture = gfx::Image::copying(static_cast<std::size_t>(w), static_cast<std::size_t>(h),
                                           static_cast<std::size_t>(w) * 4, gfx::PixelFormat{}, gfx::ColorSpace::sRGB(),
                                           px.data(), px.size());
        const std::filesystem::path to = dir.path() / "scans" / name;
        std::filesystem::create_directories(to.parent_path());
        ScanImage::write(picture, to, std::nullopt, nullptr, std::nullopt, std::nullopt, std::nullopt);
        return to;
    }

    // Launches, opens one scan and selects it; the loaded document.
    DocRef openScan(int w = 64, int h = 48, bool deep = false, std::vector<std::pair<int, int>> specks = {},
                    const std::string& name = "scan.tif") {
        if (!s) launch();
        s->canvasWindow = canvas;
        auto path = writeScanDepth(name, w, h, deep, std::move(specks));
        openAndSelect({path});
        return s->current();
    }

    // One drag of the canvas: the points, then mouse-up.
    void drag(const std::vector<Point>& points, double r) {
        buttons = 1;
        s->stroke(points, r);
        buttons = 0;
        s->strokeEnded();
    }

    // The 8-bit RGB of a pixel of the document's repaired picture.
    std::array<int, 3> cleanedAt(const DocRef& doc, std::int64_t x, std::int64_t y) {
        auto img = doc->ensureCleaned();
        auto bytes = ViewFacet::rgbaBytes(*img);
        const std::size_t i = static_cast<std::size_t>((y * doc->width + x) * 4);
        return {(*bytes)[i], (*bytes)[i + 1], (*bytes)[i + 2]};
    }

    // Holds the image's heals: every heal request then waits in its queue,
    // where a test can read what the request asked.
    void blockHeals(const DocRef& doc) { s->liveHealing.modify([&](auto& ids) { ids.insert(doc->id); }); }
    const std::vector<QueuedStroke>& queued(const DocRef& doc) { return s->queuedHeals[doc->id]; }
    // Waiting heal requests of `n` changed pixels.
    std::size_t healRequests(const DocRef& doc, std::size_t n, int value, bool smart) {
        return static_cast<std::size_t>(std::count_if(queued(doc).begin(), queued(doc).end(), [&](const QueuedStroke& q) {
            return q.changed.size() == n && q.value == value && q.smart == smart;
        }));
    }
    // The leading pixels of a request given with previous byte 1: the
    // already-marked pixels that join the heal.
    static std::size_t reopenedIn(const QueuedStroke& q) {
        std::size_t k = 0;
        while (k < q.changed.size() && q.changed[k].second == 1) ++k;
        return k;
    }

    static std::int64_t count(const std::vector<std::uint8_t>& mask, std::uint8_t v) {
        return std::count(mask.begin(), mask.end(), v);
    }
    std::size_t used(const std::string& counter) const {
        return static_cast<std::size_t>(std::count(usage.begin(), usage.end(), counter));
    }

    // A key event as the canvas window sends it.
    KeyEvent keyEvent(KeyEventType type, std::string chars, std::uint16_t code, KeyModifiers m = {}) {
        KeyEvent e;
        e.type = type;
        e.characters = std::move(chars);
        e.code = code;
        e.modifiers = m;
        e.keyWindow = canvas;
        e.windowID = "main";
        return e;
    }

    UIToken canvas = std::make_shared<int>(0);
    unsigned buttons = 0;
    bool spaceHeld = false;
    std::vector<std::string> usage;
    std::optional<UsageRecorder> recorder;
};

}  // namespace derodedo::testing
