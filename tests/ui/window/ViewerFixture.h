#pragma once
// A real state with documents, pictures made in memory, and the content
// view built over it with peeking driven by the test's hand-turned loop.

#include "StateFixture.h"

#include "platform/graphics/Image.h"
#include "ui/window/ContentView.h"

#include <QApplication>
#include <QCoreApplication>

#include <cstdint>
#include <memory>
#include <vector>

namespace derodedo::testing {

inline gfx::ImageRef solidPicture(std::size_t w, std::size_t h, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    std::vector<std::uint8_t> px(w * h * 4);
    for (std::size_t i = 0; i < px.size(); i += 4) {
        // A diagonal ramp, so turns and crops show.
        const std::size_t n = i / 4, x = n % w, y = n / w;
        const double t = static_cast<double>(x + y) / static_cast<double>(w + h);
        px[i] = static_cast<std::uint8_t>(r * (0.4 + 0.6 * t));
        px[i + 1] = static_cast<std::uint8_t>(g * (0.4 + 0.6 * t));
        px[i + 2] = static_cast<std::uint8_t>(b * (0.4 + 0.6 * t));
        px[i + 3] = 255;
    }
    return gfx::Image::copying(w, h, w * 4, {8, 32, gfx::AlphaInfo::premultipliedLast, gfx::ByteOrder::defaultOrder},
                               gfx::ColorSpace::sRGB(), px.data(), px.size());
}

class ViewerTest : public StateTest {
protected:
    void TearDown() override {
        view.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    // Lets the state's observers and Qt's posted work run.
    void settle() {
        for (int i = 0; i < 3; ++i) {
            loop.settle();
            QCoreApplication::processEvents();
        }
    }
    ui::PeekHooks peekHooks() {
        ui::PeekHooks h;
        h.buttonsHeld = [this] { return buttons; };
        h.pointer = [this] { return pointer; };
        h.typing = [this] { return typing; };
        h.slideMs = 0;
        return h;
    }
    ui::ContentView& build(const std::shared_ptr<AppState>& s, QSize size = {1200, 760}) {
        view = std::make_unique<ui::ContentView>(s, nullptr, peekHooks());
        view->resize(size);
        view->show();
        settle();
        return *view;
    }

    bool buttons = false;
    bool typing = false;
    QPoint pointer;
    std::unique_ptr<ui::ContentView> view;
};

}  // namespace derodedo::testing
