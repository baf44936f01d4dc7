#pragma once
// A state with documents whose thumbnails the test paints itself (frames of
// film with a bright picture area, in a colour and aspect of their own), and
// a turn that runs both the state's loop and Qt's events.

#include "StateFixture.h"

#include "LogCapture.h"
#include "platform/graphics/ColorSpace.h"

#include <QApplication>
#include <QDir>
#include <QImage>

#include <cmath>

namespace derodedo::testing {

class FilmstripTest : public StateTest {
protected:
    void TearDown() override { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

    // One turn of everything, a few times over.
    void turn(int times = 3) {
        for (int i = 0; i < times; ++i) {
            loop.settle();
            QCoreApplication::processEvents();
        }
    }

    // A w × h frame: dark rebate, a picture of soft bands tinted by `hue`.
    static gfx::ImageRef frame(int w, int h, int hue) {
        std::vector<std::uint8_t> px(static_cast<std::size_t>(w) * h * 4);
        const QColor tint = QColor::fromHsv(hue % 360, 120, 230);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const std::size_t i = (static_cast<std::size_t>(y) * w + x) * 4;
                const bool rebate = x < w / 20 || y < h / 20 || x >= w - w / 20 || y >= h - h / 20;
                const double band = 0.55 + 0.45 * std::sin((x + 2.0 * y) * 6.0 / w);
                const double sky = 0.6 + 0.4 * (1.0 - double(y) / h);
                px[i] = rebate ? 18 : static_cast<std::uint8_t>(tint.red() * band * sky);
                px[i + 1] = rebate ? 14 : static_cast<std::uint8_t>(tint.green() * band * sky);
                px[i + 2] = rebate ? 10 : static_cast<std::uint8_t>(tint.blue() * band);
                px[i + 3] = 255;
            }
        return gfx::Image::copying(static_cast<std::size_t>(w), static_cast<std::size_t>(h),
                                   static_cast<std::size_t>(w) * 4, gfx::PixelFormat{}, gfx::ColorSpace::sRGB(),
                                   px.data(), px.size());
    }

    // `count` documents with thumbnails: mostly 3:2 landscapes, every fifth
    // a portrait, every seventh square.
    std::vector<DocRef> roll(AppState& s, int count) {
        auto docs = addDocs(s, count, 3000, 2000);
        for (int i = 0; i < count; ++i) {
            auto& d = docs[static_cast<std::size_t>(i)];
            int w = 240, h = 160;
            if (i % 5 == 3) std::swap(w, h);
            if (i % 7 == 6) h = w = 200;
            d->headerAspect = double(w) / h;
            d->thumbnail = frame(w, h, 25 * i + 10);
        }
        return docs;
    }

    static QString pngDir() {
        const QString dir = QString(DERODEDO_PNG_DIR);
        QDir().mkpath(dir);
        return dir;
    }

    LogCapture log;
};

}  // namespace derodedo::testing
