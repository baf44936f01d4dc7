#pragma once
// The main window offscreen over a real state with real scans (a colour
// TIFF and a grey one), alerts answered from a script, and the tone panel
// unfolded in the inspector.

#include "SessionFixture.h"

#include "app/state/AppState.h"
#include "platform/graphics/ColorSpace.h"
#include "platform/graphics/Image.h"
#include "ui/canvas/ScanCanvas.h"
#include "ui/tone/AdjustPanel.h"
#include "ui/tone/SectionViews.h"
#include "ui/tone/ValueRow.h"
#include "ui/window/CanvasArea.h"
#include "ui/window/ContentView.h"

#include <QApplication>
#include <QTest>

namespace derodedo::testing {

class PanelTest : public SessionTest {
protected:
    void TearDown() override {
        view.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        SessionTest::TearDown();
    }

    // A colour scan: a ramp with a warm cast, so tone edits show.
    std::filesystem::path colourScan(const std::string& name, int w = 96, int h = 64) {
        std::vector<std::uint8_t> px(std::size_t(w) * h * 4);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                auto* p = &px[(std::size_t(y) * w + x) * 4];
                const int v = 30 + 190 * x / w;
                p[0] = std::uint8_t(std::min(255, v + 25));
                p[1] = std::uint8_t(v);
                p[2] = std::uint8_t(std::max(0, v - 30 + y / 4));
                p[3] = 255;
            }
        return write(name, w, h, px, nullptr);
    }
    // A black-and-white scan, written as one grey channel.
    std::filesystem::path greyScan(const std::string& name, int w = 96, int h = 64) {
        std::vector<std::uint8_t> px(std::size_t(w) * h * 4);
        for (std::size_t i = 0; i < px.size(); i += 4) {
            const auto v = std::uint8_t(40 + (i / 4) % std::size_t(w) * 2);
            px[i] = px[i + 1] = px[i + 2] = v;
            px[i + 3] = 255;
        }
        return write(name, w, h, px, gfx::ColorSpace::genericGray());
    }

    // Launches the state, opens the scans (the first current) and builds
    // the window with the tone panel unfolded.
    ui::AdjustPanel& open(const std::vector<std::filesystem::path>& files, QSize size = {1280, 1400}) {
        launch();
        openAndSelect(files);
        view = std::make_unique<ui::ContentView>(s, nullptr);
        view->resize(size);
        view->show();
        QApplication::setActiveWindow(view.get());
        settle();
        panel().setExpanded(true);
        settle();
        return panel();
    }
    ui::AdjustPanel& panel() { return *view->adjustPanel(); }
    ui::SectionContent* content(ToneSection s) { return panel().content(s); }
    ui::ValueRow* row(ToneSection s, const char* label, int nth = 0) {
        auto* c = content(s);
        return c ? c->row(label, nth) : nullptr;
    }

    void settle() {
        for (int i = 0; i < 3; ++i) {
            loop.settle();
            QCoreApplication::processEvents();
        }
    }
    // Turns the clock past the render throttle until `done` holds (the
    // adjusted render ran off the main thread and reached the window).
    template <class F>
    bool awaitRender(F done) {
        const bool ok = pump([&] {
            loop.advance(0.1);
            QCoreApplication::processEvents();
            return done();
        });
        settle();
        return ok;
    }
    QImage canvasPixels() {
        settle();
        return view->canvasArea()->canvas()->grab().toImage();
    }

    std::size_t undoDepth() const { return s->current()->undoStack.size(); }

    // A drag on a widget from one point to another, in steps.
    static void drag(QWidget* w, QPoint from, QPoint to, Qt::KeyboardModifiers mods = {}, int steps = 4) {
        QTest::mousePress(w, Qt::LeftButton, mods, from);
        for (int i = 1; i <= steps; ++i) QTest::mouseMove(w, from + (to - from) * i / steps);
        QTest::mouseRelease(w, Qt::LeftButton, mods, to);
    }

    std::unique_ptr<ui::ContentView> view;

private:
    std::filesystem::path write(const std::string& name, int w, int h, const std::vector<std::uint8_t>& px,
                                const gfx::ColorSpaceRef& gray) {
        auto picture = gfx::Image::copying(std::size_t(w), std::size_t(h), std::size_t(w) * 4, gfx::PixelFormat{},
                                           gfx::ColorSpace::sRGB(), px.data(), px.size());
        const auto to = dir.path() / "scans" / name;
        std::filesystem::create_directories(to.parent_path());
        ScanImage::write(picture, to, std::nullopt, gray, std::nullopt, std::nullopt, std::nullopt);
        return to;
    }
};

}  // namespace derodedo::testing
