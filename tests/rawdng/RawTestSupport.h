#pragma once
// Raw scans for the raw repair tests: a film-like scene with edges and grain
// stored as Bayer, linear or JPEG XL DNGs through the container tests'
// builder, host renders and previews of it, and file helpers.

#include "TestSupport.h"
#include "imaging/dng/JXLFixture.h"
#include "imaging/dng/TiffBuilder.h"
#include "platform/graphics/BitmapContext.h"
#include "platform/graphics/ImageFile.h"
#include "rawdng/DNGRepair.h"
#include "rawdng/RawInstall.h"

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace derodedo::testing {

namespace fs = std::filesystem;

// Installs the raw loader, thumbnails and decoders once per test program.
inline void installRaw() {
    static const bool once = [] {
        rawdng::install();
        return true;
    }();
    (void)once;
}

// Sensor light at (x, y) for colour c, in 0...1: a smooth density field with
// discs and bars (edges to line up on) and a little deterministic grain.
inline double sceneLight(double x, double y, int c, int w, int h) {
    const double u = x / w, v = y / h;
    double d = 0.35 + 0.25 * u + 0.15 * std::sin(6.0 * v + 2.0 * u);
    for (int k = 0; k < 7; ++k) {
        const double cx = 0.15 + 0.11 * k, cy = 0.25 + 0.5 * ((k * 37) % 10) / 10.0, r = 0.04 + 0.012 * (k % 3);
        const double dd = std::hypot(u - cx, (v - cy) * h / w);
        if (dd < r) d += (k % 2 ? 0.25 : -0.2);
    }
    if (u > 0.62 && u < 0.66) d -= 0.2;
    if (v > 0.7 && v < 0.74) d += 0.18;
    const unsigned hash = static_cast<unsigned>(x) * 73856093u ^ static_cast<unsigned>(y) * 19349663u ^ static_cast<unsigned>(c) * 83492791u;
    d += ((hash % 1000) / 1000.0 - 0.5) * 0.01;
    const double tint[3] = {1.0, 0.55, 0.3};  // an orange mask, as a colour negative has
    return std::clamp(d, 0.02, 1.0) * tint[c];
}

inline std::uint16_t sensorValue(double light, int bits = 16) {
    const double top = bits >= 16 ? 60000.0 : ((1 << bits) - 1) * 0.9;
    return static_cast<std::uint16_t>(std::lround(64 + light * top));
}

// RGGB mosaic of the scene.
inline std::vector<std::uint16_t> bayerScene(int w, int h, int bits = 16) {
    std::vector<std::uint16_t> v(static_cast<std::size_t>(w) * static_cast<std::size_t>(h));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const int c = (y % 2 == 0) ? (x % 2 == 0 ? 0 : 1) : (x % 2 == 0 ? 1 : 2);
            v[static_cast<std::size_t>(y) * static_cast<std::size_t>(w) + static_cast<std::size_t>(x)] =
                sensorValue(sceneLight(x, y, c, w, h), bits);
        }
    return v;
}

// Three samples a pixel, as a film scanner's linear DNG holds them.
inline std::vector<std::uint16_t> linearScene(int w, int h) {
    std::vector<std::uint16_t> v(static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 3);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 3; ++c)
                v[(static_cast<std::size_t>(y) * static_cast<std::size_t>(w) + static_cast<std::size_t>(x)) * 3 +
                  static_cast<std::size_t>(c)] = sensorValue(sceneLight(x, y, c, w, h));
    return v;
}

inline RawFixture bayerFixture(int w = 256, int h = 192, int tile = 64) {
    RawFixture s;
    s.width = w;
    s.height = h;
    s.tileW = s.tileH = tile;
    s.image = bayerScene(w, h);
    return s;
}

inline RawFixture linearFixture(int w = 192, int h = 128, int tile = 64) {
    RawFixture s;
    s.width = w;
    s.height = h;
    s.samples = 3;
    s.tileW = s.tileH = tile;
    s.image = linearScene(w, h);
    return s;
}

inline RawFixture jxlFixture(int w = 256, int h = 192, int tile = 128) {
    RawFixture s = bayerFixture(w, h, tile);
    s.compression = 52546;
    s.fold = false;
    s.jxlEncode = encodeJXLFixture;
    return s;
}

inline ByteVec bytesOf(const std::string& s) { return ByteVec(s.begin(), s.end()); }

// An XMP packet with Camera Raw settings and, when given, a crop.
inline std::string xmpPacket(std::optional<DNGRepair::Crop> crop = std::nullopt, bool settings = true) {
    std::string x = "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF><rdf:Description ";
    if (settings) x += "crs:HasSettings=\"True\" ";
    if (crop) {
        char buf[256];
        std::snprintf(buf, sizeof buf,
                      "crs:HasCrop=\"True\" crs:CropLeft=\"%.6f\" crs:CropTop=\"%.6f\" crs:CropRight=\"%.6f\" "
                      "crs:CropBottom=\"%.6f\" crs:CropAngle=\"%.6f\" ",
                      crop->left, crop->top, crop->right, crop->bottom, crop->angle);
        x += buf;
    }
    return x + "/></rdf:RDF></x:xmpmeta>";
}

inline void addXMP(RawFixture& s, const std::string& xmp) {
    TiffBuilder b;
    s.extraIFD0.push_back(b.bytes(700, bytesOf(xmp), 1));
}

inline void writeBytes(const fs::path& p, const ByteVec& bytes) {
    std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline ByteVec readBytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return ByteVec((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline fs::path saveDNG(const TempDir& dir, const std::string& name, const RawFixture& s) {
    const fs::path p = dir / name;
    writeBytes(p, makeRawDNG(s));
    return p;
}

// 8-bit RGB pixels encoded as a JPEG (or a PNG, by the name's extension).
inline ByteVec encodedRGB(const std::vector<std::uint8_t>& rgb, int w, int h, const std::string& ext = "jpg") {
    std::vector<std::uint8_t> rgba(static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 4, 255);
    for (std::size_t p = 0; p < static_cast<std::size_t>(w) * static_cast<std::size_t>(h); ++p)
        for (std::size_t c = 0; c < 3; ++c) rgba[p * 4 + c] = rgb[p * 3 + c];
    const gfx::PixelFormat f{8, 32, gfx::AlphaInfo::premultipliedLast, gfx::ByteOrder::defaultOrder};
    auto image = gfx::Image::copying(static_cast<std::size_t>(w), static_cast<std::size_t>(h), static_cast<std::size_t>(w) * 4, f,
                                     gfx::ColorSpace::sRGB(), rgba.data(), rgba.size());
    TempDir dir;
    const fs::path p = dir / ("picture." + ext);
    gfx::EncodeSettings settings;
    settings.type = ext == "png" ? gfx::FileType::png : gfx::FileType::jpeg;
    settings.jpegQuality = 1.0;
    if (!gfx::encodeImageFile(*image, p, settings)) return {};
    return readBytes(p);
}

// The 8-bit RGB of a 16-bit RGBA picture (high bytes).
inline std::vector<std::uint8_t> rgbOf(const std::vector<std::uint16_t>& rgba16) {
    std::vector<std::uint8_t> rgb(rgba16.size() / 4 * 3);
    for (std::size_t p = 0; p < rgba16.size() / 4; ++p)
        for (std::size_t c = 0; c < 3; ++c) rgb[p * 3 + c] = static_cast<std::uint8_t>(rgba16[p * 4 + c] >> 8);
    return rgb;
}

// A known, clearly non-neutral look.
inline RawLook knownLook(bool gray = false) {
    RawLook look;
    for (int c = 0; c < 3; ++c)
        for (int i = 0; i < 256; ++i) {
            const double x = (i + 0.5) / 256;
            const double y = gray ? std::pow(x, 0.7) : std::pow(x, 0.6 + 0.2 * c) * (0.9 + 0.05 * c) + 0.03;
            look.c1[static_cast<std::size_t>(c)][static_cast<std::size_t>(i)] = static_cast<float>(std::clamp(y, 0.0, 1.0));
        }
    if (gray) look.gray = true;
    return look;
}

// Paints a few specks into a 16-bit RGBA picture; the pixels changed.
inline std::vector<std::size_t> paintSpecks(std::vector<std::uint16_t>& rgba16, int w, int h, int count, int radius = 2,
                                            std::uint16_t level = 65535) {
    std::vector<std::size_t> changed;
    for (int k = 0; k < count; ++k) {
        const int cx = 8 + (k * 53) % std::max(1, w - 16), cy = 8 + (k * 29) % std::max(1, h - 16);
        for (int y = cy - radius; y <= cy + radius; ++y)
            for (int x = cx - radius; x <= cx + radius; ++x) {
                if (x < 0 || y < 0 || x >= w || y >= h) continue;
                const std::size_t p = static_cast<std::size_t>(y) * static_cast<std::size_t>(w) + static_cast<std::size_t>(x);
                for (std::size_t c = 0; c < 3; ++c) rgba16[p * 4 + c] = level;
                changed.push_back(p);
            }
    }
    return changed;
}

}  // namespace derodedo::testing
