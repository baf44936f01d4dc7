#pragma once
// Shared pieces of the document tests: pictures and files made on the spot,
// and an event loop the test turns itself.

#include "platform/Published.h"
#include "platform/graphics/ImageFile.h"
#include "TestSupport.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

namespace derodedo::testing {

// A picture of w × h whose pixel (x, y) has the colour value(x, y, channel)
// in 8 or 16 bits, opaque, premultiplied RGBA, sRGB unless a space is given.
inline gfx::ImageRef makePicture(std::size_t w, std::size_t h, int bits,
                                 const std::function<std::uint16_t(std::size_t, std::size_t, int)>& value,
                                 gfx::ColorSpaceRef space = gfx::ColorSpace::sRGB()) {
    const std::size_t bpc = bits == 16 ? 2 : 1;
    std::vector<std::uint8_t> bytes(w * h * 4 * bpc);
    for (std::size_t y = 0; y < h; ++y)
        for (std::size_t x = 0; x < w; ++x)
            for (int c = 0; c < 4; ++c) {
                const std::uint16_t v = c == 3 ? (bits == 16 ? 65535 : 255) : value(x, y, c);
                const std::size_t i = ((y * w + x) * 4 + static_cast<std::size_t>(c)) * bpc;
                if (bpc == 1) {
                    bytes[i] = static_cast<std::uint8_t>(v);
                } else {
                    bytes[i] = static_cast<std::uint8_t>(v & 0xFF);
                    bytes[i + 1] = static_cast<std::uint8_t>(v >> 8);
                }
            }
    const gfx::PixelFormat format = bits == 16
                                        ? gfx::PixelFormat{16, 64, gfx::AlphaInfo::premultipliedLast, gfx::ByteOrder::little16}
                                        : gfx::PixelFormat{8, 32, gfx::AlphaInfo::premultipliedLast, gfx::ByteOrder::defaultOrder};
    return gfx::Image::copying(w, h, w * 4 * bpc, format, std::move(space), bytes.data(), bytes.size());
}

inline bool writePicture(const gfx::Image& image, const std::filesystem::path& path, gfx::FileType type,
                         std::optional<int> orientation = std::nullopt) {
    gfx::EncodeSettings settings;
    settings.type = type;
    settings.tiffCompression = 1;
    settings.properties.orientation = orientation;
    if (orientation) settings.properties.tiff = gfx::ImageProperties::Group{{"Orientation", std::to_string(*orientation)}};
    return gfx::encodeImageFile(image, path, settings);
}

// The main thread's event loop, turned by the test: work posted from any
// thread queues up until the test runs it.
class TestLoop {
public:
    TestLoop() {
        mainloop::setScheduler([this](mainloop::Work w) {
            std::lock_guard lock(mutex_);
            queue_.push_back(std::move(w));
            cv_.notify_all();
        });
    }
    ~TestLoop() { mainloop::setScheduler(nullptr); }
    TestLoop(const TestLoop&) = delete;
    TestLoop& operator=(const TestLoop&) = delete;

    // Runs posted work until `done` holds; false when it still does not after
    // the time limit (a hang, not a slow machine).
    bool runUntil(const std::function<bool()>& done, std::chrono::seconds limit = eventDeadline) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (!done()) {
            mainloop::Work next;
            {
                std::unique_lock lock(mutex_);
                if (!cv_.wait_until(lock, deadline, [this] { return !queue_.empty(); })) return done();
                next = std::move(queue_.front());
                queue_.pop_front();
            }
            next();
        }
        return true;
    }

    // Runs whatever is queued now, without waiting.
    void runPending() {
        std::deque<mainloop::Work> now;
        {
            std::lock_guard lock(mutex_);
            now.swap(queue_);
        }
        for (auto& w : now) w();
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<mainloop::Work> queue_;
};

}  // namespace derodedo::testing
