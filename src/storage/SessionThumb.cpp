/*
 * Bakes a small JPEG preview of an image file and keeps a marker file that shows whether a restore
 * came to its end. bakeThumb decodes the source, draws it into an RGBA8 bitmap, shrinks that,
 * turns it upright and commits the encoded result through a temporary file. The marker is written
 * by beginRestore and removed by endRestore, so lastRestoreCrashed has to be asked before the next
 * beginRestore, or it sees the new marker.
 */
#include "platform/AtomicFile.h"
#include "platform/graphics/BitmapContext.h"
#include "platform/graphics/ImageFile.h"
#include "storage/FileOps.h"
#include "storage/SessionStore.h"

#include <algorithm>
#include <cmath>

namespace derodedo::SessionStore {

namespace {

// Longest side of a baked preview in pixels; a smaller source keeps its size.
constexpr std::size_t kThumbMax = 256;

// Area average of an RGBA8 buffer down to tw × th (never up).
std::vector<std::uint8_t> shrink(const std::uint8_t* src, std::size_t w, std::size_t h, std::size_t stride,
                                 std::size_t tw, std::size_t th) {
    std::vector<std::uint8_t> out(tw * th * 4);
    std::vector<std::size_t> x0(tw + 1);
    // Column tx covers x0[tx] up to, but not including, x0[tx + 1]. With w = 5 and tw = 2 the
    // bounds are 0, 2, 5, so no source column is skipped or counted twice.
    for (std::size_t x = 0; x <= tw; ++x) x0[x] = x * w / tw;
    std::vector<std::uint64_t> acc(tw * 4);
    for (std::size_t ty = 0; ty < th; ++ty) {
        const std::size_t y0 = ty * h / th;
        // At least one row per cell, which keeps the divisor n below from being zero.
        const std::size_t y1 = std::max(y0 + 1, (ty + 1) * h / th);
        std::fill(acc.begin(), acc.end(), 0);
        for (std::size_t y = y0; y < y1; ++y) {
            const std::uint8_t* row = src + y * stride;
            for (std::size_t tx = 0; tx < tw; ++tx) {
                const std::size_t xe = std::max(x0[tx] + 1, x0[tx + 1]);
                std::uint64_t* a = &acc[tx * 4];
                for (std::size_t x = x0[tx]; x < xe; ++x) {
                    const std::uint8_t* p = row + x * 4;
                    a[0] += p[0];
                    a[1] += p[1];
                    a[2] += p[2];
                    a[3] += p[3];
                }
            }
        }
        for (std::size_t tx = 0; tx < tw; ++tx) {
            const std::size_t xe = std::max(x0[tx] + 1, x0[tx + 1]);
            const std::uint64_t n = (xe - x0[tx]) * (y1 - y0);
            // Adding n / 2 rounds to nearest: a sum of 7 over 4 pixels gives (7 + 2) / 4 = 2.
            for (int c = 0; c < 4; ++c)
                out[(ty * tw + tx) * 4 + static_cast<std::size_t>(c)] =
                    static_cast<std::uint8_t>((acc[tx * 4 + static_cast<std::size_t>(c)] + n / 2) / n);
        }
    }
    return out;
}

// Applies an EXIF orientation (1…8) to an RGBA8 buffer.
std::vector<std::uint8_t> orient(const std::vector<std::uint8_t>& in, std::size_t w, std::size_t h, int o,
                                 std::size_t& ow, std::size_t& oh) {
    // Orientations 5 to 8 exchange the axes, so the output takes the other side's length.
    const bool swap = o >= 5 && o <= 8;
    ow = swap ? h : w;
    oh = swap ? w : h;
    if (o < 2 || o > 8) return in;
    std::vector<std::uint8_t> out(in.size());
    for (std::size_t y = 0; y < oh; ++y) {
        for (std::size_t x = 0; x < ow; ++x) {
            // Finds the source pixel for each output pixel. With o = 6 and a 3 × 2 input, output
            // (0, 0) reads source (0, 1): the bottom left corner moves to the top left, a
            // clockwise quarter turn.
            std::size_t sx = x, sy = y;
            switch (o) {
            case 2: sx = w - 1 - x; sy = y; break;
            case 3: sx = w - 1 - x; sy = h - 1 - y; break;
            case 4: sx = x; sy = h - 1 - y; break;
            case 5: sx = y; sy = x; break;
            case 6: sx = y; sy = h - 1 - x; break;
            case 7: sx = w - 1 - y; sy = h - 1 - x; break;
            case 8: sx = w - 1 - y; sy = x; break;
            }
            std::copy_n(&in[(sy * w + sx) * 4], 4, &out[(y * ow + x) * 4]);
        }
    }
    return out;
}

}  // namespace

fs::path currentThumbURL() { return directory() / "session.jpg"; }

// Nothing is moved to the destination before the final commit, so each early return leaves an
// earlier preview in place.
void bakeThumb(const fs::path& source, const fs::path& destination) {
    gfx::ImageRef image = gfx::decodeImageFile(source);
    if (!image || image->width() == 0 || image->height() == 0) return;
    int orientation = 1;
    if (auto props = gfx::readImageProperties(source); props && props->orientation) orientation = *props->orientation;

    const std::size_t w = image->width(), h = image->height();
    gfx::PixelFormat rgba8{8, 32, gfx::AlphaInfo::premultipliedLast, gfx::ByteOrder::defaultOrder};
    auto full = gfx::BitmapContext::create(w, h, rgba8, gfx::ColorSpace::sRGB());
    if (!full) return;
    full->drawWhole(*image, gfx::Rect{0, 0, static_cast<double>(w), static_cast<double>(h)});

    const std::size_t longer = std::max(w, h);
    std::size_t tw = w, th = h;
    if (longer > kThumbMax) {
        // 4000 × 3000 becomes 256 × 192. For 10000 × 10 the short side rounds to 0 and is raised
        // to 1.
        tw = std::max<std::size_t>(1, static_cast<std::size_t>(std::lround(double(w) * kThumbMax / double(longer))));
        th = std::max<std::size_t>(1, static_cast<std::size_t>(std::lround(double(h) * kThumbMax / double(longer))));
    }
    auto small = shrink(full->data(), w, h, full->bytesPerRow(), tw, th);
    // shrink returned its own buffer, so the full-size bitmap can go before the encoding starts.
    full.reset();
    std::size_t ow = 0, oh = 0;
    // Turning after shrinking moves at most 256 × 256 pixels instead of the whole picture.
    auto turned = orient(small, tw, th, orientation, ow, oh);
    for (std::size_t i = 3; i < turned.size(); i += 4) turned[i] = 255;  // a JPEG has no alpha

    auto thumb = gfx::Image::copying(ow, oh, ow * 4, rgba8, gfx::ColorSpace::sRGB(), turned.data(), turned.size());
    if (!thumb) return;
    gfx::EncodeSettings settings;
    settings.type = gfx::FileType::jpeg;
    settings.jpegQuality = 0.8;
    const fs::path tmp = storefs::temporaryFor(destination);
    if (!gfx::encodeImageFile(*thumb, tmp, settings)) {
        storefs::remove(tmp);
        return;
    }
    atomicfile::commit(tmp, destination);  // removes the temporary on failure
}

// Only the existence of this file counts; lastRestoreCrashed does not read it.
void beginRestore() { storefs::writeAtomically(directory() / "restoring", std::string()); }
void endRestore() { storefs::remove(directory() / "restoring"); }
bool lastRestoreCrashed() { return storefs::exists(directory() / "restoring"); }

}  // namespace derodedo::SessionStore
