/*
 * Turns intermediate images and masks of a repair into PNG files, and hands out a running dump
 * number. Each dump function looks up the dump folder before it touches pixels, checks that the
 * buffer holds the stated size, and passes the pixels to one writer, which encodes to a temporary
 * file and renames it. The dump functions drop the writer's result, so a failed write goes
 * unreported there. The counter is the one piece of shared state, and the file names built here
 * don't use it.
 */
#include "repair/core/RepairLog.h"

#include "platform/DebugLog.h"
#include "platform/AtomicFile.h"
#include "platform/GuardedDelete.h"
#include "platform/Paths.h"
#include "platform/UserDefaults.h"
#include "platform/graphics/Image.h"
#include "platform/graphics/ImageFile.h"
#include "repair/core/Knobs.h"

#include <algorithm>
#include <atomic>
#include <cstdio>

namespace derodedo::Inpainter {
namespace fs = std::filesystem;

std::optional<fs::path> dumpDir() {
    std::string text;
    // The environment wins over the stored default. A value that comes back empty from either
    // source ends at the empty check below, so an empty variable isn't replaced by the stored one.
    if (auto v = envValue("DERODEDO_DUMP_DIR")) {
        text = *v;
    } else if (auto stored = UserDefaults::standard().text("DERODEDO_DUMP_DIR")) {
        text = *stored;
    } else {
        return std::nullopt;
    }
    if (text.empty()) return std::nullopt;
    fs::path dir(text);
    std::error_code ec;
    // The error is dropped and the path returned even if the folder couldn't be made; the write
    // into it then fails.
    fs::create_directories(dir, ec);
    return dir;
}

namespace {
std::atomic<std::int64_t>& seqCounter() {
    static std::atomic<std::int64_t> seq{0};
    return seq;
}
}  // namespace

// fetch_add returns the old value, hence the + 1: the first call gives 1. Concurrent callers get
// different numbers; relaxed order is enough because the counter guards no other data.
std::int64_t nextDumpSeq() { return seqCounter().fetch_add(1, std::memory_order_relaxed) + 1; }
std::int64_t dumpSeq() { return seqCounter().load(std::memory_order_relaxed); }

bool writeDumpPNG(const fs::path& dir, const std::string& fileName, const void* pixels, int width, int height,
                  bool sixteenBit) {
    if (width <= 0 || height <= 0 || !pixels) return false;
    gfx::PixelFormat format;
    format.bitsPerComponent = sixteenBit ? 16 : 8;
    format.bitsPerPixel = sixteenBit ? 64 : 32;
    format.alpha = gfx::AlphaInfo::premultipliedLast;
    format.byteOrder = sixteenBit ? gfx::ByteOrder::little16 : gfx::ByteOrder::defaultOrder;
    // Rows are packed without padding: 100 pixels take 400 bytes at 8 bits a channel and 800 at
    // 16.
    const std::size_t bytesPerRow = static_cast<std::size_t>(width) * (sixteenBit ? 8 : 4);
    const std::size_t byteCount = bytesPerRow * static_cast<std::size_t>(height);
    gfx::ImageRef image = gfx::Image::copying(static_cast<std::size_t>(width), static_cast<std::size_t>(height),
                                              bytesPerRow, format, gfx::ColorSpace::sRGB(),
                                              static_cast<const std::uint8_t*>(pixels), byteCount);
    if (!image) return false;
    // Encode beside the destination under a fresh random name, then rename
    // over it: a link planted at the destination is replaced, never followed.
    const fs::path dest = dir / fileName;
    // The temporary sits in the destination's folder, so the rename stays on one file system.
    const fs::path tmp = atomicfile::temporaryBeside(dest);
    gfx::EncodeSettings settings;
    settings.type = gfx::FileType::png;
    if (!gfx::encodeImageFile(*image, tmp, settings)) {
        guarded::removeFileByName(tmp);
        return false;
    }
    std::error_code ec;
    fs::rename(tmp, dest, ec);
    if (ec) {
        guarded::removeFileByName(tmp);
        return false;
    }
    return true;
}

void dumpStage(const Bytes& rgba, int width, int height, const std::vector<Box>& boxes, const std::string& name) {
    if (boxes.empty() || !dumpDir()) return;
    int minX = boxes[0].x0, minY = boxes[0].y0, maxX = boxes[0].x1, maxY = boxes[0].y1;
    for (const Box& b : boxes) {
        minX = std::min(minX, b.x0);
        minY = std::min(minY, b.y0);
        maxX = std::max(maxX, b.x1);
        maxY = std::max(maxY, b.y1);
    }
    const int rx0 = std::max(0, minX - 64), ry0 = std::max(0, minY - 64);
    // Box edges are inclusive, hence the width - 1 here and the + 1 below. A box from x 100 to 120
    // in an image 1000 wide gives columns 36 to 184, so cw is 149.
    const int rx1 = std::min(maxX + 64, width - 1), ry1 = std::min(maxY + 64, height - 1);
    const long long cw = rx1 - rx0 + 1, ch = ry1 - ry0 + 1;
    // Boxes lying wholly outside the image leave a negative extent.
    if (cw <= 0 || ch <= 0) return;
    if (cw * ch > 16'000'000) {
        dlog("dumpstage: " + name + " skipped, box " + std::to_string(cw) + "x" + std::to_string(ch) + " over 16 MP");
        return;
    }
    if (rgba.size() < static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4) return;
    // Alpha is set to 255 here and not copied below, so the crop shows colour even where the
    // source is transparent.
    Bytes crop(static_cast<std::size_t>(cw * ch) * 4, 255);
    for (long long y = 0; y < ch; ++y)
        for (long long x = 0; x < cw; ++x) {
            const std::size_t s = (static_cast<std::size_t>(ry0 + y) * width + static_cast<std::size_t>(rx0 + x)) * 4;
            const std::size_t d = static_cast<std::size_t>(y * cw + x) * 4;
            crop[d] = rgba[s];
            crop[d + 1] = rgba[s + 1];
            crop[d + 2] = rgba[s + 2];
        }
    auto dir = dumpDir();
    if (!dir) return;
    writeDumpPNG(*dir, "stage-" + name + "-" + std::to_string(rx0) + "x" + std::to_string(ry0) + ".png", crop.data(),
                 static_cast<int>(cw), static_cast<int>(ch), false);
}

void dumpRGBA(const Bytes& rgba, int width, int height, const std::string& name) {
    auto dir = dumpDir();
    if (!dir || width <= 0 || height <= 0) return;
    if (rgba.size() < static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4) return;
    writeDumpPNG(*dir, name + ".png", rgba.data(), width, height, false);
}

void dumpRGBA16(const Words& rgba16, int width, int height, const std::string& name) {
    auto dir = dumpDir();
    if (!dir || width <= 0 || height <= 0) return;
    // The size is counted in 16-bit words, four to a pixel, not in bytes.
    if (rgba16.size() < static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4) return;
    writeDumpPNG(*dir, name + ".png", rgba16.data(), width, height, true);
}

void dumpMask(const Mask& mask, int width, int height, const std::string& name) {
    if (!dumpDir() || width <= 0 || height <= 0) return;
    const std::size_t n = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    if (mask.size() < n) return;
    // Starts as opaque white; the loop blackens the unset pixels, so marked areas show white.
    Bytes img(n * 4, 255);
    for (std::size_t i = 0; i < n; ++i)
        if (!mask[i]) img[i * 4] = img[i * 4 + 1] = img[i * 4 + 2] = 0;
    auto dir = dumpDir();
    if (!dir) return;
    writeDumpPNG(*dir, name + ".png", img.data(), width, height, false);
}

}  // namespace derodedo::Inpainter
